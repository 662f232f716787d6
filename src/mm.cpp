// The buffers under the piece table: the borrowed original buffer and the
// append-only add buffer, which grows in fixed 512-byte steps.

#include "mm.hpp"

#include "bytes.hpp"

#include <cstring>
#include <limits>

namespace mm::BufferManager {

std::pmr::memory_resource* allocator = std::pmr::new_delete_resource(); // the add buffer's block comes from it

namespace originalbuffer {
std::string_view buffer; // the open file's bytes, owned by the file manager
}

namespace addbuffer {
std::span<char> buffer;            // view of `block`'s whole allocation
std::uint64_t size = 0;            // bytes in use
std::uint64_t allocated_space = 0; // bytes allocated
} // namespace addbuffer

namespace {

constexpr std::uint64_t growth_step = 512; // the add buffer grows by multiples of this, never by doubling

Bytes block; // owns the add buffer's allocation; its size() mirrors addbuffer::size

} // namespace

Result<void> init(std::pmr::memory_resource* a, std::uint64_t initial_size, std::string_view og_buffer)
{
    allocator = a;
    Bytes fresh = TRY(Bytes::allocate(a, initial_size));
    block = std::move(fresh); // releases the previous file's block
    addbuffer::buffer = block.storage();
    addbuffer::size = 0;
    addbuffer::allocated_space = initial_size;
    originalbuffer::buffer = og_buffer;
    return {};
}

namespace addbuffer {

Result<std::uint64_t> add(std::string_view content)
{
    std::uint64_t const offset = size;
    if (content.empty()) return offset;
    if (content.size() > std::numeric_limits<std::uint64_t>::max() - size - growth_step) return fail(Error::OutOfMemory);

    std::uint64_t const needed = size + content.size();
    if (needed > allocated_space) {
        std::uint64_t const steps = (needed - allocated_space + growth_step - 1) / growth_step;
        std::uint64_t const grown = allocated_space + steps * growth_step;
        TRY(block.reallocate(grown)); // keeps the bytes in use; the block may move
        buffer = block.storage();
        allocated_space = grown;
    }
    block.append_unchecked(content);
    size = needed;
    return offset;
}

} // namespace addbuffer

} // namespace mm::BufferManager
