// The piece table: edits, the three readers, the add buffer's growth and the
// out-of-memory paths, plus a seeded model test against a plain string.

#include "ansi.hpp"
#include "failing_resource.hpp"
#include "mm.hpp"
#include "piecetable.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using piecetable::Piece;
using Type = Piece::Type;
namespace addbuffer = mm::BufferManager::addbuffer;

// A piece as a comparable, printable value.
using P = std::tuple<std::uint64_t, std::uint64_t, Type>;

// Copies the table into (start, length, type) tuples in table order, removed pieces included, so
// whole tables can be compared and printed by gtest.
std::vector<P> pieces()
{
    std::vector<P> out;
    for (Piece const& piece : piecetable::table) out.emplace_back(piece.start, piece.length, piece.type);
    return out;
}

std::string text()
{
    auto contents = piecetable::get_piece_table_contents();
    // A failed read is recorded as a non-fatal failure and still returns an empty string, so the
    // caller's own comparison keeps running.
    EXPECT_TRUE(contents.has_value());
    return contents ? std::string(contents->view()) : std::string();
}

std::string line(std::uint64_t n)
{
    // Same pattern as text(): a refused read fails the test but yields "", which is also what
    // lines past the end are expected to give.
    auto bytes = piecetable::get_line(n);
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::string(bytes->view()) : std::string();
}

template <typename T>
std::optional<Error> error_of(Result<T> const& result)
{
    // Success maps to nullopt, so comparing against an Error fails with a readable message when
    // the call unexpectedly succeeded.
    if (result) return std::nullopt;
    return result.error();
}

// An edit either gives the expected table or is refused with OutOfRange and
// leaves the table as it was.
void expect_edit(Result<void> const& result, std::optional<std::vector<P>> const& after, std::vector<P> const& unchanged)
{
    // The ASSERTs below return only from this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE
    // so that a failed case also stops their loop.
    if (after) {
        ASSERT_TRUE(result);
        EXPECT_EQ(pieces(), *after);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(error_of(result), Error::OutOfRange);
        EXPECT_EQ(pieces(), unchanged);
    }
}

// The cursor_to_piece answer as a comparable value; nullopt for NoPieceFound.
using Position = std::optional<std::tuple<std::uint64_t, std::uint64_t, bool>>;

Position position(std::uint64_t line, std::uint64_t col)
{
    // Any error other than NoPieceFound is reported as a failure but still comes back as nullopt.
    auto result = piecetable::cursor_to_piece(line, col);
    if (!result) {
        EXPECT_EQ(error_of(result), Error::NoPieceFound);
        return std::nullopt;
    }
    return std::tuple { result->piece_index, result->char_offset, result->end_of_line };
}

class PieceTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ansi::Ansi::cursor::file_line = 1;
        ansi::Ansi::cursor::posx = 1;
        ansi::Ansi::cursor::posy = 1;
    }

    // The modules keep the resource they were started with; give them the
    // default one back before this fixture's resource goes away.
    void TearDown() override { ASSERT_TRUE(piecetable::init(std::pmr::new_delete_resource(), {})); }

    void load(std::string content)
    {
        // The content moves into the fixture before init so that the original pieces refer to
        // bytes that live as long as the fixture; each load starts a new file on the failing
        // resource.
        original = std::move(content);
        ASSERT_TRUE(piecetable::init(&resource, original));
    }

    // Appends bytes to the add buffer so that added pieces can name them.
    void fill_add_buffer(std::size_t count)
    {
        // Callers use this so that hand-built added pieces name offsets that exist, e.g. 108 bytes
        // cover the piece {100, 8}.
        ASSERT_TRUE(addbuffer::add(std::string(count, 'q')));
    }

    FailingResource resource;
    std::string original; // the original buffer, kept alive for the table
};

