// Randomised editing sessions, driven end to end through a pseudo-terminal.
// The oracles need no second editor: after every normal-mode key each text
// row must show its line of the text that the next write saves; a marker
// typed where the cursor stands must land there in the saved text; the
// opened files never change; the terminal's attributes come back at quit.
//
// TESSERA_SEED=<n> replays one session; TESSERA_SOAK_SECONDS=<s> runs
// sessions until the time is up (make soak), printing every seed.

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace test_support;

namespace {

constexpr char marker = '~'; // never in a generated file or a typed run

// A file written into the session's directory; `name` is what the ;e command opens and `bytes` is
// what a fresh save and the final check compare with.
struct Fixture {
    std::string name;
    std::string bytes;
};

// Each byte is an independent draw, `random() % alphabet.size()`; for example, length 3 over "ab"
// takes three draws.
std::string line_of(std::mt19937& random, std::size_t length, std::string const& alphabet)
{
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
    return line;
}

// The generator is consumed in a fixed order, so one seed always gives the same six files.
std::vector<Fixture> fixtures(std::mt19937& random)
{
    // The alphabet has no '~', so the marker can only appear in the saved text where it was typed.
    std::string const words = "abcdefghij klmnop,.;(){}\"xyz0123456789 ";
    std::string many;
    // 2000 lines of 0 to 69 bytes is more than any window holds, so the 40-key j/k bursts in act
    // reach scrolled rows.
    for (int i = 0; i < 2000; ++i) many += line_of(random, random() % 70, words) + "\n";
    std::string control;
    // The explicit length 6 keeps the leading NUL, which a plain C string would end on.
    for (int i = 0; i < 30; ++i) control += line_of(random, random() % 20, words + std::string("\x00\x1b\x07\x08\t\x7f", 6)) + "\n";
    std::string crlf;
    // The "\r" stays part of each line's bytes, so expected_row shows it as '?'.
    for (int i = 0; i < 30; ++i) crlf += line_of(random, random() % 40, words) + "\r\n";
    return {
        {"empty.txt", ""},
        {"no-final-newline.txt", "first line\nsecond, line\nlast line without newline"},
        {"crlf.txt", crlf},
        {"control.txt", control},
        {"long-line.txt", "short\n" + line_of(random, 3000, words) + "\nafter\n"},
        {"many.txt", many},
    };
}

// expected_row turns every real byte below 0x20 into '?', so this value appears in an expected row
// only where a 0x7F stood.
constexpr char either_blank_or_stand_in = '\x01';

// What a text row shows for file line `number` holding `bytes`. A 0x7F byte
// may show as its stand-in or, where it was the line's last byte when the
// row was drawn, as a blank: typing after it does not draw it again.
std::string expected_row(std::uint64_t number, std::string bytes, int columns)
{
    // The gutter holds the last four digits of the line number, padded with blanks: 7 gives "7   "
    // and 12345 gives "2345".
    std::string gutter = std::to_string(number);
    if (gutter.size() > 4) gutter = gutter.substr(gutter.size() - 4);
    gutter.resize(4, ' ');
    // Only the columns after the gutter hold text; a 40-column window shows 36 bytes.
    if (bytes.size() > static_cast<std::size_t>(columns - 4)) bytes.resize(static_cast<std::size_t>(columns - 4));
    for (char& byte : bytes) {
        if (byte == 0x7f) byte = either_blank_or_stand_in;
        else if (static_cast<unsigned char>(byte) < 0x20) byte = '?';
    }
    return gutter + bytes;
}

bool row_matches(std::string shown, std::string expected, int columns)
{
    // Both strings are padded with blanks to full width, so a short expected row matches a screen
    // row that ends in blanks.
    shown.resize(static_cast<std::size_t>(columns), ' ');
    expected.resize(static_cast<std::size_t>(columns), ' ');
    for (std::size_t i = 0; i < expected.size(); ++i) {
        bool wild = expected[i] == either_blank_or_stand_in;
        if (wild ? shown[i] != ' ' && shown[i] != '?' : shown[i] != expected[i]) return false;
    }
    return true;
}

// There is always at least one element; "a\nb\n" gives {"a","b",""} and "" gives {""}, which
// check_cursor relies on for lines.back().
std::vector<std::string> split_lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Every file, action and key comes from `random_`, so a seed replays the whole session.
class Session {
public:
    // Members start in declaration order, so `files_` draws from the already seeded `random_`, and
    // `editor_` starts in the existing `dir_`. The files are written before run sends any key.
    Session(std::uint32_t seed, WindowSize size)
        : random_(seed)
        , size_(size)
        , files_(fixtures(random_))
        , screen_(size)
        , editor_(PtySession::exec({TESSERA_BINARY}, size, dir_.path()))
    {
        for (auto const& fixture : files_) dir_.write(fixture.name, fixture.bytes);
        before_ = editor_.initial_attributes();
    }

