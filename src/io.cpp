/*
 * Writer gathers bytes in a fixed buffer and sends them to its descriptor on flush or when a write
 * no longer fits. Reader refills its buffer with one read whenever every byte has been handed out.
 */
#include "io.hpp"

#include "sys.hpp"

#include <array>

namespace io {

Writer::Writer(int fd, Bytes buffer)
    : fd_(fd)
    , buffer_(std::move(buffer))
{
    buffer_.set_size(0);
}

Result<void> Writer::write(std::string_view bytes)
{
    if (bytes.size() > buffer_.capacity() - buffer_.size()) {
        TRY(flush());
        // Bytes larger than the whole buffer go straight to the descriptor, after the pending
        // bytes, so order is kept.
        if (bytes.size() > buffer_.capacity()) {
            if (!sys::write_all(fd_, bytes)) return fail(Error::WriteFailed);
            return {};
        }
    }
    buffer_.append_unchecked(bytes);
    return {};
}

Result<void> Writer::write_byte(char byte) { return write(std::string_view(&byte, 1)); }

Result<void> Writer::write_decimal(std::uint64_t number)
{
    std::array<char, 20> digits {};
    std::size_t start = digits.size();
    // The loop runs at least once, so zero is written as "0". Digits fill from the right: 305
    // gives '5', '0', '3'.
    do {
        digits[--start] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    return write(std::string_view(digits.data() + start, digits.size() - start));
}

Result<void> Writer::flush()
{
    if (buffer_.empty()) return {};
    auto sent = sys::write_all(fd_, buffer_.view());
    // The buffer is emptied even when sending fails, so those bytes are dropped.
    buffer_.set_size(0);
    if (!sent) return fail(Error::WriteFailed);
    return {};
}

Reader::Reader(int fd, Bytes buffer)
    : fd_(fd)
    , buffer_(std::move(buffer))
{
}

Result<std::uint8_t> Reader::read_byte()
{
    if (next_ == end_) {
        auto count = sys::read_input(fd_, buffer_.storage());
        if (!count) return fail(Error::ReadFailed);
        if (*count == 0) return fail(Error::EndOfStream);
        next_ = 0;
        end_ = *count;
    }
    return static_cast<std::uint8_t>(buffer_[next_++]);
}

} // namespace io
