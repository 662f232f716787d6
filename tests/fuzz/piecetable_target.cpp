/*
 * Runs a byte-coded edit program on the piece table and on a plain std::string model, aborting
 * when they disagree. The first byte sets how many of the following bytes form the starting text.
 * Each later step reads an operation byte, a piece index and an offset within that piece, then
 * inserts, deletes inside the piece, or deletes before the position. check_text compares the whole
 * text and the first four lines after init and after every step, and text_offset maps a piece
 * position to a model position.
 */
#include "targets.hpp"

#include "ansi.hpp"
#include "piecetable.hpp"

#include <cstdlib>
#include <memory_resource>
#include <string>
#include <string_view>

namespace {

// Reads the fuzz input as a little program.
struct Input {
    std::uint8_t const* data;
    std::size_t size;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    // Past the end it yields 0, so a cut-off program still decodes into steps.
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string_view bytes(std::size_t count)
    {
        // The inner min keeps size - at from wrapping once at has passed size.
        count = std::min(count, size - std::min(at, size));
        std::string_view taken(reinterpret_cast<char const*>(data + at), count);
        at += count;
        return taken;
    }
};

void check(bool holds)
{
    if (!holds) std::abort();
}

// The text offset of `offset` inside piece `index`.
std::size_t text_offset(std::size_t index, std::size_t offset)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (piecetable::table[i].type != piecetable::Piece::Type::removed) total += piecetable::table[i].length;
    }
    return total + offset;
}

void check_text(std::string const& model)
{
    auto contents = piecetable::get_piece_table_contents();
    check(contents && contents->view() == model);
    check(piecetable::table.back().type != piecetable::Piece::Type::removed);
    std::size_t line_start = 0;
    for (std::uint64_t line = 1; line <= 4; ++line) {
        std::size_t end = model.find('\n', line_start);
        std::string_view expected = line_start > model.size() ? std::string_view()
                                                              : std::string_view(model).substr(line_start, end - line_start);
        auto fetched = piecetable::get_line(line);
        check(fetched && fetched->view() == expected);
        line_start = end == std::string::npos ? model.size() + 1 : end + 1;
    }
}

} // namespace

int fuzz_piecetable(std::uint8_t const* data, std::size_t size)
{
    Input input { data, size };
    std::string model(input.bytes(input.byte()));
    ansi::Ansi::cursor::file_line = 1;
    ansi::Ansi::cursor::posx = 1;
    static std::string content;
    content = model;
    check(piecetable::init(std::pmr::new_delete_resource(), content).has_value());
    check_text(model);
    while (!input.done()) {
        std::uint8_t operation = input.byte();
        std::size_t index = input.byte() % piecetable::table.size();
        auto const piece = piecetable::table[index];
        std::size_t offset = piece.length == 0 ? 0 : input.byte() % (piece.length + 1);
        bool readable = piece.type != piecetable::Piece::Type::removed;
        // A removed piece holds no text, so its model position is taken at its start.
        std::size_t at = text_offset(index, readable ? offset : 0);
        if (operation % 3 == 0) {
            std::string_view inserted = input.bytes(input.byte() % 8);
            check(piecetable::insert_content(inserted, index, offset).has_value());
            model.insert(at, inserted);
        } else if (operation % 3 == 1) {
            std::size_t end = offset + input.byte() % (piece.length - offset + 1);
            check(piecetable::delete_from_piece(index, offset, end).has_value());
            // Deleting inside a removed piece must leave the text as it was.
            if (readable) model.erase(at, end - offset);
        } else {
            std::size_t count = input.byte() % 6;
            auto deleted = piecetable::delete_before(index, offset, count);
            // delete_before must fail exactly when fewer than count bytes precede the position: at
            // 2 with count 3 it fails, at 3 it erases model[0, 3).
            check(deleted.has_value() == (count <= at));
            if (deleted) model.erase(at - count, count);
        }
        check_text(model);
    }
    return 0;
}
