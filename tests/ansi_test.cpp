// The bytes the terminal receives from the escape-sequence writer, the cursor
// operations and start-up, flush by flush: the writer runs over a sequenced
// packet socket, so every flush arrives as one packet, while standard input
// and output are a pseudo-terminal of a set size.

#include "ansi.hpp"
#include "bytes.hpp"
#include "io.hpp"
#include "pty_session.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using test_support::PtySession;
using test_support::Screen;
using test_support::WindowSize;
namespace cursor = ansi::Ansi::cursor;

// What one child run left behind: each flush as received, its standard error text, and its exit
// status (-1 until wait_exit fills it in).
struct Captured {
    std::vector<std::string> flushes; // one entry per flush, in order
    std::string report;               // what the child wrote on standard error
    int status = -1;
};

// A writer on fd with a 4096-byte buffer from the global new/delete resource; value() throws if
// the allocation fails, which ends the test instead of handing back an empty writer.
io::Writer writer_on(int fd)
{
    return io::Writer(fd, std::move(Bytes::allocate(std::pmr::new_delete_resource(), 4096).value()));
}

// Runs `body` in a child on a terminal of `size`, handing it a writer whose
// flushes are captured one by one.
Captured capture(std::function<int(io::Writer&)> body, WindowSize size = {})
{
    // A sequenced packet pair keeps message boundaries, so each write the writer makes on a flush
    // arrives as its own packet; the parent keeps ends[0] and the child writes on ends[1].
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) throw std::runtime_error("socketpair failed");
    auto session = PtySession::run(
        [&] {
            ::close(ends[0]);
            // The child's end; the parent closes its copy after the run so that only the child's
            // writes reach ends[0].
            io::Writer writer = writer_on(ends[1]);
            return body(writer);
        },
        size);
    ::close(ends[1]);
    Captured captured;
    // Waiting for the exit first means every packet is already queued, so the non-blocking receive
    // below drains them and stops at the first empty or failed receive rather than blocking.
    captured.status = session.wait_exit().code;
    captured.report = session.errors();
    char packet[8192];
    ssize_t count = 0;
    // Each packet is stored in arrival order, so flushes[i] is the i-th flush.
    while ((count = ::recv(ends[0], packet, sizeof packet, MSG_DONTWAIT)) > 0) {
        captured.flushes.emplace_back(packet, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    return captured;
}

// "ok" or the error's name, and the screen cursor's fields.
std::string outcome(Result<void> const& result)
{
    // For example, a successful call with the cursor at home gives "ok x=1 y=1 line=1".
    std::string text = result ? "ok" : std::string(error_name(result.error()));
    return text + " x=" + std::to_string(cursor::posx) + " y=" + std::to_string(cursor::posy) + " line=" +
           std::to_string(cursor::file_line);
}

// Start-up on the pseudo-terminal itself, so that its bytes stay out of the
// captured flushes.
void start_up()
{
    // Writes go to fd 1, the pseudo-terminal, not to the socket, so start-up adds nothing to the
    // captured flushes; exit status 99 marks a failed start-up.
    io::Writer screen = writer_on(1);
    if (!terminal::Terminal::init(std::pmr::new_delete_resource(), screen)) sys::exit_now(99);
}

// On the 24-row, 80-column terminal the CursorCase set-up names, the first flush is
// set_scroll_buffer's (save cursor, alternate screen, clear, region rows 0 to 23), then home, then
// the greeting's clear and home, then the greeting text and home. The cursor homes to column 5
// because the 4-column gutter comes first, and right_edge is 80 - 4 = 76.
TEST(StartUp, SendsTheGreetingScreenInFourFlushes)
{
    auto captured = capture([](io::Writer& writer) {
        auto result = terminal::Terminal::init(std::pmr::new_delete_resource(), writer);
        sys::write_stderr(outcome(result) + " right_edge=" + std::to_string(cursor::right_edge));
        return 0;
    });
    std::vector<std::string> expected = {
        "\x1b" "7\x1b[?47h\x1b[2J\x1b[0;23r",
        "\x1b[1;5H",
        "\x1b[2J\x1b[1;5H",
        "Hi. To edit a file, do ; to enter command mode and then type eFILENAME\x1b[1;5H",
    };
    EXPECT_EQ(captured.flushes, expected);
    EXPECT_EQ(captured.report, "ok x=1 y=1 line=1 right_edge=76");

    std::string all;
    for (auto const& flush : captured.flushes) all += flush;
    // 19 + 6 + 10 + 76 bytes: the escape sequences plus the 70-byte greeting.
    EXPECT_EQ(all.size(), 111u);
    Screen screen;
    screen.feed(all);
    EXPECT_TRUE(screen.on_alternate_screen());
    // The four leading spaces are the gutter the cursor skipped.
    EXPECT_EQ(screen.row(1), "    Hi. To edit a file, do ; to enter command mode and then type eFILENAME");
    EXPECT_EQ(screen.row(2), "");
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 5);
}

