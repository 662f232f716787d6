#pragma once

// Start-up, the key loop, normal-mode dispatch and the fatal-error exit.

#include "ansi.hpp"
#include "error.hpp"
#include "io.hpp"

#include <memory_resource>
#include <span>

namespace editor {

extern std::pmr::memory_resource* allocator; // the program's one allocator
extern io::Io io;                            // handed to the file layer
extern io::Writer writer;                    // buffered writer on standard output
extern io::Reader reader;                    // buffered reader on standard input, for the command line

// Sets up the editor and runs the key loop. Returns only with the error that
// ended it.
[[nodiscard]] Error main(std::pmr::memory_resource* a, io::Io context, std::span<char*> arguments);

// What one key does in normal mode.
[[nodiscard]] Result<void> keycode_handler(ansi::Key key);

// Clears the screen, restores the terminal attributes, names the error on
// standard error and ends the process.
[[noreturn]] void error_exit(Error err);

} // namespace editor
