// The screen grid, the status row, the error line and the row operations on
// the screen, on a small grid in this process; what reaches the terminal is
// read back from a pipe.

#include "ansi.hpp"
#include "bytes.hpp"
#include "file.hpp"
#include "io.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace grid = terminal::Terminal::gridbuffer;
namespace cursor = ansi::Ansi::cursor;
using namespace std::string_literals;

// A grid of `rows` rows and `cols` columns behind the 4-column gutter, as
// start-up leaves it, with a writer whose output is read back.
class Grid : public ::testing::Test {
protected:
    // Resets the globals to a fresh grid, and the status bar test calls it again for each width.
    // right_edge is cols minus 4, so 10 columns give a text area ending at column 6.
    void start(unsigned short rows, unsigned short cols)
    {
        terminal::Terminal::winsize = {};
        terminal::Terminal::winsize.ws_row = rows;
        terminal::Terminal::winsize.ws_col = cols;
        cursor::left_edge = 4;
        cursor::right_edge = cols - 4u;
        cursor::posx = 1;
        cursor::posy = 1;
        cursor::file_line = 1;
        ASSERT_TRUE(grid::create(std::pmr::new_delete_resource(), rows, cols));
        // No file is open, so the status drawing starts from the no-file case.
        file::FileManager::current_file_name.reset();
    }