// 50 rows give a region ending at row 49; 5 columns leave right_edge 5 - 4 = 1, and start-up still
// succeeds. set_scroll_buffer(0) writes a region of 0 to 0 with no guard.
TEST(StartUp, ScrollRegionCoversEveryRowButTheLast)
{
    auto fifty = capture(
        [](io::Writer& writer) {
            auto result = terminal::Terminal::init(std::pmr::new_delete_resource(), writer);
            sys::write_stderr(outcome(result) + " right_edge=" + std::to_string(cursor::right_edge));
            return 0;
        },
        {50, 5});
    ASSERT_FALSE(fifty.flushes.empty());
    EXPECT_EQ(fifty.flushes[0], "\x1b" "7\x1b[?47h\x1b[2J\x1b[0;49r");
    EXPECT_EQ(fifty.report, "ok x=1 y=1 line=1 right_edge=1");

    auto one = capture([](io::Writer& writer) { return terminal::Terminal::set_scroll_buffer(0, writer) ? 0 : 1; });
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.flushes, std::vector<std::string> {"\x1b[2J\x1b[0;0r"});
}

// set_up runs after start_up on the pseudo-terminal; flushes lists the packets expected, pending
// the bytes written but never flushed, and outcome the text outcome() gives.
struct CursorCase {
    char const* name;
    std::function<void()> set_up; // after start-up on 24 rows, 80 columns
    std::function<Result<void>(io::Writer&)> operation;
    std::vector<std::string> flushes;
    std::string pending; // left in the writer
    std::string outcome;
};

