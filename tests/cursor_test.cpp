// Cursor movement kept in step with the text: a child editor opens a text and
// runs one move per key (h, j, k, l; M moves to column 30, N to column 5 of
// the cursor's row), reporting after each key the outcome, the screen cursor
// and whether the text cursor names the place under it.

#include "ansi.hpp"
#include "bytes.hpp"
#include "file.hpp"
#include "io.hpp"
#include "main.hpp"
#include "piecetable.hpp"
#include "pty_session.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using test_support::PtySession;
using test_support::Screen;
using test_support::WindowSize;
namespace cursor = ansi::Ansi::cursor;
namespace text_cursor = terminal::Terminal::cursor;
namespace grid = terminal::Terminal::gridbuffer;

// The text offset of a piece position, `removed` pieces left out.
std::uint64_t text_offset(std::uint64_t index, std::uint64_t offset)
{
    std::uint64_t before = 0;
    for (std::uint64_t i = 0; i < index; ++i) {
        auto const& piece = piecetable::table[i];
        if (piece.type != piecetable::Piece::Type::removed) before += piece.length;
    }
    return before + offset;
}

// Whether the text cursor names the place under the screen cursor.
bool in_step()
{
    auto position = piecetable::cursor_to_piece(cursor::file_line, cursor::posx);
    if (!position) return false;
    return text_offset(position->piece_index, position->char_offset) ==
           text_offset(text_cursor::current_piece_index, text_cursor::piece_offset);
}

// Whether every grid text row holds the line its screen row shows, as drawn.
bool grid_mirrors_screen()
{
    auto rows = terminal::Terminal::winsize.ws_row - 1u;
    auto cols = terminal::Terminal::winsize.ws_col;
    std::uint64_t top = cursor::file_line - cursor::posy + 1;
    for (std::uint64_t r = 0; r < rows; ++r) {
        std::string line(piecetable::get_line(top + r).value().view());
        if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0x7F) line.back() = ' ';
        line.resize(cols, '\0');
        if (grid::buffer[r].view() != line) return false;
    }
    return true;
}

Result<void> run_key(ansi::Key key)
{
    auto& w = editor::writer;
    switch (key) {
    case ansi::Key::h: return text_cursor::left(1, w);
    case ansi::Key::l: return text_cursor::right(1, w);
    case ansi::Key::k: return text_cursor::up(1, w);
    case ansi::Key::j: return text_cursor::down(1, w);
    case ansi::Key::M: return text_cursor::move(30, cursor::posy, w);
    case ansi::Key::N: return text_cursor::move(5, cursor::posy, w);
    default: return {};
    }
}

std::string state()
{
    return std::to_string(cursor::posx) + "," + std::to_string(cursor::posy) + "," + std::to_string(cursor::file_line) +
           (in_step() ? " in step" : " OUT OF STEP") + (grid_mirrors_screen() ? "" : " GRID DIFFERS");
}

struct Insert {
    std::uint64_t offset; // in the text
    std::string bytes;
};

// Inserts `bytes` at text offset `offset`, splitting the piece there.
Result<void> insert_at(Insert const& insert)
{
    std::uint64_t offset = insert.offset;
    for (std::uint64_t i = 0; i < piecetable::table.size(); ++i) {
        auto const& piece = piecetable::table[i];
        if (piece.type == piecetable::Piece::Type::removed) continue;
        if (offset <= piece.length) return piecetable::insert_content(insert.bytes, i, offset);
        offset -= piece.length;
    }
    return fail(Error::OutOfRange);
}

