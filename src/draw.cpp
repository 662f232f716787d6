// Drawing file lines behind the line-number gutter, redrawing the text area,
// and the one-row scrolls.

#include "terminal.hpp"

#include "ansi.hpp"
#include "file.hpp"
#include "piecetable.hpp"
#include "settings.hpp"

#include <algorithm>

namespace terminal::Terminal {

namespace {

namespace screen_cursor = ansi::Ansi::cursor;

constexpr std::uint64_t gutter_width = settings::Settings::line_number_offset;

std::uint64_t text_rows() { return winsize.ws_row - 1u; }

std::uint64_t digit_count(std::uint64_t number)
{
    std::uint64_t digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

// The line number in the gutter. A number narrower than the gutter is
// followed by blanks up to its width; a wider one shows only its last
// gutter-width digits, so the text always starts right after the gutter.
Result<void> write_gutter(std::uint64_t line, io::Writer& writer)
{
    std::uint64_t digits = digit_count(line);
    if (digits < gutter_width) {
        TRY(writer.write_decimal(line));
        for (std::uint64_t blank = digits; blank < gutter_width; ++blank) TRY(writer.write_byte(' '));
        return {};
    }
    std::uint64_t place = 1;
    for (std::uint64_t d = 1; d < gutter_width; ++d) place *= 10;
    for (; place > 0; place /= 10) TRY(writer.write_byte(static_cast<char>('0' + line / place % 10)));
    return {};
}

// A last byte from 0x7F up would leave a broken character at the row's end;
// it is drawn, and kept in the grid, as a blank.
void apply_last_byte_rule(std::span<char> content)
{
    if (content.empty()) return;
    char& last = content.back();
    if (static_cast<unsigned char>(last) >= 0x7F) last = ' ';
}

// The line's bytes in the cells right of the gutter, each byte that would
// command the terminal as its visible stand-in, and NUL (ignored by the
// terminal) in the cells after the line; never more cells than the text area
// has, so the row does not wrap. A character cut at the right edge is judged
// by the bytes that are sent.
Result<void> write_text_cells(std::span<char const> content, io::Writer& writer)
{
    std::uint64_t const cells = screen_cursor::right_edge;
    std::string_view const sent(content.data(), std::min<std::uint64_t>(content.size(), cells));
    TRY(write_visible(sent, writer));
    for (std::uint64_t c = sent.size(); c < cells; ++c) TRY(writer.write_byte('\0'));
    return writer.flush();
}

// Which way the text area's content moves: up (SU) brings later lines into
// view, down (SD) earlier ones.
enum class ScrollDirection : std::uint8_t { content_up, content_down };

// Moves the grid's text rows as the screen's move; the row that comes in is
// empty until it is drawn.
void scroll_grid(ScrollDirection direction)
{
    auto first = gridbuffer::buffer.begin();
    auto last = first + static_cast<std::ptrdiff_t>(text_rows());
    if (direction == ScrollDirection::content_up) {
        std::rotate(first, first + 1, last);
        (void)gridbuffer::set_row(text_rows() - 1, {}, true);
    } else {
        std::rotate(first, last - 1, last);
        (void)gridbuffer::set_row(0, {}, true);
    }
}

// The scrolls bring file line `file_line` into view on the cursor's row.
Result<void> scroll(ScrollDirection direction, io::Writer& writer)
{
    if (!file::FileManager::current_file_name) return {};
    Bytes line = TRY(piecetable::get_line(screen_cursor::file_line)); // empty past the end of the text
    if (direction == ScrollDirection::content_up) {
        TRY(ansi::Ansi::terminal::scroll_down(writer));
    } else {
        TRY(ansi::Ansi::terminal::scroll_up(writer));
    }
    scroll_grid(direction);
    TRY(screen_cursor::clear_row(writer));
    TRY(print_line(screen_cursor::file_line, line.span(), writer));
    return render(writer);
}

// Draws `count` rows from the cursor's row down with file lines `first_line`
// on, leaving the cursor on the last of them.
Result<void> draw_rows(std::uint64_t first_line, std::uint64_t count, io::Writer& writer)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        Bytes line = TRY(piecetable::get_line(first_line + i));
        TRY(print_line(first_line + i, line.span(), writer));
        if (i + 1 < count) TRY(screen_cursor::down(1, writer));
    }
    return {};
}

} // namespace

Result<void> print_line(std::uint64_t line, std::span<char> content, io::Writer& writer)
{
    TRY(clear_row(screen_cursor::posy, writer));
    TerminalPos pos = screen_cursor::get_terminal_pos();
    TRY(screen_cursor::move_abs(1, pos.y, writer));
    apply_last_byte_rule(content);
    if (settings::Settings::line_numbering) TRY(write_gutter(line, writer));
    TRY(gridbuffer::set_row(pos.y - 1, std::string_view(content.data(), content.size()), true));
    TRY(write_text_cells(content, writer));
    return screen_cursor::move(pos.x, pos.y, writer);
}

Result<void> print_file(std::uint32_t base_row, io::Writer& writer)
{
    TRY(screen_cursor::home(writer));
    TRY(draw_rows(base_row, text_rows(), writer));
    return screen_cursor::home(writer);
}

Result<void> update_lines(io::Writer& writer)
{
    TerminalPos pos = screen_cursor::get_terminal_pos();
    std::uint64_t prev_file_line = screen_cursor::file_line;
    std::uint64_t count = pos.y <= text_rows() ? text_rows() - pos.y + 1 : 0;
    TRY(draw_rows(prev_file_line, count, writer));
    TRY(screen_cursor::move(pos.x, pos.y, writer));
    screen_cursor::file_line = prev_file_line;
    return {};
}

Result<void> scrolldown(io::Writer& writer) { return scroll(ScrollDirection::content_up, writer); }

Result<void> scrollup(io::Writer& writer) { return scroll(ScrollDirection::content_down, writer); }

Result<void> render(io::Writer& writer) { return writer.flush(); }

} // namespace terminal::Terminal