std::vector<CursorCase> cursor_cases()
{
    // Sets the screen cursor fields directly, so an operation starts from a chosen column, row and
    // file line.
    auto place = [](std::uint64_t x, std::uint64_t y, std::uint64_t line) {
        return [=] {
            cursor::posx = x;
            cursor::posy = y;
            cursor::file_line = line;
        };
    };
    auto nothing = [] {};
    using W = io::Writer;
    // move_abs checks x against 1..80 before y, so "past both" reports OutOfRangeX, and row 0
    // passes. move adds the 4-column gutter: x 76 lands on column 80, x 0 on column 4. "home
    // without a gutter" writes a plain home that stays pending. A failing case writes nothing and
    // leaves the cursor fields as they were.
    return {
        {"move_abs to the far corner", nothing, [](W& w) { return cursor::move_abs(80, 24, w); }, {"\x1b[24;80H"}, "", "ok x=1 y=1 line=1"},
        {"move_abs column 0", nothing, [](W& w) { return cursor::move_abs(0, 5, w); }, {}, "", "OutOfRangeX x=1 y=1 line=1"},
        {"move_abs past the last column", nothing, [](W& w) { return cursor::move_abs(81, 1, w); }, {}, "", "OutOfRangeX x=1 y=1 line=1"},
        {"move_abs past the last row", nothing, [](W& w) { return cursor::move_abs(1, 25, w); }, {}, "", "OutOfRangeY x=1 y=1 line=1"},
        {"move_abs past both", nothing, [](W& w) { return cursor::move_abs(81, 25, w); }, {}, "", "OutOfRangeX x=1 y=1 line=1"},
        {"move_abs row 0", nothing, [](W& w) { return cursor::move_abs(1, 0, w); }, {"\x1b[0;1H"}, "", "ok x=1 y=1 line=1"},
        {"move to the right edge", nothing, [](W& w) { return cursor::move(76, 3, w); }, {"\x1b[3;80H"}, "", "ok x=76 y=3 line=1"},
        {"move past the right edge", place(9, 4, 4), [](W& w) { return cursor::move(77, 3, w); }, {}, "", "OutOfRangeX x=9 y=4 line=4"},
        {"move into the gutter", nothing, [](W& w) { return cursor::move(0, 3, w); }, {"\x1b[3;4H"}, "", "ok x=0 y=3 line=1"},
        {"home behind the gutter", place(7, 9, 40), [](W& w) { return cursor::home(w); }, {"\x1b[1;5H"}, "", "ok x=1 y=1 line=1"},
        {"home without a gutter", [] { cursor::left_edge = 0; cursor::file_line = 40; }, [](W& w) { return cursor::home(w); }, {}, "\x1b[H", "ok x=1 y=1 line=1"},
        {"home on a window as wide as the gutter", [] { terminal::Terminal::winsize.ws_col = 4; cursor::file_line = 40; },
         [](W& w) { return cursor::home(w); }, {}, "", "OutOfRangeX x=1 y=1 line=40"},
        {"left at column 1", place(1, 5, 5), [](W& w) { return cursor::left(1, w); }, {}, "", "ok x=1 y=5 line=5"},
        {"left", place(12, 5, 5), [](W& w) { return cursor::left(1, w); }, {"\x1b[1D"}, "", "ok x=11 y=5 line=5"},
        {"up at file line 1", place(3, 6, 1), [](W& w) { return cursor::up(1, w); }, {}, "", "ok x=3 y=6 line=1"},
        {"up", place(3, 3, 7), [](W& w) { return cursor::up(1, w); }, {"\x1b[1A"}, "", "ok x=3 y=2 line=6"},
        {"right at the right edge", place(76, 2, 2), [](W& w) { return cursor::right(1, w); }, {}, "", "ok x=76 y=2 line=2"},
        {"right by a count of two digits", place(3, 2, 2), [](W& w) { return cursor::right(12, w); }, {"\x1b[12C"}, "", "ok x=15 y=2 line=2"},
        {"down has no guard", place(3, 23, 23), [](W& w) { return cursor::down(1, w); }, {"\x1b[1B"}, "", "ok x=3 y=24 line=24"},
        {"block cursor", nothing, [](W& w) { return cursor::set_style(CursorStyle::defualt, w); }, {"\x1b[1 q"}, "", "ok x=1 y=1 line=1"},
        {"bar cursor", nothing, [](W& w) { return cursor::set_style(CursorStyle::insert, w); }, {"\x1b[5 q"}, "", "ok x=1 y=1 line=1"},
        {"screen-wide sequences wait for a flush", nothing,
         [](W& w) -> Result<void> {
             namespace screen = ansi::Ansi::terminal;
             // These writers never flush, so every sequence stays pending and no packet arrives.
             TRY(screen::clear_screen(w));
             TRY(screen::reset_scroll_region(w));
             TRY(screen::exit_alternate_mode(w));
             TRY(screen::enter_alternate_mode(w));
             TRY(screen::scroll_down(w));
             TRY(screen::scroll_up(w));
             TRY(screen::erase_characters(3, w));
             TRY(screen::insert_space_shift(12, w));
             return cursor::clear_row(w);
         },
         {}, "\x1b[2J\x1b[r\x1b[?47l\x1b" "8\x1b" "7\x1b[?47h\x1b[S\x1b[T\x1b[3P\x1b[12@\x1b[2K", "ok x=1 y=1 line=1"},
    };
}

// Each case runs in its own child, so what set_up and start_up change in the globals never carries
// into the next case.
TEST(CursorOperations, WriteExactlyTheirSequencesAndFlushWhereTheyShould)
{
    for (auto const& c : cursor_cases()) {
        SCOPED_TRACE(c.name);
        auto captured = capture([&](io::Writer& writer) {
            start_up();
            c.set_up();
            auto result = c.operation(writer);
            // The report is the outcome, a bar, then the unflushed bytes, compared as one string
            // with the case's outcome and pending.
            sys::write_stderr(outcome(result) + "|" + std::string(writer.pending()));
            return 0;
        });
        EXPECT_EQ(captured.flushes, c.flushes);
        EXPECT_EQ(captured.report, c.outcome + "|" + c.pending);
    }
}

TEST(CursorOperations, GetTerminalPosGivesTheTextColumnNotTheScreenColumn)
{
    auto captured = capture([](io::Writer& writer) {
        start_up();
        // Screen column 14 is text column 10 plus the 4-column gutter; get_terminal_pos gives back
        // 10.
        if (!cursor::move(10, 4, writer)) return 1;
        TerminalPos pos = cursor::get_terminal_pos();
        sys::write_stderr(std::to_string(pos.x) + "," + std::to_string(pos.y));
        return 0;
    });
    EXPECT_EQ(captured.flushes, std::vector<std::string> {"\x1b[4;14H"});
    EXPECT_EQ(captured.report, "10,4");
}

} // namespace
