// What the bytes of a file, a file name or a typed line send to the terminal
// when they are shown: each byte takes one cell, and no byte commands the
// terminal.

#include "terminal.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace terminal::Terminal {

namespace {

constexpr char stand_in = '?';

// The lead bytes of well-formed UTF-8 characters: how many bytes the
// character has and the range its second byte must lie in (which rules out
// overlong forms, surrogates and code points past U+10FFFF); the bytes after
// the second are any continuation byte.
struct Lead {
    std::uint8_t first;  // lowest lead byte of the group
    std::uint8_t last;   // highest lead byte of the group
    std::size_t length;  // bytes of the character
    std::uint8_t low;    // lowest second byte
    std::uint8_t high;   // highest second byte
};

constexpr std::array<Lead, 8> leads {{
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},
}};

constexpr std::size_t longest_character = 4;

std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

bool is_c1_control(std::uint8_t byte) { return byte >= 0x80 && byte <= 0x9F; }

std::optional<Lead> lead_of(std::uint8_t byte)
{
    for (Lead const& lead : leads) {
        if (byte >= lead.first && byte <= lead.last) return lead;
    }
    return std::nullopt;
}

// How a character that starts at `at` turns out within `bytes`.
struct Start {
    std::size_t length = 0;  // bytes the character needs; 0 when `at` holds no lead byte
    std::size_t matched = 0; // of those, how many are there and fit the form
};

Start start_at(std::string_view bytes, std::size_t at)
{
    std::optional<Lead> const lead = lead_of(byte_at(bytes, at));
    if (!lead) return {};
    Start start {.length = lead->length, .matched = 1};
    while (start.matched < start.length && at + start.matched < bytes.size()) {
        std::uint8_t const next = byte_at(bytes, at + start.matched);
        bool const fits = start.matched == 1 ? next >= lead->low && next <= lead->high : is_continuation(next);
        if (!fits) break;
        ++start.matched;
    }
    return start;
}

// A C1 control written as a UTF-8 character (U+0080 to U+009F): 0xC2 and a
// byte from 0x80 to 0x9F.
bool encodes_c1_control(std::string_view bytes, std::size_t at)
{
    return byte_at(bytes, at) == 0xC2 && at + 1 < bytes.size() && is_c1_control(byte_at(bytes, at + 1));
}

// The start of the nearest byte before `at` that is not a continuation byte:
// the only lead byte a continuation byte at `at` can belong to.
std::optional<std::size_t> lead_before(std::string_view bytes, std::size_t at)
{
    for (std::size_t back = 1; back < longest_character && back <= at; ++back) {
        if (!is_continuation(byte_at(bytes, at - back))) return at - back;
    }
    return std::nullopt;
}

// Whether the byte at `at` is a continuation byte of a whole, well-formed
// character that is no C1 control.
bool inside_ordinary_character(std::string_view bytes, std::size_t at)
{
    std::optional<std::size_t> const lead = lead_before(bytes, at);
    if (!lead) return false;
    Start const start = start_at(bytes, *lead);
    bool const whole = start.length > 0 && start.matched == start.length;
    return whole && *lead + start.length > at && !encodes_c1_control(bytes, *lead);
}

} // namespace

char visible_byte(std::string_view cells, std::size_t at)
{
    std::uint8_t const byte = byte_at(cells, at);
    if (byte < 0x20 || byte == 0x7F) return stand_in;
    if (encodes_c1_control(cells, at)) return stand_in;
    if (is_c1_control(byte) && !inside_ordinary_character(cells, at)) return stand_in;
    return cells[at];
}

Result<void> write_visible(std::string_view cells, io::Writer& writer)
{
    for (std::size_t at = 0; at < cells.size(); ++at) TRY(writer.write_byte(visible_byte(cells, at)));
    return {};
}

std::size_t unfinished_character(std::string_view bytes)
{
    std::optional<std::size_t> const lead = bytes.empty() ? std::nullopt : lead_before(bytes, bytes.size());
    if (!lead) return 0;
    Start const start = start_at(bytes, *lead);
    std::size_t const tail = bytes.size() - *lead;
    return start.matched == tail && tail < start.length ? tail : 0;
}

} // namespace terminal::Terminal
