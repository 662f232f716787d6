// Taking over the terminal and giving it back, start-up on windows it cannot
// use, key input read by read, and the fatal exit after a failed key read.

#include "ansi.hpp"
#include "bytes.hpp"
#include "failing_resource.hpp"
#include "io.hpp"
#include "main.hpp"
#include "pty_session.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

using test_support::Input;
using test_support::PtySession;
using test_support::WindowSize;

// Each writer gets its own 4096-byte buffer from the global new/delete resource, and the
// allocation result is unwrapped with value() without a check.
io::Writer writer_on(int fd)
{
    return io::Writer(fd, std::move(Bytes::allocate(std::pmr::new_delete_resource(), 4096).value()));
}

// Start-up as the program does it, with the program's writer on standard output.
int start_up()
{
    // The program's own writer is set up first, so that init and any later fatal exit write
    // through it to the terminal. A failed init becomes exit code 99, which the session bodies
    // return as their status.
    editor::writer = writer_on(1);
    return terminal::Terminal::init(editor::allocator, editor::writer) ? 0 : 99;
}

// The attributes a fresh pseudo-terminal has, which the sessions' terminals
// start with.
termios fresh_attributes()
{
    // A throwaway pseudo-terminal pair is opened only to read the default attributes and then
    // closed. The sessions' terminals are compared against these defaults.
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios attributes {};
    ::tcgetattr(slave, &attributes);
    ::close(master);
    ::close(slave);
    return attributes;
}

// Input, output, control flags and every control character must equal `expected`. The local flags
// are checked against `lflag` on its own, so one helper can check both raw mode (0) and restored
// cooked mode (fresh.c_lflag).
void expect_same_attributes(termios const& actual, termios const& expected, tcflag_t lflag)
{
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_lflag, lflag);
    // Both c_cc arrays are compared as NCCS-byte strings, so one failure shows all the control
    // characters at once.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(actual.c_cc), NCCS),
              std::string(reinterpret_cast<char const*>(expected.c_cc), NCCS));
}

// Reads keys until input ends, naming each one's value on standard error.
int echo_keys()
{
    // The loop has no way out. It ends only when a failed key read takes the program's fatal exit,
    // and the KeyInput and FatalExit tests depend on that.
    if (start_up() != 0) return 99;
    for (;;) {
        auto key = terminal::Terminal::parse_keycode();
        sys::write_stderr(std::to_string(static_cast<int>(key)) + " ");
    }
}

TEST(RawMode, ClearsEveryLocalFlagAndCookedModeRestoresTheRest)
{
    termios fresh = fresh_attributes();
    // Without this check, a fresh terminal with no local flags would pass the raw-mode comparison
    // against 0 by chance.
    ASSERT_NE(fresh.c_lflag, 0u);
    auto session = PtySession::run([] {
        if (start_up() != 0) return 99;
        (void)terminal::Terminal::parse_keycode();
        terminal::Terminal::enable_cooked_mode();
        (void)terminal::Terminal::parse_keycode();
        return 0;
    });
    // The first wait ends while the child is blocked in the first parse_keycode, in raw mode.
    // key("a") returns once that read has happened and the child is blocked in the second one,
    // after enable_cooked_mode.
    ASSERT_TRUE(session.wait_for_input());
    expect_same_attributes(session.attributes(), fresh, 0);
    ASSERT_TRUE(session.key("a"));
    expect_same_attributes(session.attributes(), fresh, fresh.c_lflag);
}

TEST(RawMode, WithInputFromAPipeStartUpGoesOnAndTouchesNoAttributes)
{
    termios fresh = fresh_attributes();
    auto session = PtySession::run(
        [] {
            if (start_up() != 0) return 99;
            terminal::Terminal::enable_cooked_mode();
            return 0;
        },
        {}, Input::pipe);
    // With a pipe on standard input, start-up must still succeed (code 0) and leave the terminal's
    // attributes exactly as they were when fresh.
    EXPECT_EQ(session.wait_exit().code, 0);
    expect_same_attributes(session.attributes(), fresh, fresh.c_lflag);
}