// The editor on `text` with `inserts` made, drawn from line 1, one move per
// key until input ends.
PtySession start(std::string const& text, WindowSize size, std::vector<Insert> const& inserts = {})
{
    return PtySession::run(
        [&] {
            auto* a = std::pmr::new_delete_resource();
            editor::writer = io::Writer(1, std::move(Bytes::allocate(a, 4096).value()));
            if (!terminal::Terminal::init(a, editor::writer)) return 99;
            if (!piecetable::init(a, text)) return 98;
            for (auto const& insert : inserts) {
                if (!insert_at(insert)) return 96;
            }
            file::FileManager::current_file_name = Bytes::copy_of(a, "f").value();
            if (!terminal::Terminal::print_file(1, editor::writer)) return 97;
            for (;;) {
                auto result = run_key(terminal::Terminal::parse_keycode());
                std::string name = result ? "ok" : std::string(error_name(result.error()));
                sys::write_stderr(name + " " + state() + "\n");
            }
        },
        size);
}

struct Step {
    char key;
    std::string bytes;  // what the terminal receives for it
    std::string report; // outcome and the screen cursor after it
};

// Sends each key and checks what it wrote and where it left the cursors.
void play(PtySession& session, std::vector<Step> const& steps)
{
    ASSERT_TRUE(session.wait_for_input());
    (void)session.take_output();
    std::size_t seen = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string("key ") + step.key + " at step " + std::to_string(&step - steps.data()));
        ASSERT_TRUE(session.key(std::string(1, step.key)));
        EXPECT_EQ(session.take_output(), step.bytes);
        std::string const& report = session.errors();
        EXPECT_EQ(report.substr(seen), step.report + "\n");
        seen = report.size();
    }
}

TEST(CursorLeft, ClampsToTheLastByteOfTheRow)
{
    auto session = start("a\nb\n12345\n\n", {24, 80});
    play(session, {
                      {'h', "\x1b[1;5H", "ok 1,1,1 in step"},
                      {'j', "\x1b[1B", "ok 1,2,2 in step"},
                      {'j', "\x1b[1B", "ok 1,3,3 in step"},
                      {'N', "\x1b[3;9H", "ok 5,3,3 in step"},
                      {'l', "\x1b[1C", "ok 6,3,3 in step"},
                      {'l', "\x1b[1C", "ok 7,3,3 in step"},
                      {'l', "\x1b[1C", "ok 8,3,3 in step"},
                      {'h', "\x1b[1D\x1b[3;9H", "ok 5,3,3 in step"},
                      {'h', "\x1b[1D", "ok 4,3,3 in step"},
                      {'M', "\x1b[3;34H\x1b[3;9H", "ok 5,3,3 in step"},
                      {'j', "\x1b[1B", "ok 5,4,4 in step"},
                      {'h', "\x1b[1D\x1b[4;5H", "ok 1,4,4 in step"},
                  });
}

TEST(CursorRight, PastTheEndOfTheTextIsRefusedAndBothCursorsStay)
{
    auto session = start("ab\ncd", {6, 20});
    play(session, {
                      {'j', "\x1b[1B", "ok 1,2,2 in step"},
                      {'l', "\x1b[1C", "ok 2,2,2 in step"},
                      {'l', "\x1b[1C", "ok 3,2,2 in step"},
                      {'l', "\x1b[1C\x1b[1D", "ok 3,2,2 in step"},
                      {'k', "\x1b[1A", "ok 3,1,1 in step"},
                      {'l', "\x1b[1C", "ok 4,1,1 in step"},
                  });
}

TEST(CursorDown, OntoAColumnTheLineDoesNotHaveIsUndoneAndAtColumnOneGoesPastTheText)
{
    auto session = start("ab\ncde\n", {6, 20});
    play(session, {
                      {'j', "\x1b[1B", "ok 1,2,2 in step"},
                      {'l', "\x1b[1C", "ok 2,2,2 in step"},
                      {'l', "\x1b[1C", "ok 3,2,2 in step"},
                      {'j', "\x1b[1B\x1b[1A", "ok 3,2,2 in step"},
                      {'N', "\x1b[2;9H\x1b[2;7H", "ok 3,2,2 in step"},
                      {'h', "\x1b[1D", "ok 2,2,2 in step"},
                      {'h', "\x1b[1D", "ok 1,2,2 in step"},
                      {'j', "\x1b[1B", "ok 1,3,3 in step"},
                      {'j', "\x1b[1B", "ok 1,4,4 in step"},
                      {'k', "\x1b[1A", "ok 1,3,3 in step"},
                  });
}

