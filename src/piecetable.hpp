#pragma once

// The text of the open file as a piece table: an ordered list of pieces, each
// naming a run of bytes in the original buffer (the file as read) or in the
// append-only add buffer. Edits never move text bytes; pieces are never merged.

#include "bytes.hpp"
#include "error.hpp"

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace piecetable {

struct Piece {
    enum class Type : std::uint8_t {
        original = 0, // bytes in the original buffer
        added = 1,    // bytes in the add buffer
        removed = 2,  // a deleted run; belongs to no text
    };

    std::uint64_t start = 0;  // offset of the first byte in the buffer `type` selects
    std::uint64_t length = 0; // bytes in the run; 0 is allowed
    Type type = Type::original;
};

} // namespace piecetable

// A place in the text as a piece and an offset inside it.
struct PiecePosition {
    std::uint64_t piece_index = 0; // index into piecetable::table
    std::uint64_t char_offset = 0; // offset inside that piece
    bool end_of_line = false;      // on the line's newline, at the end of the text, or in an empty text
};

namespace piecetable {

extern std::pmr::memory_resource* allocator; // recorded by each init
extern std::pmr::vector<Piece> table;        // the pieces in text order

// Starts the table over `content` (borrowed, kept alive by the file manager),
// dropping the previous file's pieces and add buffer, then refreshes the text
// cursor and marks it initialized.
[[nodiscard]] Result<void> init(std::pmr::memory_resource* a, std::string_view content);

// Puts `piece` into the table at `piece_offset` inside the piece at `index`.
[[nodiscard]] Result<void> insert_piece(Piece piece, std::uint64_t piece_offset, std::uint64_t index);

// Appends `content` to the add buffer and inserts a piece naming it at
// `char_offset` inside the piece at `piece_index`; refreshes the text cursor.
[[nodiscard]] Result<void> insert_content(std::string_view content, std::uint64_t piece_index, std::uint64_t char_offset);

// Splits the piece at `index` into three around [start, end), the middle one
// removed; refreshes the text cursor.
[[nodiscard]] Result<void> delete_from_piece(std::uint64_t index, std::uint64_t start, std::uint64_t end);

// Deletes the `count` text bytes right before offset `offset` of the piece at
// `index`, reaching back into earlier pieces where needed (each piece's share
// is cut as delete_from_piece cuts it); refreshes the text cursor once.
[[nodiscard]] Result<void> delete_before(std::uint64_t index, std::uint64_t offset, std::uint64_t count);

// A view (not a copy) of an original or added piece's bytes.
[[nodiscard]] std::string_view get_piece_buffer(Piece piece);

// The piece and offset under file line `line`, column `col` (both from 1).
[[nodiscard]] Result<PiecePosition> cursor_to_piece(std::uint64_t line, std::uint64_t col);

// A new buffer with line `line`'s bytes, without its newline; empty for a line
// that does not exist.
[[nodiscard]] Result<Bytes> get_line(std::uint64_t line);

// A new buffer with the whole text.
[[nodiscard]] Result<Bytes> get_piece_table_contents();

// The text's last line: its number (from 1; the empty line after a final
// newline counts) and its length in bytes. Walks the text without copying it.
struct LastLine {
    std::uint64_t number = 1;
    std::uint64_t length = 0;
};
[[nodiscard]] LastLine last_line();

} // namespace piecetable