TEST_F(PieceTable, CursorToPieceOnTenByteText)
{
    // Ten bytes in one original piece, so every expected position is piece 0, and the char_offset
    // equals the byte offset in the text.
    load("ab\ncd\n\nxyz");
    struct Case {
        std::uint64_t line, col;
        Position expected;
    };
    // Builds a position in piece 0 at the given byte offset.
    auto at = [](std::uint64_t offset, bool end) -> Position { return std::tuple { std::uint64_t { 0 }, offset, end }; };
    Case const cases[] = {
        { 1, 1, at(0, false) }, { 1, 2, at(1, false) }, { 1, 3, at(2, true) }, { 1, 4, at(2, true) },
        { 2, 1, at(3, false) }, { 2, 0, at(5, true) }, { 3, 1, at(6, true) }, { 3, 5, at(6, true) },
        { 4, 3, at(9, false) }, { 4, 4, at(10, true) }, { 4, 5, std::nullopt }, { 4, 0, std::nullopt },
        { 5, 1, at(10, true) }, { 0, 1, at(10, true) }, { 5, 2, std::nullopt }, { 0, 2, std::nullopt },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << ", column " << c.col);
        EXPECT_EQ(position(c.line, c.col), c.expected);
    }

    std::pair<std::uint64_t, std::string> const lines[] = {
        { 1, "ab" }, { 2, "cd" }, { 3, "" }, { 4, "xyz" }, { 5, "" }, { 6, "" }, { 0, "" },
    };
    for (auto const& [n, bytes] : lines) EXPECT_EQ(line(n), bytes) << "line " << n;
}

TEST_F(PieceTable, ReadersOnSmallTexts)
{
    // A final newline: the line after it exists only at column 1.
    load("ab\n");
    // "ab\n" is 3 bytes, so the end of the text is offset 3, and it counts as an end of line.
    EXPECT_EQ(position(2, 1), Position(std::tuple { 0u, 3u, true }));
    EXPECT_EQ(position(2, 2), std::nullopt);
    EXPECT_EQ(line(2), "");

    // A carriage return is an ordinary byte of its line.
    load("a\r\nb");
    EXPECT_EQ(line(1), "a\r");
    EXPECT_EQ(position(1, 2), Position(std::tuple { 0u, 1u, false }));

    // An empty file: one zero-length original piece, the same position everywhere.
    terminal::Terminal::cursor::initialized = false;
    // initialized was cleared just above, so the check after init shows that init sets it, even
    // for an empty file.
    load("");
    EXPECT_TRUE(terminal::Terminal::cursor::initialized);
    EXPECT_EQ(pieces(), (std::vector<P> { { 0, 0, Type::original } }));
    // Whatever line and column, zeros included, an empty file answers with offset 0 in its only
    // piece.
    for (auto [l, c] : std::initializer_list<std::pair<int, int>> { { 1, 1 }, { 1, 7 }, { 9, 0 }, { 0, 3 } }) {
        EXPECT_EQ(position(l, c), Position(std::tuple { 0u, 0u, true }));
    }
    EXPECT_EQ(line(1), "");
    EXPECT_EQ(text(), "");
}

TEST_F(PieceTable, ReadersAcrossPieces)
{
    load("abc\n");
    // Inserting at offset 2 of "abc\n" splits it into "ab" | "X" | "c\n". Column 3 is X at piece
    // 1, offset 0. Column 4 is 'c' at piece 2, offset 0. Column 5 is the newline at piece 2,
    // offset 1.
    ASSERT_TRUE(piecetable::insert_content("X", 0, 2)); // ab | X | c\n
    ASSERT_EQ(pieces().size(), 3u);
    Position const expected[] = {
        std::tuple { 0u, 0u, false }, std::tuple { 0u, 1u, false }, std::tuple { 1u, 0u, false },
        std::tuple { 2u, 0u, false }, std::tuple { 2u, 1u, true },
    };
    for (std::uint64_t col = 1; col <= 5; ++col) EXPECT_EQ(position(1, col), expected[col - 1]) << "column " << col;
    EXPECT_EQ(line(1), "abXc");

    // With the last byte deleted the end of the text lies in the empty piece behind it.
    load("abc");
    // Deleting [2, 3) of "abc" leaves "ab", a one-byte removed piece and an empty original piece
    // at 3. Column 3, the end of the text, must name that empty piece and not the removed one.
    ASSERT_TRUE(piecetable::delete_from_piece(0, 2, 3));
    EXPECT_EQ(pieces(), (std::vector<P> { { 0, 2, Type::original }, { 2, 1, Type::removed }, { 3, 0, Type::original } }));
    EXPECT_EQ(position(1, 3), Position(std::tuple { 2u, 0u, true }));
    EXPECT_EQ(line(1), "ab");
    EXPECT_EQ(text(), "ab");
}

