// Bad input of every kind, end to end: each case ends in a clear error or in
// correct behaviour, in bounded time, with the terminal's input settings back
// and no saved text lost.

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_support;

namespace {

constexpr uid_t nobody = 65534;

[[noreturn]] void exec_editor()
{
    char* argv[] = {const_cast<char*>(TESSERA_BINARY), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
}

// The editor in a terminal of `size`, working in `dir`.
PtySession start(TempDir const& dir, WindowSize size = {24, 80}, Input input = Input::terminal)
{
    return PtySession::exec({TESSERA_BINARY}, size, dir.path(), input);
}

void keys(PtySession& editor, std::string_view notation) { ASSERT_TRUE(editor.keys(notation)) << editor.errors(); }

// Quits through the command line and checks the editor gave the terminal back.
void quit(PtySession& editor)
{
    editor.send(";");
    ASSERT_TRUE(editor.wait_for_input());
    editor.send("q");
    ASSERT_TRUE(editor.wait_for_input());
    editor.send("\n");
    ExitStatus status = editor.wait_exit();
    ASSERT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0) << editor.errors();
    EXPECT_EQ(editor.attributes().c_lflag, editor.initial_attributes().c_lflag);
}

void expect_restored(PtySession& editor)
{
    EXPECT_EQ(editor.attributes().c_lflag, editor.initial_attributes().c_lflag) << "echo and line editing not back";
}

Screen screen_of(PtySession& editor, WindowSize size = {24, 80})
{
    Screen screen(size);
    screen.feed(editor.output());
    return screen;
}

struct OpenFailure {
    std::string name;     // as typed after ;e
    std::string shown;    // the last row's text afterwards
};

} // namespace

TEST(BadInput, FailedOpensShowTheErrorAndKeepTheEditorRunning)
{
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0755);
    // The last row holds the prompt, the echoed line and the name in escaped
    // form; the error's name is then written over its start.
    std::vector<OpenFailure> const cases = {
        {"nosuch", "FileNotFoundch"},
        {"folder", "IsDirderfolder"},
        {"", "FileNotFound"},
        {"long-name<tab>x", "FileNotFoundxlong-name\\tx"},
        {"caf\xc3\xa9-xyz", "FileNotFoundf\\xc3\\xa9-xyz"},
        {"no/such/dir/x", "FileNotFoundr/xno/such/dir/x"},
    };
    for (auto const& failure : cases) {
        SCOPED_TRACE(failure.name);
        PtySession editor = start(dir);
        ASSERT_TRUE(editor.wait_for_input());
        keys(editor, ";e" + failure.name + "<ret>");
        Screen screen = screen_of(editor);
        EXPECT_EQ(screen.row(24), failure.shown);
        ASSERT_NO_FATAL_FAILURE(quit(editor));
    }
}

