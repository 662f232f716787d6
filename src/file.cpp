// The one open file: read whole into memory, handed to the piece table, and
// its text written only to the swap file beside it.

#include "file.hpp"

#include "ansi.hpp"
#include "piecetable.hpp"
#include "sys.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace file::FileManager {

std::pmr::memory_resource* allocator = std::pmr::new_delete_resource(); // recorded by init
std::optional<Bytes> current_file_name;                                // the path of the last successful read
Bytes current_file_buffer;                                             // its bytes; the piece table's original buffer
std::optional<Bytes> swap_file_name;                                   // that path followed by ".ksave"
int swap_file = -1;                                                    // the open swap file, -1 when none
sys::FileId current_file_id;                                           // the open file's device and inode as read
std::uint64_t line_count = 0;                                          // newlines in the file as read

namespace {

constexpr std::string_view swap_suffix = ".ksave";
constexpr std::size_t probe_size = 4096; // read past the expected end to see whether the file grew

// Closes a descriptor when the scope ends, unless it was released.
struct FdGuard {
    int fd;
    ~FdGuard()
    {
        if (fd >= 0) sys::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// A NUL-terminated copy of `path` for the system calls. A path cannot hold
// a NUL byte of its own.
Result<Bytes> c_path(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
    Bytes copy = TRY(Bytes::allocate(allocator, path.size() + 1));
    copy.append_unchecked(path);
    copy.append_unchecked(std::string_view("\0", 1));
    return copy;
}

// What the system knows of an open file that must be a regular one: a
// directory is IsDir, a FIFO, device or socket NotRegularFile.
Result<sys::FileStatus> regular_file_status(int fd)
{
    sys::FileStatus const status = TRY(sys::file_status(fd));
    if (status.kind == sys::FileKind::directory) return fail(Error::IsDir);
    if (status.kind != sys::FileKind::regular) return fail(Error::NotRegularFile);
    return status;
}

// Reads from fd to the end of the file. The buffer is sized from the file's
// length, but the file may grow or shrink while it is read, so reading goes
// on until a read returns nothing; the result is exactly as long as what was
// read.
Result<Bytes> read_to_end(int fd, std::uint64_t expected)
{
    Bytes content = TRY(Bytes::allocate(allocator, expected));
    for (;;) {
        if (content.size() < content.capacity()) {
            std::size_t const count = TRY(sys::read(fd, content.storage().subspan(content.size())));
            if (count == 0) break;
            content.set_size(content.size() + count);
            continue;
        }
        std::array<char, probe_size> probe;
        std::size_t const count = TRY(sys::read(fd, probe));
        if (count == 0) break;
        std::size_t const grown = std::max(content.capacity() * 2, content.capacity() + probe_size);
        TRY(content.reallocate(grown));
        content.append_unchecked({ probe.data(), count });
    }
    if (content.size() != content.capacity()) TRY(content.shrink_to_size());
    return content;
}

// A file's bytes and which file they came from.
struct FileContent {
    Bytes bytes;
    sys::FileId id;
};

// Reads the regular file at `path` whole. Only a regular file is read: a
// FIFO or a device could keep the editor waiting for bytes that never come.
Result<FileContent> read_file(std::string_view path, io::Io const& io)
{
    Bytes const name = TRY(c_path(path));
    FdGuard const file { TRY(sys::open_read(io.dir_fd, name.data())) };
    sys::FileStatus const status = TRY(regular_file_status(file.fd));
    return FileContent { TRY(read_to_end(file.fd, status.size)), status.id };
}

// Opens the swap file for the first save of the open file, refusing what a
// save must never write through: a symbolic link in its place, a FIFO or
// device (the open does not wait on one), and the opened file itself under
// another name. An existing swap file is reused and cut to length 0 only
// once it has passed.
Result<int> open_swap_file(io::Io const& io)
{
    Bytes const name = TRY(c_path(swap_file_name->view()));
    FdGuard file { TRY(sys::open_write_no_follow(io.dir_fd, name.data())) };
    sys::FileStatus const status = TRY(regular_file_status(file.fd));
    if (status.id == current_file_id) return fail(Error::SwapIsOpenedFile);
    TRY(sys::truncate(file.fd, 0));
    return file.release();
}

// Whether the piece table holds a text: not before the first file, nor after
// its start failed.
bool text_loaded() { return terminal::Terminal::cursor::initialized && !piecetable::table.empty(); }

// Back to no file open, as at start-up: after the piece table could not be
// started over a file's bytes, that file is not open and no save may take it
// for one. The table is empty, so no piece refers to the released bytes.
void forget_file()
{
    current_file_name.reset();
    swap_file_name.reset();
    current_file_buffer.release();
    current_file_id = {};
}

} // namespace

void init(std::pmr::memory_resource* alloc) { allocator = alloc; }

Result<std::string_view> read(std::string_view path, io::Io const& io)
{
    FileContent content = TRY(read_file(path, io));
    Bytes name = TRY(Bytes::copy_of(allocator, path));
    Bytes swap_name = TRY(Bytes::allocate(allocator, path.size() + swap_suffix.size()));
    swap_name.append_unchecked(path);
    swap_name.append_unchecked(swap_suffix);

    // The previous file's swap file is left as it is on disk; the next save
    // creates the new file's own.
    if (swap_file >= 0) sys::close(swap_file);
    swap_file = -1;
    current_file_name = std::move(name);
    swap_file_name = std::move(swap_name);
    current_file_buffer = std::move(content.bytes);
    current_file_id = content.id;

    // Every text has a position at line 1, column 1, so the piece table's
    // refresh of the text cursor finds it.
    ansi::Ansi::cursor::file_line = 1;
    ansi::Ansi::cursor::posy = 1;
    ansi::Ansi::cursor::posx = 1;
    if (auto started = piecetable::init(allocator, current_file_buffer.view()); !started) {
        forget_file();
        return fail(started.error());
    }
    line_count = count_newlines(current_file_buffer.view());
    return current_file_buffer.view();
}

Result<void> save(io::Io const& io)
{
    // Without a loaded text there is nothing to save, and writing the empty
    // text would empty a swap file that may hold earlier work.
    if (!swap_file_name || !text_loaded()) return fail(Error::NoFileInitialized);
    if (swap_file < 0) swap_file = TRY(open_swap_file(io));
    Bytes const text = TRY(piecetable::get_piece_table_contents());
    TRY(sys::pwrite_all(swap_file, text.view(), 0));
    return sys::truncate(swap_file, text.size());
}

std::uint64_t count_newlines(std::string_view buffer)
{
    std::uint64_t count = 0;
    char const* position = buffer.data();
    char const* const end = buffer.data() + buffer.size();
    while (position < end) {
        auto const* newline = static_cast<char const*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
        if (newline == nullptr) break;
        ++count;
        position = newline + 1;
    }
    return count;
}

} // namespace file::FileManager
