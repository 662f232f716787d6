#pragma once

// The key-to-operator map and the operators it runs: the word motions and the
// move to the start of the line.

#include "ansi.hpp"
#include "error.hpp"
#include "io.hpp"

#include <cstdint>
#include <memory_resource>
#include <unordered_map>

namespace operators {

enum class Operator : std::uint8_t {
    next_word,
    prev_word,
    start_of_line,
    end_of_line,
    start_of_file,
    end_of_file,
    delete_,
    replace,
    undo,
    redo,
    select_next_char,
    select_prev_char,
    select_next_word,
    select_prev_word,
    select_line,
};

extern std::pmr::memory_resource* allocator;
extern std::pmr::unordered_map<ansi::Key, Operator> operator_map;

[[nodiscard]] Result<void> init(std::pmr::memory_resource* a);
[[nodiscard]] Result<void> set_default_mappings();
[[nodiscard]] Result<void> run_operator(ansi::Key key, io::Writer& writer);
[[nodiscard]] bool isPunctuation(char ch);

} // namespace operators
