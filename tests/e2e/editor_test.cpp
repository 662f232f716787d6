// The built editor in a pseudo-terminal: the exact bytes of start-up, quit
// and insert mode, the ways the program ends, and the command line's reading
// across reads. The many small flows live in the scenario directories.

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

using test_support::PtySession;
using test_support::Screen;
using test_support::TempDir;
using test_support::WindowSize;

constexpr std::string_view greeting = "Hi. To edit a file, do ; to enter command mode and then type eFILENAME";

// Sends each key of `notation`; false once the editor has ended.
bool press(PtySession& editor, std::string_view notation)
{
    for (auto const& key : test_support::parse_keys(notation)) {
        if (!editor.key(key)) return false;
    }
    return true;
}

// The terminal's input settings of start-up are back: echo and line editing.
void expect_cooked(PtySession const& editor)
{
    termios const attributes = editor.attributes();
    EXPECT_TRUE(attributes.c_lflag & ICANON);
    EXPECT_TRUE(attributes.c_lflag & ECHO);
}

// Row `row` as a person sees it now.
std::string row_of(PtySession& editor, WindowSize size, int row)
{
    Screen screen(size);
    screen.feed(editor.output());
    return screen.row(row);
}

// The editor in `dir` with the file "in" (three letters and a newline)
// opened; a fatal failure when it cannot get there.
PtySession open_in_editor(TempDir const& dir, WindowSize size)
{
    dir.write("in", "abc\n");
    PtySession editor = PtySession::exec({TESSERA_BINARY}, size, dir.path());
    EXPECT_TRUE(editor.wait_for_input());
    EXPECT_TRUE(press(editor, ";ein<ret>"));
    return editor;
}

bool on_alternate_screen(PtySession& editor, WindowSize size)
{
    Screen screen(size);
    screen.feed(editor.output());
    return screen.on_alternate_screen();
}

TEST(StartUp, WritesOnlyTheStartUpStreamAndTakesNoFileFromArguments)
{
    TempDir dir;
    dir.write("in", "abc\n");
    PtySession editor = PtySession::exec({TESSERA_BINARY, "in"}, {24, 80}, dir.path());
    ASSERT_TRUE(editor.wait_for_input());

    std::string expected = "\x1b" "7\x1b[?47h\x1b[2J\x1b[0;23r"
                           "\x1b[1;5H"
                           "\x1b[2J\x1b[1;5H";
    expected += greeting;
    expected += "\x1b[1;5H";
    EXPECT_EQ(editor.take_output(), expected);

    // No file is open, so movement and insert mode are ignored.
    ASSERT_TRUE(press(editor, "jli"));
    EXPECT_EQ(editor.take_output(), "");
}

TEST(Quit, GivesTheTerminalBackAndEndsWithStatusZero)
{
    TempDir dir;
    WindowSize const size {10, 40};
    PtySession editor = open_in_editor(dir, size);
    ASSERT_TRUE(editor.key(";"));
    press(editor, "q<ret>");

    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(editor.errors(), "");
    EXPECT_TRUE(editor.output().ends_with("\x1b[2J\x1b[r\x1b[?47l\x1b" "8"));
    EXPECT_FALSE(on_alternate_screen(editor, size));
    expect_cooked(editor);
}

// A way out of the program: what leads to it and the status it ends with.
struct Exit {
    char const* name;
    WindowSize size;
    test_support::Input input;
    char const* keys; // pressed once the editor waits for its first key
    bool hang_up;     // then its input ends
    int status;
};

TEST(Exits, EveryWayOutLetsTheWholeScreenScrollAgain)
{
    Exit const exits[] = {
        {"quit", {10, 40}, test_support::Input::terminal, ";ein<ret>;q<ret>", false, 0},
        {"error at start-up", {6, 4}, test_support::Input::terminal, "", false, 1},
        {"fatal exit", {10, 40}, test_support::Input::pipe, ";ein<ret>", true, 1},
    };
    for (auto const& exit : exits) {
        SCOPED_TRACE(exit.name);
        TempDir dir;
        dir.write("in", "abc\n");
        PtySession editor = PtySession::exec({TESSERA_BINARY}, exit.size, dir.path(), exit.input);
        if (*exit.keys != '\0') {
            ASSERT_TRUE(editor.wait_for_input());
            press(editor, exit.keys);
        }
        if (exit.hang_up) editor.hang_up();

        auto status = editor.wait_exit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, exit.status) << editor.errors();
        EXPECT_TRUE(test_support::scrolls_whole_screen(editor.output(), exit.size));
    }
}

