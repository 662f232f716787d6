// The file manager in a temporary directory: reading files whole, the swap
// file beside them, and the failures that must leave the open file alone.

#include "ansi.hpp"
#include "failing_resource.hpp"
#include "file.hpp"
#include "piecetable.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fm = file::FileManager;
namespace fs = std::filesystem;

template <typename T>
std::optional<Error> error_of(Result<T> const& result)
{
    if (result) return std::nullopt;
    return result.error();
}

std::string text()
{
    auto contents = piecetable::get_piece_table_contents();
    return contents ? std::string(contents->view()) : std::string("<no memory>");
}

std::optional<std::string> open_name()
{
    if (!fm::current_file_name) return std::nullopt;
    return std::string(fm::current_file_name->view());
}

class FileManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tessera-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::permissions(dir, fs::perms(0755)); // reachable by the unprivileged child
        dir_fd = ::open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        io.dir_fd = dir_fd;
        fm::init(std::pmr::new_delete_resource());
        ansi::Ansi::cursor::file_line = 1;
        ansi::Ansi::cursor::posx = 1;
        ansi::Ansi::cursor::posy = 1;
    }

    // Back to the state before any file, with the default resource, so that
    // nothing global refers to this test's files or resources.
    void TearDown() override
    {
        if (fm::swap_file >= 0) ::close(fm::swap_file);
        fm::swap_file = -1;
        fm::current_file_name.reset();
        fm::swap_file_name.reset();
        ASSERT_TRUE(piecetable::init(std::pmr::new_delete_resource(), {}));
        fm::current_file_buffer.release();
        fm::init(std::pmr::new_delete_resource());
        if (dir_fd >= 0) ::close(dir_fd);
        fs::remove_all(dir);
    }

    void write(std::string const& name, std::string const& content)
    {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    std::optional<std::string> contents_of(std::string const& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    Result<std::string_view> read(std::string_view path) { return fm::read(path, io); }

    fs::path dir;
    int dir_fd = -1;
    io::Io io;
};

TEST_F(FileManager, ReadsWholeFileAndSavesItsTextToTheSwapFile)
{
    std::string const content = std::string("one\r\ntwo\0three\n", 15) + std::string(70000, 'x');
    write("a.txt", content);
    terminal::Terminal::cursor::initialized = false;
    ansi::Ansi::cursor::file_line = 30; // a position the new text does not have
    ansi::Ansi::cursor::posx = 10;

    auto bytes = read("a.txt");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, content);
    EXPECT_EQ(fm::current_file_buffer.capacity(), content.size());
    EXPECT_EQ(open_name(), "a.txt");
    EXPECT_EQ(fm::swap_file_name->view(), "a.txt.ksave");
    EXPECT_EQ(fm::line_count, 2u);
    EXPECT_TRUE(terminal::Terminal::cursor::initialized);
    EXPECT_EQ(ansi::Ansi::cursor::file_line, 1u);
    EXPECT_EQ(ansi::Ansi::cursor::posx, 1u);
    EXPECT_EQ(ansi::Ansi::cursor::posy, 1u);
    EXPECT_EQ(terminal::Terminal::cursor::current_piece_index, 0u);
    EXPECT_EQ(terminal::Terminal::cursor::piece_offset, 0u);
    EXPECT_EQ(fm::swap_file, -1);
    EXPECT_FALSE(contents_of("a.txt.ksave")); // nothing is created before the first save

    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("a.txt.ksave"), content);
    int const swap = fm::swap_file;
    EXPECT_GE(swap, 0);
    EXPECT_TRUE(::fcntl(swap, F_GETFD) & FD_CLOEXEC);

    // An edit, then a deletion: the swap file follows the text exactly, in
    // place, and the opened file never changes.
    ASSERT_TRUE(piecetable::insert_content("new ", 0, 0));
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("a.txt.ksave"), "new " + content);
    ASSERT_TRUE(piecetable::delete_from_piece(1, 3, content.size()));
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("a.txt.ksave"), "new one");
    EXPECT_EQ(fm::swap_file, swap);
    EXPECT_EQ(contents_of("a.txt"), content);

    // Absolute paths and files whose size is not known up front (0 in fstat).
    ASSERT_TRUE(read("/proc/self/status"));
    EXPECT_NE(text().find("Name:"), std::string::npos);
}

