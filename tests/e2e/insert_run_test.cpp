// The pending run of insert mode and its memory: it starts at 128 bytes and
// doubles when full, and running out of memory for it ends the program with
// the terminal given back. The editor runs in a child process with a memory
// resource of the test's own.

#include "error.hpp"
#include "io.hpp"
#include "main.hpp"
#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <termios.h>

#include <memory_resource>
#include <new>
#include <string>

#include <unistd.h>

namespace {

using test_support::PtySession;
using test_support::TempDir;

// Reports the size of every allocation on standard error as it happens, so
// the run buffer's growth is seen at the very key that causes it.
class ReportingResource : public std::pmr::memory_resource {
private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        std::string line = std::to_string(bytes) + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }
};

// Refuses every request of exactly `refused` bytes.
class RefusingResource : public std::pmr::memory_resource {
public:
    explicit RefusingResource(std::size_t refused)
        : refused_(refused)
    {
    }

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (bytes == refused_) throw std::bad_alloc();
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(std::pmr::memory_resource const& other) const noexcept override { return this == &other; }
    std::size_t refused_;
};

// Allocations reported since the last call.
std::string new_allocations(PtySession& editor, std::size_t& seen)
{
    std::string const& all = editor.errors();
    std::string fresh = all.substr(seen);
    seen = all.size();
    return fresh;
}

TEST(InsertRun, StartsAt128BytesAndDoublesWhenFull)
{
    TempDir dir;
    dir.write("in", "\n");
    PtySession editor = PtySession::run(
        [] {
            ReportingResource resource;
            (void)editor::main(&resource, io::Io {}, {});
            return 0;
        },
        {6, 300});
    ASSERT_TRUE(editor.wait_for_input());
    ASSERT_TRUE(editor.keys(";e" + dir.file("in") + "<ret>"));
    std::size_t seen = 0;
    (void)new_allocations(editor, seen);

    ASSERT_TRUE(editor.key("i"));
    EXPECT_TRUE(new_allocations(editor, seen).ends_with("128\n"));

    for (int typed = 1; typed <= 257; ++typed) {
        ASSERT_TRUE(editor.key("a"));
        std::string const grown = new_allocations(editor, seen);
        if (typed == 129) {
            EXPECT_EQ(grown, "256\n");
        } else if (typed == 257) {
            EXPECT_EQ(grown, "512\n");
        } else {
            ASSERT_EQ(grown, "") << "byte " << typed;
        }
    }
}

TEST(InsertRun, NoMemoryForItEndsTheProgramWithTheTerminalGivenBack)
{
    TempDir dir;
    dir.write("in", "abc\n");
    test_support::WindowSize const size {10, 40};
    PtySession editor = PtySession::run(
        [] {
            RefusingResource resource(128);
            Error error = editor::main(&resource, io::Io {}, {});
            std::string message = "error: " + std::string(error_name(error)) + "\n";
            (void)!::write(STDERR_FILENO, message.data(), message.size());
            return 1;
        },
        size);
    ASSERT_TRUE(editor.wait_for_input());
    ASSERT_TRUE(editor.keys(";e" + dir.file("in") + "<ret>"));
    (void)editor.take_output();
    editor.key("i");

    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(editor.errors(), "error: OutOfMemory\n");
    // The bar cursor, the block again, then the screen cleared and left.
    EXPECT_EQ(editor.take_output(), "\x1b[5 q\x1b[1 q\x1b[2J\x1b[r\x1b[?47l\x1b" "8");
    EXPECT_TRUE(editor.attributes().c_lflag & ICANON);
    EXPECT_TRUE(editor.attributes().c_lflag & ECHO);
}

} // namespace
