// The command line on the last row: ";" then a command letter and its
// argument, read through the buffered reader with echo. "e" opens a file,
// "w" writes the swap file, "q" gives the terminal back and ends the program.

#include "command.hpp"

#include "ansi.hpp"
#include "file.hpp"
#include "main.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace command::Command {

std::array<char, 256> cmd {}; // the line; the first zero byte ends what was typed

} // namespace command::Command

namespace {

namespace screen_cursor = ansi::Ansi::cursor;

std::uint64_t echo_column = 1; // screen column of the last byte shown on the last row

constexpr char escape_byte = 0x1b;
constexpr char newline_byte = 0x0a;
constexpr std::string_view unknown_command = "unknown command!";

// Shows `bytes` on the last row after what it already shows, cut at the
// window's last column (a longer line would make the terminal wrap back over
// the start of the row), each byte that would command the terminal as its
// visible stand-in.
Result<void> write_on_last_row(std::string_view bytes, io::Writer& writer)
{
    std::uint64_t const columns = terminal::Terminal::winsize.ws_col;
    std::uint64_t const room = columns > echo_column ? columns - echo_column : 0;
    std::string_view shown = bytes.substr(0, std::min<std::uint64_t>(room, bytes.size()));
    echo_column += shown.size();
    return terminal::Terminal::write_visible(shown, writer);
}

enum class LineState : std::uint8_t { going_on, ended };

// Echoes the bytes of `line` after the first `echoed`, and flushes. While the
// line goes on, a character still being typed waits: whether its bytes may
// go out as they are is known only once it is whole.
Result<void> echo(std::string_view line, std::size_t& echoed, LineState state, io::Writer& writer)
{
    std::size_t const held = state == LineState::going_on ? terminal::Terminal::unfinished_character(line) : 0;
    std::size_t const ready = std::max(line.size() - held, echoed);
    TRY(write_on_last_row(line.substr(echoed, ready - echoed), writer));
    echoed = ready;
    return writer.flush();
}

// Reads the line into cmd: up to a newline, an Escape (which empties it) or
// the 256th byte (after which one more byte is read and dropped). The bytes
// that came in the same read as an Escape are the rest of an escape sequence
// or of an Alt key; they are dropped with it, so that none of them starts
// the next line as a command.
Result<void> read_line(io::Reader& reader, io::Writer& writer)
{
    auto& cmd = command::Command::cmd;
    cmd.fill(0);
    std::uint32_t i = 0;
    std::size_t echoed = 0;
    char d = static_cast<char>(TRY(reader.read_byte()));
    while (d != newline_byte) {
        if (d == escape_byte) {
            cmd.fill(0);
            reader.drop_buffered();
            return {};
        }
        cmd[i++] = d;
        TRY(echo(std::string_view(cmd.data(), i), echoed, LineState::going_on, writer));
        d = static_cast<char>(TRY(reader.read_byte()));
        if (i == cmd.size()) break;
    }
    return echo(std::string_view(cmd.data(), i), echoed, LineState::ended, writer);
}

// The argument: the bytes after the letter up to the first zero byte.
std::string_view params_of(std::span<char const, 256> command)
{
    std::string_view const after_letter(command.data() + 1, command.size() - 1);
    return after_letter.substr(0, after_letter.find('\0'));
}

// The file name as shown after a failed "e": printable bytes as they are,
// the usual escapes for newline, return, tab, backslash and double quote, and
// \xNN for every other byte.
Result<void> write_escaped(std::string_view name, io::Writer& writer)
{
    constexpr std::string_view hex = "0123456789abcdef";
    for (char c : name) {
        auto const byte = static_cast<std::uint8_t>(c);
        std::array<char, 4> out {};
        std::size_t length = 2;
        out[0] = '\\';
        switch (byte) {
        case '\n': out[1] = 'n'; break;
        case '\r': out[1] = 'r'; break;
        case '\t': out[1] = 't'; break;
        case '\\': out[1] = '\\'; break;
        case '"': out[1] = '"'; break;
        default:
            if (byte >= 0x20 && byte <= 0x7e) {
                out[0] = c;
                length = 1;
            } else {
                out = {'\\', 'x', hex[byte >> 4], hex[byte & 0x0f]};
                length = 4;
            }
        }
        TRY(write_on_last_row(std::string_view(out.data(), length), writer));
    }
    return {};
}

// "q": the saved terminal settings back, the screen cleared and scrolling
// whole, the alternate screen left, and the process ended. Returns only when
// a write fails.
Result<void> quit(io::Writer& writer)
{
    terminal::Terminal::enable_cooked_mode();
    TRY(terminal::Terminal::clear_for_exit(writer));
    TRY(ansi::Ansi::terminal::exit_alternate_mode(writer));
    TRY(writer.flush());
    sys::exit_now(0);
}

// A failed "e" or "w" shows its error's name from column 1 of the last row,
// so that a file that could not be opened or saved is never taken for done.
Result<void> shown(Result<void> result, io::Writer& writer)
{
    if (!result) terminal::Terminal::print_error(writer, result.error());
    return result;
}

// Any other letter, an empty line or Escape: a notice on the cleared last row.
Result<void> report_unknown(io::Writer& writer)
{
    std::uint64_t const last_row = terminal::Terminal::winsize.ws_row;
    TRY(terminal::Terminal::clear_row(last_row, writer));
    TRY(screen_cursor::move_abs(1, last_row, writer));
    TRY(writer.write(unknown_command));
    return fail(Error::UnknownCommand);
}

} // namespace

namespace command::Command {

Result<void> enter_command_mode(io::Reader& reader, io::Writer& writer)
{
    std::uint64_t const last_row = terminal::Terminal::winsize.ws_row;
    TerminalPos const pos = screen_cursor::get_terminal_pos();
    TRY(terminal::Terminal::clear_row(last_row, writer));
    TRY(screen_cursor::move_abs(1, last_row, writer));
    TRY(writer.write(";"));
    TRY(writer.flush());
    echo_column = 1;
    TRY(read_line(reader, writer));

    // The command's own errors end here; "e" and "w" show theirs themselves.
    bool const opened = command_handler(cmd, writer).has_value() && cmd[0] == 'e';
    // A newly opened file is drawn with the cursor at its start; otherwise
    // the cursor goes back to where it was.
    if (!opened) TRY(screen_cursor::move(pos.x, pos.y, writer));
    return {};
}

Result<void> command_handler(std::span<char const, 256> command, io::Writer& writer)
{
    switch (command[0]) {
    case 'w':
        return shown(Commands::write(command, writer), writer);
    case 'e':
        return shown(Commands::edit(params_of(command), writer), writer);
    case 'q':
        return quit(writer);
    default:
        return report_unknown(writer);
    }
}

} // namespace command::Command

namespace command::Commands {

Result<void> edit(std::string_view file_name, io::Writer& writer)
{
    auto read = file::FileManager::read(file_name, editor::io);
    if (!read) {
        if (!write_escaped(file_name, writer)) return fail(Error::WriteFailed);
        return fail(read.error());
    }
    return terminal::Terminal::print_file(1, writer);
}

Result<void> write(std::span<char const, 256>, io::Writer&) { return file::FileManager::save(editor::io); }

} // namespace command::Commands
