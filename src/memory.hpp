#pragma once

// The program's general-purpose allocator.

#include <memory_resource>

namespace memory {

// Small blocks come from the global heap. Large blocks (a file's bytes, the
// text assembled for a save) come from their own anonymous mappings of
// ordinary pages, populated in one step, so that filling them does not take
// one page fault per page and freeing them gives the memory straight back.
[[nodiscard]] std::pmr::memory_resource* program_resource();

} // namespace memory