TEST_F(PieceTable, LongLineOfManyPiecesComesBackInOneExactBuffer)
{
    std::string model = std::string(3000, 'x') + "\nshort";
    load(model);
    // One-byte insertions spread over line 1 leave it in about 200 pieces.
    for (std::uint64_t i = 0; i < 100; ++i) {
        std::uint64_t const column = 1 + i * 37 % model.find('\n');
        auto const at = piecetable::cursor_to_piece(1, column);
        ASSERT_TRUE(at);
        ASSERT_TRUE(piecetable::insert_content("y", at->piece_index, at->char_offset));
        // The model takes the byte before the character that the cursor named, just as
        // insert_content places it before char_offset.
        model.insert(column - 1, "y");
    }
    ASSERT_GT(piecetable::table.size(), 150u);

    // Clearing the counts leaves only get_line's requests in sizes().
    resource.reset_counts();
    // The line holds 3000 'x' plus 100 inserted 'y', 3100 bytes gathered from more than 150
    // pieces.
    auto bytes = piecetable::get_line(1);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->view(), model.substr(0, model.find('\n')));
    // One allocation, exactly the line's length: no buffer grows run by run.
    EXPECT_EQ(resource.sizes(), std::vector<std::size_t> { 3100 });
    EXPECT_EQ(bytes->capacity(), 3100u);
    EXPECT_EQ(line(2), "short");
}

TEST_F(PieceTable, InsertPiecePlacesOrSplits)
{
    // The added piece placed in every case. Its start of 500 is never read, because the table is
    // only compared, not rendered.
    Piece const fresh { 500, 2, Type::added };
    struct Case {
        char const* name;
        std::vector<Piece> before;
        std::uint64_t offset, index;
        std::optional<std::vector<P>> after; // nullopt: OutOfRange, table unchanged
    };
    // Splitting {10, 8} at offset 3 gives {10, 3} and {13, 5} with the new piece between them. A
    // zero-length target is replaced outright, so even offset 99 is accepted there.
    Case const cases[] = {
        { "offset 0 goes in front", { { 10, 8, Type::original } }, 0, 0,
          std::vector<P> { { 500, 2, Type::added }, { 10, 8, Type::original } } },
        { "offset inside splits", { { 10, 8, Type::original } }, 3, 0,
          std::vector<P> { { 10, 3, Type::original }, { 500, 2, Type::added }, { 13, 5, Type::original } } },
        { "offset at the end goes behind", { { 10, 8, Type::original } }, 8, 0,
          std::vector<P> { { 10, 8, Type::original }, { 500, 2, Type::added } } },
        { "split keeps an added target added", { { 0, 1, Type::original }, { 20, 4, Type::added } }, 1, 1,
          std::vector<P> { { 0, 1, Type::original }, { 20, 1, Type::added }, { 500, 2, Type::added }, { 21, 3, Type::added } } },
        { "zero-length target is replaced whatever the offset", { { 10, 8, Type::original }, { 18, 0, Type::removed } }, 99, 1,
          std::vector<P> { { 10, 8, Type::original }, { 500, 2, Type::added } } },
        { "index past the table", { { 10, 8, Type::original } }, 0, 1, std::nullopt },
        { "offset past the target", { { 10, 8, Type::original } }, 9, 0, std::nullopt },
    };
    // A real original buffer is loaded, then each case overwrites the table directly, bypassing
    // init.
    load(std::string(32, 'o'));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        piecetable::table.assign(c.before.begin(), c.before.end());
        std::vector<P> const unchanged = pieces();
        auto result = piecetable::insert_piece(fresh, c.offset, c.index);
        // Stops the loop on the first case whose fatal assertion failed inside expect_edit.
        ASSERT_NO_FATAL_FAILURE(expect_edit(result, c.after, unchanged));
    }
}