TEST(BadInput, UnreadableFileIsAccessDeniedForAnUnprivilegedUser)
{
    TempDir dir;
    dir.write("secret", "hidden\n");
    ::chmod(dir.file("secret").c_str(), 0);
    std::string cwd = dir.path();
    PtySession editor = PtySession::run([cwd] {
        if (::chdir(cwd.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 126;
        exec_editor();
    });
    ASSERT_TRUE(editor.wait_for_input()) << editor.errors();
    keys(editor, ";esecret<ret>");
    EXPECT_EQ(screen_of(editor).row(24).substr(0, 12), "AccessDenied");
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}

TEST(BadInput, BinaryFileShowsStandInsAndSendsTheTerminalNothing)
{
    TempDir dir;
    // A title change, colours, a screen clear, a cursor move, a bell, NUL and backspace.
    static char const bytes[] = "a\x1b]0;pwned\x07" "b\x1b[31mred\x1b[2J\x1b[Hc\x00\x08z\r\n\x7fq\n";
    dir.write("in", std::string(bytes, sizeof bytes - 1));
    PtySession editor = start(dir);
    ASSERT_TRUE(editor.wait_for_input());
    keys(editor, ";ein<ret>");
    Screen screen = screen_of(editor);
    EXPECT_EQ(screen.row(1), "1   a?]0;pwned?b?[31mred?[2J?[Hc??z?");
    EXPECT_EQ(screen.row(2), "2   ?q");
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_col(), 5);
    EXPECT_EQ(editor.output().find("pwned\x07"), std::string::npos);
    EXPECT_EQ(editor.output().find("\x1b[31m"), std::string::npos);
    keys(editor, ";w<ret>");
    EXPECT_EQ(dir.read("in.ksave"), dir.read("in"));
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}

TEST(BadInput, C1ControlsInAFileAndItsNameShowAsStandIns)
{
    TempDir dir;
    std::string const name = "c1\xc2\x9b" "2J";
    // CSI and OSC ... ST written in UTF-8, a lone CSI, and an ordinary character.
    std::string const text = "c\xc2\x9b" "2Jd\ne\xc2\x9d" "0;TITLE\xc2\x9c" "f\n\x9b" "2Jx\ncaf\xc3\xa9!\n";
    dir.write(name, text);
    PtySession editor = start(dir);
    ASSERT_TRUE(editor.wait_for_input());
    keys(editor, ";e" + name + "<ret>");
    EXPECT_EQ(screen_of(editor).row(24), ";ec1??2J");
    keys(editor, "<c-c>"); // an unknown key, to show the status row
    Screen screen = screen_of(editor);
    EXPECT_EQ(screen.row(1), "1   c??2Jd");
    EXPECT_EQ(screen.row(2), "2   e??0;TITLE??f");
    EXPECT_EQ(screen.row(3), "3   ?2Jx");
    EXPECT_EQ(screen.row(4), "4   caf\xc3\xa9!");
    EXPECT_EQ(screen.row(24), "uh oh" + std::string(35, ' ') + "regular" + std::string(27, ' ') + "c1??2J");
    EXPECT_EQ(editor.output().find_first_of("\x9b\x9c\x9d"), std::string::npos);

    keys(editor, ";w<ret>");
    EXPECT_EQ(dir.read(name + ".ksave"), text);
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}

TEST(BadInput, LargeFilesOpenMoveAndSaveWhole)
{
    TempDir dir;
    std::string single(10'000'000, 'x');
    for (std::size_t i = 0; i < single.size(); i += 7) single[i] = ' ';
    dir.write("single", single);
    std::string many;
    while (many.size() < 100'000'000) many += "a line of text that is here to fill a hundred megabytes\n";
    dir.write("many", many);

    PtySession editor = start(dir);
    ASSERT_TRUE(editor.wait_for_input());
    keys(editor, ";esingle<ret>wwl$jkb0;w<ret>");
    EXPECT_EQ(screen_of(editor).row(1), "1   " + single.substr(0, 76));
    EXPECT_EQ(dir.read("single.ksave"), single);
    keys(editor, ";emany<ret>jjjj");
    EXPECT_EQ(screen_of(editor).row(23), "23  a line of text that is here to fill a hundred megabytes");
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}

TEST(BadInput, StandardInputNotATerminalStillEdits)
{
    TempDir dir;
    dir.write("in", "abc\n");
    PtySession editor = start(dir, {24, 80}, Input::pipe);
    ASSERT_TRUE(editor.wait_for_input());
    keys(editor, ";ein<ret>iX<esc>;w<ret>");
    EXPECT_EQ(dir.read("in.ksave"), "Xabc\n");
    editor.send(";");
    ASSERT_TRUE(editor.wait_for_input());
    editor.send("q\n");
    ExitStatus status = editor.wait_exit();
    EXPECT_TRUE(status.exited && status.code == 0) << editor.errors();
}

TEST(BadInput, StandardInputEndingEndsTheEditorWithEndOfStream)
{
    struct Case {
        char const* keys;     // what comes before the input ends
        char const* stderr_text;
    };
    Case const cases[] = {
        {";ein<ret>", "Oh no, we crashed! EndOfStream"},       // normal mode
        {";ein<ret>iab", "Oh no, we crashed! EndOfStream"},    // insert mode
        {";ein<ret>;e", "error: EndOfStream\n"},               // the command line
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.keys);
        TempDir dir;
        dir.write("in", "abc\n");
        PtySession editor = start(dir, {24, 80}, Input::pipe);
        ASSERT_TRUE(editor.wait_for_input());
        keys(editor, c.keys);
        editor.hang_up();
        ExitStatus status = editor.wait_exit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(editor.errors(), c.stderr_text);
        EXPECT_EQ(dir.read("in"), "abc\n");
    }
}

