#include "targets.hpp"

#include "ansi.hpp"
#include "terminal.hpp"

#include <cstdlib>
#include <string_view>

int fuzz_keys(std::uint8_t const* data, std::size_t size)
{
    // One read delivers between 1 and 12 bytes.
    if (size == 0) return 0;
    if (size > 12) size = 12;
    std::string_view read(reinterpret_cast<char const*>(data), size);
    auto key = static_cast<std::uint8_t>(terminal::Terminal::decode_key(read));
    auto first = static_cast<std::uint8_t>(read[0]);
    // Every result is a key value; a lone non-escape byte decodes to itself
    // when it is a key value, to unknown otherwise.
    if (!ansi::is_key_value(key)) std::abort();
    if (first != 0x1b && key != (ansi::is_key_value(first) ? first : 128)) std::abort();
    if (first == 0x1b && size == 1 && key != 27) std::abort();
    return 0;
}