TEST_F(PieceTable, InsertContentAppendsAndRefreshes)
{
    // The first insertion into an empty file replaces its empty piece.
    load("");
    // The empty file's {0, 0, original} piece is replaced, not split, and the new piece starts at
    // add-buffer offset 0.
    ASSERT_TRUE(piecetable::insert_content("hi\n", 0, 0));
    EXPECT_EQ(pieces(), (std::vector<P> { { 0, 3, Type::added } }));
    // The text cursor's piece pointer is refreshed to point into the rebuilt table.
    EXPECT_EQ(terminal::Terminal::cursor::current_piece, &piecetable::table[0]);

    // Empty content adds an empty added piece at the add buffer's end.
    ASSERT_TRUE(piecetable::insert_content("", 0, 3));
    // Offset 3 is the end of the 3-byte piece, so the empty piece goes behind it. Its start, 3, is
    // the add buffer's size, which the empty append leaves unchanged.
    EXPECT_EQ(pieces(), (std::vector<P> { { 0, 3, Type::added }, { 3, 0, Type::added } }));
    EXPECT_EQ(addbuffer::size, 3u);

    // A piece that does not exist is refused, but the bytes stay appended.
    EXPECT_EQ(error_of(piecetable::insert_content("zz", 7, 0)), Error::OutOfRange);
    EXPECT_EQ(addbuffer::size, 5u);
    EXPECT_EQ(pieces().size(), 2u);
    EXPECT_EQ(text(), "hi\n");

    // The refresh follows the screen cursor.
    load("abc");
    // After "a" | "12" | "bc", screen column 3 is the '2', the second byte of piece 1, which gives
    // index 1 and offset 1.
    ansi::Ansi::cursor::posx = 3;
    ASSERT_TRUE(piecetable::insert_content("12", 0, 1)); // a | 12 | bc
    EXPECT_EQ(terminal::Terminal::cursor::current_piece_index, 1u);
    EXPECT_EQ(terminal::Terminal::cursor::piece_offset, 1u);
}

TEST_F(PieceTable, DeleteFromPieceCutsIntoThree)
{
    struct Case {
        char const* name;
        std::uint64_t index, start, end;
        std::optional<std::vector<P>> after; // nullopt: OutOfRange, table unchanged
    };
    Case const cases[] = {
        { "middle of an added piece", 1, 2, 5,
          std::vector<P> { { 0, 4, Type::original }, { 100, 2, Type::added }, { 102, 3, Type::removed }, { 105, 3, Type::added } } },
        { "whole piece", 1, 0, 8,
          std::vector<P> { { 0, 4, Type::original }, { 100, 0, Type::added }, { 100, 8, Type::removed }, { 108, 0, Type::added } } },
        { "empty range", 0, 2, 2,
          std::vector<P> { { 0, 2, Type::original }, { 2, 0, Type::removed }, { 2, 2, Type::original }, { 100, 8, Type::added } } },
        { "index past the table", 2, 0, 0, std::nullopt },
        { "start after end", 1, 3, 2, std::nullopt },
        { "end past the piece", 1, 0, 9, std::nullopt },
    };
    load("orig");
    // 108 bytes give the hand-built added piece {100, 8} real bytes to name.
    fill_add_buffer(108);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same two-piece table, set directly without init.
        piecetable::table.assign({ Piece { 0, 4, Type::original }, Piece { 100, 8, Type::added } });
        std::vector<P> const unchanged = pieces();
        auto result = piecetable::delete_from_piece(c.index, c.start, c.end);
        ASSERT_NO_FATAL_FAILURE(expect_edit(result, c.after, unchanged));
    }
}