    void run(int steps)
    {
        ASSERT_TRUE(editor_.wait_for_input()) << "the editor did not start";
        // Opening comes first because every check compares with `text_`, and only a save sets it.
        ASSERT_NO_FATAL_FAILURE(open(random_() % files_.size()));
        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            ASSERT_NO_FATAL_FAILURE(act());
        }
        ASSERT_NO_FATAL_FAILURE(quit());
    }

private:
    // Every key is logged in a readable form; multi-byte keys all log as "<arrow>".
    void key(std::string const& bytes)
    {
        history_ += bytes == "\n" ? "<ret>" : bytes == "\x1b" ? "<esc>" : bytes == "\x7f" ? "<bs>" : bytes.size() > 1 ? "<arrow>" : bytes;
        if (history_.size() > 400) history_.erase(0, history_.size() - 400);
        ASSERT_TRUE(editor_.key(bytes)) << "the editor ended on key " << ::testing::PrintToString(bytes)
                                        << "; stderr: " << editor_.errors() << "\nlast keys: " << history_
                                        << "\nscreen before:\n" << screen_.text();
        // `take_output` drains what the editor wrote, so `screen_` sees each chunk exactly once
        // and keeps the running screen state.
        screen_.feed(editor_.take_output());
    }

    // Each byte goes as its own key, unlike one read carrying the whole line.
    void command(std::string const& line)
    {
        ASSERT_NO_FATAL_FAILURE(key(";"));
        for (char byte : line) ASSERT_NO_FATAL_FAILURE(key(std::string(1, byte)));
        ASSERT_NO_FATAL_FAILURE(key("\n"));
    }

    void open(std::size_t which)
    {
        // This is set before the save, because save reads the swap file of `files_[current_]`.
        current_ = which;
        ASSERT_NO_FATAL_FAILURE(command("e" + files_[which].name));
        ASSERT_NO_FATAL_FAILURE(save());
        ASSERT_EQ(text_, files_[which].bytes) << "a freshly opened file saves as itself";
    }

    // Writes the swap file and takes it as the text every check compares with.
    void save()
    {
        // `text_` is replaced on every save, so each later check compares with the newest swap
        // file.
        ASSERT_NO_FATAL_FAILURE(command("w"));
        text_ = dir_.read(files_[current_].name + ".ksave");
        ASSERT_NO_FATAL_FAILURE(check_rows());
    }

