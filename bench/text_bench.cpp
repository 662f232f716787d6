// Finding the last line of a 100 MB text: the cost of walking the piece table
// against the floor of scanning the same bytes for newlines with memchr. And
// fetching one 10 MB line: spread over many pieces against held in one.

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
#include <string_view>
#include <utility>
#include <vector>

namespace {

// 100 MiB. It is a whole multiple of line_length: 104857600 / 80 = 1310720 lines, with the last
// byte a newline.
constexpr std::size_t text_size = 100u * 1024 * 1024;
constexpr std::size_t line_length = 80; // 79 bytes and a newline
// Half are insertions of "inserted" and half are deletions of up to 5 bytes.
constexpr int scattered_edits = 10'000;
constexpr std::size_t long_line_size = 10u * 1024 * 1024;
constexpr int long_line_insertions = 8'000; // one byte each, about 16,000 pieces

// Built once, on the first call. Byte i is a newline when i % 80 == 79; otherwise it is a letter
// cycling with i, so each line is 79 letters followed by a newline.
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

std::string const& long_line()
{
    static std::string const generated = [] {
        std::string s(long_line_size, ' ');
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    return generated;
}

// Which table is loaded: the whole text in one piece or after scattered
// edits; the long line in one piece or after scattered one-byte insertions.
enum class Layout { none, one_piece, fragmented, long_line, long_line_fragmented };
// The global piece table is rebuilt only when a benchmark asks for a different layout; benchmarks
// that share a layout reuse it.
Layout loaded = Layout::none;
std::uint64_t last_line = 0; // number of the text's last line

// Setup failure aborts the whole run rather than timing a table in an unknown state.
void fail(char const* what)
{
    std::fprintf(stderr, "setup failed: %s\n", what);
    std::abort();
}

// Counts over the whole current contents. For example, the one-piece text has 1310720 newlines,
// which gives 1310721; the trailing newline then brings it to 1310720. The long line has no
// newline, so its last line is 1.
void count_last_line()
{
    auto contents = piecetable::get_piece_table_contents();
    if (!contents) fail("contents");
    last_line = file::FileManager::count_newlines(contents->view()) + 1;
    // The text ends with a newline: its last line with bytes is the one before.
    if (contents->view().ends_with('\n')) --last_line;
}

// The piece and offset of text offset `offset`.
std::pair<std::uint64_t, std::uint64_t> piece_at(std::uint64_t offset)
{
    // Removed pieces are skipped without using up offset. The walk stops at the first live piece
    // with offset <= length, so a boundary offset lands at the end of the earlier piece. For
    // example, with live pieces of 10 and 5 bytes, offset 10 gives (0, 10) and offset 12 gives (1,
    // 2).
    std::uint64_t index = 0;
    while (offset > piecetable::table[index].length || piecetable::table[index].type == piecetable::Piece::Type::removed) {
        if (piecetable::table[index].type != piecetable::Piece::Type::removed) offset -= piecetable::table[index].length;
        ++index;
    }
    return { index, offset };
}

// One-byte insertions at offsets drawn evenly over the line.
void fragment_long_line()
{
    // Insertion k draws from 0 to long_line_size + k inclusive, because each earlier insertion
    // added one byte; the very end of the line can also be drawn.
    std::mt19937_64 random(42);
    for (int insertion = 0; insertion < long_line_insertions; ++insertion) {
        auto const [index, offset] = piece_at(random() % (long_line_size + static_cast<std::uint64_t>(insertion) + 1));
        if (!piecetable::insert_content("x", index, offset)) fail("insert");
    }
}

// Returns at once when this layout is already loaded. Otherwise init rebuilds the table from the
// chosen source text, the optional edits follow, and last_line is recounted.
void load(Layout layout)
{
    if (loaded == layout) return;
    ansi::Ansi::cursor::file_line = 1;
    ansi::Ansi::cursor::posx = 1;
    bool const long_one = layout == Layout::long_line || layout == Layout::long_line_fragmented;
    if (!piecetable::init(std::pmr::new_delete_resource(), long_one ? long_line() : text())) fail("init");
    if (layout == Layout::long_line_fragmented) fragment_long_line();
    if (layout == Layout::fragmented) {
        std::mt19937_64 random(42);
        for (int edit = 0; edit < scattered_edits;) {
            // The index is drawn from the current table size, which changes as the edits split
            // pieces.
            std::uint64_t const index = random() % piecetable::table.size();
            piecetable::Piece const piece = piecetable::table[index];
            if (piece.type == piecetable::Piece::Type::removed) continue; // the text cursor never names one
            ++edit;
            // The offset is taken from 0 to the piece's length inclusive, so its end can be drawn
            // too.
            std::uint64_t const offset = random() % (piece.length + 1);
            if (edit % 2 == 0) {
                if (!piecetable::insert_content("inserted", index, offset)) fail("insert");
            } else {
                // The range is clipped to the piece's end, so an offset equal to the length gives
                // an empty range.
                std::uint64_t const end = std::min(piece.length, offset + 5);
                if (!piecetable::delete_from_piece(index, offset, end)) fail("delete");
            }
        }
    }
    count_last_line();
    loaded = layout;
}

// The floor the piece-table walks are held to: memchr over the same bytes held contiguously.
// DoNotOptimize keeps the count from being dropped.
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
        // Asks for column 1 of the last line. The bytes processed are counted as the whole text,
        // so the throughput compares directly with the floor.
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
        // In the one-piece layout the last line has 79 bytes, its newline excluded.
        if (!line || line->size() != line_length - 1) state.SkipWithError("wrong line");
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
}

void fetch_long_line(benchmark::State& state, Layout layout)
{
    load(layout);
    // Each fragmenting insertion adds exactly one byte to the line.
    std::size_t const expected = long_line_size + (layout == Layout::long_line_fragmented ? long_line_insertions : 0);
    for (auto _ : state) {
        auto line = piecetable::get_line(1);
        if (!line || line->size() != expected) state.SkipWithError("wrong line");
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
    state.counters["pieces"] = static_cast<double>(piecetable::table.size());
}

void BM_LongLineFetch(benchmark::State& state) { fetch_long_line(state, Layout::long_line); }

void BM_LongLineFetchFragmented(benchmark::State& state) { fetch_long_line(state, Layout::long_line_fragmented); }

} // namespace

// Times are reported in milliseconds, in this order.
BENCHMARK(BM_NewlineScanFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLinePosition)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLineFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLinePositionFragmented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLineFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongLineFetchFragmented)->Unit(benchmark::kMillisecond);

