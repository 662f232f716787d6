#pragma once

// The program's general-purpose allocator.

#include <memory_resource>

namespace memory {

// Small blocks come from the global heap. Large blocks (a file's bytes, the
// text assembled for a save) come from their own anonymous mappings, aligned
// and advised for huge pages and populated in one step, so that filling them
// does not take one page fault per 4 KiB page.
[[nodiscard]] std::pmr::memory_resource* program_resource();

} // namespace memory
