// Insert mode: typed bytes are shown at once and held in a pending run that
// enters the piece table at Enter and Escape; Backspace takes back pending
// bytes and otherwise counts text bytes before the insert point, deleted in
// one step when the next other key comes.

#include "insert.hpp"

#include "ansi.hpp"
#include "bytes.hpp"
#include "piecetable.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace insert {
namespace {

using ansi::Key;
namespace screen_cursor = ansi::Ansi::cursor;
namespace text_cursor = terminal::Terminal::cursor;

constexpr std::size_t first_run_size = 128; // bytes of the pending run before it first doubles

// One stay in insert mode.
struct Insertion {
    io::Writer& writer;
    Bytes written;                              // the pending run: typed bytes not yet in the text
    std::uint64_t start_offset = 0;             // insert point: offset inside piece current_piece_index
    bool deleting = false;                      // a backspace run is pending
    std::uint64_t deleting_start_offset = 0;    // text cursor offset at the run's first Backspace
    std::uint64_t deleting_start_piece_index = 0; // text cursor piece at the run's first Backspace
    std::uint64_t chars_deleted = 0;            // text bytes before that point the run deletes
};

enum class Outcome : std::uint8_t { stay, leave };

using KeyStep = Result<Outcome> (*)(Insertion&, Key);

// Deletes the counted bytes before the run's starting point; the pending run
// then goes where they were.
Result<void> commit_backspace_run(Insertion& state)
{
    TRY(piecetable::delete_before(state.deleting_start_piece_index, state.deleting_start_offset, state.chars_deleted));
    state.deleting = false;
    state.start_offset = text_cursor::piece_offset;
    return {};
}

// Hands the pending run to the piece table at the insert point.
Result<void> commit_run(Insertion& state)
{
    TRY(piecetable::insert_content(state.written.view(), text_cursor::current_piece_index, state.start_offset));
    state.written.set_size(0);
    return {};
}

// What every key that adds to the text does first: room for one more
// pending byte, and the end of a pending backspace run.
Result<void> prepare_for_byte(Insertion& state)
{
    if (state.written.size() == state.written.capacity()) TRY(state.written.reallocate(state.written.capacity() * 2));
    if (state.deleting) TRY(commit_backspace_run(state));
    return {};
}

Result<Outcome> leave(Insertion& state, Key)
{
    if (state.deleting) {
        TRY(commit_backspace_run(state));
    } else {
        TRY(commit_run(state));
    }
    return Outcome::leave;
}

Result<Outcome> ignore(Insertion&, Key) { return Outcome::stay; }

// The byte in grid cell `cell` of the cursor's row, a cell right of the
// cursor, as the row stands while insert mode holds changes back: the text's
// line with the counted bytes before the insert point taken out and the
// pending bytes put in there.
Result<char> held_row_byte(Insertion const& state, std::size_t cell)
{
    std::uint64_t const deleted = state.deleting ? state.chars_deleted : 0;
    std::uint64_t const pending = state.written.size();
    if (cell + deleted < pending) return '\0'; // pending bytes stand left of the cursor, never in such a cell
    Bytes const line = TRY(piecetable::get_line(screen_cursor::file_line));
    std::uint64_t const at = cell + deleted - pending;
    return at < line.size() ? line[at] : '\0';
}

// Deleting a character on the screen pulls a blank into the row's last
// column; on a row longer than the text area the grid holds the byte that
// now belongs there, so it is drawn in its place.
Result<void> refill_last_column(io::Writer& writer)
{
    std::uint64_t const last = screen_cursor::right_edge;
    char const byte = terminal::Terminal::gridbuffer::buffer[screen_cursor::posy - 1][last - 1];
    if (byte == '\0') return {};
    TerminalPos const pos = screen_cursor::get_terminal_pos();
    TRY(screen_cursor::move_abs(last + screen_cursor::left_edge, pos.y, writer));
    TRY(terminal::Terminal::write_visible(std::string_view(&byte, 1), writer));
    return screen_cursor::move(pos.x, pos.y, writer);
}

// After the character left of the cursor is erased on the screen, the grid
// row follows, so that limits and word motions see what the row now shows.
// The grid row keeps more cells than the text area shows: the one that comes
// free at its end takes the next byte of the row from the text, which the
// grid alone does not hold. A row whose last cell was empty ends before it.
Result<void> pull_row_left(Insertion const& state)
{
    Bytes& cells = terminal::Terminal::gridbuffer::buffer[screen_cursor::posy - 1];
    std::size_t const last = cells.size() - 1;
    bool const row_goes_on = cells[last] != '\0';
    TRY(terminal::Terminal::gridbuffer::shift_row(1, screen_cursor::posy - 1, screen_cursor::posx, ShiftDirection::left));
    if (row_goes_on) cells[last] = TRY(held_row_byte(state, last));
    return refill_last_column(state.writer);
}

// Backspace: takes back the last pending byte, or with none pending counts
// one more text byte for the backspace run. Nothing lies left of column 1 on
// the row, so there it does nothing.
Result<Outcome> erase(Insertion& state, Key)
{
    if (screen_cursor::posx <= 1) return Outcome::stay;
    if (!state.written.empty()) {
        state.written.set_size(state.written.size() - 1);
    } else {
        if (!state.deleting) {
            state.deleting = true;
            state.deleting_start_offset = text_cursor::piece_offset;
            state.deleting_start_piece_index = text_cursor::current_piece_index;
            state.chars_deleted = 0;
        }
        ++state.chars_deleted;
    }
    TRY(screen_cursor::left(1, state.writer));
    TRY(ansi::Ansi::terminal::erase_characters(1, state.writer));
    TRY(pull_row_left(state));
    TRY(state.writer.flush());
    return Outcome::stay;
}

// Enter: the pending run and its line break enter the text, and the rows
// from the cursor's row down are drawn again; the cursor stays.
Result<Outcome> break_line(Insertion& state, Key)
{
    TRY(prepare_for_byte(state));
    state.written.append_unchecked("\n");
    TRY(commit_run(state));
    TRY(terminal::Terminal::update_lines(state.writer));
    TRY(state.writer.flush());
    TRY(text_cursor::update_info());
    state.start_offset = text_cursor::piece_offset;
    return Outcome::stay;
}

// A typed byte: shown at the cursor and kept in the pending run. It is taken
// only while the cursor stays inside the text area after it.
Result<Outcome> type_byte(Insertion& state, Key key)
{
    if (screen_cursor::posx >= screen_cursor::right_edge) return Outcome::stay;
    TRY(prepare_for_byte(state));
    char const byte = static_cast<char>(key);
    TerminalPos const pos = screen_cursor::get_terminal_pos();
    state.written.append_unchecked(std::string_view(&byte, 1));
    TRY(terminal::Terminal::shift_row(1, state.writer));
    terminal::Terminal::gridbuffer::buffer[pos.y - 1][pos.x - 1] = byte;
    TRY(terminal::Terminal::write_visible(std::string_view(&byte, 1), state.writer));
    ++screen_cursor::posx;
    TRY(state.writer.flush());
    return Outcome::stay;
}

KeyStep step_for(Key key)
{
    switch (key) {
    case Key::escape:
        return leave;
    case Key::backspace:
        return erase;
    case Key::unknown:
    case Key::arrowup:
    case Key::arrowdown:
    case Key::arrowright:
    case Key::arrowleft:
        return ignore;
    case Key::newline:
        return break_line;
    default:
        return type_byte;
    }
}

// Whether file line `line` is a line of the text: line 1 always, any other
// line only when the line before it ends with a newline.
bool line_in_text(std::uint64_t line)
{
    if (line <= 1) return true;
    auto const& table = piecetable::table;
    if (table.size() == 1 && table.front().length == 0) return false; // an empty text has line 1 only
    constexpr std::uint64_t past_any_line = std::numeric_limits<std::uint64_t>::max();
    return piecetable::cursor_to_piece(line - 1, past_any_line).has_value(); // found only on a newline
}

// Normal mode lets the cursor go down past the text's last line (at column
// 1). Bytes typed there would land at the end of the text, so the cursor goes
// there first, scrolling back as far as needed.
Result<void> move_into_text(io::Writer& writer)
{
    if (line_in_text(screen_cursor::file_line)) return {};
    piecetable::LastLine const last = piecetable::last_line();
    while (screen_cursor::file_line > last.number) {
        std::uint64_t const before = screen_cursor::file_line;
        TRY(text_cursor::up(1, writer));
        if (screen_cursor::file_line == before) break;
    }
    std::uint64_t const column = std::min(last.length + 1, screen_cursor::right_edge);
    TRY(screen_cursor::move(column, screen_cursor::posy, writer));
    return text_cursor::update_info();
}

// Normal mode lets the cursor stand right of its line's end; text typed
// there would land at the line's end, so the cursor goes there first.
Result<void> move_to_line_end_if_past(io::Writer& writer)
{
    Bytes const line = TRY(piecetable::get_line(screen_cursor::file_line));
    std::uint64_t const after_last = line.size() + 1;
    if (screen_cursor::posx <= after_last) return {};
    TRY(screen_cursor::move(after_last, screen_cursor::posy, writer));
    return text_cursor::update_info();
}

Result<void> run(std::pmr::memory_resource* allocator, io::Writer& writer)
{
    Insertion state {.writer = writer, .written = TRY(Bytes::allocate(allocator, first_run_size)), .start_offset = text_cursor::piece_offset};
    for (;;) {
        Key const key = terminal::Terminal::parse_keycode();
        if (TRY(step_for(key)(state, key)) == Outcome::leave) return {};
    }
}

[[noreturn]] void stop_on_cursor_style_failure()
{
    terminal::Terminal::enable_cooked_mode();
    sys::write_stderr("Cursor set style failed\n");
    sys::exit_now(1);
}

} // namespace

Result<void> insert_mode_loop(std::pmr::memory_resource* allocator, io::Writer& writer)
{
    TRY(move_into_text(writer));
    TRY(move_to_line_end_if_past(writer));
    TRY(screen_cursor::set_style(CursorStyle::insert, writer));
    Result<void> result = run(allocator, writer); // the run buffer is given back inside
    if (!screen_cursor::set_style(CursorStyle::defualt, writer)) stop_on_cursor_style_failure();
    return result;
}

} // namespace insert
