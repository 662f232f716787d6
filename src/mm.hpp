#pragma once

// The two byte buffers under the piece table: the original buffer (the file's
// bytes, borrowed) and the append-only add buffer (owned here).

#include "error.hpp"

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

namespace mm::BufferManager {

extern std::pmr::memory_resource* allocator; // the add buffer's block comes from it

// Records the allocator, takes a fresh add buffer of `initial_size` bytes
// (releasing the previous one) and borrows `og_buffer` as the original buffer.
[[nodiscard]] Result<void> init(std::pmr::memory_resource* a, std::uint64_t initial_size, std::string_view og_buffer);

namespace originalbuffer {
extern std::string_view buffer; // the open file's bytes as read; never written
}

namespace addbuffer {
extern std::span<char> buffer;           // the block; its length is the allocated size
extern std::uint64_t size;               // bytes in use; the next append starts here
extern std::uint64_t allocated_space;    // 1024 after init, then larger by steps of 512

// Appends `content`, growing the block by the fewest 512-byte steps that make
// it fit; returns the offset at which the bytes were placed.
[[nodiscard]] Result<std::uint64_t> add(std::string_view content);
} // namespace addbuffer

} // namespace mm::BufferManager