struct KeyRead {
    std::string bytes; // what one read delivers
    int key;
};

TEST(KeyInput, DecodesOneKeyFromTheStartOfEachRead)
{
    // Each entry arrives in a read of its own and names the value echoed for it. The table's
    // results map the arrows to 129–132 and a lone ESC to 27, while the other sequences and stray
    // bytes give 128. For "abc" only the first byte counts (97).
    std::vector<KeyRead> reads = {
        {"\x1b", 27},          {"\x1b[A", 129},   {"\x1b[B", 130},   {"\x1b[C", 131},
        {"\x1b[D", 132},       {"\x1b[", 128},    {"\x1bx", 128},    {"\x1bOA", 128},
        {"\x1b[Z", 128},       {"\x1b[1;5A", 128}, {"\x81", 129},    {"\x80", 128},
        {"\x85", 128},         {"\x03", 128},     {"\xc3\xa9", 128}, {"abc", 97},
        {"\x7f", 127},         {"\t", 9},         {"\n", 10},        {";", 59},
        {"\x1b[A", 129},       {"\x1b[", 128}, // ESC [ right after an arrow: the old third byte is not looked at
    };
    auto session = PtySession::run(echo_keys);
    ASSERT_TRUE(session.wait_for_input());
    std::string expected;
    for (auto const& read : reads) {
        // key() waits until the child's read count has grown and it is blocked again, so no two
        // entries are ever merged into one read.
        ASSERT_TRUE(session.key(read.bytes)) << read.bytes;
        expected += std::to_string(read.key) + " ";
    }
    EXPECT_EQ(session.errors(), expected);
}

TEST(KeyInput, TakesTwentyPendingBytesAsTwoKeysOfTwelveAndEightBytes)
{
    auto session = PtySession::run(echo_keys);
    ASSERT_TRUE(session.wait_for_input());
    // The 20 bytes are pending all at once. If a read takes at most 12 bytes, the first read
    // starts at 'a' (1 + 11 bytes) and the second at 'z' (1 + 7 bytes), giving "97 122 ".
    ASSERT_TRUE(session.key("a" + std::string(11, '.') + "z" + std::string(7, '.')));
    EXPECT_EQ(session.errors(), "97 122 ");
}

TEST(KeyInput, EndOfInputEndsTheProgramThroughTheFatalExit)
{
    auto session = PtySession::run(echo_keys, {}, Input::pipe);
    ASSERT_TRUE(session.wait_for_input());
    ASSERT_TRUE(session.key("q"));
    // Closing the pipe makes the child's next read hit end of input. After echoing 113 for "q",
    // the child takes the fatal exit with code 1, then clears the screen and resets the scroll
    // region.
    session.hang_up();
    auto status = session.wait_exit();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(session.errors(), "113 Oh no, we crashed! EndOfStream");
    EXPECT_TRUE(session.output().ends_with("\x1b[2J\x1b[r"));
}

TEST(FatalExit, AfterAFailedKeyReadClearsTheScreenRestoresTheTerminalAndNamesTheError)
{
    termios fresh = fresh_attributes();
    auto session = PtySession::run([] {
        if (start_up() != 0) return 99;
        (void)editor::writer.write("still waiting");
        // Standard input becomes the same terminal opened write-only: its
        // attributes can still be set, but every read fails.
        int write_only = ::open("/proc/self/fd/0", O_WRONLY);
        ::dup2(write_only, 0);
        (void)terminal::Terminal::parse_keycode();
        return 0;
    });
    // No wait for input is needed here: every read fails at once, so the child goes straight to
    // its exit.
    auto status = session.wait_exit();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(session.errors(), "Oh no, we crashed! NotOpenForReading");
    // The buffered text comes out before the clearing sequence, so pending output is flushed first
    // when the fatal exit runs.
    EXPECT_TRUE(session.output().ends_with("still waiting\x1b[2J\x1b[r"));
    expect_same_attributes(session.attributes(), fresh, fresh.c_lflag);
}