    void check_rows()
    {
        // Rows past the text's end are still expected to show their number, with no bytes after
        // it.
        auto lines = split_lines(text_);
        std::string top = screen_.row(1).substr(0, 4);
        // strtoull gives 0 when the row has no leading digits, which the next assertion catches.
        std::uint64_t first = std::strtoull(top.c_str(), nullptr, 10);
        ASSERT_GT(first, 0u) << "no line number on the first row:\n" << screen_.text();
        // The last row is not checked.
        for (int row = 1; row < size_.rows; ++row) {
            std::uint64_t number = first + static_cast<std::uint64_t>(row) - 1;
            std::string bytes = number <= lines.size() ? lines[number - 1] : "";
            ASSERT_TRUE(row_matches(screen_.row(row), expected_row(number, bytes, size_.cols), size_.cols))
                << "row " << row << " shows " << ::testing::PrintToString(screen_.row(row)) << ", not "
                << ::testing::PrintToString(expected_row(number, bytes, size_.cols)) << ", of:\n"
                << screen_.text() << "\nlast keys: " << history_;
        }
    }

    // The cursor's place in the text as the screen shows it: a marker typed
    // there must land there.
    void check_cursor()
    {
        auto lines = split_lines(text_);
        std::uint64_t first = std::strtoull(screen_.row(1).substr(0, 4).c_str(), nullptr, 10);
        std::uint64_t line = first + static_cast<std::uint64_t>(screen_.cursor_row()) - 1;
        // Screen columns are 1-based and the gutter takes four, so screen column 7 is byte
        // position 3 of the line.
        std::size_t column = static_cast<std::size_t>(screen_.cursor_col() - 4);
        // Insert mode starts right after the line's last byte when the cursor
        // stood further right; a byte with no column left is refused.
        // Below the text's last line, insert mode starts at the end of the text.
        if (line > lines.size()) {
            line = lines.size();
            column = lines.back().size() + 1;
        }
        std::size_t start = 0;
        for (std::uint64_t l = 1; l < line; ++l) start += lines[l - 1].size() + 1;
        // This clamps to one past the line's end; for "ab" with the cursor at column 5, effective
        // is 3 and the marker lands after 'b'.
        std::size_t const effective = std::min(column, lines[line - 1].size() + 1);
        std::size_t const at = start + effective - 1;
        std::string expected = text_;
        // In a 40-column window, a position of 36 or more is expected to be refused, so the text
        // stays unchanged.
        if (effective < static_cast<std::size_t>(size_.cols - 4)) expected.insert(at, 1, marker);
        ASSERT_NO_FATAL_FAILURE(key("i"));
        ASSERT_NO_FATAL_FAILURE(key(std::string(1, marker)));
        ASSERT_NO_FATAL_FAILURE(key("\x1b"));
        // The save also runs check_rows on the screen left after escape.
        ASSERT_NO_FATAL_FAILURE(save());
        ASSERT_EQ(text_, expected) << "the marker went elsewhere than the cursor at line " << line << ", column " << column
                                   << "\nlast keys: " << history_;
    }

    void insert_run()
    {
        // Tab is included, and the typed bytes never contain the marker.
        static std::string const typed = "abc xyz,.;()0189\t";
        ASSERT_NO_FATAL_FAILURE(key("i"));
        int keys = 1 + static_cast<int>(random_() % 12);
        for (int i = 0; i < keys; ++i) {
            // Out of 20 picks, 12 are printable bytes, 2 are newlines, 4 are 0x7F, 1 is the up
            // arrow and 1 is byte 0x03.
            int pick = static_cast<int>(random_() % 20);
            std::string bytes = pick < 12   ? std::string(1, typed[random_() % typed.size()])
                                : pick < 14 ? std::string("\n")
                                : pick < 18 ? std::string("\x7f")
                                : pick < 19 ? std::string("\x1b[A")
                                            : std::string("\x03");
            ASSERT_NO_FATAL_FAILURE(key(bytes));
        }
        ASSERT_NO_FATAL_FAILURE(key("\x1b"));
        ASSERT_NO_FATAL_FAILURE(save());
    }

