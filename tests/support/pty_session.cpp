/*
 * Runs test code or a program as a child on a pseudo-terminal and drives it like a user. run forks
 * with stdout on the terminal, stderr on a pipe and stdin on the terminal or on a pipe; the parent
 * keeps non-blocking ends and drains them into output_ and errors_. send writes the bytes, and
 * wait_until watches the child's current system call and its read count in /proc until it is
 * blocked waiting for input, draining output all the while. Screen feeds that output into libvterm
 * to read rows and the cursor, and TempDir holds files for the child.
 */
#include "pty_session.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// drain relies on this: without O_NONBLOCK its read loop would block once the fd is empty instead
// of returning at EAGAIN.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends whatever fd has ready to `into`; returns false once fd reports its end.
bool drain(int fd, std::string& into)
{
    char chunk[65536];
    for (;;) {
        ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            into.append(chunk, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // True means the fd is empty for now but still open; callers go on draining it later.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false; // end of file, or EIO once the terminal's slave side is gone
    }
}

// Waits up to `timeout` for fd to become readable.
bool readable_within(int fd, int timeout_ms)
{
    // Closed descriptors are stored as -1, for example after hang_up, and count as never readable.
    if (fd < 0) return false;
    pollfd entry { fd, POLLIN, 0 };
    return ::poll(&entry, 1, timeout_ms) > 0 && (entry.revents & POLLIN);
}

// Whether the process is blocked in read(0, ...).
// The start of /proc/<pid>/syscall: the number of the system call the
// process is blocked in and its first argument, or "running".
std::string current_syscall(pid_t pid)
{
    // Only the start of the file is needed: the call number and first argument. A process that is
    // gone gives "".
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/syscall", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[64] = {};
    ssize_t count = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return count > 0 ? std::string(text, static_cast<std::size_t>(count)) : std::string();
}

// The number of read system calls the process has completed, or -1.
long completed_reads(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", pid);
    // Scans "name: value" pairs for syscr; anything unreadable or missing gives -1.
    std::ifstream in(path);
    std::string name;
    long value = 0;
    while (in >> name >> value) {
        if (name == "syscr:") return value;
    }
    return -1;
}

bool blocked_reading_stdin(pid_t pid) { return current_syscall(pid).starts_with("0 0x0 "); }

// Whether the process sleeps in poll or ppoll with `fd` and `events` in the
// first entry of its list, read from the process's memory.
bool polling(pid_t pid, int fd, short events)
{
    std::istringstream call(current_syscall(pid));
    long number = -1;
    unsigned long list = 0;
    // The second field is the first argument in hex, the address of the pollfd list; only the two
    // call numbers named above are accepted.
    if (!(call >> number >> std::hex >> list) || (number != 7 && number != 271)) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/mem", pid);
    int memory = ::open(path, O_RDONLY | O_CLOEXEC);
    if (memory < 0) return false;
    pollfd first {};
    // Reads the first pollfd of the list straight from the child's memory at that address; a short
    // read counts as not polling.
    bool const read = ::pread(memory, &first, sizeof first, static_cast<off_t>(list)) == static_cast<ssize_t>(sizeof first);
    ::close(memory);
    // Every requested event bit must be set; extra bits in the child's entry are allowed.
    return read && first.fd == fd && (first.events & events) == events;
}

// read(0), poll, select, epoll_wait, pselect6, ppoll, epoll_pwait, epoll_pwait2.
bool waiting_for_input(pid_t pid)
{
    std::string call = current_syscall(pid);
    if (call.starts_with("0 0x0 ")) return true;
    // The trailing space makes each prefix match one whole call number only.
    for (char const* number : {"7 ", "23 ", "232 ", "270 ", "271 ", "281 ", "441 "}) {
        if (call.starts_with(number)) return true;
    }
    return false;
}

[[noreturn]] void child_setup_failed(char const* what)
{
    // _exit skips the exit handlers and static destructors that the child inherited from the test
    // process; 127 marks a failed setup.
    std::perror(what);
    ::_exit(127);
}

} // namespace

