// Taking over the terminal and giving it back, the start-up screen, and key
// input.

#include "terminal.hpp"

#include "ansi.hpp"
#include "main.hpp"
#include "settings.hpp"
#include "sys.hpp"

#include <string_view>

namespace terminal::Terminal {

Mode current_mode = Mode::regular;            // never changes; the status row shows it
struct ::winsize winsize {};                  // the window size, read once by init
termios og_termios {};                        // standard input's attributes before raw mode
std::size_t left_offset = 0;                  // gutter width in columns, set by init
std::pmr::memory_resource* allocator = nullptr; // the program allocator, taken by init
Bytes key_buffer;                             // 12 bytes; each key read lands at its start

namespace {

// 128 spaces, built at compile time.
constexpr std::array<char, 128> spaces()
{
    std::array<char, 128> blank {};
    blank.fill(' ');
    return blank;
}

} // namespace

std::array<char, 128> const status_message = spaces(); // the blank status message

namespace {

bool og_termios_saved = false; // og_termios holds attributes read from standard input

constexpr int input_fd = 0;           // keys and terminal attributes
constexpr int output_fd = 1;          // the window size
constexpr std::size_t key_buffer_size = 12;
constexpr std::uint64_t min_rows = 2; // one text row and the status row
constexpr std::uint64_t min_cols = 4; // the gutter

constexpr std::string_view greeting = "Hi. To edit a file, do ; to enter command mode and then type eFILENAME";

} // namespace

// Raw input: every local mode flag off (no echo, no line editing, no signal
// keys, no extended input processing); input, output and control flags and
// the read thresholds stay as they were. Input typed before is discarded.
void enable_raw_mode()
{
    og_termios_saved = sys::get_attributes(input_fd, og_termios);
    if (!og_termios_saved) return;
    termios raw = og_termios;
    raw.c_lflag = 0;
    sys::set_attributes_flush(input_fd, raw);
}

void enable_cooked_mode()
{
    if (og_termios_saved) sys::set_attributes_flush(input_fd, og_termios);
}

struct ::winsize get_terminal_size() { return sys::window_size(output_fd).value_or(::winsize {}); }

Result<struct ::winsize> usable_terminal_size()
{
    struct ::winsize size = TRY(sys::window_size(output_fd));
    if (size.ws_row < min_rows || size.ws_col < min_cols) return fail(Error::WindowTooSmall);
    return size;
}

// DECSTBM with the top margin written as 0 (taken as row 1).
Result<void> set_scroll_buffer(std::size_t length, io::Writer& writer)
{
    TRY(ansi::Ansi::terminal::clear_screen(writer));
    TRY(writer.write("\x1b[0;"));
    TRY(writer.write_decimal(length));
    TRY(writer.write_byte('r'));
    return writer.flush();
}

Result<void> clear_for_exit(io::Writer& writer)
{
    TRY(ansi::Ansi::terminal::clear_screen(writer));
    return ansi::Ansi::terminal::reset_scroll_region(writer);
}

namespace {

void set_gutter()
{
    if (!settings::Settings::line_numbering) return;
    left_offset = settings::Settings::line_number_offset;
    ansi::Ansi::cursor::left_edge = left_offset;
    ansi::Ansi::cursor::right_edge = winsize.ws_col - left_offset;
}

Result<void> allocate_buffers(std::pmr::memory_resource* a)
{
    allocator = a;
    key_buffer = TRY(Bytes::allocate(allocator, key_buffer_size));
    return gridbuffer::create(allocator, winsize.ws_row, winsize.ws_col);
}

Result<void> show_greeting(io::Writer& writer)
{
    TRY(ansi::Ansi::terminal::clear_screen(writer));
    TRY(ansi::Ansi::cursor::home(writer));
    TRY(writer.write(greeting));
    return ansi::Ansi::cursor::home(writer);
}

} // namespace

Result<void> init(std::pmr::memory_resource* a, io::Writer& writer)
{
    enable_raw_mode();
    TRY(ansi::Ansi::terminal::enter_alternate_mode(writer));
    winsize = TRY(usable_terminal_size());
    TRY(set_scroll_buffer(winsize.ws_row - 1u, writer));
    set_gutter();
    TRY(ansi::Ansi::cursor::home(writer));
    TRY(allocate_buffers(a));
    return show_greeting(writer);
}

// One read of standard input. The end of input is EndOfStream: no key can
// come any more.
Result<std::size_t> read_chars(std::span<char> buf)
{
    std::size_t count = TRY(sys::read_input(input_fd, buf));
    if (count == 0) return fail(Error::EndOfStream);
    return count;
}

namespace {

constexpr char escape_byte = 0x1B;

ansi::Key decode_escape_sequence(std::string_view bytes)
{
    if (bytes.size() == 1) return ansi::Key::escape;
    if (bytes[1] != '[' || bytes.size() == 2) return ansi::Key::unknown;
    switch (bytes[2]) {
    case 'A': return ansi::Key::arrowup;
    case 'B': return ansi::Key::arrowdown;
    case 'C': return ansi::Key::arrowright;
    case 'D': return ansi::Key::arrowleft;
    default: return ansi::Key::unknown;
    }
}

} // namespace

ansi::Key decode_key(std::string_view bytes)
{
    if (bytes[0] == escape_byte) return decode_escape_sequence(bytes);
    auto first = static_cast<std::uint8_t>(bytes[0]);
    return ansi::is_key_value(first) ? static_cast<ansi::Key>(first) : ansi::Key::unknown;
}

ansi::Key parse_keycode()
{
    auto count = read_chars(key_buffer.storage());
    if (!count) editor::error_exit(count.error());
    return decode_key(std::string_view(key_buffer.data(), *count));
}

} // namespace terminal::Terminal
