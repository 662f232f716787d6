// What the bytes of a drawn line send to the terminal: one byte per cell,
// control bytes of both kinds (C0 and C1, raw or written in UTF-8) as a
// visible stand-in, ordinary UTF-8 characters as they are. The line is drawn
// in this process; what reaches the terminal is read back from a pipe.

#include "ansi.hpp"
#include "bytes.hpp"
#include "io.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace cursor = ansi::Ansi::cursor;
using namespace std::string_literals;

constexpr unsigned short columns = 14; // ten text columns right of the gutter

// The cells a text row sends for `line`: what print_line writes between the
// gutter of line 1 and the move back to the cursor.
std::string cells_sent_for(std::string line)
{
    terminal::Terminal::winsize = {};
    terminal::Terminal::winsize.ws_row = 3;
    terminal::Terminal::winsize.ws_col = columns;
    cursor::left_edge = 4;
    cursor::right_edge = columns - 4u;
    cursor::posx = 1;
    cursor::posy = 1;
    EXPECT_TRUE(terminal::Terminal::gridbuffer::create(std::pmr::new_delete_resource(), 3, columns));
    int pipe[2] = {-1, -1};
    EXPECT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    io::Writer writer(pipe[1], std::move(Bytes::allocate(std::pmr::new_delete_resource(), 4096).value()));
    EXPECT_TRUE(terminal::Terminal::print_line(1, line, writer));
    std::string sent(4096, '\0');
    ssize_t const count = ::read(pipe[0], sent.data(), sent.size());
    ::close(pipe[0]);
    ::close(pipe[1]);
    sent.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    std::string const gutter = "\x1b[1;1H1   ";
    std::size_t const start = sent.find(gutter);
    EXPECT_NE(start, std::string::npos) << sent;
    return sent.substr(start + gutter.size(), cursor::right_edge);
}

struct Line {
    char const* name;
    std::string bytes; // the file line
    std::string sent;  // its ten cells as the terminal receives them
};

TEST(VisibleBytes, EachLineSendsOneByteACellAndNoControl)
{
    Line const lines[] = {
        {"C0 controls and DEL", "a\x1b[2J\x07\x7fz", "a?[2J??z\0\0"s},
        {"lone C1 controls", "a\x9b" "2J\x9dx\x90y", "a?2J?x?y\0\0"s},
        {"lone continuation bytes", "\x80\xa9\x9f" "b", "?\xa9?b\0\0\0\0\0\0"s},
        {"CSI written in UTF-8", "c\xc2\x9b" "2Jd", "c??2Jd\0\0\0\0"s},
        {"OSC and ST written in UTF-8", "e\xc2\x9d" "0;T\xc2\x9c" "f", "e??0;T??f\0"s},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z"},
        {"no-break space", "\xc2\xa0x", "\xc2\xa0x\0\0\0\0\0\0\0"s},
        {"overlong form", "\xe0\x9b\x80z", "\xe0??z\0\0\0\0\0\0"s},
        {"three bytes cut at the right edge", "abcdefgh\xe2\x82\xac", "abcdefgh\xe2?"},
        {"four bytes cut at the right edge", "abcdefg\xf0\x9f\x98\x80", "abcdefg\xf0??"},
        {"UTF-8 C1 cut at the right edge", "abcdefghi\xc2\x9b", "abcdefghi\xc2"},
    };
    for (auto const& line : lines) {
        SCOPED_TRACE(line.name);
        EXPECT_EQ(cells_sent_for(line.bytes), line.sent);
    }
}

} // namespace
