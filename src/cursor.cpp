// The text cursor: which piece and offset of the text the screen cursor
// stands on, and the cursor moves that keep the two in step.

#include "ansi.hpp"
#include "piecetable.hpp"
#include "terminal.hpp"

namespace terminal::Terminal::cursor {

piecetable::Piece* current_piece = nullptr; // slot at current_piece_index in piecetable::table
std::uint64_t current_piece_index = 0;      // index of the piece under the cursor
std::uint64_t piece_offset = 0;             // byte offset inside that piece
bool initialized = false;                   // a file's table exists and the cursor is mapped into it

namespace {

namespace screen_cursor = ansi::Ansi::cursor;

void set_position(PiecePosition position)
{
    current_piece = &piecetable::table[position.piece_index];
    current_piece_index = position.piece_index;
    piece_offset = position.char_offset;
}

// The column limit of the cursor's row: its last non-empty grid cell.
std::uint64_t max_clamp() { return gridbuffer::get_max_posx(screen_cursor::posy - 1); }

// The bytes the cursor's row shows: the text columns up to its last non-empty
// grid cell, 0 for an empty row.
std::uint64_t row_length()
{
    std::uint64_t limit = max_clamp();
    auto const& cells = gridbuffer::buffer[screen_cursor::posy - 1];
    return limit == 1 && cells[0] == '\0' ? 0 : limit;
}

// After a horizontal move of exactly `n` columns (`delta` = +n or -n), from
// `old_column` to posx, the text cursor can often be stepped in place of a
// remap: both columns lie within the row's line (on a byte or right after
// the last), and the stepped offset stays inside the current piece.
bool step(std::uint64_t old_column, std::int64_t delta)
{
    std::uint64_t end_column = row_length() + 1;
    if (old_column > end_column || screen_cursor::posx > end_column) return false;
    std::uint64_t n = delta < 0 ? static_cast<std::uint64_t>(-delta) : static_cast<std::uint64_t>(delta);
    if (delta < 0) {
        if (piece_offset < n) return false;
        piece_offset -= n;
        return true;
    }
    if (piece_offset + n > piecetable::table[current_piece_index].length) return false;
    piece_offset += n;
    return true;
}

// Refreshes the text cursor after a horizontal move from `old_column`.
Result<void> follow_horizontal(std::uint64_t old_column, std::uint64_t n)
{
    std::uint64_t now = screen_cursor::posx;
    if (!initialized || now == old_column) return {};
    if (now + n == old_column && step(old_column, -static_cast<std::int64_t>(n))) return {};
    if (old_column + n == now && step(old_column, static_cast<std::int64_t>(n))) return {};
    return update_info();
}

// Where the cursor's column would be in `line`; NoPieceFound when that place
// is not in the text. Without a file every place is allowed.
Result<PiecePosition> target(std::uint64_t line)
{
    if (!initialized) return PiecePosition {};
    return piecetable::cursor_to_piece(line, screen_cursor::posx);
}

} // namespace

Result<void> update_info()
{
    PiecePosition position = TRY(piecetable::cursor_to_piece(screen_cursor::file_line, screen_cursor::posx));
    set_position(position);
    return {};
}

Result<void> left(std::uint64_t n, io::Writer& writer)
{
    std::uint64_t before = screen_cursor::posx;
    TRY(screen_cursor::left(n, writer));
    std::uint64_t limit = max_clamp();
    if (limit < screen_cursor::posx + n) TRY(screen_cursor::move(limit, screen_cursor::posy, writer));
    return follow_horizontal(before, n);
}

// A column past the end of the text is refused: the screen cursor goes back
// where it was and both cursors stay in step.
Result<void> right(std::uint64_t n, io::Writer& writer)
{
    std::uint64_t before = screen_cursor::posx;
    TRY(screen_cursor::right(n, writer));
    auto followed = follow_horizontal(before, n);
    if (followed || followed.error() != Error::NoPieceFound) return followed;
    return screen_cursor::left(screen_cursor::posx - before, writer);
}

// On row 1 the text area scrolls instead, unless the cursor's column does not
// exist in the line that would come into view: then nothing moves.
Result<void> up(std::uint64_t n, io::Writer& writer)
{
    if (screen_cursor::file_line == 1) return {};
    if (screen_cursor::posy <= n) {
        if (n >= screen_cursor::file_line) return {};
        auto position = target(screen_cursor::file_line - n);
        if (!position) return {};
        screen_cursor::file_line -= n;
        TRY(scrollup(writer));
        if (initialized) set_position(*position);
        return {};
    }
    TRY(screen_cursor::up(n, writer));
    if (!initialized || update_info()) return {};
    return screen_cursor::down(n, writer);
}

// On the last text row the text area scrolls instead, unless the cursor's
// column does not exist in the line that would come into view: then nothing
// moves. A move onto a row where the column does not exist is undone.
Result<void> down(std::uint64_t n, io::Writer& writer)
{
    if (screen_cursor::posy + n > winsize.ws_row - 1u) {
        auto position = target(screen_cursor::file_line + n);
        if (!position) return {};
        screen_cursor::file_line += n;
        TRY(scrolldown(writer));
        if (initialized) set_position(*position);
        return {};
    }
    TRY(screen_cursor::down(n, writer));
    if (!initialized || update_info()) return {};
    return screen_cursor::up(n, writer);
}

Result<void> move(std::uint64_t x, std::uint64_t y, io::Writer& writer)
{
    TRY(screen_cursor::move(x, y, writer));
    std::uint64_t limit = max_clamp();
    if (limit < x) TRY(screen_cursor::move(limit, screen_cursor::posy, writer));
    if (!initialized) return {};
    return update_info();
}

} // namespace terminal::Terminal::cursor
