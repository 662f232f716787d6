#pragma once

// Every control sequence the editor writes, and the screen cursor: the
// editor's own record of where the terminal's cursor stands.

#include "error.hpp"
#include "io.hpp"

#include <cstdint>

// The cursor shape.
enum class CursorStyle : std::uint8_t {
    defualt, // blinking block
    insert,  // blinking bar
};

// A screen-cursor position: text column and screen row.
struct TerminalPos {
    std::uint64_t x = 0; // text column (posx)
    std::uint64_t y = 0; // screen row (posy)
};

namespace ansi {

// One key press. A key sent as one byte has that byte's value; 128 to 132 are
// decoded from escape sequences (or are that raw byte).
enum class Key : std::uint8_t {
    // digits
    zero = 48, one = 49, two = 50, three = 51, four = 52, five = 53, six = 54, seven = 55, eight = 56, nine = 57,
    // lower-case letters
    a = 97, b = 98, c = 99, d = 100, e = 101, f = 102, g = 103, h = 104, i = 105,
    j = 106, k = 107, l = 108, m = 109, n = 110, o = 111, p = 112, q = 113, r = 114,
    s = 115, t = 116, u = 117, v = 118, w = 119, x = 120, y = 121, z = 122,
    // upper-case letters
    A = 65, B = 66, C = 67, D = 68, E = 69, F = 70, G = 71, H = 72, I = 73,
    J = 74, K = 75, L = 76, M = 77, N = 78, O = 79, P = 80, Q = 81, R = 82,
    S = 83, T = 84, U = 85, V = 86, W = 87, X = 88, Y = 89, Z = 90,
    // space and punctuation
    space = 32, exclaim = 33, quote = 34, hash = 35, dollar = 36, percent = 37,
    ampersand = 38, apostrophe = 39, paren_open = 40, paren_close = 41, asterisk = 42, plus = 43,
    comma = 44, minus = 45, dot = 46, slash = 47, colon = 58, semicolon = 59,
    less = 60, equal = 61, greater = 62, question = 63, at = 64, bracket_open = 91,
    backslash = 92, bracket_close = 93, caret = 94, underscore = 95, backtick = 96, brace_open = 123,
    pipe = 124, brace_close = 125, tilde = 126,
    // control keys
    tab = 9, enter = 13, newline = 10, backspace = 127, escape = 27,
    // decoded from escape sequences, or a single raw byte of that value
    unknown = 128, arrowup = 129, arrowdown = 130, arrowright = 131, arrowleft = 132,
};

// Whether `byte` is the value of some Key.
[[nodiscard]] bool is_key_value(std::uint8_t byte);

} // namespace ansi

// Sequences acting on the screen or the line as a whole. None flushes.
namespace ansi::Ansi::terminal {

[[nodiscard]] Result<void> enter_alternate_mode(io::Writer& writer); // ESC 7 ESC [ ? 4 7 h
[[nodiscard]] Result<void> exit_alternate_mode(io::Writer& writer);  // ESC [ ? 4 7 l ESC 8
[[nodiscard]] Result<void> clear_screen(io::Writer& writer);         // ED 2: ESC [ 2 J
[[nodiscard]] Result<void> reset_scroll_region(io::Writer& writer);  // DECSTBM, no margins: ESC [ r
[[nodiscard]] Result<void> scroll_down(io::Writer& writer);          // SU: ESC [ S
[[nodiscard]] Result<void> scroll_up(io::Writer& writer);            // SD: ESC [ T
[[nodiscard]] Result<void> erase_characters(std::uint64_t n, io::Writer& writer);   // DCH: ESC [ n P
[[nodiscard]] Result<void> insert_space_shift(std::uint64_t n, io::Writer& writer); // ICH: ESC [ n @

} // namespace ansi::Ansi::terminal

// Cursor positioning, relative moves, erase line and cursor shape, with the
// screen cursor's fields.
namespace ansi::Ansi::cursor {

extern std::uint64_t posx;       // 1-based text column; screen column is posx + left_edge
extern std::uint64_t posy;       // 1-based screen row
extern std::uint64_t file_line;  // 1-based file line shown on row posy
extern std::uint64_t left_edge;  // screen columns left of text column 1 (the gutter)
extern std::uint64_t right_edge; // the last text column

[[nodiscard]] Result<void> clear_row(io::Writer& writer); // EL 2: ESC [ 2 K
[[nodiscard]] Result<void> home(io::Writer& writer);
// CUP to screen column x, screen row y; flushes. Changes no field.
[[nodiscard]] Result<void> move_abs(std::uint64_t x, std::uint64_t y, io::Writer& writer);
// move_abs to text column x of row y; sets posx and posy.
[[nodiscard]] Result<void> move(std::uint64_t x, std::uint64_t y, io::Writer& writer);
[[nodiscard]] Result<void> up(std::uint64_t n, io::Writer& writer);    // CUU
[[nodiscard]] Result<void> down(std::uint64_t n, io::Writer& writer);  // CUD
[[nodiscard]] Result<void> right(std::uint64_t n, io::Writer& writer); // CUF
[[nodiscard]] Result<void> left(std::uint64_t n, io::Writer& writer);  // CUB
[[nodiscard]] Result<void> set_style(CursorStyle style, io::Writer& writer); // DECSCUSR
[[nodiscard]] TerminalPos get_terminal_pos();

} // namespace ansi::Ansi::cursor