TEST_F(PieceTable, DeleteBeforeReachesBackOverPieces)
{
    // Text "ab" "" (removed "zz") "cd" "ef": pieces 0..4, insert point inside "ef".
    std::vector<Piece> const start = {
        { 0, 2, Type::original }, { 2, 0, Type::original }, { 2, 2, Type::removed }, { 4, 2, Type::original }, { 6, 2, Type::original },
    };
    struct Case {
        std::uint64_t index, offset, count;
        std::optional<std::string> text; // nullopt: OutOfRange, table unchanged
    };
    // The point (4, 1) lies after "abcde", so 5 bytes can be deleted and 6 is refused. (1, 0) sits
    // after "ab", so 2 deletes "ab". (0, 0) has nothing before it. Index 5 is past the table, and
    // offset 3 is past the 2-byte "ef".
    Case const cases[] = {
        { 4, 1, 1, "abcdf" },  // inside one piece
        { 4, 1, 2, "abcf" },   // into the piece before
        { 4, 1, 4, "af" },     // over a removed and an empty piece
        { 4, 1, 5, "f" },      // every byte before the point
        { 4, 1, 6, std::nullopt },
        { 4, 0, 2, "abef" },   // from a piece's start
        { 1, 0, 2, "cdef" },   // from an empty piece
        { 0, 0, 1, std::nullopt },
        { 4, 1, 0, "abcdef" }, // nothing
        { 5, 0, 0, std::nullopt },
        { 4, 3, 1, std::nullopt },
    };
    load("abzzcdef");
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", offset " << c.offset << ", count " << c.count);
        piecetable::table.assign(start.begin(), start.end());
        std::vector<P> const unchanged = pieces();
        auto result = piecetable::delete_before(c.index, c.offset, c.count);
        if (!c.text) {
            ASSERT_FALSE(result);
            EXPECT_EQ(error_of(result), Error::OutOfRange);
            EXPECT_EQ(pieces(), unchanged);
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(text(), *c.text);
        // However far back the deletion reaches, the last piece is never a removed one.
        EXPECT_NE(piecetable::table.back().type, Type::removed);
    }

    // Each piece's share is cut as delete_from_piece cuts it.
    piecetable::table.assign(start.begin(), start.end());
    // Deleting 'd' and 'e' cuts "cd" into {4, 1}, a removed {5, 1} and an empty {6, 0}, and cuts
    // "ef" over [0, 1) into {6, 0}, a removed {6, 1} and {7, 1}. The table grows from 5 pieces to
    // 9.
    ASSERT_TRUE(piecetable::delete_before(4, 1, 2));
    EXPECT_EQ(pieces(), (std::vector<P> {
                            { 0, 2, Type::original }, { 2, 0, Type::original }, { 2, 2, Type::removed },
                            { 4, 1, Type::original }, { 5, 1, Type::removed }, { 6, 0, Type::original },
                            { 6, 0, Type::original }, { 6, 1, Type::removed }, { 7, 1, Type::original } }));
}

TEST_F(PieceTable, AddBufferGrowsInSteps)
{
    load("x");
    // A new file starts with a 1024-byte add buffer and nothing in it.
    EXPECT_EQ(addbuffer::allocated_space, 1024u);
    EXPECT_EQ(addbuffer::size, 0u);
    // add returns the offset at which its bytes begin: 0 for the first append, 1000 for the
    // second.
    EXPECT_EQ(addbuffer::add(std::string(1000, 'a')), 0u);
    EXPECT_EQ(addbuffer::add(std::string(24, 'b')), 1000u);
    EXPECT_EQ(addbuffer::allocated_space, 1024u); // full, not grown
    // The buffer is exactly full at 1024, so one more byte makes it grow by 512 to 1536.
    ASSERT_TRUE(piecetable::insert_content("c", 0, 1));
    EXPECT_EQ(addbuffer::allocated_space, 1536u);
    EXPECT_EQ(addbuffer::buffer.size(), 1536u);
    EXPECT_EQ(text(), "xc"); // the piece still yields its bytes from the moved block

    struct Case {
        std::size_t in_use, append, allocated;
    };
    // The expected sizes follow 512-byte steps to the first size that holds the total: 1600 bytes
    // needs 2048, 1025 needs 1536, and 0 stays at 1024 with no allocation at all.
    Case const cases[] = { { 0, 1600, 2048 }, { 1000, 600, 2048 }, { 0, 1025, 1536 }, { 0, 0, 1024 } };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_use << " in use, append " << c.append);
        load("x");
        fill_add_buffer(c.in_use);
        // Clears the requests made by load and fill_add_buffer, so sizes() holds only the growth
        // that this append causes.
        resource.reset_counts();
        EXPECT_EQ(addbuffer::add(std::string(c.append, 'n')), c.in_use);
        EXPECT_EQ(addbuffer::size, c.in_use + c.append);
        EXPECT_EQ(addbuffer::allocated_space, c.allocated);
        // One reallocation, to exactly the new size.
        EXPECT_EQ(resource.sizes(), c.allocated == 1024 ? std::vector<std::size_t> {} : std::vector<std::size_t> { c.allocated });
    }
}