TEST(FatalExit, WithStandardOutputClosedEndsWithStatusTwoSaysNothingAndGivesInputBack)
{
    termios fresh = fresh_attributes();
    auto session = PtySession::run([] {
        if (start_up() != 0) return 99;
        int write_only = ::open("/proc/self/fd/0", O_WRONLY);
        ::dup2(write_only, 0);
        ::close(1);
        (void)terminal::Terminal::parse_keycode();
        return 0;
    });
    auto status = session.wait_exit();
    EXPECT_TRUE(status.exited);
    // With standard output closed, the fatal exit ends with code 2 and writes no message, but the
    // terminal's attributes are still restored.
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(session.errors(), "");
    expect_same_attributes(session.attributes(), fresh, fresh.c_lflag);
}

struct UnusableWindow {
    char const* name;
    WindowSize size;
    bool stdout_is_terminal;
    std::string error;
    std::string output; // what reached the terminal
};

// FailingResource counts allocations, and every refusal must happen with none made. The
// gutter-wide window passes the size checks and writes its set-up sequences before it fails with
// OutOfRangeX.
TEST(StartUp, RefusesAWindowItCannotUseBeforeAllocatingAnything)
{
    std::vector<UnusableWindow> windows = {
        {"no rows", {0, 80}, true, "WindowTooSmall", ""},
        {"no text row", {1, 80}, true, "WindowTooSmall", ""},
        {"no room for the gutter", {24, 3}, true, "WindowTooSmall", ""},
        {"no columns", {24, 0}, true, "WindowTooSmall", ""},
        {"output is no terminal", {24, 80}, false, "NotATerminal", ""},
        {"as wide as the gutter", {24, 4}, true, "OutOfRangeX", "\x1b" "7\x1b[?47h\x1b[2J\x1b[0;23r"},
    };
    for (auto const& window : windows) {
        SCOPED_TRACE(window.name);
        auto session = PtySession::run(
            [&] {
                FailingResource resource;
                // When standard output is not a terminal, it points at /dev/null and the writer
                // goes to standard error. Whatever the writer sends therefore comes before the
                // report, which is why only the report's ending is checked.
                if (!window.stdout_is_terminal) ::dup2(::open("/dev/null", O_WRONLY), 1);
                io::Writer writer = writer_on(window.stdout_is_terminal ? 1 : 2);
                auto result = terminal::Terminal::init(&resource, writer);
                std::string name = result ? "ok" : std::string(error_name(result.error()));
                sys::write_stderr("|" + name + " allocations=" + std::to_string(resource.allocations()));
                return 0;
            },
            window.size);
        EXPECT_EQ(session.wait_exit().code, 0);
        EXPECT_TRUE(session.errors().ends_with("|" + window.error + " allocations=0")) << session.errors();
        if (window.stdout_is_terminal) {
            EXPECT_EQ(session.output(), window.output);
        }
    }
}

TEST(StartUp, AllocatesTheKeyBufferThenTheGridAndReportsEachFailure)
{
    // The expectations show that fail_at(0) makes nothing fail, and that fail_at(n) makes the n-th
    // request fail, which is still listed. For example, 5 is the third row of 10 bytes: 12, list,
    // 10, 10, 10.
    auto run = [](std::size_t failing) {
        auto session = PtySession::run(
            [failing] {
                FailingResource resource;
                resource.fail_at(failing);
                io::Writer writer = writer_on(1);
                auto result = terminal::Terminal::init(&resource, writer);
                std::string report = result ? "ok" : std::string(error_name(result.error()));
                for (auto size : resource.sizes()) report += " " + std::to_string(size);
                sys::write_stderr(report);
                return 0;
            },
            {3, 10});
        session.wait_exit();
        return session.errors();
    };
    // The list holds one Bytes per row of the three-row window, and each row buffer is as long as
    // the 10 columns.
    std::string list = std::to_string(3 * sizeof(Bytes));
    EXPECT_EQ(run(0), "ok 12 " + list + " 10 10 10");
    EXPECT_EQ(run(1), "OutOfMemory 12");
    EXPECT_EQ(run(2), "OutOfMemory 12 " + list);
    EXPECT_EQ(run(5), "OutOfMemory 12 " + list + " 10 10 10");
}

} // namespace
