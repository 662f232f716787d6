// What a person sees of drawn file lines: a child editor on a terminal of a
// set size opens a text, draws it and runs a scenario; its output is shown
// on an emulated screen. The child reports its grid and cursor on standard
// error.

#include "ansi.hpp"
#include "bytes.hpp"
#include "failing_resource.hpp"
#include "file.hpp"
#include "io.hpp"
#include "main.hpp"
#include "piecetable.hpp"
#include "pty_session.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using test_support::PtySession;
using test_support::Screen;
using test_support::WindowSize;
namespace cursor = ansi::Ansi::cursor;
namespace grid = terminal::Terminal::gridbuffer;
using namespace std::string_literals;

// What the parent gathers from one run: the emulated screen's rows, its final cursor, the child's
// standard error, and the exit code, which stays -1 until the exit is read.
struct Seen {
    std::vector<std::string> rows; // the emulated screen's rows, from 1
    int cursor_row = 0;
    int cursor_col = 0;
    std::string report;
    int status = -1;
};

// Starts the editor on `text` (the file "f") in a child, draws it from line 1
// and runs `scenario`, which may add to the report.
Seen show(std::string const& text, WindowSize size, std::function<void(std::string&)> scenario)
{
    // The lambda runs in the child; 99, 98 and 97 tell which set-up step failed, and 0 means the
    // scenario ran and its report was written.
    auto session = PtySession::run(
        [&] {
            auto* a = std::pmr::new_delete_resource();
            editor::writer = io::Writer(1, std::move(Bytes::allocate(a, 4096).value()));
            if (!terminal::Terminal::init(a, editor::writer)) return 99;
            if (!piecetable::init(a, text)) return 98;
            file::FileManager::current_file_name = Bytes::copy_of(a, "f").value();
            if (!terminal::Terminal::print_file(1, editor::writer)) return 97;
            std::string report;
            scenario(report);
            sys::write_stderr(report);
            return 0;
        },
        size);
    Seen seen;
    // The exit is awaited before the report and the output are read, so both are read only after
    // the scenario has finished.
    seen.status = session.wait_exit().code;
    seen.report = session.errors();
    Screen screen(size);
    screen.feed(session.output());
    // Rows run from 1 to size.rows inclusive, so the last, status row is part of every comparison.
    for (int r = 1; r <= size.rows; ++r) seen.rows.push_back(screen.row(r));
    seen.cursor_row = screen.cursor_row();
    seen.cursor_col = screen.cursor_col();
    return seen;
}

// A grid row is as wide as the window, with unused cells left as NUL, so comparisons count
// trailing '\0's; the empty-row check below compares with 80 of them.
std::string grid_row(std::uint64_t r) { return std::string(grid::buffer[r].view()); }

std::string position() { return std::to_string(cursor::posx) + "," + std::to_string(cursor::posy) + "," + std::to_string(cursor::file_line); }

TEST(PrintFile, ShowsEachLineBehindItsNumberAndEmptyRowsAfterTheText)
{
    auto seen = show("one\ntwo\nthree\n", {24, 80}, [](std::string& report) {
        int empty = 0;
        // Grid rows 3 to 22 are screen rows 4 to 23, the text rows past the three lines of a
        // 24-row window; each must be all NUL, giving 20.
        for (std::uint64_t r = 3; r < 23; ++r) empty += grid_row(r) == std::string(80, '\0');
        report = grid_row(2).substr(0, 6) + "|" + std::to_string(empty) + "|" + position();
    });
    ASSERT_EQ(seen.status, 0);
    std::vector<std::string> expected = {"1   one", "2   two", "3   three"};
    // Rows past the text still carry their line number, and row 24, the status row, stays blank.
    for (int line = 4; line <= 23; ++line) expected.push_back(std::to_string(line));
    expected.push_back("");
    EXPECT_EQ(seen.rows, expected);
    // The s suffix keeps the NUL that follows "three" in the 6-byte prefix of its grid row.
    EXPECT_EQ(seen.report, "three\0|20|1,1,1"s);
    EXPECT_EQ(seen.cursor_row, 1);
    EXPECT_EQ(seen.cursor_col, 5);
}