TEST_F(PieceTable, SecondFileStartsOver)
{
    load("first\n");
    // After this, the add buffer holds bytes and the table has three pieces, so there is state
    // that init must discard.
    ASSERT_TRUE(piecetable::insert_content("more", 0, 2));
    FailingResource second;
    std::string const content = "second";
    ASSERT_TRUE(piecetable::init(&second, content));
    EXPECT_EQ(pieces(), (std::vector<P> { { 0, 6, Type::original } }));
    EXPECT_EQ(addbuffer::allocated_space, 1024u);
    EXPECT_EQ(addbuffer::size, 0u);
    // The new table allocates from the resource passed to the latest init.
    EXPECT_EQ(piecetable::table.get_allocator().resource(), &second);
    EXPECT_EQ(resource.outstanding_blocks(), 0u); // the first file's table and add buffer are released
    EXPECT_EQ(text(), "second");
    // second is local and is destroyed before TearDown runs, so the modules are moved off it here.
    ASSERT_TRUE(piecetable::init(std::pmr::new_delete_resource(), {}));
}

TEST_F(PieceTable, OutOfMemoryInInitLeavesNoFile)
{
    // load itself runs with no failure set; only the init below meets the failing allocation.
    for (std::size_t failing = 1; failing <= 2; ++failing) { // the add buffer, then the table's slot
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
        load("old\n");
        ASSERT_TRUE(terminal::Terminal::cursor::initialized);
        resource.fail_at(failing);
        std::string const content = "new";
        EXPECT_EQ(error_of(piecetable::init(&resource, content)), Error::OutOfMemory);
        resource.never_fail();
        // A failed init leaves no table and no initialized cursor, so the readers below see an
        // empty text rather than the old file.
        EXPECT_TRUE(piecetable::table.empty());
        EXPECT_FALSE(terminal::Terminal::cursor::initialized);
        EXPECT_EQ(error_of(piecetable::cursor_to_piece(1, 1)), Error::NoPieceFound);
        EXPECT_EQ(line(1), "");
        EXPECT_EQ(text(), "");
    }
}

TEST_F(PieceTable, OutOfMemoryInEditsChangesNothing)
{
    load("hello\nworld\n");
    std::vector<P> const unchanged = pieces();

    // The add buffer cannot grow: nothing appended, nothing placed.
    resource.fail_at(1);
    // 2000 bytes do not fit in 1024, so the first allocation is the add buffer's growth, and it
    // fails before any byte is appended.
    EXPECT_EQ(error_of(piecetable::insert_content(std::string(2000, 'a'), 0, 1)), Error::OutOfMemory);
    EXPECT_EQ(addbuffer::size, 0u);
    EXPECT_EQ(addbuffer::allocated_space, 1024u);
    EXPECT_EQ(pieces(), unchanged);

    // The table cannot grow: the bytes stay appended, named by no piece.
    resource.fail_at(1);
    // "abc" fits without growing the buffer, so the failing allocation is the table's, which comes
    // after the append.
    EXPECT_EQ(error_of(piecetable::insert_content("abc", 0, 1)), Error::OutOfMemory);
    EXPECT_EQ(addbuffer::size, 3u);
    EXPECT_EQ(pieces(), unchanged);

    resource.fail_at(1);
    // Splitting a piece in three needs a larger table, and that allocation fails.
    EXPECT_EQ(error_of(piecetable::delete_from_piece(0, 1, 2)), Error::OutOfMemory);
    EXPECT_EQ(pieces(), unchanged);

    resource.fail_at(1);
    // (0, 4, 2) would remove "ll" from "hello"; the table's growth fails and the text stays whole.
    EXPECT_EQ(error_of(piecetable::delete_before(0, 4, 2)), Error::OutOfMemory);
    EXPECT_EQ(pieces(), unchanged);
    EXPECT_EQ(text(), "hello\nworld\n");
}

