// Finding the last line of a 100 MB text: the cost of walking the piece table
// against the floor of scanning the same bytes for newlines with memchr.

#include "ansi.hpp"
#include "file.hpp"
#include "piecetable.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t text_size = 100u * 1024 * 1024;
constexpr std::size_t line_length = 80; // 79 bytes and a newline
constexpr int scattered_edits = 10'000;

std::string const& text()
{
    static std::string const generated = [] {
        std::string s(text_size, ' ');
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = i % line_length == line_length - 1 ? '\n' : static_cast<char>('a' + i % 26);
        }
        return s;
    }();
    return generated;
}

// Which table is loaded: the whole text in one piece, or after scattered edits.
enum class Layout { none, one_piece, fragmented };
Layout loaded = Layout::none;
std::uint64_t last_line = 0; // number of the text's last line

void fail(char const* what)
{
    std::fprintf(stderr, "setup failed: %s\n", what);
    std::abort();
}

void count_last_line()
{
    auto contents = piecetable::get_piece_table_contents();
    if (!contents) fail("contents");
    last_line = file::FileManager::count_newlines(contents->view()) + 1;
    // The text ends with a newline: its last line with bytes is the one before.
    if (contents->view().ends_with('\n')) --last_line;
}

void load(Layout layout)
{
    if (loaded == layout) return;
    ansi::Ansi::cursor::file_line = 1;
    ansi::Ansi::cursor::posx = 1;
    if (!piecetable::init(std::pmr::new_delete_resource(), text())) fail("init");
    if (layout == Layout::fragmented) {
        std::mt19937_64 random(42);
        for (int edit = 0; edit < scattered_edits;) {
            std::uint64_t const index = random() % piecetable::table.size();
            piecetable::Piece const piece = piecetable::table[index];
            if (piece.type == piecetable::Piece::Type::removed) continue; // the text cursor never names one
            ++edit;
            std::uint64_t const offset = random() % (piece.length + 1);
            if (edit % 2 == 0) {
                if (!piecetable::insert_content("inserted", index, offset)) fail("insert");
            } else {
                std::uint64_t const end = std::min(piece.length, offset + 5);
                if (!piecetable::delete_from_piece(index, offset, end)) fail("delete");
            }
        }
    }
    count_last_line();
    loaded = layout;
}

void BM_NewlineScanFloor(benchmark::State& state)
{
    std::string const& bytes = text();
    for (auto _ : state) {
        std::uint64_t newlines = 0;
        char const* position = bytes.data();
        char const* const end = bytes.data() + bytes.size();
        while (auto const* newline = static_cast<char const*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)))) {
            ++newlines;
            position = newline + 1;
        }
        benchmark::DoNotOptimize(newlines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void position_of_last_line(benchmark::State& state, Layout layout)
{
    load(layout);
    for (auto _ : state) {
        auto position = piecetable::cursor_to_piece(last_line, 1);
        if (!position) state.SkipWithError("no position");
        benchmark::DoNotOptimize(position);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
    state.counters["pieces"] = static_cast<double>(piecetable::table.size());
}

void BM_LastLinePosition(benchmark::State& state) { position_of_last_line(state, Layout::one_piece); }

void BM_LastLinePositionFragmented(benchmark::State& state) { position_of_last_line(state, Layout::fragmented); }

void BM_LastLineFetch(benchmark::State& state)
{
    load(Layout::one_piece);
    for (auto _ : state) {
        auto line = piecetable::get_line(last_line);
        if (!line || line->size() != line_length - 1) state.SkipWithError("wrong line");
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
}

} // namespace

BENCHMARK(BM_NewlineScanFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLinePosition)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLineFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLinePositionFragmented)->Unit(benchmark::kMillisecond);

namespace {

// The console report, followed by each benchmark's time as a multiple of the
// newline-scan floor, with the goal it is held to.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double floor = 0;
        for (auto const& [name, time] : times_) {
            if (name.starts_with("BM_NewlineScanFloor")) floor = time;
        }
        if (floor <= 0) return;
        std::printf("\n%-34s %8s %8s\n", "against the floor", "ratio", "goal");
        for (auto const& [name, time] : times_) {
            double goal = name.starts_with("BM_LastLinePositionFragmented") ? 2.0 : 1.5;
            std::printf("%-34s %7.2fx %7.1fx\n", name.c_str(), time / floor, goal);
        }
    }

private:
    std::vector<std::pair<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
