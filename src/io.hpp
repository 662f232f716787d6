#pragma once

// The buffered writer on standard output, the buffered reader on standard
// input, and the I/O context handed to the file layer.

#include "bytes.hpp"
#include "error.hpp"

#include <cstdint>
#include <string_view>

#include <fcntl.h>

namespace io {

// What the file layer needs of the process: the directory relative paths are
// taken from.
struct Io {
    int dir_fd = AT_FDCWD;
};

// Buffered writer over a file descriptor. Bytes reach the descriptor on
// flush(), or earlier when a write does not fit in the free part of the
// buffer (the buffer is sent first). Every failure is WriteFailed.
class Writer {
public:
    Writer() = default;
    Writer(int fd, Bytes buffer);

    [[nodiscard]] Result<void> write(std::string_view bytes);
    [[nodiscard]] Result<void> write_byte(char byte);
    // The number in decimal ASCII digits, no sign, padding or leading zeros.
    [[nodiscard]] Result<void> write_decimal(std::uint64_t number);
    [[nodiscard]] Result<void> flush();

    // Drops whatever waits in the buffer.
    void discard() { buffer_.set_size(0); }
    [[nodiscard]] std::string_view pending() const { return buffer_.view(); }
    [[nodiscard]] int fd() const { return fd_; }
    // Gives the buffer back to its resource.
    void release() { buffer_.release(); }

private:
    int fd_ = -1;
    Bytes buffer_;
};

// Buffered reader over a file descriptor: one blocking read refills the
// buffer whenever it is empty, and bytes not yet handed out wait for the next
// call.
class Reader {
public:
    Reader() = default;
    Reader(int fd, Bytes buffer);

    // The next byte; EndOfStream at the end of input, ReadFailed when the
    // read fails.
    [[nodiscard]] Result<std::uint8_t> read_byte();
    [[nodiscard]] std::size_t buffered() const { return end_ - next_; }
    // Drops the bytes of the last read not yet handed out.
    void drop_buffered() { next_ = end_; }
    void release() { buffer_.release(); }

private:
    int fd_ = -1;
    Bytes buffer_;
    std::size_t next_ = 0; // index of the next byte to hand out
    std::size_t end_ = 0;  // bytes filled by the last read
};

} // namespace io