TEST_F(PieceTable, OutOfMemoryInReaders)
{
    load(std::string(1500, 'l') + "\n");
    // get_line asks for a single buffer, so failing the first allocation fails the whole read.
    resource.fail_at(1); // the line's one buffer
    EXPECT_EQ(error_of(piecetable::get_line(1)), Error::OutOfMemory);
    resource.fail_at(1);
    EXPECT_EQ(error_of(piecetable::get_piece_table_contents()), Error::OutOfMemory);
    resource.never_fail();
    EXPECT_EQ(line(1).size(), 1500u);
}

// The model: what cursor_to_piece must name for a line and column of `model`,
// as a text offset and end_of_line; nullopt for NoPieceFound.
std::optional<std::pair<std::size_t, bool>> model_position(std::string const& model, std::uint64_t line, std::uint64_t col)
{
    std::size_t start = 0;
    std::uint64_t current = 1;
    while (line != 0 && current < line) {
        std::size_t const newline = model.find('\n', start);
        if (newline == std::string::npos) break;
        start = newline + 1;
        ++current;
    }
    // For a missing line, column 1 names the end of the text, and any other column names nothing.
    if (line == 0 || current != line) { // no such line
        if (col == 1) return std::pair { model.size(), true };
        return std::nullopt;
    }
    std::size_t const newline = model.find('\n', start);
    std::size_t const length = (newline == std::string::npos ? model.size() : newline) - start;
    if (col >= 1 && col <= length) return std::pair { start + col - 1, false };
    if (newline != std::string::npos) return std::pair { newline, true };
    if (col == length + 1) return std::pair { model.size(), true };
    return std::nullopt;
}

// The text offset a piece position names.
std::size_t text_offset(PiecePosition p)
{
    // Removed pieces add nothing, because their bytes are not part of the text.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < p.piece_index; ++i) {
        if (piecetable::table[i].type != Type::removed) offset += piecetable::table[i].length;
    }
    return offset + p.char_offset;
}

void check_against(std::string const& model)
{
    ASSERT_EQ(text(), model);
    // The last piece is never removed, so live pieces always exist for the random test to choose
    // from.
    ASSERT_NE(piecetable::table.back().type, Type::removed);

    // A trailing newline leaves an empty final line, so "a\n" splits into {"a", ""}.
    std::vector<std::string> lines { "" };
    for (char c : model) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    for (std::size_t n = 0; n <= lines.size() + 1; ++n) {
        std::string const expected = n >= 1 && n <= lines.size() ? lines[n - 1] : "";
        ASSERT_EQ(line(n), expected) << "line " << n;
    }
    piecetable::LastLine const last = piecetable::last_line();
    ASSERT_EQ(last.number, lines.size());
    ASSERT_EQ(last.length, lines.back().size());

    // An empty text is checked on its own, because model_position would give nullopt for columns
    // other than 1, while the table answers (0, 0, true) everywhere.
    bool const empty_text = piecetable::table.size() == 1 && piecetable::table[0].length == 0;
    std::size_t longest = 0;
    for (auto const& l : lines) longest = std::max(longest, l.size());
    for (std::uint64_t l = 0; l <= lines.size() + 1; ++l) {
        for (std::uint64_t c = 0; c <= longest + 2; ++c) {
            SCOPED_TRACE(testing::Message() << "line " << l << ", column " << c);
            auto got = piecetable::cursor_to_piece(l, c);
            if (empty_text) {
                ASSERT_TRUE(got);
                ASSERT_EQ(std::tuple(got->piece_index, got->char_offset, got->end_of_line), std::tuple(0u, 0u, true));
                continue;
            }
            auto const expected = model_position(model, l, c);
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (!got) continue;
            ASSERT_LT(got->piece_index, piecetable::table.size());
            Piece const piece = piecetable::table[got->piece_index];
            ASSERT_NE(piece.type, Type::removed);
            ASSERT_EQ(text_offset(*got), expected->first);
            ASSERT_EQ(got->end_of_line, expected->second);
            // The end of the text must be named at the far end of the last piece; any other byte
            // must lie inside its piece, not at the end of the piece before.
            if (expected->first == model.size()) { // the end of the text, in the last piece
                ASSERT_EQ(got->piece_index, piecetable::table.size() - 1);
                ASSERT_EQ(got->char_offset, piece.length);
            } else { // a byte, in the first piece that holds it
                ASSERT_LT(got->char_offset, piece.length);
            }
        }
    }
}