    void act()
    {
        static std::vector<std::string> const moves = {"h", "j", "k", "l", "w", "b", "0", "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "x", "\x03", "G"};
        // The odds are 60% a single key followed by a row check, 8% a 40-key burst, 14% an insert
        // run, 10% a cursor check, 3% a save and 5% a reopen.
        int pick = static_cast<int>(random_() % 100);
        if (pick < 60) {
            ASSERT_NO_FATAL_FAILURE(key(moves[random_() % moves.size()]));
            ASSERT_NO_FATAL_FAILURE(check_rows());
        } else if (pick < 68) {
            // One key in four is "k", so the burst drifts downward through the file.
            for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(key(random_() % 4 == 0 ? "k" : "j"));
            ASSERT_NO_FATAL_FAILURE(check_rows());
        } else if (pick < 82) {
            ASSERT_NO_FATAL_FAILURE(insert_run());
        } else if (pick < 92) {
            ASSERT_NO_FATAL_FAILURE(check_cursor());
        } else if (pick < 95) {
            ASSERT_NO_FATAL_FAILURE(save());
        } else {
            ASSERT_NO_FATAL_FAILURE(open(random_() % files_.size()));
        }
    }

    void quit()
    {
        // `send` is used instead of `key` because the editor ends on the newline; waiting between
        // the bytes delivers each in its own read.
        editor_.send(";");
        ASSERT_TRUE(editor_.wait_for_input());
        editor_.send("q");
        ASSERT_TRUE(editor_.wait_for_input());
        editor_.send("\n");
        ExitStatus status = editor_.wait_exit();
        ASSERT_TRUE(status.exited && status.code == 0) << "stderr: " << editor_.errors();
        termios after = editor_.attributes();
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        // Saves go to the ".ksave" file, so every fixture must still hold its original bytes.
        for (auto const& fixture : files_) EXPECT_EQ(dir_.read(fixture.name), fixture.bytes) << fixture.name << " was changed";
    }

    std::mt19937 random_;
    WindowSize size_;
    // `dir_` is declared before `editor_`, so its path exists when the editor starts, and it is
    // destroyed after the editor.
    TempDir dir_;
    std::vector<Fixture> files_;
    Screen screen_;
    PtySession editor_;
    // This holds what initial_attributes reported, and quit compares the flags with it.
    termios before_ {};
    std::size_t current_ = 0;
    std::string text_;
    std::string history_; // the last keys sent, for the failure message
};

void run_session(std::uint32_t seed, int steps)
{
    // The seed is printed and flushed first, so it survives a crash later in the session.
    std::printf("session seed %u\n", seed);
    std::fflush(stdout);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with TESSERA_SEED=" + std::to_string(seed) + ")");
    // The size comes from `seed % 4`, so {24, 80} is twice as likely; seed 6 gets {8, 20}, leaving
    // 16 text columns.
    WindowSize const sizes[] = {{12, 40}, {24, 80}, {8, 20}, {24, 80}};
    WindowSize size = sizes[seed % 4];
    Session session(seed, size);
    session.run(steps);
}

} // namespace

TEST(RandomSessions, ScreenTextAndCursorsAgreeThroughout)
{
    // A replayed seed runs 400 steps, the same number as each soak session.
    if (char const* seed = std::getenv("TESSERA_SEED")) {
        run_session(static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)), 400);
        return;
    }
    if (std::getenv("TESSERA_SOAK_SECONDS") != nullptr) GTEST_SKIP() << "the soak run takes over";
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        run_session(seed, 150);
        // Stopping here keeps the first failing seed as the last one printed.
        if (HasFatalFailure()) return;
    }
}

TEST(RandomSessions, Soak)
{
    char const* seconds = std::getenv("TESSERA_SOAK_SECONDS");
    if (seconds == nullptr) GTEST_SKIP() << "set TESSERA_SOAK_SECONDS to soak";
    // If atol finds no number, it gives 0, and the loop never runs.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(seconds));
    std::random_device entropy;
    while (std::chrono::steady_clock::now() < end) {
        // Each seed comes from random_device and is printed by run_session for replay.
        run_session(entropy(), 400);
        if (HasFatalFailure()) return;
    }
}