TEST_F(FileManager, EmptyFileGivesEmptySwapFile)
{
    write("empty", "");
    auto bytes = read("empty");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
    EXPECT_EQ(fm::line_count, 0u);
    EXPECT_EQ(piecetable::table.size(), 1u);
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("empty.ksave"), "");
}

TEST_F(FileManager, SwapFileLiesBesideAFileInASubdirectory)
{
    fs::create_directory(dir / "sub");
    write("sub/b.txt", "bee\n");
    ASSERT_TRUE(read("sub/b.txt"));
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("sub/b.txt.ksave"), "bee\n");
    EXPECT_FALSE(contents_of("b.txt.ksave"));
}

TEST_F(FileManager, OpeningAnotherFileClosesTheSwapFile)
{
    write("a.txt", "alpha\n");
    write("b.txt", "beta\n");
    write("b.txt.ksave", std::string(500, 'o')); // left over from an earlier run
    ASSERT_TRUE(read("a.txt"));
    ASSERT_TRUE(fm::save(io));
    int const first_swap = fm::swap_file;

    // A second file: the first swap file is closed and left as it was.
    ASSERT_TRUE(read("b.txt"));
    EXPECT_EQ(fm::swap_file, -1);
    EXPECT_EQ(::fcntl(first_swap, F_GETFD), -1);
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("b.txt.ksave"), "beta\n"); // cut to the text
    EXPECT_EQ(contents_of("a.txt.ksave"), "alpha\n");

    // The same file again: its swap file is created anew and cut to the text.
    write("b.txt.ksave", "something much longer than beta\n");
    ASSERT_TRUE(read("b.txt"));
    EXPECT_EQ(fm::swap_file, -1);
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("b.txt.ksave"), "beta\n");
    EXPECT_EQ(contents_of("b.txt"), "beta\n");
}

TEST_F(FileManager, FailedReadLeavesTheOpenFileAlone)
{
    write("a.txt", "alpha\n");
    fs::create_directory(dir / "adir");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(read("a.txt"));
    ASSERT_TRUE(piecetable::insert_content("edited ", 0, 0));
    ASSERT_TRUE(fm::save(io));
    int const swap = fm::swap_file;

    struct Case {
        std::string_view path;
        Error error;
    };
    Case const cases[] = {
        { "missing.txt", Error::FileNotFound },
        { "adir", Error::IsDir },
        { "a.txt/inside", Error::NotDir },
        { std::string_view("a.t\0xt", 6), Error::BadPathName },
        { "", Error::FileNotFound },
        { "fifo", Error::NotRegularFile }, // no writer: opening and reading would wait for ever
        { "/dev/null", Error::NotRegularFile },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(error_of(read(c.path)), c.error);
        EXPECT_EQ(open_name(), "a.txt");
        EXPECT_EQ(fm::swap_file, swap);
        EXPECT_EQ(text(), "edited alpha\n");
        EXPECT_TRUE(terminal::Terminal::cursor::initialized);
    }
    EXPECT_FALSE(fs::exists(dir / "missing.txt.ksave"));
}

TEST_F(FileManager, SaveNeverWritesThroughALinkIntoAFifoOrOverTheOpenedFile)
{
    write("c.txt", "opened\n");
    write("other.txt", "other\n");
    ASSERT_TRUE(read("c.txt"));
    ASSERT_TRUE(piecetable::insert_content("edited ", 0, 0));
    std::string const swap = (dir / "c.txt.ksave").string();

    // Each case plants something in the swap file's place; a descriptor it
    // returns (-1 for none) is held open until the save has run.
    struct Case {
        char const* name;
        std::function<int()> plant;
        Error error;
    };
    Case const cases[] = {
        { "symlink to the opened file", [&] { ::symlink("c.txt", swap.c_str()); return -1; }, Error::SymLinkLoop },
        { "symlink to another file", [&] { ::symlink("other.txt", swap.c_str()); return -1; }, Error::SymLinkLoop },
        { "symlink to a missing file", [&] { ::symlink("planted.txt", swap.c_str()); return -1; }, Error::SymLinkLoop },
        { "hard link to the opened file", [&] { ::link((dir / "c.txt").c_str(), swap.c_str()); return -1; },
          Error::SwapIsOpenedFile },
        { "FIFO nobody reads", [&] { ::mkfifo(swap.c_str(), 0600); return -1; }, Error::NoDevice },
        { "FIFO with a reader",
          [&] { return ::mkfifo(swap.c_str(), 0600) == 0 ? ::open(swap.c_str(), O_RDONLY | O_NONBLOCK) : -1; },
          Error::NotRegularFile },
        { "directory", [&] { ::mkdir(swap.c_str(), 0700); return -1; }, Error::IsDir },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        int const held = c.plant();
        ASSERT_TRUE(fs::symlink_status(swap).type() != fs::file_type::not_found);
        EXPECT_EQ(error_of(fm::save(io)), c.error);
        if (held >= 0) ::close(held);
        EXPECT_EQ(fm::swap_file, -1);
        EXPECT_EQ(contents_of("c.txt"), "opened\n");
        EXPECT_EQ(contents_of("other.txt"), "other\n");
        EXPECT_FALSE(fs::exists(dir / "planted.txt"));
        fs::remove_all(swap);
    }

    // With the way clear the swap file is created as usual.
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("c.txt.ksave"), "edited opened\n");
    EXPECT_EQ(contents_of("c.txt"), "opened\n");
}

