// Every control sequence the editor writes, and the screen cursor.

#include "ansi.hpp"

#include "terminal.hpp"

#include <string_view>

namespace ansi::Ansi::cursor {

std::uint64_t posx = 1;       // text column, from 1
std::uint64_t posy = 1;       // screen row, from 1
std::uint64_t file_line = 1;  // file line shown on row posy
std::uint64_t left_edge = 0;  // gutter width; set at start-up
std::uint64_t right_edge = 0; // last text column; set at start-up

} // namespace ansi::Ansi::cursor

namespace {

using namespace std::string_view_literals;

constexpr std::string_view control_sequence_introducer = "\x1b["sv; // CSI
constexpr std::string_view save_cursor = "\x1b" "7"sv;              // DECSC
constexpr std::string_view restore_cursor = "\x1b" "8"sv;           // DECRC
constexpr std::string_view alternate_screen_on = "\x1b[?47h"sv;     // private mode 47 set
constexpr std::string_view alternate_screen_off = "\x1b[?47l"sv;    // private mode 47 reset
constexpr std::string_view erase_display = "\x1b[2J"sv;             // ED 2: the whole display
constexpr std::string_view erase_line = "\x1b[2K"sv;                // EL 2: the whole line
constexpr std::string_view whole_screen_region = "\x1b[r"sv;        // DECSTBM without margins: every row
constexpr std::string_view scroll_region_up = "\x1b[S"sv;           // SU: one line
constexpr std::string_view scroll_region_down = "\x1b[T"sv;         // SD: one line
constexpr std::string_view cursor_home = "\x1b[H"sv;                // CUP without parameters
constexpr std::string_view blinking_block = "\x1b[1 q"sv;           // DECSCUSR 1
constexpr std::string_view blinking_bar = "\x1b[5 q"sv;             // DECSCUSR 5

// CSI, the count in decimal, then the final byte: the shape of DCH, ICH and
// the relative cursor moves.
Result<void> write_counted(std::uint64_t n, char final_byte, io::Writer& writer)
{
    TRY(writer.write(control_sequence_introducer));
    TRY(writer.write_decimal(n));
    return writer.write_byte(final_byte);
}

// A counted sequence, flushed at once.
Result<void> send_counted(std::uint64_t n, char final_byte, io::Writer& writer)
{
    TRY(write_counted(n, final_byte, writer));
    return writer.flush();
}

} // namespace

namespace ansi {

bool is_key_value(std::uint8_t byte)
{
    bool printable = byte >= 0x20 && byte <= 0x7E;
    bool control_key = byte == 0x09 || byte == 0x0A || byte == 0x0D || byte == 0x1B || byte == 0x7F;
    bool decoded_key = byte >= 0x80 && byte <= 0x84;
    return printable || control_key || decoded_key;
}

} // namespace ansi

namespace ansi::Ansi::terminal {

Result<void> enter_alternate_mode(io::Writer& writer)
{
    TRY(writer.write(save_cursor));
    return writer.write(alternate_screen_on);
}

Result<void> exit_alternate_mode(io::Writer& writer)
{
    TRY(writer.write(alternate_screen_off));
    return writer.write(restore_cursor);
}

Result<void> clear_screen(io::Writer& writer) { return writer.write(erase_display); }

Result<void> reset_scroll_region(io::Writer& writer) { return writer.write(whole_screen_region); }

Result<void> scroll_down(io::Writer& writer) { return writer.write(scroll_region_up); }

Result<void> scroll_up(io::Writer& writer) { return writer.write(scroll_region_down); }

Result<void> erase_characters(std::uint64_t n, io::Writer& writer) { return write_counted(n, 'P', writer); }

Result<void> insert_space_shift(std::uint64_t n, io::Writer& writer) { return write_counted(n, '@', writer); }

} // namespace ansi::Ansi::terminal

namespace ansi::Ansi::cursor {

Result<void> clear_row(io::Writer& writer) { return writer.write(erase_line); }

Result<void> home(io::Writer& writer)
{
    if (left_edge > 0) {
        TRY(move(1, 1, writer));
    } else {
        TRY(writer.write(cursor_home));
    }
    posx = 1;
    posy = 1;
    file_line = 1;
    return {};
}

Result<void> move_abs(std::uint64_t x, std::uint64_t y, io::Writer& writer)
{
    auto const& size = ::terminal::Terminal::winsize;
    if (x < 1 || x > size.ws_col) return fail(Error::OutOfRangeX);
    if (y > size.ws_row) return fail(Error::OutOfRangeY);
    TRY(writer.write(control_sequence_introducer));
    TRY(writer.write_decimal(y));
    TRY(writer.write_byte(';'));
    TRY(writer.write_decimal(x));
    TRY(writer.write_byte('H'));
    return writer.flush();
}

Result<void> move(std::uint64_t x, std::uint64_t y, io::Writer& writer)
{
    TRY(move_abs(x + left_edge, y, writer));
    posx = x;
    posy = y;
    return {};
}

// The relative moves test their guard, update the fields, then write and
// flush; a refused move writes nothing and succeeds.

Result<void> up(std::uint64_t n, io::Writer& writer)
{
    if (n >= file_line) return {};
    file_line -= n;
    posy -= n;
    return send_counted(n, 'A', writer);
}

Result<void> down(std::uint64_t n, io::Writer& writer)
{
    file_line += n;
    posy += n;
    return send_counted(n, 'B', writer);
}

Result<void> right(std::uint64_t n, io::Writer& writer)
{
    if (posx + n > right_edge) return {};
    posx += n;
    return send_counted(n, 'C', writer);
}

Result<void> left(std::uint64_t n, io::Writer& writer)
{
    if (n >= posx) return {};
    posx -= n;
    return send_counted(n, 'D', writer);
}

Result<void> set_style(CursorStyle style, io::Writer& writer)
{
    TRY(writer.write(style == CursorStyle::insert ? blinking_bar : blinking_block));
    return writer.flush();
}

TerminalPos get_terminal_pos() { return TerminalPos { posx, posy }; }

} // namespace ansi::Ansi::cursor
