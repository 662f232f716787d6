// The key-to-operator map and the operators it runs. The word motions read
// the screen grid, that is what the cursor's row shows, and never leave it.

#include "operator.hpp"

#include "ansi.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace operators {

std::pmr::memory_resource* allocator = std::pmr::new_delete_resource(); // the map's storage comes from it
std::pmr::unordered_map<ansi::Key, Operator> operator_map;               // key -> operator, filled at start-up

namespace {

using ansi::Key;
namespace screen_cursor = ansi::Ansi::cursor;
namespace text_cursor = terminal::Terminal::cursor;

// The default bindings, in the order they are put into the map.
constexpr std::array<std::pair<Key, Operator>, 14> default_mappings {{
    {Key::w, Operator::next_word},
    {Key::b, Operator::prev_word},
    {Key::zero, Operator::start_of_line},
    {Key::dollar, Operator::end_of_line},
    {Key::g, Operator::start_of_file},
    {Key::G, Operator::end_of_file},
    {Key::d, Operator::delete_},
    {Key::r, Operator::replace},
    {Key::u, Operator::undo},
    {Key::R, Operator::redo},
    {Key::v, Operator::select_next_char},
    {Key::V, Operator::select_line},
    {Key::W, Operator::select_next_word},
    {Key::B, Operator::select_prev_word},
}};

// Word motions split a row into word bytes and separators: the punctuation
// bytes and whitespace. An empty cell (0) counts as a word byte.
bool is_separator(char byte)
{
    bool whitespace = byte == ' ' || (byte >= '\t' && byte <= '\r');
    return whitespace || isPunctuation(byte);
}

// The grid row the cursor stands on.
std::span<char const> cursor_row()
{
    auto& row = terminal::Terminal::gridbuffer::buffer[screen_cursor::posy - 1];
    return {row.data(), row.size()};
}

// `w`: to the first word byte after a separator; failing that, to the last
// word byte seen on the row (which, on a row ending in empty cells, lies
// beyond the text area, so the move is refused).
Result<void> next_word(io::Writer& writer)
{
    std::uint64_t const x = screen_cursor::posx;
    std::uint64_t const y = screen_cursor::posy;
    std::span<char const> row = cursor_row();
    bool found = false;
    std::uint64_t last_character = 0;
    for (std::uint64_t k = 0; x - 1 + k < row.size(); ++k) {
        if (is_separator(row[x - 1 + k])) {
            found = true;
            continue;
        }
        last_character = k;
        if (found) return text_cursor::move(x + k, y, writer);
    }
    if (last_character != 0) return text_cursor::move(x + last_character, y, writer);
    return {};
}

// `b`: to the last byte of the previous word. Cell 0 is never looked at, so
// the motion never reaches text column 1.
Result<void> prev_word(io::Writer& writer)
{
    std::uint64_t const x = screen_cursor::posx;
    std::uint64_t const y = screen_cursor::posy;
    std::span<char const> row = cursor_row();
    bool found = false;
    for (std::uint64_t i = std::min<std::uint64_t>(x - 1, row.size() - 1); i >= 1; --i) {
        if (is_separator(row[i])) {
            found = true;
        } else if (found) {
            return text_cursor::move(i + 1, y, writer);
        }
    }
    return {};
}

// `0`: to text column 1 of the cursor's row.
Result<void> start_of_line(io::Writer& writer) { return text_cursor::move(1, screen_cursor::posy, writer); }

// Operators that have a name but no action yet.
Result<void> nothing(io::Writer&) { return {}; }

using Action = Result<void> (*)(io::Writer&);

// What each operator does, indexed by its value.
constexpr std::array<Action, 15> actions {
    next_word,     // next_word
    prev_word,     // prev_word
    start_of_line, // start_of_line
    nothing,       // end_of_line
    nothing,       // start_of_file
    nothing,       // end_of_file
    nothing,       // delete_
    nothing,       // replace
    nothing,       // undo
    nothing,       // redo
    nothing,       // select_next_char
    nothing,       // select_prev_char
    nothing,       // select_next_word
    nothing,       // select_prev_word
    nothing,       // select_line
};

} // namespace

Result<void> init(std::pmr::memory_resource* a)
{
    allocator = a;
    try {
        // Rebuild the map in place so that its storage comes from `a`; the
        // move cannot throw, so the global is never left destroyed.
        std::pmr::unordered_map<Key, Operator> fresh(allocator);
        std::destroy_at(&operator_map);
        std::construct_at(&operator_map, std::move(fresh));
    } catch (std::bad_alloc const&) {
        return fail(Error::OutOfMemory);
    }
    return set_default_mappings();
}

Result<void> set_default_mappings()
{
    std::pmr::unordered_map<Key, Operator> empty(operator_map.get_allocator());
    operator_map.swap(empty); // the old nodes and buckets go with `empty`
    try {
        for (auto const& [key, op] : default_mappings) operator_map.insert_or_assign(key, op);
    } catch (std::bad_alloc const&) {
        return fail(Error::OutOfMemory);
    }
    return {};
}

Result<void> run_operator(Key key, io::Writer& writer)
{
    auto found = operator_map.find(key);
    if (found == operator_map.end()) return fail(Error::NoOperator);
    return actions[static_cast<std::size_t>(found->second)](writer);
}

bool isPunctuation(char ch)
{
    switch (ch) {
    case '"':
    case ':':
    case ',':
    case '.':
    case ';':
    case '{':
    case '}':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

} // namespace operators
