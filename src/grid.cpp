// The screen grid, the status row, the error line and the row operations on
// the screen.

#include "terminal.hpp"

#include "ansi.hpp"
#include "file.hpp"
#include "main.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace terminal::Terminal::gridbuffer {

std::pmr::vector<Bytes> buffer; // one row of winsize.col cells per screen row; 0 is an empty cell

namespace {

std::uint64_t rows() { return winsize.ws_row; }
std::uint64_t cols() { return winsize.ws_col; }

bool is_text_row(std::uint64_t row) { return row + 1 < rows(); }

std::string_view mode_name(Mode mode)
{
    switch (mode) {
    case Mode::insert: return "insert";
    case Mode::command: return "command";
    case Mode::regular: return "regular";
    }
    return "regular";
}

// Copies `s` into `row` from cell `at`, cut at the row's end.
void copy_into(Bytes& row, std::size_t at, std::string_view s)
{
    if (at >= row.size()) return;
    std::size_t count = std::min(s.size(), row.size() - at);
    if (count == 0) return; // an empty string may have no storage at all
    std::memcpy(row.data() + at, s.data(), count);
}

} // namespace

Result<void> create(std::pmr::memory_resource* a, std::uint64_t row_count, std::uint64_t col_count)
{
    // A pmr vector keeps the resource it was built with, so the list is built
    // anew over `a`.
    std::destroy_at(&buffer);
    std::construct_at(&buffer, a);
    try {
        buffer.reserve(row_count);
    } catch (std::bad_alloc const&) {
        return fail(Error::OutOfMemory);
    }
    for (std::uint64_t r = 0; r < row_count; ++r) {
        Bytes row = TRY(Bytes::allocate(a, col_count));
        std::fill_n(row.data(), col_count, '\0');
        row.set_size(col_count);
        buffer.push_back(std::move(row)); // within the reserved capacity: no allocation
    }
    return {};
}

Result<void> set_row(std::uint64_t row, std::string_view s, bool zero)
{
    if (row >= rows()) return fail(Error::OutOfBounds);
    Bytes& cells = buffer[row];
    if (zero && s.size() < cells.size()) std::fill_n(cells.data(), cells.size(), '\0');
    copy_into(cells, 0, s);
    return {};
}

// A text row sends only the cells that fit right of the gutter, so it never
// wraps onto the next row; the status row sends all of its cells. A byte
// that would command the terminal goes out as its visible stand-in; an empty
// cell goes out as NUL, which the terminal ignores.
Result<void> render_row(std::uint64_t row, io::Writer& writer)
{
    if (row >= rows()) return fail(Error::OutOfBounds);
    Bytes const& cells = buffer[row];
    std::size_t shown = is_text_row(row) ? std::min<std::size_t>(cells.size(), ansi::Ansi::cursor::right_edge) : cells.size();
    std::string_view const sent(cells.data(), shown);
    for (std::size_t c = 0; c < shown; ++c) {
        TRY(writer.write_byte(sent[c] == '\0' ? '\0' : visible_byte(sent, c)));
    }
    return writer.flush();
}

std::uint64_t get_max_posx(std::uint64_t row)
{
    if (row >= buffer.size()) return 1;
    Bytes const& cells = buffer[row];
    for (std::size_t c = cells.size(); c > 1; --c) {
        if (cells[c - 1] != '\0') return c;
    }
    return 1;
}

// Only shifts to the right are asked for; a left shift is the mirror move:
// cells from column `col` + n on move n places left and the last n cells
// become empty.
Result<void> shift_row(std::uint64_t n, std::uint64_t row, std::uint64_t col, ShiftDirection direction)
{
    if (row >= rows()) return fail(Error::OutOfBounds);
    if (col < 1 || col + n > cols()) return fail(Error::OutOfBounds);
    char* cells = buffer[row].data();
    std::size_t from = col - 1;
    std::size_t moved = cols() - from - n;
    if (direction == ShiftDirection::right) {
        std::memmove(cells + from + n, cells + from, moved);
    } else {
        std::memmove(cells + from, cells + from + n, moved);
        std::fill_n(cells + cols() - n, n, '\0');
    }
    return {};
}

// Message at the left, the mode's name from the middle, the file's name at
// the right end; each later one overwrites the earlier where they meet. A
// name longer than the row shows its last bytes, the end of the path.
void set_status_bar(std::string_view s)
{
    Bytes& cells = buffer[rows() - 1];
    std::fill_n(cells.data(), cells.size(), ' ');
    copy_into(cells, 0, s);
    copy_into(cells, cells.size() / 2, mode_name(current_mode));
    if (!file::FileManager::current_file_name) return;
    std::string_view name = file::FileManager::current_file_name->view();
    if (name.size() > cells.size()) name.remove_prefix(name.size() - cells.size());
    copy_into(cells, cells.size() - name.size(), name);
}

} // namespace terminal::Terminal::gridbuffer

namespace terminal::Terminal {

Result<void> shift_row(std::uint64_t n, io::Writer& writer)
{
    TerminalPos pos = ansi::Ansi::cursor::get_terminal_pos();
    TRY(ansi::Ansi::terminal::insert_space_shift(n, writer));
    TRY(gridbuffer::shift_row(n, pos.y - 1, pos.x, ShiftDirection::right));
    return writer.flush();
}

Result<void> print_status(std::string_view message, io::Writer& writer)
{
    TerminalPos pos = ansi::Ansi::cursor::get_terminal_pos();
    if (!file::FileManager::current_file_name) return fail(Error::NoFileInitialized);
    std::uint64_t status_row = winsize.ws_row;
    TRY(ansi::Ansi::cursor::move_abs(1, status_row, writer));
    gridbuffer::set_status_bar(message);
    TRY(gridbuffer::render_row(status_row - 1, writer));
    return ansi::Ansi::cursor::move(pos.x, pos.y, writer);
}

Result<void> clear_row(std::uint64_t row, io::Writer& writer)
{
    if (row > winsize.ws_row) return fail(Error::RowOutOfRange);
    TerminalPos pos = ansi::Ansi::cursor::get_terminal_pos();
    TRY(ansi::Ansi::cursor::move_abs(1, row, writer));
    TRY(ansi::Ansi::cursor::clear_row(writer));
    return ansi::Ansi::cursor::move(pos.x, pos.y, writer);
}

void print_error(io::Writer& writer, Error err)
{
    auto moved = ansi::Ansi::cursor::move_abs(1, winsize.ws_row, writer);
    if (!moved) editor::error_exit(moved.error());
    auto written = writer.write(error_name(err));
    if (!written) editor::error_exit(written.error());
}

} // namespace terminal::Terminal
