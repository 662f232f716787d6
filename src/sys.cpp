/*
 * Thin wrappers over POSIX calls that retry on EINTR and turn errno into Error results for
 * reading, writing, opening and inspecting files, terminal attributes, polling and anonymous
 * mappings. The read and write loops work with non-blocking descriptors by falling back on
 * wait_readable and wait_writable, which share one poll loop. map_anonymous, advise_populated and
 * unmap serve the allocator's large blocks; a mapping must be unmapped with the same rounded
 * length it was mapped with.
 */
#include "sys.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {

Result<std::size_t> read(int fd, std::span<char> buf)
{
    for (;;) {
        ssize_t count = ::read(fd, buf.data(), buf.size());
        // A count of 0, end of file, is returned as is; only EINTR is retried.
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return fail(error_from_errno(errno));
    }
}

namespace {

// A terminal in non-canonical mode with a read minimum of 0 returns empty
// reads while nothing is typed.
bool returns_empty_reads(int fd)
{
    termios attributes {};
    if (::tcgetattr(fd, &attributes) != 0) return false;
    return (attributes.c_lflag & ICANON) == 0 && attributes.c_cc[VMIN] == 0;
}

} // namespace

// Returns a positive count, an error, or 0 for end of input. A terminal with VMIN 0 reads 0 while
// idle, so it is polled and read again rather than treated as ended.
Result<std::size_t> read_input(int fd, std::span<char> buf)
{
    for (;;) {
        ssize_t count = ::read(fd, buf.data(), buf.size());
        if (count > 0) return static_cast<std::size_t>(count);
        if (count < 0 && errno == EINTR) continue;
        bool would_block = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (count < 0 && !would_block) return fail(error_from_errno(errno));
        // A 0 read from anything else is a real end of input.
        if (!would_block && !returns_empty_reads(fd)) return 0;
        // Poll failure or a hangup without data also ends input with 0.
        if (!wait_readable(fd)) return 0;
    }
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            int const error = errno;
            if (error == EINTR) continue;
            bool const would_block = error == EAGAIN || error == EWOULDBLOCK;
            // A full non-blocking descriptor is waited on and retried; if the wait fails, the
            // EAGAIN error is returned.
            if (would_block && wait_writable(fd)) continue;
            return fail(error_from_errno(error));
        }
        // Partial writes are normal; the loop resends what remains.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<void> pwrite_all(int fd, std::string_view bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        // pwrite leaves the descriptor's file offset alone, so the loop advances `offset` itself.
        ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(error_from_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
    }
    return {};
}

namespace {

Result<int> open_at(int dir_fd, char const* path, int flags, mode_t mode)
{
    for (;;) {
        int fd = ::openat(dir_fd, path, flags, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return fail(error_from_errno(errno));
    }
}

} // namespace

Result<int> open_read(int dir_fd, char const* path)
{
    return open_at(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
}

Result<int> open_write_no_follow(int dir_fd, char const* path)
{
    // Without O_TRUNC the old bytes stay past the written length until truncate is called;
    // O_NOFOLLOW refuses a symbolic link as the last path component.
    return open_at(dir_fd, path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
}

Result<FileStatus> file_status(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fail(error_from_errno(errno));
    FileKind const kind = S_ISREG(status.st_mode) ? FileKind::regular
        : S_ISDIR(status.st_mode)                ? FileKind::directory
                                                 : FileKind::other;
    FileId const id { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino) };
    // Only a regular file's st_size is reported; other kinds get 0.
    std::uint64_t const size = kind == FileKind::regular ? static_cast<std::uint64_t>(status.st_size) : 0;
    return FileStatus { kind, id, size };
}

Result<void> truncate(int fd, std::uint64_t length)
{
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
        if (errno != EINTR) return fail(error_from_errno(errno));
    }
}

void close(int fd) { ::close(fd); }

// With SIGXFSZ ignored, writing past the file size limit fails with EFBIG instead of ending the
// process.
void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

bool get_attributes(int fd, termios& attributes) { return ::tcgetattr(fd, &attributes) == 0; }

bool set_attributes_flush(int fd, termios const& attributes)
{
    // TCSAFLUSH applies the change after pending output is written and discards unread input.
    return ::tcsetattr(fd, TCSAFLUSH, &attributes) == 0;
}

Result<winsize> window_size(int fd)
{
    winsize size {};
    // Every ioctl failure is reported as NotATerminal.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return fail(Error::NotATerminal);
    return size;
}

namespace {

// Blocks until fd reports `events` or trouble; true when one of `events` came.
bool wait_for(int fd, short events)
{
    pollfd entry { fd, events, 0 };
    for (;;) {
        // A timeout of -1 waits without limit.
        int ready = ::poll(&entry, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        return (entry.revents & events) != 0; // else POLLHUP, POLLERR or POLLNVAL alone
    }
}

} // namespace

bool wait_readable(int fd) { return wait_for(fd, POLLIN); }

bool wait_writable(int fd) { return wait_for(fd, POLLOUT); }

void* map_anonymous(std::size_t length)
{
    void* start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return start == MAP_FAILED ? nullptr : start;
}

void unmap(void* start, std::size_t length) { ::munmap(start, length); }

void advise_populated(void* start, std::size_t length)
{
#ifndef MADV_POPULATE_WRITE
    // The result of madvise is ignored, so where the advice is unsupported the pages are simply
    // faulted in on first use.
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    ::madvise(start, length, MADV_POPULATE_WRITE);
}

void write_stderr(std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); }

// _exit skips static destructors, atexit handlers and stdio flushing.
void exit_now(int status) { ::_exit(status); }

} // namespace sys