// Standard input and output share the terminal's open file description:
// non-blocking input makes output non-blocking too.
TEST(Output, ATerminalThatTakesNoMoreForAWhileIsWaitedOn)
{
    TempDir dir;
    WindowSize const size {200, 1000};
    std::string text;
    for (int line = 1; line <= 300; ++line) text += std::string(1000, static_cast<char>('a' + line % 26)) + "\n";
    dir.write("in", text);
    std::string const cwd = dir.path();
    PtySession editor = PtySession::run(
        [cwd] {
            if (::chdir(cwd.c_str()) != 0) return 126;
            ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
            char* argv[] = {const_cast<char*>(TESSERA_BINARY), nullptr};
            ::execv(argv[0], argv);
            return 127;
        },
        size);
    ASSERT_TRUE(editor.wait_polling(0, POLLIN, test_support::Output::read));
    ASSERT_TRUE(editor.key_any(";"));
    editor.send("ein\n");
    // The file's first screen is more than the terminal holds unread.
    ASSERT_TRUE(editor.wait_polling(1, POLLOUT, test_support::Output::leave_unread)) << editor.errors();
    ASSERT_TRUE(editor.wait_polling(0, POLLIN, test_support::Output::read)) << editor.errors();

    Screen screen(size);
    screen.feed(editor.output());
    for (int row = 1; row < size.rows; ++row) {
        std::string number = std::to_string(row);
        number.resize(4, ' ');
        ASSERT_EQ(screen.row(row), number + std::string(996, static_cast<char>('a' + row % 26))) << "row " << row;
    }
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 5);
}

TEST(InsertMode, SetsTheBarCursorEchoesEachByteAndRestoresTheBlock)
{
    TempDir dir;
    PtySession editor = open_in_editor(dir, {10, 40});
    (void)editor.take_output();

    ASSERT_TRUE(editor.key("i"));
    EXPECT_EQ(editor.take_output(), "\x1b[5 q");
    ASSERT_TRUE(editor.key("x"));
    EXPECT_EQ(editor.take_output(), "\x1b[1@x");
    ASSERT_TRUE(editor.key("\t"));
    EXPECT_EQ(editor.take_output(), "\x1b[1@?");
    ASSERT_TRUE(editor.key("\x1b"));
    EXPECT_EQ(editor.take_output(), "\x1b[1 q");
}

TEST(EndsOnError, WindowOfFourColumnsNamesTheErrorAndGivesTheTerminalBack)
{
    WindowSize const size {6, 4};
    PtySession editor = PtySession::exec({TESSERA_BINARY}, size);

    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(editor.errors(), "error: OutOfRangeX\n");
    EXPECT_FALSE(on_alternate_screen(editor, size));
    expect_cooked(editor);
}

TEST(EndsOnError, WindowWithoutTextRowsLeavesTheScreenAlone)
{
    PtySession editor = PtySession::exec({TESSERA_BINARY}, {1, 40});

    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(editor.errors(), "error: WindowTooSmall\n");
    EXPECT_EQ(editor.output(), ""); // the alternate screen was never entered, so nothing to leave
    expect_cooked(editor);
}

// A hung-up terminal refuses new settings, so only the ending is checked.
TEST(EndsOnError, TerminalHangingUpDuringTheCommandLineEndsTheProgram)
{
    TempDir dir;
    PtySession editor = open_in_editor(dir, {10, 40});
    ASSERT_TRUE(press(editor, ";e"));
    editor.hang_up();

    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_TRUE(editor.errors().starts_with("error: ")) << editor.errors();
}

