#include "memory.hpp"

#include <cstddef>
#include <limits>
#include <new>

#include "sys.hpp"

namespace memory {

namespace {

constexpr std::size_t large_block = std::size_t(1) << 20; // from here on a block gets its own mapping
constexpr std::size_t page = 4096;                         // the unit of a mapping's length and alignment

// Huge pages are deliberately not asked for: on a machine whose free memory
// has gone back to its host, assembling them costs far more than the page
// faults they save.
class ProgramResource final : public std::pmr::memory_resource {
    static bool is_large(std::size_t bytes, std::size_t alignment) { return bytes >= large_block && alignment <= page; }

    static std::size_t mapped_length(std::size_t bytes) { return (bytes + page - 1) / page * page; }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (!is_large(bytes, alignment)) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        // Rounding a size this close to the limit up to whole pages would
        // wrap around to a small block.
        if (bytes > std::numeric_limits<std::size_t>::max() - page) throw std::bad_alloc();
        std::size_t const length = mapped_length(bytes);
        void* block = sys::map_anonymous(length);
        if (block == nullptr) throw std::bad_alloc();
        sys::advise_populated(block, length);
        return block;
    }

    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override
    {
        if (!is_large(bytes, alignment)) return std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
        sys::unmap(block, mapped_length(bytes));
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