PtySession PtySession::run(std::function<int()> body, WindowSize size, Input input)
{
    PtySession session;
    winsize ws {};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    // The window size given is the terminal's size from the start.
    if (::openpty(&session.master_, &session.slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    ::tcgetattr(session.slave_, &session.initial_);
    // O_CLOEXEC keeps the pipes out of programs that the child execs; dup2 onto stderr clears the
    // flag on the copy only.
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int input_pipe[2] = {-1, -1};
    if (input == Input::pipe && ::pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child: a new session, then TIOCSCTTY, makes the slave its controlling terminal.
    if (pid == 0) {
        ::setsid();
        if (::ioctl(session.slave_, TIOCSCTTY, 0) != 0) child_setup_failed("TIOCSCTTY");
        ::dup2(input == Input::pipe ? input_pipe[0] : session.slave_, STDIN_FILENO);
        ::dup2(session.slave_, STDOUT_FILENO);
        if (input == Input::pipe) {
            ::close(input_pipe[0]);
            ::close(input_pipe[1]);
        }
        ::dup2(error_pipe[1], STDERR_FILENO);
        ::close(session.master_);
        ::close(session.slave_);
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, SIG_IGN);
        // The body's return value becomes the exit status after stdio is flushed.
        int status = body();
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(error_pipe[1]);
    if (input == Input::pipe) {
        ::close(input_pipe[0]);
        // The parent keeps only the write end of the input pipe; send prefers it over the
        // terminal.
        session.input_pipe_ = input_pipe[1];
    }
    session.pid_ = pid;
    session.error_pipe_ = error_pipe[0];
    // Both read ends must be non-blocking for drain to return when they are empty.
    set_nonblocking(session.master_);
    set_nonblocking(session.error_pipe_);
    return session;
}

PtySession PtySession::exec(std::vector<std::string> const& argv, WindowSize size, std::string const& cwd, Input input,
                             std::function<void()> before_exec)
{
    return run(
        [argv, cwd, before_exec]() -> int {
            // Runs in the child, after fork and before exec; argv[0] is used as the path, since
            // execv does not search PATH.
            if (::chdir(cwd.c_str()) != 0) child_setup_failed("chdir");
            if (before_exec) before_exec();
            std::vector<char*> args;
            for (auto const& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            // Reached only when execv returns, that is, when it failed.
            child_setup_failed("execv");
        },
        size, input);
}

// The source's descriptors and pid become -1, so its destructor neither closes them nor kills the
// child.
PtySession::PtySession(PtySession&& other) noexcept
    : pid_(std::exchange(other.pid_, -1))
    , master_(std::exchange(other.master_, -1))
    , slave_(std::exchange(other.slave_, -1))
    , error_pipe_(std::exchange(other.error_pipe_, -1))
    , input_pipe_(std::exchange(other.input_pipe_, -1))
    , output_(std::move(other.output_))
    , taken_(other.taken_)
    , errors_(std::move(other.errors_))
    , status_(other.status_)
    , quiet_(other.quiet_)
    , initial_(other.initial_)
{
}

PtySession::~PtySession()
{
    if (pid_ > 0) {
        // Takes in the last of stderr so the sanitizer scan below sees all of it.
        collect();
        // A sanitizer's report in the child is a fault wherever it shows up.
        bool reported = errors_.find("Sanitizer") != std::string::npos || errors_.find("runtime error:") != std::string::npos;
        if (reported) ADD_FAILURE() << "the child reported:\n" << errors_;
    }
    // A child not yet seen to exit is killed and reaped so that no process outlives the session.
    if (pid_ > 0 && !status_.exited && status_.signal == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, error_pipe_, input_pipe_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool PtySession::reaped()
{
    int raw = 0;
    // WNOHANG returns the pid only once the child has ended; until then status_ is left alone. A
    // killed child gets code -1.
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_.exited = WIFEXITED(raw);
    status_.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    status_.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return true;
}

void PtySession::collect()
{
    if (master_ >= 0) drain(master_, output_);
    if (error_pipe_ >= 0) drain(error_pipe_, errors_);
}

void PtySession::send(std::string_view bytes)
{
    // Input goes to the stdin pipe when there is one, and to the terminal otherwise.
    int target = input_pipe_ >= 0 ? input_pipe_ : master_;
    while (!bytes.empty()) {
        ssize_t count = ::write(target, bytes.data(), bytes.size());
        // A full terminal buffer gives EAGAIN on the non-blocking master; draining the child's
        // output lets it run on and read.
        if (count < 0 && errno == EAGAIN) {
            collect();
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::runtime_error("write to terminal failed");
        // Partial writes are kept going until every byte is sent.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

bool PtySession::wait_for_input(std::chrono::milliseconds timeout) { return wait_until(blocked_reading_stdin, timeout); }

bool PtySession::wait_until_waiting(std::chrono::milliseconds timeout) { return wait_until(waiting_for_input, timeout); }

bool PtySession::wait_polling(int fd, short events, Output output, std::chrono::milliseconds timeout)
{
    auto polls = [fd, events](pid_t pid) { return polling(pid, fd, events); };
    // Output::read waits while draining the terminal; otherwise the loop only looks, and returns
    // false if the child ends or the timeout passes.
    if (output == Output::read) return wait_until(polls, timeout);
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (reaped()) return false;
        if (polls(pid_)) return true;
        ::poll(nullptr, 0, 1); // a pause between looks; the terminal stays unread
    }
    return false;
}

// With reads_before at -1 any blocked state counts. Otherwise the child must first complete more
// reads than that, so the state it was already in before the bytes were sent does not count.
bool PtySession::wait_until(std::function<bool(pid_t)> const& waiting, std::chrono::milliseconds timeout, long reads_before)
{
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        collect();
        // An exit already recorded means the child can no longer be waiting.
        if (status_.exited || status_.signal != 0) return false;
        if (reaped()) {
            while (readable_within(master_, 20) || readable_within(error_pipe_, 0)) collect();
            return false;
        }
        bool taken = reads_before < 0 || completed_reads(pid_) > reads_before;
        if (taken && waiting(pid_)) {
            // What the child wrote before blocking may still be on its way
            // through the terminal; take it in until the line is quiet.
            while (readable_within(master_, static_cast<int>(quiet_.count()))) collect();
            collect();
            // Checks again after draining, since the child may have woken to write; if so the loop
            // goes on.
            if (waiting(pid_)) return true;
            continue;
        }
        // Sleeps up to 1 ms, or less if output arrives, between looks.
        readable_within(master_, 1);
    }
    return false;
}

bool PtySession::key(std::string_view bytes, std::chrono::milliseconds timeout)
{
    // Taken before sending, so the wait requires at least one read of the new bytes.
    long before = completed_reads(pid_);
    send(bytes);
    return wait_until(blocked_reading_stdin, timeout, before);
}

bool PtySession::key_any(std::string_view bytes, std::chrono::milliseconds timeout)
{
    long before = completed_reads(pid_);
    send(bytes);
    return wait_until(waiting_for_input, timeout, before);
}

bool PtySession::keys(std::string_view notation)
{
    for (auto const& one : parse_keys(notation)) {
        // Each key is sent and waited for separately, and the first one that the child does not
        // take stops the sequence.
        if (!key(one)) return false;
    }
    return true;
}

std::string const& PtySession::output()
{
    collect();
    return output_;
}

std::string PtySession::take_output()
{
    collect();
    // taken_ marks the end of what earlier calls returned, so each call gives only the new bytes.
    std::string fresh = output_.substr(taken_);
    taken_ = output_.size();
    return fresh;
}

std::string const& PtySession::errors()
{
    collect();
    return errors_;
}

ExitStatus PtySession::wait_exit(std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    // Loops until the child is reaped or the deadline passes; if the deadline passes, the returned
    // status shows neither an exit nor a signal.
    while (!status_.exited && status_.signal == 0 && Clock::now() < deadline) {
        collect();
        if (reaped()) break;
        readable_within(master_, 5);
    }
    while (readable_within(master_, 20) || readable_within(error_pipe_, 0)) collect();
    collect();
    return status_;
}

void PtySession::hang_up()
{
    collect();
    // With a stdin pipe, closing it gives the child end of file on input while the terminal stays
    // open.
    if (input_pipe_ >= 0) {
        ::close(input_pipe_);
        input_pipe_ = -1;
        return;
    }
    if (master_ >= 0) ::close(master_);
    // -1 makes later drains and readiness checks skip the closed master.
    master_ = -1;
}

termios PtySession::attributes() const
{
    termios attributes {};
    ::tcgetattr(slave_, &attributes);
    return attributes;
}

std::vector<std::string> parse_keys(std::string_view notation)
{
    static constexpr struct {
        std::string_view name;
        std::string_view bytes;
    } named[] = {
        {"esc", "\x1b"}, {"ret", "\n"}, {"cr", "\r"}, {"bs", "\x7f"}, {"tab", "\t"},
        {"up", "\x1b[A"}, {"down", "\x1b[B"}, {"right", "\x1b[C"}, {"left", "\x1b[D"}, {"lt", "<"},
    };
    std::vector<std::string> keys;
    std::size_t i = 0;
    while (i < notation.size()) {
        // "<name>" is a key only when a '>' follows and the name is known; otherwise the '<' is
        // sent as one ordinary key.
        std::size_t close = notation[i] == '<' ? notation.find('>', i) : std::string_view::npos;
        if (close != std::string_view::npos) {
            std::string_view name = notation.substr(i + 1, close - i - 1);
            std::string bytes;
            for (auto const& entry : named) {
                if (entry.name == name) bytes = entry.bytes;
            }
            // "<c-c>" masks 'c' (0x63) with 0x1f, giving byte 0x03; "<xHH>" takes two hex digits
            // as one byte.
            if (bytes.empty() && name.size() == 3 && name.starts_with("c-")) bytes = std::string(1, static_cast<char>(name[2] & 0x1f));
            if (bytes.empty() && name.size() == 3 && name[0] == 'x') bytes = std::string(1, static_cast<char>(std::stoi(std::string(name.substr(1)), nullptr, 16)));
            if (!bytes.empty()) {
                keys.push_back(bytes);
                i = close + 1;
                continue;
            }
        }
        keys.emplace_back(1, notation[i]);
        ++i;
    }
    return keys;
}

namespace {

int on_termprop(VTermProp prop, VTermValue* value, void* user)
{
    // The bool behind user records whether the alternate screen is on; returning 1 tells the
    // library the property was handled.
    if (prop == VTERM_PROP_ALTSCREEN) *static_cast<bool*>(user) = value->boolean;
    return 1;
}

// Only property changes are needed, so every other callback is left unset.
VTermScreenCallbacks const screen_callbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = on_termprop,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

void append_utf8(std::string& out, std::uint32_t code)
{
    // Encodes one code point as 1 to 4 UTF-8 bytes by range. For example, 0xE9 gives 0xC3 then
    // 0xA9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

Screen::Screen(WindowSize size)
    : size_(size)
{
    // UTF-8 input, the alternate screen and the callbacks are set up before the reset. The
    // callbacks' user data is &alternate_, which is why a move must register them again.
    vt_ = vterm_new(size.rows, size.cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &screen_callbacks, &alternate_);
    vterm_screen_reset(screen_, 1);
}

Screen::Screen(Screen&& other) noexcept
    : vt_(std::exchange(other.vt_, nullptr))
    , screen_(std::exchange(other.screen_, nullptr))
    , size_(other.size_)
    , alternate_(other.alternate_)
    , carry_(std::move(other.carry_))
{
    // The library reports mode changes to the object's own flag.
    vterm_screen_set_callbacks(screen_, &screen_callbacks, &alternate_);
}

Screen::~Screen()
{
    // A moved-from Screen holds nullptr and frees nothing.
    if (vt_ != nullptr) vterm_free(vt_);
}

void Screen::feed(std::string_view bytes)
{
    static constexpr std::string_view enter = "\x1b[?47h";
    static constexpr std::string_view leave = "\x1b[?47l";
    // Bytes held back by the previous call go in front of the new ones.
    std::string text = carry_ + std::string(bytes);
    carry_.clear();
    // Hold back an unfinished sequence so it is translated whole next time.
    std::size_t escape = text.rfind('\x1b');
    if (escape != std::string::npos) {
        std::string_view tail(text.data() + escape, text.size() - escape);
        // Only a tail shorter than the six-byte sequence that could still become it is held. A
        // chunk ending in "\x1b[?4" is kept and completed by the next "7h".
        if (tail.size() < enter.size() && (enter.starts_with(tail) || leave.starts_with(tail))) {
            carry_ = tail;
            text.resize(escape);
        }
    }
    for (std::size_t at = 0; (at = text.find("\x1b[?47", at)) != std::string::npos;) {
        // Only the sequences ending in h or l are rewritten; the replaced five bytes leave that
        // final letter in place.
        if (text.compare(at, enter.size(), enter) == 0 || text.compare(at, leave.size(), leave) == 0) {
            text.replace(at, 5, "\x1b[?1047");
        }
        // Moving on by one byte is enough, since the rewritten text no longer matches "\x1b[?47".
        at += 1;
    }
    vterm_input_write(vt_, text.data(), text.size());
}

std::string Screen::row(int r) const
{
    std::string text;
    for (int c = 0; c < size_.cols; ++c) {
        VTermScreenCell cell {};
        // r is 1-based and libvterm rows are 0-based; an empty cell reads as a space.
        vterm_screen_get_cell(screen_, VTermPos { r - 1, c }, &cell);
        if (cell.chars[0] == 0) {
            text += ' ';
            continue;
        }
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) append_utf8(text, cell.chars[k]);
        // A wide character fills the following cells, so they are skipped rather than read as
        // blanks.
        if (cell.width > 1) c += cell.width - 1;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string Screen::text() const
{
    std::string all;
    for (int r = 1; r <= size_.rows; ++r) all += row(r) + "\n";
    return all;
}

int Screen::cursor_row() const
{
    VTermPos position {};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    // libvterm positions are 0-based; these accessors give 1-based rows and columns.
    return position.row + 1;
}

int Screen::cursor_col() const
{
    VTermPos position {};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return position.col + 1;
}

bool scrolls_whole_screen(std::string_view output, WindowSize size)
{
    Screen screen(size);
    screen.feed(output);
    // A line feed on the bottom row moves the marker up only when the bottom
    // row lies inside the scroll region.
    screen.feed("\x1b[" + std::to_string(size.rows) + ";1H\x1b[2Kmark\r\n");
    // The marker one row up, with the bottom row cleared, means the line feed scrolled the screen.
    return screen.row(size.rows - 1) == "mark" && screen.row(size.rows).empty();
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/tessera-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the created path.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0777);
}

// Removes depth first, so files go before their directory; FTW_PHYS does not follow symbolic
// links, and up to 16 descriptors stay open.
TempDir::~TempDir()
{
    ::nftw(
        path_.c_str(),
        [](char const* path, struct stat const*, int, FTW*) { return ::remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(std::string_view name, std::string_view bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The file is truncated first, and the stream's state after the write decides whether it
    // throws.
    if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::string TempDir::read(std::string_view name) const
{
    std::ifstream in(file(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file(name));
    std::ostringstream content;
    // Reads the whole file in binary, so the bytes come back unchanged.
    content << in.rdbuf();
    return content.str();
}

bool TempDir::exists(std::string_view name) const
{
    struct stat status {};
    // True for anything stat finds at the path, directories included.
    return ::stat(file(name).c_str(), &status) == 0;
}

} // namespace test_support
