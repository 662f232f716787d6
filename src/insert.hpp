#pragma once

// Insert mode: typed bytes are shown at once and committed to the piece table
// at Enter and Escape.

#include "error.hpp"
#include "io.hpp"

#include <memory_resource>

namespace insert {

[[nodiscard]] Result<void> insert_mode_loop(std::pmr::memory_resource* allocator, io::Writer& writer);

} // namespace insert