TEST(EndsOnError, InputEndingDuringTheCommandLineIsEndOfStream)
{
    TempDir dir;
    dir.write("in", "abc\n");
    PtySession editor = PtySession::exec({TESSERA_BINARY}, {10, 40}, dir.path(), test_support::Input::pipe);
    ASSERT_TRUE(editor.wait_for_input());
    ASSERT_TRUE(press(editor, ";ein<ret>;e"));
    editor.hang_up();

    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(editor.errors(), "error: EndOfStream\n");
}

TEST(CommandLine, BytesAfterTheNewlineWaitForTheNextLine)
{
    TempDir dir;
    dir.write("in", "abc\n");
    WindowSize const size {10, 40};
    PtySession editor = PtySession::exec({TESSERA_BINARY}, size, dir.path());
    ASSERT_TRUE(editor.wait_for_input());
    ASSERT_TRUE(editor.key(";"));
    ASSERT_TRUE(editor.key("ein\nq\n")); // one read brings two lines
    EXPECT_EQ(row_of(editor, size, 1), "1   abc");

    editor.key(";"); // the waiting "q" quits at once
    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

TEST(CommandLine, EscapeDropsTheBytesThatCameWithIt)
{
    TempDir dir;
    WindowSize const size {10, 40};
    PtySession editor = open_in_editor(dir, size);
    std::string text = "abc\n";
    // Alt-q, Alt-Enter and an arrow key, each arriving in one read.
    for (std::string_view sequence : {"\x1bq", "\x1b\r", "\x1b[A"}) {
        SCOPED_TRACE(sequence.substr(1));
        ASSERT_TRUE(press(editor, "iX<esc>"));
        text.insert(0, "X");
        ASSERT_TRUE(editor.key(";"));
        ASSERT_TRUE(editor.key(sequence));
        EXPECT_EQ(row_of(editor, size, 10), "unknown command!");

        ASSERT_TRUE(press(editor, ";w<ret>")) << "the editor has ended";
        EXPECT_EQ(dir.read("in.ksave"), text);
    }
}

TEST(CommandLine, TheLineEndsAfter256BytesAndDropsTheNext)
{
    TempDir dir;
    WindowSize const size {6, 40};
    PtySession editor = PtySession::exec({TESSERA_BINARY}, size, dir.path());
    ASSERT_TRUE(editor.wait_for_input());
    ASSERT_TRUE(editor.key(";"));
    // "e" and a 255-byte name fill the line; "x" is dropped (with it the
    // name would be too long); the newline stays for the next line.
    ASSERT_TRUE(editor.key("e" + std::string(255, 'a') + "x\n"));
    EXPECT_EQ(row_of(editor, size, 6), "FileNotFound" + std::string(28, 'a'));

    ASSERT_TRUE(editor.key(";")); // runs the empty line waiting in the reader
    EXPECT_EQ(row_of(editor, size, 6), "unknown command!");
}

// A save past the file-size limit: the write fails, its error is shown and
// the editor goes on, where the limit's signal would have ended it.
TEST(Write, PastTheFileSizeLimitShowsFileTooBigAndTheEditorGoesOn)
{
    TempDir dir;
    dir.write("big", std::string(3 * 4096, 'b') + "\n");
    WindowSize const size {6, 40};
    PtySession editor = PtySession::exec({TESSERA_BINARY}, size, dir.path(), test_support::Input::terminal, [] {
        rlimit const limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL); // whose default action ends the process
    });
    ASSERT_TRUE(editor.wait_for_input());
    ASSERT_TRUE(press(editor, ";ebig<ret>ll;w<ret>"));

    Screen screen(size);
    screen.feed(editor.output());
    EXPECT_EQ(screen.row(6), "FileTooBig");
    EXPECT_EQ(screen.row(1), "1   " + std::string(36, 'b'));
    EXPECT_EQ(screen.cursor_row(), 1); // back where it was before ";"
    EXPECT_EQ(screen.cursor_col(), 7);

    ASSERT_TRUE(editor.key(";"));
    editor.key("q\n");
    auto status = editor.wait_exit();
    ASSERT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
}

} // namespace
