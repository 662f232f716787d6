#pragma once

// Thin wrappers over the system calls the editor makes. Each turns a failure's
// errno into an error name through the one table of error.hpp; nothing else
// in the program calls the platform directly.

#include "error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <sys/ioctl.h>
#include <termios.h>

namespace sys {

// Reads at most buf.size() bytes from fd, repeating a read interrupted by a
// signal. Returns the count, 0 at the end of input.
[[nodiscard]] Result<std::size_t> read(int fd, std::span<char> buf);

// Reads input as read() does, but waits where an empty read does not mean the
// end: a terminal set to return empty reads while still open (read minimum 0)
// and a descriptor in non-blocking mode. Returns 0 only at the true end of
// input (end of file, or the other end gone).
[[nodiscard]] Result<std::size_t> read_input(int fd, std::span<char> buf);

// Writes every byte to fd, repeating after short and interrupted writes. On
// a descriptor in non-blocking mode whose other end takes no more for now (a
// full terminal), waits until it does and goes on.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// Writes every byte at `offset` with positional writes; the file offset of fd
// is neither used nor moved.
[[nodiscard]] Result<void> pwrite_all(int fd, std::string_view bytes, std::uint64_t offset);

// Opens `path` (NUL-terminated, relative to dir_fd) for reading, closed on
// exec. The open never waits: a FIFO without a writer or a device that is
// slow to open does not hold the caller.
[[nodiscard]] Result<int> open_read(int dir_fd, char const* path);

// Opens `path` write-only, creating it with mode 0666 before the umask when
// missing (not exclusive), closed on exec. It does not truncate, refuses a
// symbolic link in the path's last place (SymLinkLoop), and never waits: a
// FIFO nobody reads fails at once (NoDevice).
[[nodiscard]] Result<int> open_write_no_follow(int dir_fd, char const* path);

enum class FileKind : std::uint8_t {
    regular,
    directory,
    other, // a FIFO, device, socket and the like
};

// Which file on the system: two descriptors or paths name the same file when
// both parts are equal.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(FileId const&) const = default;
};

struct FileStatus {
    FileKind kind = FileKind::other;
    FileId id;
    std::uint64_t size = 0; // bytes; 0 where the file has no size of its own
};

// What the system knows of the open file (fstat).
[[nodiscard]] Result<FileStatus> file_status(int fd);

// Sets the length of the open file.
[[nodiscard]] Result<void> truncate(int fd, std::uint64_t length);

// Closes fd; a failure is of no use to the caller and is ignored.
void close(int fd);

// Ignores the signal a write past the file-size limit (RLIMIT_FSIZE) sends,
// whose default action ends the process; the write fails with EFBIG instead.
void ignore_file_size_signal();

// Reads the terminal attributes of fd (TCGETS); false when fd is no terminal.
[[nodiscard]] bool get_attributes(int fd, termios& attributes);

// Applies attributes to fd once output has drained, discarding pending input
// (TCSETSF); false on failure.
bool set_attributes_flush(int fd, termios const& attributes);

// The window size of the terminal on fd (TIOCGWINSZ).
[[nodiscard]] Result<winsize> window_size(int fd);

// Blocks until fd has input or hangs up. Returns false when the other end is
// gone (hang-up or error) and no input will come.
[[nodiscard]] bool wait_readable(int fd);

// Blocks until fd can take more output. Returns false when the other end is
// gone (hang-up or error) and no output can be written.
[[nodiscard]] bool wait_writable(int fd);

// A new private anonymous mapping of `length` bytes, or null when the
// system has no memory for it.
[[nodiscard]] void* map_anonymous(std::size_t length);

// Gives a mapping (or part of one) back.
void unmap(void* start, std::size_t length);

// Populates the range with writable pages in one step, so that filling it
// later takes no page fault per page; a hint that a kernel without it ignores
// (pages are then faulted in on first touch).
void advise_populated(void* start, std::size_t length);

// Writes to standard error, ignoring failure.
void write_stderr(std::string_view bytes);

// Ends the process at once with `status`, running no clean-up.
[[noreturn]] void exit_now(int status);

} // namespace sys
