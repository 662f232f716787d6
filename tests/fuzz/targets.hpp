#pragma once

// Fuzz targets: each takes one input and aborts on a fault it finds. The AFL++
// driver runs them under coverage; the replay test runs the saved corpus.

#include <cstddef>
#include <cstdint>

// Decodes the bytes as one read of key input.
int fuzz_keys(std::uint8_t const* data, std::size_t size);

// Reads the bytes as a file's content and a sequence of edits, applies them to
// the piece table and to a plain string, and checks that both hold the same
// text after every edit.
int fuzz_piecetable(std::uint8_t const* data, std::size_t size);
