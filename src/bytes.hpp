#pragma once

// An owned byte buffer taken from a memory resource. It knows its allocated
// size (capacity) and how many of its bytes are in use (size); resizing the
// allocation is always to an exact size, so the sizes the program promises
// (1024-byte line steps, the 128-byte insert run) are what the resource sees.

#include "error.hpp"

#include <cstddef>
#include <memory_resource>
#include <span>
#include <string_view>

class Bytes {
public:
    Bytes() = default;
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;
    Bytes(Bytes const&) = delete;
    Bytes& operator=(Bytes const&) = delete;
    ~Bytes();

    // A new buffer of exactly `capacity` bytes, none in use, contents undefined.
    [[nodiscard]] static Result<Bytes> allocate(std::pmr::memory_resource* resource, std::size_t capacity);
    // A new buffer holding a copy of `bytes`, exactly as long.
    [[nodiscard]] static Result<Bytes> copy_of(std::pmr::memory_resource* resource, std::string_view bytes);

    // Moves the bytes in use into a new allocation of exactly `capacity` bytes
    // (at least size()). On failure nothing changes.
    [[nodiscard]] Result<void> reallocate(std::size_t capacity);
    // Cuts the allocation down to the bytes in use.
    [[nodiscard]] Result<void> shrink_to_size() { return reallocate(size_); }
    // Gives the allocation back; the buffer is then empty with no storage.
    void release();

    // Marks the first `size` bytes (at most capacity()) as in use.
    void set_size(std::size_t size) { size_ = size; }
    // Appends bytes that fit in the free part of the allocation.
    void append_unchecked(std::string_view bytes);

    [[nodiscard]] char* data() { return data_; }
    [[nodiscard]] char const* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return capacity_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::string_view view() const { return {data_, size_}; }
    [[nodiscard]] std::span<char> span() { return {data_, size_}; }
    [[nodiscard]] std::span<char> storage() { return {data_, capacity_}; }
    [[nodiscard]] char& operator[](std::size_t index) { return data_[index]; }
    [[nodiscard]] char operator[](std::size_t index) const { return data_[index]; }

private:
    std::pmr::memory_resource* resource_ = nullptr;
    char* data_ = nullptr;
    std::size_t size_ = 0;     // bytes in use
    std::size_t capacity_ = 0; // bytes allocated
};