TEST_F(FileManager, SaveWithoutAFileCreatesNothing)
{
    EXPECT_EQ(error_of(fm::save(io)), Error::NoFileInitialized);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(FileManager, OutOfMemoryWhileReading)
{
    write("a.txt", "alpha\n");
    write("b.txt", "beta\n");
    write("b.txt.ksave", "earlier work\n");
    ASSERT_TRUE(read("a.txt"));

    // Fail each allocation of the read in turn until it gets through. Up to
    // the piece table's start nothing changes; after it, the editor is back
    // to its state before any file: no file open, an empty table, and a save
    // that refuses rather than empty b.txt's swap file.
    FailingResource resource;
    fm::init(&resource);
    bool unchanged_seen = false, emptied_seen = false;
    for (std::size_t failing = 1;; ++failing) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
        resource.fail_at(failing);
        auto result = read("b.txt");
        resource.never_fail();
        if (result) break;
        ASSERT_EQ(result.error(), Error::OutOfMemory);
        if (open_name() == "a.txt") {
            unchanged_seen = true;
            EXPECT_EQ(text(), "alpha\n");
            EXPECT_TRUE(terminal::Terminal::cursor::initialized);
        } else {
            emptied_seen = true;
            EXPECT_EQ(open_name(), std::nullopt);
            EXPECT_FALSE(fm::swap_file_name);
            EXPECT_EQ(fm::current_file_buffer.capacity(), 0u);
            EXPECT_TRUE(piecetable::table.empty());
            EXPECT_FALSE(terminal::Terminal::cursor::initialized);
            EXPECT_EQ(error_of(fm::save(io)), Error::NoFileInitialized);
            EXPECT_EQ(contents_of("b.txt.ksave"), "earlier work\n");
            ASSERT_TRUE(read("a.txt")); // back to the first file for the next round
        }
        ASSERT_LT(failing, 20u);
    }
    EXPECT_TRUE(unchanged_seen);
    EXPECT_TRUE(emptied_seen);
    EXPECT_EQ(text(), "beta\n");

    // Assembling the text for a save.
    resource.fail_at(1, true);
    EXPECT_EQ(error_of(fm::save(io)), Error::OutOfMemory);
    resource.never_fail();
    ASSERT_TRUE(fm::save(io));
    EXPECT_EQ(contents_of("b.txt.ksave"), "beta\n");
    ASSERT_TRUE(piecetable::init(std::pmr::new_delete_resource(), {}));
    fm::current_file_buffer.release();
    fm::current_file_name.reset();
    fm::swap_file_name.reset();
}

// Runs `body` in a child process as the unprivileged user 65534 (when this
// process is root, as in CI) and returns its exit status.
int run_unprivileged(std::function<int()> const& body)
{
    pid_t const child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(FileManager, SwapFileInAReadOnlyDirectory)
{
    fs::create_directory(dir / "ro");
    write("ro/c.txt", "sea\n");
    fs::permissions(dir / "ro", fs::perms(0555));

    int const status = run_unprivileged([&] {
        if (!read("ro/c.txt")) return 1;
        if (error_of(fm::save(io)) != Error::AccessDenied || fm::swap_file != -1) return 2;
        if (error_of(fm::save(io)) != Error::AccessDenied) return 3; // tried again, failed again
        return 0;
    });
    fs::permissions(dir / "ro", fs::perms(0755));
    if (status == 100) GTEST_SKIP() << "cannot switch to the unprivileged user 65534";
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(dir / "ro/c.txt.ksave"));
}

} // namespace
