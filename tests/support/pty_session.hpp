#pragma once

// Test support: a child process on a pseudo-terminal of a set size, driven
// one key at a time, and a terminal emulator (libvterm) that shows what a
// person would see of the bytes the terminal received.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

struct VTerm;
struct VTermScreen;

namespace test_support {

struct WindowSize {
    unsigned short rows = 24;
    unsigned short cols = 80;
};

struct ExitStatus {
    bool exited = false;   // ended through exit(); false when killed by a signal or still running
    int code = -1;         // exit status when `exited`
    int signal = 0;        // the killing signal otherwise
};

// Where the child's standard input comes from: the terminal, or a pipe that
// send() writes and hang_up() closes (standard output stays the terminal).
enum class Input {
    terminal,
    pipe,
};

// Whether a wait reads what the child writes to the terminal meanwhile, or
// leaves it unread so that the terminal fills up.
enum class Output {
    read,
    leave_unread,
};

class PtySession {
public:
    // Runs `body` in a forked child whose standard input and output are the
    // pseudo-terminal's slave side and whose standard error is a pipe; the
    // child exits with body's result. The child ignores SIGHUP, so that
    // hang_up() ends its input instead of killing it.
    static PtySession run(std::function<int()> body, WindowSize size = {}, Input input = Input::terminal);
    // Executes argv[0] with `argv` the same way, in directory `cwd`;
    // `before_exec` runs in the child first (to set a resource limit, say).
    static PtySession exec(std::vector<std::string> const& argv, WindowSize size = {}, std::string const& cwd = ".",
                           Input input = Input::terminal, std::function<void()> before_exec = {});

    PtySession(PtySession&& other) noexcept;
    PtySession& operator=(PtySession&&) = delete;
    ~PtySession(); // kills the child if it still runs

    // How long the terminal must stay quiet before a wait ends (output
    // written just before the child blocked may still be on its way).
    void set_quiet(std::chrono::milliseconds quiet) { quiet_ = quiet; }
    // Writes bytes to the terminal's input, all in one write.
    void send(std::string_view bytes);
    // Waits until the child is blocked reading standard input (its
    // /proc/<pid>/syscall starts with "0 0x0 ") or has ended, collecting its
    // output meanwhile. Returns true when it is reading, false when it ended
    // or the timeout passed.
    bool wait_for_input(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Like wait_for_input(), for any program: waits until the child sleeps in
    // a read of standard input or in a wait for input of its own choice
    // (poll, select and the like).
    bool wait_until_waiting(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the child sleeps in poll() with descriptor `fd` and
    // `events` as the first entry of its list, or has ended. True when it
    // polls so.
    bool wait_polling(int fd, short events, Output output, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // send(), then waits until the child has taken the bytes in (its count
    // of read system calls has grown) and is blocked reading again.
    bool key(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The same for any program, as wait_until_waiting().
    bool key_any(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Sends each key of a readable notation one at a time (see parse_keys).
    bool keys(std::string_view notation);

    // Every byte the terminal has received from the child so far.
    [[nodiscard]] std::string const& output();
    // The bytes received since the last call of take_output().
    [[nodiscard]] std::string take_output();
    // Everything the child wrote to standard error so far.
    [[nodiscard]] std::string const& errors();

    // Waits for the child to end, collecting output and standard error.
    ExitStatus wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Ends the child's input: closes the input pipe, or with terminal input
    // the terminal's master side (its output then goes nowhere).
    void hang_up();
    // The terminal's attributes as they were before the child started.
    [[nodiscard]] termios initial_attributes() const { return initial_; }
    // The slave side's terminal attributes as they are now.
    [[nodiscard]] termios attributes() const;
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] int master() const { return master_; }

private:
    PtySession() = default;
    void collect();
    // Records the child's exit status once it has ended.
    bool reaped();
    bool wait_until(std::function<bool(pid_t)> const& waiting, std::chrono::milliseconds timeout, long reads_before = -1);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1; // kept open so the terminal's attributes can be read after the child ends
    int error_pipe_ = -1;
    int input_pipe_ = -1; // write end of the child's standard input, with Input::pipe
    std::string output_;
    std::size_t taken_ = 0;
    std::string errors_;
    ExitStatus status_;
    std::chrono::milliseconds quiet_ {5};
    termios initial_ {};
};

// Splits a readable key notation into the bytes of one key each: plain bytes
// are one key each; <esc>, <ret> (0x0a), <cr> (0x0d), <bs> (0x7f), <tab>,
// <up>, <down>, <right>, <left>, <lt> ("<"), <c-x> (control byte) and <xNN>
// (a hex byte) are one key each.
[[nodiscard]] std::vector<std::string> parse_keys(std::string_view notation);

// A terminal emulator screen fed with the bytes a terminal received.
class Screen {
public:
    explicit Screen(WindowSize size = {});
    ~Screen();
    Screen(Screen&& other) noexcept;
    Screen& operator=(Screen&&) = delete;
    Screen(Screen const&) = delete;
    Screen& operator=(Screen const&) = delete;

    void feed(std::string_view bytes);
    // Row r (from 1) as text: each cell's character (UTF-8), an empty cell as
    // a space, trailing spaces removed.
    [[nodiscard]] std::string row(int r) const;
    // The alternate screen (private mode 47) is emulated here: the library
    // knows only modes 1047 and 1049.
    // Every row, each followed by a newline.
    [[nodiscard]] std::string text() const;
    // The cursor's screen row and column, from 1.
    [[nodiscard]] int cursor_row() const;
    [[nodiscard]] int cursor_col() const;
    [[nodiscard]] bool on_alternate_screen() const { return alternate_; }

private:
    ::VTerm* vt_ = nullptr;
    ::VTermScreen* screen_ = nullptr;
    WindowSize size_;
    bool alternate_ = false;
    std::string carry_; // the start of a sequence cut off at the end of the last feed
};

// Whether a terminal that received `output` scrolls all of its rows when a
// line feed comes on its bottom row, as with no scroll region set.
[[nodiscard]] bool scrolls_whole_screen(std::string_view output, WindowSize size);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    [[nodiscard]] std::string const& path() const { return path_; }
    [[nodiscard]] std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    [[nodiscard]] std::string read(std::string_view name) const;
    [[nodiscard]] bool exists(std::string_view name) const;

private:
    std::string path_;
};

} // namespace test_support
