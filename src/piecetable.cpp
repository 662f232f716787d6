// The piece table: edits that split and mark pieces, and the readers that walk
// them (a line's bytes, the piece under a line and column, the whole text).
// Lines are found by scanning piece bytes for newlines with memchr; there is
// no line index.

#include "piecetable.hpp"

#include "ansi.hpp"
#include "mm.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>

namespace piecetable {

std::pmr::memory_resource* allocator = std::pmr::new_delete_resource(); // recorded by each init
std::pmr::vector<Piece> table;                                          // the pieces in text order

namespace {

using Type = Piece::Type;

// The text cursor is refreshed after every change of the table.
Result<void> refresh() { return terminal::Terminal::cursor::update_info(); }

// Puts `pieces` into the table in front of position `index`; nothing changes
// when the table cannot grow.
Result<void> insert_slots(std::uint64_t index, std::initializer_list<Piece> pieces)
{
    try {
        table.insert(table.begin() + static_cast<std::ptrdiff_t>(index), pieces);
    } catch (std::bad_alloc const&) {
        return fail(Error::OutOfMemory);
    }
    return {};
}

// Makes sure the table can take `extra` more pieces without reallocating.
Result<void> reserve_for(std::uint64_t extra)
{
    std::size_t const wanted = table.size() + extra;
    if (wanted <= table.capacity()) return {};
    try {
        table.reserve(std::max(wanted, 2 * table.capacity()));
    } catch (std::bad_alloc const&) {
        return fail(Error::OutOfMemory);
    }
    return {};
}

// Splits the piece at `index` into three around [start, end): the left part,
// the removed range and the right part, the outer two of the piece's type.
// Always three pieces, even where a part is empty.
Result<void> cut(std::uint64_t index, std::uint64_t start, std::uint64_t end)
{
    Piece const target = table[index];
    Piece const removed { target.start + start, end - start, Type::removed };
    Piece const right { target.start + end, target.length - end, target.type };
    TRY(insert_slots(index + 1, { removed, right }));
    table[index].length = start;
    return {};
}

// A single pass over the text in table order, handing each readable piece's
// bytes to `visit(index, bytes)`; stops early when `visit` returns true.
template <typename Visit>
void walk(Visit&& visit)
{
    for (std::size_t i = 0; i < table.size(); ++i) {
        Piece const piece = table[i];
        if (piece.type == Type::removed || piece.length == 0) continue;
        if (visit(i, get_piece_buffer(piece))) return;
    }
}

// Where a line starts: the piece index and offset of its first byte.
struct LineStart {
    std::size_t index = 0;
    std::size_t offset = 0;
    bool found = false; // false when the text has fewer lines
};

// Finds the first byte of line `line` (from 1) by counting newlines, one
// memchr per newline passed.
LineStart find_line(std::uint64_t line)
{
    LineStart start;
    if (line == 0) return start;
    std::uint64_t newlines_left = line - 1;
    if (newlines_left == 0) {
        start.found = true;
        return start;
    }
    walk([&](std::size_t i, std::string_view bytes) {
        char const* position = bytes.data();
        char const* const end = bytes.data() + bytes.size();
        while (position < end) {
            auto const* newline = static_cast<char const*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
            if (newline == nullptr) return false;
            position = newline + 1;
            if (--newlines_left == 0) {
                start = { i, static_cast<std::size_t>(position - bytes.data()), true };
                return true;
            }
        }
        return false;
    });
    return start;
}

// The pieces from `start` on, with the first one's bytes taken from the
// start's offset: the rest of the text from a line's first byte.
template <typename Visit>
void walk_from(LineStart start, Visit&& visit)
{
    for (std::size_t i = start.index; i < table.size(); ++i) {
        Piece const piece = table[i];
        if (piece.type == Type::removed || piece.length == 0) continue;
        std::string_view bytes = get_piece_buffer(piece);
        std::size_t const skip = i == start.index ? start.offset : 0;
        if (visit(i, skip, bytes.substr(skip))) return;
    }
}

// The bytes of `bytes` before its first newline, and whether the line ends there.
struct Run {
    std::size_t length = 0;
    bool ends_line = false;
};

Run run_of_line(std::string_view bytes)
{
    auto const* newline = static_cast<char const*>(std::memchr(bytes.data(), '\n', bytes.size()));
    if (newline == nullptr) return { bytes.size(), false };
    return { static_cast<std::size_t>(newline - bytes.data()), true };
}

// The number of bytes of the line that starts at `start`, its newline not counted.
std::uint64_t line_length(LineStart start)
{
    std::uint64_t length = 0;
    walk_from(start, [&](std::size_t, std::size_t, std::string_view bytes) {
        Run const run = run_of_line(bytes);
        length += run.length;
        return run.ends_line;
    });
    return length;
}

} // namespace

Result<void> init(std::pmr::memory_resource* a, std::string_view content)
{
    allocator = a;
    // The previous file's pieces go first, storage and all, so that no piece
    // names a buffer the file manager has released. The vector is built anew
    // so that its storage comes from `a`.
    std::destroy_at(&table);
    std::construct_at(&table, a);

    auto emptied = [](Error error) -> Result<void> {
        // The table is empty: the text cursor names no piece until a later
        // init succeeds, so the editor goes back to its state before any file.
        table.clear();
        terminal::Terminal::cursor::initialized = false;
        terminal::Terminal::cursor::current_piece = nullptr;
        return fail(error);
    };
    if (auto buffers = mm::BufferManager::init(a, 1024, content); !buffers) return emptied(buffers.error());
    if (auto first = insert_slots(0, { Piece { 0, content.size(), Type::original } }); !first) return emptied(first.error());
    if (auto refreshed = refresh(); !refreshed) return emptied(refreshed.error());
    terminal::Terminal::cursor::initialized = true;
    return {};
}

Result<void> insert_piece(Piece piece, std::uint64_t piece_offset, std::uint64_t index)
{
    if (index >= table.size()) return fail(Error::OutOfRange);
    Piece const target = table[index];
    if (target.length == 0) {
        table[index] = piece;
        return {};
    }
    if (piece_offset > target.length) return fail(Error::OutOfRange);
    if (piece_offset == 0) return insert_slots(index, { piece });
    if (piece_offset == target.length) return insert_slots(index + 1, { piece });

    Piece const right { target.start + piece_offset, target.length - piece_offset, target.type };
    TRY(insert_slots(index + 1, { piece, right }));
    table[index].length = piece_offset;
    return {};
}

Result<void> insert_content(std::string_view content, std::uint64_t piece_index, std::uint64_t char_offset)
{
    std::uint64_t const offset = TRY(mm::BufferManager::addbuffer::add(content));
    TRY(insert_piece(Piece { offset, content.size(), Type::added }, char_offset, piece_index));
    return refresh();
}

Result<void> delete_from_piece(std::uint64_t index, std::uint64_t start, std::uint64_t end)
{
    if (index >= table.size() || start > end || end > table[index].length) return fail(Error::OutOfRange);
    TRY(cut(index, start, end));
    return refresh();
}

Result<void> delete_before(std::uint64_t index, std::uint64_t offset, std::uint64_t count)
{
    if (index >= table.size() || offset > table[index].length) return fail(Error::OutOfRange);

    // How far back the deletion reaches, and how many pieces it cuts.
    auto share_of = [](std::size_t i) { return table[i].type == Type::removed ? 0 : table[i].length; };
    std::uint64_t reached = table[index].type == Type::removed ? 0 : offset;
    std::size_t first = index;
    std::uint64_t cuts = reached > 0 ? 1 : 0;
    while (reached < count && first > 0) {
        --first;
        std::uint64_t const share = share_of(first);
        reached += share;
        cuts += share > 0 ? 1 : 0;
    }
    if (reached < count) return fail(Error::OutOfRange);

    // Room for every cut first, so that the deletion happens whole or not at all.
    TRY(reserve_for(2 * cuts));

    // Cut from the back so that the indices of the pieces still to cut stay put.
    std::uint64_t left = count;
    for (std::size_t i = index + 1; i-- > first && left > 0;) {
        std::uint64_t const end = i == index ? offset : table[i].length;
        std::uint64_t const share = std::min(left, table[i].type == Type::removed ? 0 : end);
        if (share == 0) continue;
        TRY(cut(i, end - share, end));
        left -= share;
    }
    return refresh();
}

std::string_view get_piece_buffer(Piece piece)
{
    char const* base = piece.type == Type::original ? mm::BufferManager::originalbuffer::buffer.data()
                                                    : mm::BufferManager::addbuffer::buffer.data();
    return { base + piece.start, piece.length };
}

Result<PiecePosition> cursor_to_piece(std::uint64_t line, std::uint64_t col)
{
    if (table.empty()) return fail(Error::NoPieceFound);
    if (table.size() == 1 && table[0].length == 0) return PiecePosition { 0, 0, true };

    std::uint64_t column = 1; // column of the next byte of the wanted line
    std::optional<PiecePosition> found;
    LineStart const start = find_line(line);
    if (start.found) {
        walk_from(start, [&](std::size_t i, std::size_t skip, std::string_view bytes) {
            Run const run = run_of_line(bytes);
            // Column 0 names no byte; any other column inside this run is reached directly.
            if (col >= column && col - column < run.length) {
                found = PiecePosition { i, skip + (col - column), false };
                return true;
            }
            if (run.ends_line) {
                found = PiecePosition { i, skip + run.length, true };
                return true;
            }
            column += run.length;
            return false;
        });
    }
    if (found) return *found;
    if (column != col) return fail(Error::NoPieceFound);
    return PiecePosition { table.size() - 1, table.back().length, true };
}

Result<Bytes> get_line(std::uint64_t line)
{
    // The line's length first, then one buffer of exactly that size with each
    // run copied once: a line spread over many pieces costs no more than its
    // bytes.
    LineStart const start = find_line(line);
    std::uint64_t const length = start.found ? line_length(start) : 0;
    Bytes result = TRY(Bytes::allocate(allocator, length));
    if (length == 0) return result;
    walk_from(start, [&](std::size_t, std::size_t, std::string_view bytes) {
        result.append_unchecked(bytes.substr(0, length - result.size()));
        return result.size() == length;
    });
    return result;
}

LastLine last_line()
{
    LastLine last;
    walk([&](std::size_t, std::string_view bytes) {
        char const* position = bytes.data();
        char const* const end = bytes.data() + bytes.size();
        while (auto const* newline = static_cast<char const*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)))) {
            ++last.number;
            last.length = 0;
            position = newline + 1;
        }
        last.length += static_cast<std::uint64_t>(end - position);
        return false;
    });
    return last;
}

Result<Bytes> get_piece_table_contents()
{
    std::uint64_t total = 0;
    for (Piece const& piece : table) {
        if (piece.type != Type::removed) total += piece.length;
    }
    Bytes result = TRY(Bytes::allocate(allocator, total));
    walk([&](std::size_t, std::string_view bytes) {
        result.append_unchecked(bytes);
        return false;
    });
    return result;
}

} // namespace piecetable
