#pragma once

// A memory resource for tests: it hands out memory from new/delete, counts
// the allocations, records the size of each request, keeps track of what is
// still outstanding, and throws std::bad_alloc on a chosen allocation so that
// the OutOfMemory paths run for real.

#include <cstddef>
#include <memory_resource>
#include <new>
#include <vector>

class FailingResource : public std::pmr::memory_resource {
public:
    FailingResource() = default;

    // The n-th allocation from now (1 = the next one) throws; 0 never fails.
    // With `and_after`, every allocation after it throws too.
    void fail_at(std::size_t n, bool and_after = false)
    {
        fail_at_ = n == 0 ? 0 : allocations_ + n;
        and_after_ = and_after;
    }
    void never_fail() { fail_at_ = 0; }

    // Allocation requests so far, the failed ones included.
    [[nodiscard]] std::size_t allocations() const { return allocations_; }
    // The size of every request, in order, the failed ones included.
    [[nodiscard]] std::vector<std::size_t> const& sizes() const { return sizes_; }
    // Requests that threw.
    [[nodiscard]] std::size_t failures() const { return failures_; }
    // Blocks handed out and not yet given back, and their bytes.
    [[nodiscard]] std::size_t outstanding_blocks() const { return outstanding_blocks_; }
    [[nodiscard]] std::size_t outstanding_bytes() const { return outstanding_bytes_; }
    // Forgets the counts and sizes (what is outstanding stays).
    void reset_counts()
    {
        allocations_ = 0;
        failures_ = 0;
        sizes_.clear();
        fail_at_ = 0;
    }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        ++allocations_;
        sizes_.push_back(bytes);
        if (fail_at_ != 0 && (allocations_ == fail_at_ || (and_after_ && allocations_ > fail_at_))) {
            ++failures_;
            throw std::bad_alloc();
        }
        void* block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
        ++outstanding_blocks_;
        outstanding_bytes_ += bytes;
        return block;
    }

    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override
    {
        --outstanding_blocks_;
        outstanding_bytes_ -= bytes;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }

    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }

    std::size_t allocations_ = 0;
    std::size_t failures_ = 0;
    std::size_t fail_at_ = 0; // the allocation count at which to throw; 0 for never
    bool and_after_ = false;
    std::size_t outstanding_blocks_ = 0;
    std::size_t outstanding_bytes_ = 0;
    std::vector<std::size_t> sizes_;
};
