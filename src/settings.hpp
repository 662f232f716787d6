#pragma once

// The editor's built-in settings; nothing changes them.

#include <cstddef>

namespace settings::Settings {

inline constexpr bool line_numbering = true;        // the line-number gutter is shown
inline constexpr std::size_t line_number_offset = 4; // gutter width in columns

} // namespace settings::Settings
