#include "memory.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "sys.hpp"

namespace memory {

namespace {

constexpr std::size_t large_block = std::size_t(1) << 20; // from here on a block gets its own mapping
constexpr std::size_t huge_page = std::size_t(2) << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// A mapping of `length` bytes (a multiple of huge_page) starting on a huge
// page boundary; the slack before and after the aligned part is given back.
void* map_aligned(std::size_t length)
{
    std::size_t padded = length + huge_page;
    void* raw = sys::map_anonymous(padded);
    if (raw == nullptr) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = round_up(start, huge_page);
    if (aligned > start) sys::unmap(raw, aligned - start);
    std::size_t tail = start + padded - (aligned + length);
    if (tail > 0) sys::unmap(reinterpret_cast<void*>(aligned + length), tail);
    return reinterpret_cast<void*>(aligned);
}

class ProgramResource final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (bytes < large_block) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        // Rounding a size this close to the limit up to whole huge pages
        // (and padding it for alignment) would wrap around to a small block.
        if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page) throw std::bad_alloc();
        std::size_t length = round_up(bytes, huge_page);
        void* block = map_aligned(length);
        sys::advise_huge_populated(block, length);
        return block;
    }

    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override
    {
        if (bytes < large_block) return std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        sys::unmap(block, round_up(bytes, huge_page));
    }

    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }
};

} // namespace

std::pmr::memory_resource* program_resource()
{
    // Never destroyed: module-level buffers give their memory back to it
    // while the program's static objects are torn down at exit.
    static ProgramResource* resource = new ProgramResource;
    return resource;
}

} // namespace memory
