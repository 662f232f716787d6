#pragma once

// The command line on the last row and its one-letter commands.

#include "error.hpp"
#include "io.hpp"

#include <array>
#include <span>
#include <string_view>

namespace command::Command {

extern std::array<char, 256> cmd; // the line; the first zero byte ends what was typed

// Reads one line after the prompt and runs it; errors of the command itself
// never leave it.
[[nodiscard]] Result<void> enter_command_mode(io::Reader& reader, io::Writer& writer);
[[nodiscard]] Result<void> command_handler(std::span<char const, 256> command, io::Writer& writer);

} // namespace command::Command

namespace command::Commands {

[[nodiscard]] Result<void> edit(std::string_view file_name, io::Writer& writer);
[[nodiscard]] Result<void> write(std::span<char const, 256> args, io::Writer& writer);

} // namespace command::Commands
