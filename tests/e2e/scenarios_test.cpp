// Runs every scenario directory under tests/e2e/cases against the built
// editor in a pseudo-terminal.
//
// A scenario directory holds:
//   keys     the keystrokes, one key at a time (notation of parse_keys; line
//            breaks in the file are ignored, a typed newline is <ret>)
//   in*      files copied into the editor's working directory ("in" is the
//            usual file to open with ;ein<ret>)
//   size     optional window size "ROWSxCOLS" (default 10x40)
// and the expectations that matter for it:
//   screen   the screen as a person sees it, every row followed by a newline
//   cursor   the cursor's screen row and column, "ROW COL"
//   out      the swap file in.ksave after the keys
//   nosave   present when no in.ksave may exist
//   status   the exit status (the editor must have ended)
//   stderr   everything written to standard error

#include "pty_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::PtySession;
using test_support::Screen;
using test_support::TempDir;
using test_support::WindowSize;

std::optional<std::string> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string without_line_breaks(std::string text)
{
    std::erase(text, '\n');
    return text;
}

WindowSize window_size(fs::path const& dir)
{
    WindowSize size {10, 40};
    if (auto text = read_file(dir / "size")) {
        std::istringstream in(*text);
        char times = 0;
        in >> size.rows >> times >> size.cols;
    }
    return size;
}

std::vector<std::string> scenario_names()
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(TESSERA_E2E_CASES)) {
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Scenario : public testing::TestWithParam<std::string> { };

TEST_P(Scenario, BehavesAsRecorded)
{
    fs::path const dir = fs::path(TESSERA_E2E_CASES) / GetParam();
    TempDir work;
    for (auto const& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("in")) work.write(name, *read_file(entry.path()));
    }
    WindowSize const size = window_size(dir);
    PtySession editor = PtySession::exec({TESSERA_BINARY}, size, work.path());
    ASSERT_TRUE(editor.wait_for_input()) << "the editor did not start";

    for (auto const& key : test_support::parse_keys(without_line_breaks(read_file(dir / "keys").value_or("")))) {
        if (!editor.key(key)) break; // the editor has ended
    }

    if (auto status = read_file(dir / "status")) {
        auto exit = editor.wait_exit();
        ASSERT_TRUE(exit.exited) << "signal " << exit.signal;
        EXPECT_EQ(exit.code, std::stoi(*status));
    }
    if (auto errors = read_file(dir / "stderr")) {
        EXPECT_EQ(editor.errors(), *errors);
    }

    Screen screen(size);
    screen.feed(editor.output());
    if (auto expected = read_file(dir / "screen")) {
        EXPECT_EQ(screen.text(), *expected);
    }
    if (auto cursor = read_file(dir / "cursor")) {
        std::ostringstream actual;
        actual << screen.cursor_row() << ' ' << screen.cursor_col() << '\n';
        EXPECT_EQ(actual.str(), *cursor);
    }
    if (auto out = read_file(dir / "out")) {
        ASSERT_TRUE(work.exists("in.ksave")) << "no swap file written";
        EXPECT_EQ(work.read("in.ksave"), *out);
    }
    if (fs::exists(dir / "nosave")) {
        EXPECT_FALSE(work.exists("in.ksave"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Scenario, testing::ValuesIn(scenario_names()),
                         [](testing::TestParamInfo<std::string> const& info) { return info.param; });

} // namespace