TEST(BadInput, StandardOutputNotATerminalOrClosedEndsStartUpClearly)
{
    TempDir dir;
    std::string log = dir.file("out.log");
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "a file");
        PtySession editor = PtySession::run([log, closed]() -> int {
            if (closed) {
                ::close(STDOUT_FILENO);
            } else {
                int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, STDOUT_FILENO);
            }
            exec_editor();
        });
        ExitStatus status = editor.wait_exit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(editor.errors(), "error: NotATerminal\n");
        expect_restored(editor);
    }
}

TEST(BadInput, WindowsTooSmallEndStartUpWithTheTerminalRestored)
{
    struct Case {
        WindowSize size;
        char const* stderr_text;
    };
    Case const cases[] = {
        {{1, 1}, "error: WindowTooSmall\n"},
        {{1, 80}, "error: WindowTooSmall\n"},
        {{0, 80}, "error: WindowTooSmall\n"},
        {{24, 3}, "error: WindowTooSmall\n"},
        {{24, 4}, "error: OutOfRangeX\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.rows) + "x" + std::to_string(c.size.cols));
        TempDir dir;
        PtySession editor = start(dir, c.size);
        ExitStatus status = editor.wait_exit();
        ASSERT_TRUE(status.exited);
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(editor.errors(), c.stderr_text);
        expect_restored(editor);
    }
}

TEST(BadInput, FiveColumnWindowEditsOneColumn)
{
    TempDir dir;
    dir.write("in", "abc\n");
    PtySession editor = start(dir, {24, 5});
    ASSERT_TRUE(editor.wait_for_input());
    keys(editor, ";ein<ret>llix<esc>j;w<ret>");
    EXPECT_EQ(dir.read("in.ksave"), "abc\n"); // no column is left for a typed byte
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}

TEST(BadInput, OverlongCommandLinesAreCutAt256Bytes)
{
    TempDir dir;
    std::string name255(255, 'n');
    PtySession editor = start(dir);
    ASSERT_TRUE(editor.wait_for_input());
    // 256 bytes: the letter and a 255-byte name, the longest a file can have.
    dir.write(name255, "long name\n");
    keys(editor, ";e" + name255 + "<ret>;w<ret>");
    EXPECT_EQ(screen_of(editor).row(1), "1   long name");
    // 300 bytes: the 257th ends the line unseen, the command runs on the first
    // 256, and the rest reach normal mode as keys that do nothing.
    keys(editor, ";ein" + std::string(298, 'a') + "<ret>");
    EXPECT_EQ(screen_of(editor).row(24).substr(0, 12), "FileNotFound");
    EXPECT_EQ(screen_of(editor).row(1), "1   long name");
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}

TEST(BadInput, PasteBurstsGiveTheirFirstKeyOutsideTheCommandLine)
{
    TempDir dir;
    dir.write("in", "one\ntwo\nthree\n");
    PtySession editor = start(dir);
    ASSERT_TRUE(editor.wait_for_input());
    // The command line reads through its buffer: a pasted line runs whole.
    ASSERT_TRUE(editor.key(";"));
    ASSERT_TRUE(editor.key("ein\n"));
    ASSERT_TRUE(editor.key("jjj"));    // normal mode: one key per read
    ASSERT_TRUE(editor.key("i"));
    ASSERT_TRUE(editor.key("XYZ"));    // insert mode: one key per read
    ASSERT_TRUE(editor.key("\x1b"));
    keys(editor, ";w<ret>");
    EXPECT_EQ(dir.read("in.ksave"), "one\nXtwo\nthree\n");
    ASSERT_NO_FATAL_FAILURE(quit(editor));
}