TEST(CursorUp, AtFileLineOneDoesNothing)
{
    auto session = start("abc\n", {6, 20});
    play(session, {{'k', "", "ok 1,1,1 in step"}});
}

TEST(VerticalScroll, MovesTheTextAreaAndItsGridAndRefusesALineWithoutTheColumn)
{
    WindowSize size {4, 20};
    auto session = start("a\nbb\nccc\n", size);
    play(session, {
                      {'j', "\x1b[1B", "ok 1,2,2 in step"},
                      {'j', "\x1b[1B", "ok 1,3,3 in step"},
                      {'l', "\x1b[1C", "ok 2,3,3 in step"},
                      {'j', "", "ok 2,3,3 in step"}, // line 4 has no column 2
                      {'h', "\x1b[1D", "ok 1,3,3 in step"},
                      {'j', "\x1b[S\x1b[2K\x1b[3;1H\x1b[2K\x1b[3;5H\x1b[3;1H4   " + std::string(16, '\0') + "\x1b[3;5H",
                       "ok 1,3,4 in step"},
                      {'k', "\x1b[1A", "ok 1,2,3 in step"},
                      {'l', "\x1b[1C", "ok 2,2,3 in step"},
                      {'k', "\x1b[1A", "ok 2,1,2 in step"},
                      {'k', "\x1b[T\x1b[2K\x1b[1;1H\x1b[2K\x1b[1;6H\x1b[1;1H1   a" + std::string(15, '\0') + "\x1b[1;6H",
                       "ok 2,1,1 in step"},
                  });
    Screen screen(size);
    screen.feed(session.output());
    EXPECT_EQ(screen.row(1), "1   a");
    EXPECT_EQ(screen.row(2), "2   bb");
    EXPECT_EQ(screen.row(3), "3   ccc");
    EXPECT_EQ(screen.row(4), "");
}

// A random walk over a text of several pieces with long, short and empty
// lines, on a window small enough to scroll both ways: after every move both
// cursors name the same place, the grid mirrors the screen, and no move fails.
TEST(CursorWalk, KeepsTheCursorsAndTheGridInStepWithTheScreen)
{
    WindowSize size {7, 16};
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::string text;
        for (int line = 0; line < 30; ++line) {
            int length = std::uniform_int_distribution<int>(0, 20)(random);
            for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (line + i) % 26);
            text += '\n';
        }
        text += "end";
        std::vector<Insert> inserts;
        for (int i = 0; i < 6; ++i) {
            auto offset = std::uniform_int_distribution<std::uint64_t>(0, text.size() / 2)(random);
            inserts.push_back({offset, i % 2 ? "XY\nZ" : "pq"});
        }
        auto session = start(text, size, inserts);
        ASSERT_TRUE(session.wait_for_input());
        std::string const keys = "hjjjjkkljjjlllhhkNjj";
        for (int move = 0; move < 200; ++move) {
            char key = keys[std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(random)];
            ASSERT_TRUE(session.key(std::string(1, key))) << "move " << move;
        }
        std::string report = session.errors();
        EXPECT_EQ(report.find("OUT OF STEP"), std::string::npos) << report;
        EXPECT_EQ(report.find("GRID DIFFERS"), std::string::npos) << report;
        for (std::size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
            ASSERT_EQ(report.compare(at, 3, "ok "), 0) << report.substr(at, report.find('\n', at) - at);
        }
        // The last report names the screen cursor; the terminal's must agree.
        std::string last = report.substr(report.rfind('\n', report.size() - 2) + 1);
        int x = 0, y = 0;
        ASSERT_EQ(std::sscanf(last.c_str(), "ok %d,%d", &x, &y), 2) << last;
        Screen screen(size);
        screen.feed(session.output());
        EXPECT_EQ(screen.cursor_row(), y);
        EXPECT_EQ(screen.cursor_col(), x + 4);
    }
}

} // namespace
