#pragma once

// The terminal and the screen: taking over the terminal and giving it back,
// key input, the screen grid with the status row and the error line, drawing
// and scrolling file lines, and the text cursor kept in step with the screen
// cursor.

#include "ansi.hpp"
#include "bytes.hpp"
#include "error.hpp"
#include "io.hpp"
#include "piecetable.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include <sys/ioctl.h>
#include <termios.h>

// Direction of a grid row shift.
enum class ShiftDirection : std::uint8_t {
    right = 0,
    left = 1,
};

namespace terminal::Terminal {

enum class Mode : std::uint8_t {
    insert = 0,
    command = 1,
    regular = 2,
};

extern Mode current_mode;                        // always regular; shown on the status row
extern struct ::winsize winsize;                 // read once at start-up
extern termios og_termios;                       // standard input's attributes before raw mode
extern std::size_t left_offset;                  // gutter width
extern std::pmr::memory_resource* allocator;     // the screen layer's handle on the program allocator
extern Bytes key_buffer;                         // 12 bytes; every key read lands here
extern std::array<char, 128> const status_message; // 128 spaces: the blank status message

// The byte that cell `at` of `cells` sends when `cells` go to the terminal
// in one run: each byte takes exactly one cell, and every byte that would
// command the terminal goes out as one visible stand-in. Those are the
// control bytes (below 0x20, and 0x7F), the C1 controls (0x80 to 0x9F) that
// are no continuation byte of a whole UTF-8 character, and both bytes of a
// C1 control written in UTF-8 (0xC2 then 0x80 to 0x9F). Every other byte,
// ordinary UTF-8 characters included, goes out as it is.
[[nodiscard]] char visible_byte(std::string_view cells, std::size_t at);
// Writes `cells` as one run, each byte as visible_byte() gives it.
[[nodiscard]] Result<void> write_visible(std::string_view cells, io::Writer& writer);
// How many bytes at the end of `bytes` begin a UTF-8 character that is not
// whole yet but still may be: whether they may go out as they are is known
// only once the rest of it comes.
[[nodiscard]] std::size_t unfinished_character(std::string_view bytes);

// Terminal control.
void enable_raw_mode();
void enable_cooked_mode();
[[nodiscard]] struct ::winsize get_terminal_size();
// The window size of standard output as start-up needs it: NotATerminal when
// it cannot be read, WindowTooSmall when it leaves no text row (fewer than 2
// rows) or no room for the gutter (fewer than 4 columns).
[[nodiscard]] Result<struct ::winsize> usable_terminal_size();
[[nodiscard]] Result<void> set_scroll_buffer(std::size_t length, io::Writer& writer);
// Clears the screen and lets it scroll as a whole again, as every way out of
// the program leaves it; the region's reset also homes the cursor. Not
// flushed.
[[nodiscard]] Result<void> clear_for_exit(io::Writer& writer);
[[nodiscard]] Result<void> init(std::pmr::memory_resource* a, io::Writer& writer);

// Key input: one read per key, decoded from its start.
[[nodiscard]] Result<std::size_t> read_chars(std::span<char> buf);
[[nodiscard]] ansi::Key parse_keycode();
// The key at the start of the bytes one read delivered (at least one byte);
// the bytes after it are never looked at.
[[nodiscard]] ansi::Key decode_key(std::string_view bytes);

// Status row, error line and row operations on the screen.
[[nodiscard]] Result<void> shift_row(std::uint64_t n, io::Writer& writer);
[[nodiscard]] Result<void> print_status(std::string_view message, io::Writer& writer);
[[nodiscard]] Result<void> clear_row(std::uint64_t row, io::Writer& writer);
void print_error(io::Writer& writer, Error err);

// Drawing and scrolling file lines.
[[nodiscard]] Result<void> print_line(std::uint64_t line, std::span<char> content, io::Writer& writer);
[[nodiscard]] Result<void> print_file(std::uint32_t base_row, io::Writer& writer);
[[nodiscard]] Result<void> update_lines(io::Writer& writer);
[[nodiscard]] Result<void> scrollup(io::Writer& writer);
[[nodiscard]] Result<void> scrolldown(io::Writer& writer);
[[nodiscard]] Result<void> render(io::Writer& writer);

} // namespace terminal::Terminal

// The screen grid: one byte per screen cell, a zero byte for an empty cell.
// Grid row r mirrors screen row r + 1; text rows from text column 1 (the
// gutter is not stored), the last row (the status row) from screen column 1.
namespace terminal::Terminal::gridbuffer {

extern std::pmr::vector<Bytes> buffer; // winsize.row rows of winsize.col cells

// Makes the grid `rows` rows of `cols` empty cells, from `a` (first the list
// of rows, then each row).
[[nodiscard]] Result<void> create(std::pmr::memory_resource* a, std::uint64_t rows, std::uint64_t cols);

[[nodiscard]] Result<void> set_row(std::uint64_t row, std::string_view s, bool zero);
[[nodiscard]] Result<void> render_row(std::uint64_t row, io::Writer& writer);
[[nodiscard]] std::uint64_t get_max_posx(std::uint64_t row);
[[nodiscard]] Result<void> shift_row(std::uint64_t n, std::uint64_t row, std::uint64_t col, ShiftDirection direction);
void set_status_bar(std::string_view s);

} // namespace terminal::Terminal::gridbuffer

// The text cursor: the piece and offset under the screen cursor.
namespace terminal::Terminal::cursor {

extern piecetable::Piece* current_piece;   // the table slot at current_piece_index; valid until the table changes
extern std::uint64_t current_piece_index;  // index of that piece
extern std::uint64_t piece_offset;         // offset inside it
extern bool initialized;                   // a file's table exists and the cursor is mapped into it

// Remaps the text cursor from the screen cursor's file line and column.
[[nodiscard]] Result<void> update_info();

[[nodiscard]] Result<void> left(std::uint64_t n, io::Writer& writer);
[[nodiscard]] Result<void> right(std::uint64_t n, io::Writer& writer);
[[nodiscard]] Result<void> up(std::uint64_t n, io::Writer& writer);
[[nodiscard]] Result<void> down(std::uint64_t n, io::Writer& writer);
[[nodiscard]] Result<void> move(std::uint64_t x, std::uint64_t y, io::Writer& writer);

} // namespace terminal::Terminal::cursor