    void SetUp() override
    {
        // O_NONBLOCK on both ends lets sent() stop at an empty pipe instead of waiting for more.
        ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK), 0);
        writer_ = io::Writer(pipe_[1], std::move(Bytes::allocate(std::pmr::new_delete_resource(), 4096).value()));
        start(4, 10);
    }

    void TearDown() override
    {
        file::FileManager::current_file_name.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    // What the terminal has received since the last call.
    std::string sent()
    {
        std::string bytes;
        char chunk[4096];
        ssize_t count = 0;
        while ((count = ::read(pipe_[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(count));
        return bytes;
    }

    static void fill(std::uint64_t row, std::string const& cells)
    {
        // Rows are filled whole, so no cell keeps a value from an earlier case.
        ASSERT_EQ(cells.size(), grid::buffer[row].size());
        std::copy(cells.begin(), cells.end(), grid::buffer[row].data());
    }

    static std::string row(std::uint64_t r) { return std::string(grid::buffer[r].view()); }

    static void open_file(std::string_view name)
    {
        file::FileManager::current_file_name = Bytes::copy_of(std::pmr::new_delete_resource(), name).value();
    }

    int pipe_[2] = {-1, -1};
    io::Writer writer_;
};

// A blank cell is NUL, so an empty 10-column row is ten zero bytes.
std::string const blank_row(10, '\0');

// Folds a Result into "ok" or the error's name, so each case compares a single string.
std::string outcome(Result<void> const& result) { return result ? "ok" : std::string(error_name(result.error())); }

TEST_F(Grid, SetRowCopiesFromTheFirstCellAndClearsTheRestOnlyWhenAsked)
{
    struct Case {
        std::uint64_t row;
        std::string s;
        bool zero;
        std::string outcome;
        std::string cells; // of that row, or of row 0 on failure
    };
    std::string old = "0123456789";
    // A string is cut at the row width. With zero set, the cells after it become NUL; without it,
    // they keep the old digits. Row 3 is the last row and can still be set, while row 4 is past
    // the grid and changes nothing.
    std::vector<Case> cases = {
        {0, "abcdefghijKL", false, "ok", "abcdefghij"},
        {0, "abcdefghijKL", true, "ok", "abcdefghij"},
        {0, "", true, "ok", blank_row},
        {0, "abc", false, "ok", "abc3456789"},
        {0, "abc", true, "ok", "abc" + std::string(7, '\0')},
        {3, "status", false, "ok", "status6789"},
        {4, "abc", true, "OutOfBounds", old},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.s + (c.zero ? " zero" : ""));
        for (std::uint64_t r = 0; r < 4; ++r) fill(r, old);
        EXPECT_EQ(outcome(grid::set_row(c.row, c.s, c.zero)), c.outcome);
        // On failure row 0 is checked, since row 4 does not exist.
        EXPECT_EQ(row(c.row < 4 ? c.row : 0), c.cells);
    }
}

TEST_F(Grid, MaxPosxIsTheColumnOfTheLastNonEmptyCell)
{
    struct Case {
        std::string cells;
        std::uint64_t limit;
    };
    // The limit is the 1-based column of the last non-NUL cell, ignoring any gaps before it, so
    // "a\0\0d" gives 4. An all-blank row still gives 1.
    std::vector<Case> cases = {
        {blank_row, 1},
        {"x" + std::string(9, '\0'), 1},
        {"hello" + std::string(5, '\0'), 5},
        {"a\0\0d"s + std::string(6, '\0'), 4},
        {"abcdefghij", 10},
        {std::string(9, '\0') + "j", 10},
    };
    for (auto const& c : cases) {
        fill(1, c.cells);
        EXPECT_EQ(grid::get_max_posx(1), c.limit) << c.cells;
    }
}

TEST_F(Grid, ShiftRowMovesCellsFromAColumnOnAndDropsWhatPassesTheEnd)
{
    struct Case {
        std::string cells;
        std::uint64_t n;
        std::uint64_t row;
        std::uint64_t col;
        ShiftDirection direction;
        std::string outcome;
        std::string after;
    };
    std::string mnopqr = "mnopqr"s + std::string(4, '\0');
    // Shifting right, the cells from column col on move n places and leave their old copies
    // behind, so mnopqr shifted by 2 at column 2 gives mnonopqr, and cells pushed past column 10
    // are dropped. Column 10 and row 4 are refused. Shifting left at column 2 drops the n, pulls
    // the rest in and NUL-fills the end.
    std::vector<Case> cases = {
        {mnopqr, 1, 2, 3, ShiftDirection::right, "ok", "mnoopqr"s + std::string(3, '\0')},
        {mnopqr, 2, 2, 2, ShiftDirection::right, "ok", "mnonopqr"s + std::string(2, '\0')},
        {"abcdefghij", 1, 2, 1, ShiftDirection::right, "ok", "aabcdefghi"},
        {"abcdefghij", 1, 2, 10, ShiftDirection::right, "OutOfBounds", "abcdefghij"},
        {"abcdefghij", 1, 4, 3, ShiftDirection::right, "OutOfBounds", "abcdefghij"},
        {mnopqr, 1, 2, 2, ShiftDirection::left, "ok", "mopqr"s + std::string(5, '\0')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.col));
        fill(2, c.cells);
        EXPECT_EQ(outcome(grid::shift_row(c.n, c.row, c.col, c.direction)), c.outcome);
        EXPECT_EQ(row(2), c.after);
    }
}

TEST_F(Grid, StatusBarPutsMessageModeAndFileNameInTheirPlaces)
{
    struct Case {
        unsigned short cols;
        std::string message;
        std::string name;
        std::string row;
    };
    // This message is status_message's own 128 bytes, and its part of the expected row is 40
    // spaces.
    std::string const status_message(terminal::Terminal::status_message.data(), 128);
    std::string const long_message(45, 'm');
    // The message starts at column 1 and is cut to half the width, so 45 m's keep 40. "regular"
    // starts at column cols/2+1 (41 at 80 or 81, 7 at 13) and is cut at the row's end. The name is
    // right-aligned and drawn over both, keeping only its tail when it is wider than the row.
    std::vector<Case> cases = {
        {80, "uh oh", "notes.txt", "uh oh" + std::string(35, ' ') + "regular" + std::string(24, ' ') + "notes.txt"},
        {80, long_message, "n", std::string(40, 'm') + "regular" + std::string(32, ' ') + "n"},
        {80, "", std::string(45, 'f'), std::string(35, ' ') + std::string(45, 'f')},
        {81, status_message, "a", std::string(40, ' ') + "regular" + std::string(33, ' ') + "a"},
        {13, "", "", "      regular"},
        {12, "", "", "      regula"},
        {12, "", "dir/a-very-long-name.txt", "ong-name.txt"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cols);
        start(3, c.cols);
        open_file(c.name);
        grid::set_status_bar(c.message);
        EXPECT_EQ(row(2), c.row);
        // Only the last row is written, and the row above stays blank.
        EXPECT_EQ(row(1), std::string(c.cols, '\0'));
    }
}

TEST_F(Grid, RenderRowKeepsTextRowsInsideTheTextAreaAndShowsControlBytesAsStandIns)
{
    fill(0, "a\x1b" "b\x7f" "cdefgh");
    fill(1, "ab\0c"s + std::string(6, '\0'));
    fill(3, "status row");
    ASSERT_TRUE(grid::render_row(0, writer_));
    // A text row is sent only up to right_edge (6 cells here), with ESC and DEL sent as '?'.
    EXPECT_EQ(sent(), "a?b?cd");
    ASSERT_TRUE(grid::render_row(1, writer_));
    // NUL cells go out as NUL bytes, not as '?'.
    EXPECT_EQ(sent(), "ab\0c\0\0"s);
    ASSERT_TRUE(grid::render_row(3, writer_));
    // The last row is the status row and is sent whole, past the text area.
    EXPECT_EQ(sent(), "status row");
    // Row 4 is past the 4-row grid, and nothing reaches the pipe.
    EXPECT_EQ(outcome(grid::render_row(4, writer_)), "OutOfBounds");
    EXPECT_EQ(sent(), "");
}

TEST_F(Grid, PrintStatusDrawsTheLastRowAndPutsTheCursorBack)
{
    ASSERT_TRUE(cursor::move(3, 2, writer_));
    (void)sent();
    // With no file open, print_status sends nothing and leaves the grid row unchanged.
    EXPECT_EQ(outcome(terminal::Terminal::print_status("uh oh", writer_)), "NoFileInitialized");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(row(3), blank_row);

    open_file("f");
    ASSERT_TRUE(terminal::Terminal::print_status("uh oh", writer_));
    // "regu" fills columns 6 to 9 before the name "f" at column 10. The cursor returns to screen
    // column posx + 4, which is 7 for posx 3.
    EXPECT_EQ(sent(), "\x1b[4;1Huh ohreguf\x1b[2;7H");
    EXPECT_EQ(row(3), "uh ohreguf");
    EXPECT_EQ(cursor::posx, 3u);
    EXPECT_EQ(cursor::posy, 2u);
}

TEST_F(Grid, ClearRowErasesAScreenRowAndLeavesTheGrid)
{
    fill(3, "status row");
    ASSERT_TRUE(cursor::move(2, 3, writer_));
    (void)sent();
    // Rows here are 1-based screen rows, so 5 is past the 4 rows and 4 is the last.
    EXPECT_EQ(outcome(terminal::Terminal::clear_row(5, writer_)), "RowOutOfRange");
    EXPECT_EQ(sent(), "");
    ASSERT_TRUE(terminal::Terminal::clear_row(4, writer_));
    // The row is erased with EL 2, then the cursor goes back to posy 3 and screen column 2 + 4 =
    // 6.
    EXPECT_EQ(sent(), "\x1b[4;1H\x1b[2K\x1b[3;6H");
    // Only the screen is cleared, and the grid keeps its cells.
    EXPECT_EQ(row(3), "status row");
}

TEST_F(Grid, ShiftRowOnTheScreenInsertsABlankAtTheCursorAndShiftsItsGridRow)
{
    fill(2, "mnopqr"s + std::string(4, '\0'));
    ASSERT_TRUE(cursor::move(3, 3, writer_));
    (void)sent();
    ASSERT_TRUE(terminal::Terminal::shift_row(1, writer_));
    // ICH 1 inserts one blank on the screen, while grid row posy - 1 is shifted right by one at
    // column posx, as grid::shift_row does.
    EXPECT_EQ(sent(), "\x1b[1@");
    EXPECT_EQ(row(2), "mnoopqr"s + std::string(3, '\0'));
    EXPECT_EQ(cursor::posx, 3u);
    EXPECT_EQ(cursor::posy, 3u);
}

TEST_F(Grid, PrintErrorWritesTheNameFromColumnOneOfTheLastRowWithoutFlushing)
{
    ASSERT_TRUE(cursor::move(3, 2, writer_));
    (void)sent();
    terminal::Terminal::print_error(writer_, Error::FileNotFound);
    EXPECT_EQ(sent(), "\x1b[4;1H");
    // The name stays buffered in the writer, so the caller must flush it. Only the move to row 4,
    // column 1 has been sent.
    EXPECT_EQ(writer_.pending(), "FileNotFound");
    EXPECT_EQ(cursor::posx, 3u);
    // The cursor globals are left unchanged.
    EXPECT_EQ(cursor::posy, 2u);
}

} // namespace
