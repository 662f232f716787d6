// Start-up and the key loop, normal-mode dispatch, and the fatal-error exit.

#include "main.hpp"

#include "ansi.hpp"
#include "command.hpp"
#include "file.hpp"
#include "insert.hpp"
#include "operator.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <unistd.h>

namespace editor {

std::pmr::memory_resource* allocator = std::pmr::new_delete_resource(); // the program's one allocator
io::Io io;         // the I/O context handed to the file layer
io::Writer writer; // buffered writer on standard output (4096 bytes)
io::Reader reader; // buffered reader on standard input (4096 bytes), for the command line

namespace {

constexpr std::size_t io_buffer_size = 4096; // bytes of each of the writer's and the reader's buffers
constexpr std::string_view unrecognised_key = "uh oh";

// How far start-up has taken the terminal over; what the error path gives back.
enum class Takeover : std::uint8_t {
    none,             // nothing changed yet
    raw_input,        // raw mode in force, the alternate screen not reached
    alternate_screen, // raw mode, the alternate screen and the text rows' scroll region in force
};

Takeover takeover = Takeover::none;

namespace screen_cursor = ansi::Ansi::cursor;
namespace text_cursor = terminal::Terminal::cursor;

// When an error ends the program: the input settings of start-up back in
// force and, when it was reached, the alternate screen cleared, scrolling
// whole again, and left. Output still waiting is dropped; a failure to write
// is of no use to report now.
void give_terminal_back()
{
    if (takeover == Takeover::none) return;
    terminal::Terminal::enable_cooked_mode();
    if (takeover != Takeover::alternate_screen) return;
    writer.discard();
    (void)terminal::Terminal::clear_for_exit(writer);
    (void)ansi::Ansi::terminal::exit_alternate_mode(writer);
    (void)writer.flush();
}

Result<void> start(std::pmr::memory_resource* a, io::Io context)
{
    io = context;
    allocator = a;
    Bytes write_buffer = TRY(Bytes::allocate(allocator, io_buffer_size));
    Bytes read_buffer = TRY(Bytes::allocate(allocator, io_buffer_size));
    writer = io::Writer(STDOUT_FILENO, std::move(write_buffer));
    reader = io::Reader(STDIN_FILENO, std::move(read_buffer));

    takeover = Takeover::raw_input;
    auto initialized = terminal::Terminal::init(allocator, writer);
    // Start-up sends the alternate screen and the scroll region with its
    // first flush; bytes still waiting after a failure never reached the
    // terminal.
    if (initialized || writer.pending().empty()) takeover = Takeover::alternate_screen;
    TRY(initialized);

    file::FileManager::init(allocator);
    return operators::init(allocator);
}

Result<void> run_key_loop()
{
    for (;;) {
        ansi::Key const key = terminal::Terminal::parse_keycode();
        TRY(keycode_handler(key));
        TRY(terminal::Terminal::render(writer));
    }
}

// ";": a blank status row, then the command line. Without an open file the
// status row cannot be drawn, and the command line runs all the same.
Result<void> open_command_line()
{
    auto const& blank = terminal::Terminal::status_message;
    auto shown = terminal::Terminal::print_status(std::string_view(blank.data(), blank.size()), writer);
    if (!shown && shown.error() != Error::NoFileInitialized) error_exit(shown.error());
    return command::Command::enter_command_mode(reader, writer);
}

Result<void> move_left() { return text_cursor::left(1, writer); }
Result<void> move_right() { return text_cursor::right(1, writer); }
Result<void> move_up() { return text_cursor::up(1, writer); }
Result<void> move_down() { return text_cursor::down(1, writer); }

Result<void> enter_insert_mode()
{
    if (!file::FileManager::current_file_name) return {};
    return insert::insert_mode_loop(allocator, writer);
}

Result<void> report_unrecognised_key() { return terminal::Terminal::print_status(unrecognised_key, writer); }

using Action = Result<void> (*)();

struct KeyBinding {
    ansi::Key key;
    Action action;
};

// The keys normal mode handles itself; every other key goes to the operator map.
constexpr std::array<KeyBinding, 11> normal_mode_keys {{
    {ansi::Key::semicolon, open_command_line},
    {ansi::Key::h, move_left},
    {ansi::Key::arrowleft, move_left},
    {ansi::Key::l, move_right},
    {ansi::Key::arrowright, move_right},
    {ansi::Key::k, move_up},
    {ansi::Key::arrowup, move_up},
    {ansi::Key::j, move_down},
    {ansi::Key::arrowdown, move_down},
    {ansi::Key::i, enter_insert_mode},
    {ansi::Key::unknown, report_unrecognised_key},
}};

} // namespace

Error main(std::pmr::memory_resource* a, io::Io context, std::span<char*>)
{
    // No file or option is taken from the arguments.
    auto started = start(a, context);
    Error const error = started ? run_key_loop().error() : started.error();
    give_terminal_back();
    writer.release();
    reader.release();
    return error;
}

Result<void> keycode_handler(ansi::Key key)
{
    // Until a file is loaded only the command line can do anything.
    if (!text_cursor::initialized && key != ansi::Key::semicolon) return {};
    for (auto const& binding : normal_mode_keys) {
        if (binding.key == key) return binding.action();
    }
    (void)operators::run_operator(key, writer); // a key whose operator fails simply does nothing
    return {};
}

void error_exit(Error err)
{
    bool cleared = terminal::Terminal::clear_for_exit(writer) && writer.flush();
    terminal::Terminal::enable_cooked_mode(); // even when the screen is beyond reach, the input settings come back
    if (!cleared) sys::exit_now(2);
    // Written in two pieces: nothing on this path may need memory.
    sys::write_stderr("Oh no, we crashed! ");
    sys::write_stderr(error_name(err));
    sys::exit_now(1);
}

} // namespace editor