TEST(PrintLine, GutterKeepsTheTextRightOfColumnFourForEveryNumber)
{
    std::string text;
    for (int line = 1; line <= 10003; ++line) text += "t" + std::to_string(line) + "\n";
    struct Case {
        std::uint64_t first_line;
        std::vector<std::string> rows;
    };
    // Numbers of up to three digits get a space after them; four digits fill the gutter, and 10000
    // and 10001 show only their last four digits.
    std::vector<Case> cases = {
        {8, {"8   t8", "9   t9", "10  t10", "11  t11"}},
        {998, {"998 t998", "999 t999", "1000t1000", "1001t1001"}},
        {9998, {"9998t9998", "9999t9999", "0000t10000", "0001t10001"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.first_line);
        auto seen = show(text, {5, 20}, [&](std::string&) {
            // The screen cursor stays on row 1, so the redraw puts this file line at the top.
            cursor::file_line = c.first_line;
            (void)terminal::Terminal::update_lines(editor::writer);
        });
        auto expected = c.rows;
        expected.push_back("");
        EXPECT_EQ(seen.rows, expected);
    }
}

TEST(PrintLine, ALineWiderThanTheTextAreaStopsAtTheRightMarginAndLeavesTheStatusRow)
{
    std::string text = "a\nb\nc\nd\n0123456789abcdefghijklmnopqrst\n";
    auto seen = show(text, {6, 20}, [](std::string& report) {
        (void)terminal::Terminal::print_status("hi", editor::writer);
        (void)terminal::Terminal::update_lines(editor::writer);
        report = grid_row(4) + "|" + position();
    });
    std::vector<std::string> expected = {"1   a", "2   b", "3   c", "4   d", "5   0123456789abcdef", "hi        regular  f"};
    EXPECT_EQ(seen.rows, expected);
    // The grid row keeps 20 bytes of the line, one per window column, not only the 16 shown.
    EXPECT_EQ(seen.report, "0123456789abcdefghij|1,1,1");
    EXPECT_EQ(seen.cursor_row, 1);
    EXPECT_EQ(seen.cursor_col, 5);
}

TEST(PrintLine, ControlBytesShowAsOneStandInCellWhileTheGridKeepsTheLine)
{
    // The literals are split after \x01 and \x7f so that the following c and a are not read into
    // the hex escape; the s suffix keeps the NUL in x\0y.
    std::string text = "a\x1b[2Jb\x01" "c\x7f\nx\0y\nz\x7f" "a\n\xc3\xa9\nm\x80n\n"s;
    auto seen = show(text, {7, 20}, [](std::string& report) {
        for (std::uint64_t r = 0; r < 5; ++r) {
            std::string cells = grid_row(r);
            // Trailing NUL cells are cut so each row reads as its line, while a NUL inside a line
            // stays.
            report += cells.substr(0, cells.find_last_not_of('\0') + 1) + "|";
        }
    });
    EXPECT_EQ(seen.rows[0], "1   a?[2Jb?c");
    EXPECT_EQ(seen.rows[1], "2   x?y");
    EXPECT_EQ(seen.rows[2], "3   z?a");
    // The grid keeps escapes, NUL and DEL inside a line, but a last byte at or above 0x7F becomes
    // a space: c\x7f gives "c ", and \xc3\xa9 gives "\xc3 ".
    EXPECT_EQ(seen.report, "a\x1b[2Jb\x01" "c |x\0y|z\x7f" "a|\xc3 |m\x80n|"s);
    EXPECT_EQ(seen.rows[6], "");
}

TEST(UpdateLines, RedrawsFromTheCursorsRowDownAndPutsTheCursorBack)
{
    std::string text;
    for (int line = 1; line <= 10; ++line) text += "l" + std::to_string(line) + "\n";
    auto seen = show(text, {6, 20}, [](std::string& report) {
        namespace text_cursor = terminal::Terminal::cursor;
        (void)text_cursor::down(1, editor::writer);
        (void)text_cursor::down(1, editor::writer);
        (void)text_cursor::right(1, editor::writer);
        // Changed behind the screen's back: only a redraw shows it.
        (void)piecetable::insert_content("NEW\n", text_cursor::current_piece_index, text_cursor::piece_offset);
        (void)terminal::Terminal::update_lines(editor::writer);
        report = position() + "|" + grid_row(1).substr(0, 3) + "|" + grid_row(2).substr(0, 5);
    });
    std::vector<std::string> expected = {"1   l1", "2   l2", "3   lNEW", "4   3", "5   l4", ""};
    EXPECT_EQ(seen.rows, expected);
    EXPECT_EQ(seen.report, "2,3,3|l2\0|lNEW\0"s);
    // Column 6 is posx 2 plus the four-column gutter.
    EXPECT_EQ(seen.cursor_row, 3);
    EXPECT_EQ(seen.cursor_col, 6);
}

TEST(Drawing, ReleasesEveryLineItFetchesAlsoWhenDrawingFails)
{
    auto seen = show("", {6, 20}, [](std::string& report) {
        // Static storage keeps the counting resource and the text, which the piece table is
        // initialised with, alive after the lambda returns.
        static FailingResource resource;
        static std::string text = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";
        (void)piecetable::init(&resource, text);
        // The blocks held by the freshly loaded table are the baseline, and each call must end
        // back at it.
        std::size_t before = resource.outstanding_blocks();
        auto count = [&](char const* what, Result<void> result) {
            report += std::string(what) + (result ? " ok " : " failed ") +
                      std::to_string(resource.outstanding_blocks() - before) + "|";
        };
        count("print_file", terminal::Terminal::print_file(1, editor::writer));
        cursor::posy = 5;
        cursor::file_line = 6;
        count("scrolldown", terminal::Terminal::scrolldown(editor::writer));
        count("scrollup", terminal::Terminal::scrollup(editor::writer));
        count("update_lines", terminal::Terminal::update_lines(editor::writer));
        ::close(1);
        // With descriptor 1 closed, the writes fail; the 0 counts show that the fetched lines are
        // still released.
        count("print_file", terminal::Terminal::print_file(1, editor::writer));
        count("scrolldown", terminal::Terminal::scrolldown(editor::writer));
    });
    EXPECT_EQ(seen.report, "print_file ok 0|scrolldown ok 0|scrollup ok 0|update_lines ok 0|print_file failed 0|scrolldown failed 0|");
}

} // namespace