namespace {

// What each benchmark is held to: its time as a multiple of another's.
struct Goal {
    std::string_view name;
    std::string_view baseline;
    double ratio;
};

// Each goal is the largest allowed ratio of a benchmark's time to its baseline's time. The
// reporter prints the goal beside the measured ratio without enforcing it.
constexpr Goal goals[] = {
    { "BM_LastLinePosition", "BM_NewlineScanFloor", 1.5 },
    { "BM_LastLineFetch", "BM_NewlineScanFloor", 1.5 },
    { "BM_LastLinePositionFragmented", "BM_NewlineScanFloor", 2.0 },
    { "BM_LongLineFetchFragmented", "BM_LongLineFetch", 3.0 },
};

// The console report, followed by each benchmark's time as a multiple of its
// baseline's, with the goal it is held to.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records every run's name and adjusted real time after printing. If a name repeats, time_of
    // takes the first one recorded.
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) times_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-30s %-20s %8s %8s\n", "benchmark", "against", "ratio", "goal");
        for (Goal const& goal : goals) {
            double const time = time_of(goal.name), baseline = time_of(goal.baseline);
            // A zero time means no run with that name was recorded, for example when a filter left
            // it out.
            if (time <= 0 || baseline <= 0) continue; // not run
            std::printf("%-30.*s %-20.*s %7.2fx %7.1fx\n", static_cast<int>(goal.name.size()), goal.name.data(),
                        static_cast<int>(goal.baseline.size()), goal.baseline.data(), time / baseline, goal.ratio);
        }
    }

private:
    double time_of(std::string_view name) const
    {
        for (auto const& [run, time] : times_) {
            if (run == name) return time;
        }
        return 0;
    }

    std::vector<std::pair<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Arguments left over after the library's flags are reported and end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
