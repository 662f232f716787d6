#pragma once

// The one open file: read whole, never written; its text is written only to
// the swap file, the file's path followed by ".ksave".

#include "bytes.hpp"
#include "error.hpp"
#include "io.hpp"
#include "sys.hpp"

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>

namespace file::FileManager {

extern std::pmr::memory_resource* allocator;
extern std::optional<Bytes> current_file_name; // set while a file is open
extern Bytes current_file_buffer;              // the open file's bytes, the piece table's original buffer
extern std::optional<Bytes> swap_file_name;    // current_file_name followed by ".ksave"
extern int swap_file;                          // the open swap file, -1 when none
extern sys::FileId current_file_id;            // the open file's device and inode as read
extern std::uint64_t line_count;               // newline bytes in the file as read

void init(std::pmr::memory_resource* alloc);

// Reads the file at `path` whole, replaces the open file with it, puts the
// screen cursor at line 1, column 1 and starts the piece table over its bytes.
// Only a regular file is read (a directory is IsDir, anything else
// NotRegularFile). When the piece table cannot be started, no file is open
// afterwards.
[[nodiscard]] Result<std::string_view> read(std::string_view path, io::Io const& io);

// Writes the whole text into the swap file at offset 0 and cuts the swap file
// to the text's length, creating it on first use; NoFileInitialized while no
// text is loaded. The swap file is never written through a symbolic link,
// into a FIFO or device, or over the opened file itself.
[[nodiscard]] Result<void> save(io::Io const& io);

[[nodiscard]] std::uint64_t count_newlines(std::string_view buffer);

} // namespace file::FileManager
