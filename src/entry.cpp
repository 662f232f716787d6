// The process entry: hands the editor its allocator, I/O context and
// arguments, and reports the error that ends it.

#include "error.hpp"
#include "io.hpp"
#include "main.hpp"
#include "memory.hpp"
#include "sys.hpp"

#include <memory_resource>
#include <span>
#include <string>

int main(int argc, char** argv)
{
    // A save past the file-size limit is a failed write (FileTooBig), not the
    // end of the editor with the terminal left raw and the text lost.
    sys::ignore_file_size_signal();
    Error error = editor::main(memory::program_resource(), io::Io {}, std::span<char*>(argv, static_cast<std::size_t>(argc)));
    std::string message = "error: ";
    message += error_name(error);
    message += '\n';
    sys::write_stderr(message);
    return 1;
}