TEST_F(PieceTable, RandomEditsMatchAStringModel)
{
    // TESSERA_SEED replays a failed run.
    char const* replay = std::getenv("TESSERA_SEED");
    // Without the variable, each run draws a new seed, which the trace prints so that the run can
    // be replayed.
    std::uint64_t const seed = replay != nullptr ? std::strtoull(replay, nullptr, 10) : std::random_device {}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    // Uniform in [0, n - 1]; every caller passes n of at least 1.
    auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
    auto random_text = [&](std::size_t max) {
        std::string s(below(max + 1), ' ');
        // About one byte in four is a newline, so texts have many short lines.
        for (char& c : s) c = below(4) == 0 ? '\n' : static_cast<char>('a' + below(26));
        return s;
    };

    for (int round = 0; round < 10; ++round) {
        std::string model = random_text(30);
        load(model);
        for (int step = 0; step < 200; ++step) {
            // Any piece that holds text, and any offset in it, as the text cursor may name.
            std::vector<std::size_t> live;
            // Removed pieces are left out, because the text cursor never names them.
            for (std::size_t i = 0; i < piecetable::table.size(); ++i) {
                if (piecetable::table[i].type != Type::removed) live.push_back(i);
            }
            std::size_t const index = live[below(live.size())];
            Piece const piece = piecetable::table[index];
            // The offset may equal the piece's length, the point just past its last byte.
            std::uint64_t const offset = below(piece.length + 1);
            std::size_t const at = text_offset({ index, offset, false });

            // Once the model passes 60 bytes, only the two deletions are drawn, which keeps the
            // text small.
            std::uint64_t const op = model.size() > 60 ? 1 + below(2) : below(3);
            if (op == 0) {
                std::string const content = random_text(5);
                ASSERT_TRUE(piecetable::insert_content(content, index, offset));
                model.insert(at, content);
            } else if (op == 1) {
                std::uint64_t const start = below(piece.length + 1);
                // This gives 0 <= start <= end <= length, so the call is always in range and must
                // succeed.
                std::uint64_t const end = start + below(piece.length - start + 1);
                ASSERT_TRUE(piecetable::delete_from_piece(index, start, end));
                // at - offset is where the chosen piece begins in the text, so the erased range
                // starts start bytes after it.
                model.erase(at - offset + start, end - start);
            } else {
                // count runs up to at + 1, and only at bytes precede the point, so count > at must
                // be refused with the table unchanged.
                std::uint64_t const count = below(at + 2); // sometimes one more than there is
                auto result = piecetable::delete_before(index, offset, count);
                if (count > at) {
                    ASSERT_EQ(error_of(result), Error::OutOfRange);
                } else {
                    ASSERT_TRUE(result);
                    model.erase(at - count, count);
                }
            }
            SCOPED_TRACE(testing::Message() << "round " << round << ", step " << step);
            check_against(model);
            // check_against's ASSERTs return only from that function, so the test stops here
            // rather than going on against a broken model.
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
