/*
 * Bytes owns one buffer taken from a polymorphic memory resource, with size as the bytes in use
 * and capacity as the bytes allocated. A move hands the buffer over and leaves the source empty
 * with a null resource. allocate reserves space without filling it. copy_of allocates exactly the
 * source's size and copies it in. reallocate moves the contents to a buffer of a new capacity.
 * release returns the buffer to the resource it came from. A bad_alloc from the resource becomes
 * Error::OutOfMemory.
 */
#include "bytes.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace {

Result<char*> take(std::pmr::memory_resource* resource, std::size_t capacity)
{
    // A zero capacity gives null without touching the resource; release and reallocate skip
    // deallocation for null.
    if (capacity == 0) return nullptr;
    try {
        return static_cast<char*>(resource->allocate(capacity, 1));
    } catch (std::bad_alloc const&) {
        return fail(Error::OutOfMemory);
    }
}

} // namespace

Bytes::Bytes(Bytes&& other) noexcept
    : resource_(std::exchange(other.resource_, nullptr))
    , data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , capacity_(std::exchange(other.capacity_, 0))
{
}

Bytes& Bytes::operator=(Bytes&& other) noexcept
{
    // Without this check, a self-move would free its own buffer and then copy back the nulls.
    if (this != &other) {
        release();
        resource_ = std::exchange(other.resource_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Bytes::~Bytes() { release(); }

Result<Bytes> Bytes::allocate(std::pmr::memory_resource* resource, std::size_t capacity)
{
    Bytes bytes;
    bytes.resource_ = resource;
    bytes.data_ = TRY(take(resource, capacity));
    bytes.capacity_ = capacity;
    return bytes;
}

Result<Bytes> Bytes::copy_of(std::pmr::memory_resource* resource, std::string_view source)
{
    Bytes bytes = TRY(allocate(resource, source.size()));
    bytes.append_unchecked(source);
    return bytes;
}

Result<void> Bytes::reallocate(std::size_t capacity)
{
    if (capacity == capacity_) return {};
    char* moved = TRY(take(resource_, capacity));
    // Shrinking truncates the contents; for example, size 10 reallocated to capacity 4 keeps 4
    // bytes.
    std::size_t kept = size_ < capacity ? size_ : capacity;
    if (kept > 0) std::memcpy(moved, data_, kept);
    // The old buffer is freed with its own capacity and alignment 1, matching how take allocated
    // it.
    if (data_ != nullptr) resource_->deallocate(data_, capacity_, 1);
    data_ = moved;
    size_ = kept;
    capacity_ = capacity;
    return {};
}

void Bytes::release()
{
    if (data_ != nullptr) resource_->deallocate(data_, capacity_, 1);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// There is no capacity check: callers must keep size + bytes.size() <= capacity, as copy_of does
// by allocating exactly source.size().
void Bytes::append_unchecked(std::string_view bytes)
{
    if (bytes.empty()) return;
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}
