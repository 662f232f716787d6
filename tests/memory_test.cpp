// The program allocator: small blocks from the general heap, big ones from
// their own mappings.

#include "memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace {

TEST(ProgramResource, HandsOutWritableBlocksOfEverySize)
{
    auto* resource = memory::program_resource();
    for (std::size_t bytes : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20, (std::size_t(3) << 20) + 1}) {
        SCOPED_TRACE(bytes);
        void* block = resource->allocate(bytes, 1);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5a, bytes);
        resource->deallocate(block, bytes, 1);
    }
}

// A size that no rounding can hold is refused, never answered with a block
// smaller than asked for.
TEST(ProgramResource, RefusesSizesNoMappingCanHold)
{
    auto* resource = memory::program_resource();
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    for (std::size_t bytes : {most, most - 16, most - (std::size_t(2) << 20) + 2}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW((void)resource->allocate(bytes, 1), std::bad_alloc);
    }
}

} // namespace
