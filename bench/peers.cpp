// Drives tessera and the editors people would pick instead through the same
// pseudo-terminal harness, one key at a time with the same wait, and prints
// wall time, the editor's own CPU time and its peak memory side by side.
//
// Usage: bench_peers TESSERA_BINARY WORK_DIR

#include "pty_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using test_support::PtySession;
using Clock = std::chrono::steady_clock;

namespace {

// How one editor is driven through the harness. open_keys leaves off the final Enter so that the
// Enter alone can be timed. goto_line and insert_begin are sent untimed as setup. insert_end is
// appended to the measured keys. quit is sent key by key by finish.
struct Editor {
    std::string name;
    std::vector<std::string> argv;
    std::function<std::vector<std::string>(std::string const&)> open_keys; // all but the final Enter
    std::function<std::vector<std::string>(long)> goto_line;               // to the start of line n
    // Empty for nano, whose typed bytes go straight into the text, so nothing is sent around the
    // typing there.
    std::vector<std::string> insert_begin;
    std::vector<std::string> insert_end;
    std::vector<std::string> quit;
};

// Each character becomes its own key, so every byte is sent and waited on separately; for example
// ":e f" becomes four keys.
std::vector<std::string> bytes_of(std::string const& text)
{
    std::vector<std::string> keys;
    for (char c : text) keys.emplace_back(1, c);
    return keys;
}

// a is taken by value so the copy is extended and returned, which lets a one-key prefix be put in
// front of typed bytes in a single expression.
std::vector<std::string> join(std::vector<std::string> a, std::vector<std::string> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the three peers. tessera runs from the path given on the command line, while vim and nano
// run from fixed system paths. Each entry lists, in order: name, argv, open keys, goto_line,
// insert_begin, insert_end, quit.
std::vector<Editor> editors(std::string const& tessera)
{
    auto j_times = [](long n) { return std::vector<std::string>(static_cast<std::size_t>(n - 1), "j"); };
    // tessera's open and quit both start with a ';' key before the typed command; vim's open types
    // ":e " and the path.
    return {
        {"tessera", {tessera}, [](std::string const& p) { return join({";"}, bytes_of("e" + p)); }, j_times, {"i"}, {"\x1b"}, join({";"}, bytes_of("q\n"))},
        {"vim", {"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-n"}, [](std::string const& p) { return bytes_of(":e " + p); },
         [](long n) { return bytes_of(std::to_string(n) + "G"); }, {"i"}, {"\x1b"}, bytes_of(":qa!\n")},
        {"nano", {"/usr/bin/nano", "-F"}, [](std::string const& p) { return join({"\x12"}, bytes_of(p)); },
         [](long n) { return join({"\x1f"}, bytes_of(std::to_string(n) + "\n")); }, {}, {}, {"\x18", "n"}},
    };
}

// The first field of /proc/PID/schedstat is the task's time on the CPU in nanoseconds. If the file
// can't be read, the failed extraction leaves 0.
long cpu_ns(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long ns = 0;
    in >> ns;
    return ns;
}

// VmHWM is the process's peak resident set size in kB. atol starts right after the six-character
// tag, skips the spaces and stops at " kB". If no such line is read, the result is 0.
long peak_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The fixed seed makes every run write the same text. Lines are added until the text reaches at
// least megabytes * 10^6 bytes, so the file ends slightly over that size. lines returns the count
// so that the end-of-file benchmark can aim 100 lines before the last.
std::string make_file(std::string const& dir, long megabytes, long& lines)
{
    std::string path = dir + "/text-" + std::to_string(megabytes) + "mb.txt";
    std::mt19937 random(42);
    std::string text;
    lines = 0;
    while (text.size() < static_cast<std::size_t>(megabytes) * 1000000) {
        // 40 + (0..60) gives 40 to 100 bytes per line including the newline, that is 39 to 99
        // letters.
        std::size_t length = 40 + random() % 61;
        for (std::size_t i = 0; i + 1 < length; ++i) text += static_cast<char>('a' + random() % 26);
        text += '\n';
        ++lines;
    }
    // The temporary stream writes the whole text and closes at the end of this statement,
    // replacing any earlier file at that path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// wall_ms spans sending one key until the editor waits again; cpu_ms is the editor process's own
// CPU time over that span, not the harness's.
struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// Sends one key and waits until the editor waits for the next one.
Sample timed_key(PtySession& session, std::string const& key)
{
    // The CPU reading is taken before the clock starts and after it stops, so reading /proc stays
    // outside the wall time. The nanosecond difference is divided by 1e6 to give milliseconds.
    long cpu_before = cpu_ns(session.pid());
    auto start = Clock::now();
    session.key_any(key);
    auto end = Clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), (cpu_ns(session.pid()) - cpu_before) / 1e6};
}

// The keys still go through key_any one at a time, as timed keys do, so the editor has settled
// before whatever comes next.
void untimed(PtySession& session, std::vector<std::string> const& keys)
{
    for (auto const& key : keys) session.key_any(key);
}

// A fresh 24-row, 80-column editor in dir, matching the 80x24 in the report heading. The call
// waits once before returning so the first key is not sent during start-up.
PtySession start(Editor const& editor, std::string const& dir)
{
    PtySession session = PtySession::exec(editor.argv, {24, 80}, dir);
    session.set_quiet(std::chrono::milliseconds(1));
    session.wait_until_waiting();
    return session;
}

// The quit keys are sent with send, not key_any; the comma operator pairs each send with a wait
// capped at 5 seconds.
void finish(PtySession& session, Editor const& editor)
{
    for (auto const& key : editor.quit) session.send(key), session.wait_until_waiting(std::chrono::seconds(5));
}

// Each round opens each file once with every editor in turn.
constexpr int open_rounds = 5;  // opens of each file by each editor
constexpr int idle_seconds = 4; // the machine sits idle this long before each open

// The opens of one file by one editor.
struct OpenRuns {
    // One value per open, in round order; peak_kb keeps the largest peak over all the opens.
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
    long peak_kb = 0;

    // run is open_once's result: first the timings of the final Enter, then the peak in kB.
    void add(std::pair<Sample, long> const& run)
    {
        wall_ms.push_back(run.first.wall_ms);
        cpu_ms.push_back(run.first.cpu_ms);
        peak_kb = std::max(peak_kb, run.second);
    }
};

void idle() { std::this_thread::sleep_for(std::chrono::seconds(idle_seconds)); }

// One open as a user meets it: a fresh editor, the file's name typed, and
// the final Enter timed after the machine has sat idle, so that memory the
// host took back while it was free has to be handed out again.
std::pair<Sample, long> open_once(Editor const& editor, std::string const& dir, std::string const& path)
{
    PtySession session = start(editor, dir);
    untimed(session, editor.open_keys(path));
    idle();
    // tessera's open keys end with "\n" and the others with "\r". Only this key is timed, so
    // typing the path never counts.
    Sample const sample = timed_key(session, editor.name == "tessera" ? "\n" : "\r");
    // Read while the editor is still running, before finish quits it, so that /proc still holds
    // its status.
    long const peak = peak_kb(session.pid());
    finish(session, editor);
    return {sample, peak};
}

std::uint64_t file_bytes(std::string const& path)
{
    // If stat fails, the zeroed struct makes the size 0.
    struct stat status {};
    ::stat(path.c_str(), &status);
    return static_cast<std::uint64_t>(status.st_size);
}

// Picks by truncation: index floor(p * (n - 1)) of the sorted copy. For example, 5 values at p =
// 0.5 give index 2, the middle one; 1000 values at p = 0.95 give 949.05, so index 949.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// With an even count this takes the lower middle value; for example, 100 values give index 49.
double median(std::vector<double> const& values) { return percentile(values, 0.5); }

double slowest(std::vector<double> const& values) { return *std::max_element(values.begin(), values.end()); }

// A lower bound for an editor that loads the whole file into memory. The timing covers open,
// fstat, malloc of fresh memory and the read loop. The loop stops early on end of file or on an
// error.
double floor_read_ms(std::string const& path)
{
    auto start = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat status {};
    ::fstat(fd, &status);
    auto size = static_cast<std::size_t>(status.st_size);
    char* buffer = static_cast<char*>(std::malloc(size));
    std::size_t got = 0;
    while (got < size) {
        ssize_t count = ::read(fd, buffer + got, size - got);
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    ::close(fd);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::free(buffer);
    return ms;
}

// Reads one byte per 4096 so that each page of the mapping is faulted in. The sum and the sum == 1
// test tie the reads to the returned value; both branches return the same time.
double floor_mmap_ms(std::string const& path)
{
    auto start = Clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    struct stat status {};
    ::fstat(fd, &status);
    auto size = static_cast<std::size_t>(status.st_size);
    auto* bytes = static_cast<unsigned char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; i += 4096) sum += bytes[i];
    ::munmap(bytes, size);
    ::close(fd);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return sum == 1 ? ms + 0 : ms;
}

// The file is read once outside the timing, then the best of 20 scans is kept. The count == 0 term
// adds 1 ms only when no newline is found; it ties the result to the count.
double memchr_scan_ms(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        auto start = Clock::now();
        std::size_t count = 0;
        // Each newline found is counted and at steps past it; the remaining length is recomputed
        // from at on every call.
        for (char const* at = text.data(); (at = static_cast<char const*>(std::memchr(at, '\n', text.data() + text.size() - at))); ++at) ++count;
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() + (count == 0 ? 1 : 0));
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TESSERA_BINARY WORK_DIR\n", argv[0]);
        return 2;
    }
    // The 1, 10 and 100 MB files are written into WORK_DIR on every run, before any editor starts.
    std::string dir = argv[2];
    auto peers = editors(argv[1]);
    long lines1 = 0, lines10 = 0, lines100 = 0;
    std::string file1 = make_file(dir, 1, lines1), file10 = make_file(dir, 10, lines10), file100 = make_file(dir, 100, lines100);

    std::printf("a. open the file and draw its first screen (80x24): %d opens each, the editors taking turns,\n"
                "   each open after %d s of idle; median and slowest\n", open_rounds, idle_seconds);
    std::printf("%-8s %6s %20s %20s %10s\n", "editor", "size", "wall ms med / max", "cpu ms med / max", "peak MB");
    // Rounds are the outer loop and editors the inner one, so the editors take turns and any drift
    // in the machine's state is spread across all of them.
    for (auto const& [path, mb] : {std::pair {file1, 1}, {file10, 10}, {file100, 100}}) {
        std::vector<OpenRuns> runs(peers.size());
        for (int round = 0; round < open_rounds; ++round) {
            for (std::size_t e = 0; e < peers.size(); ++e) runs[e].add(open_once(peers[e], dir, path));
        }
        for (std::size_t e = 0; e < peers.size(); ++e) {
            auto const& r = runs[e];
            std::printf("%-8s %4dMB %9.1f / %8.1f %9.1f / %8.1f %10.1f\n", peers[e].name.c_str(), mb, median(r.wall_ms),
                        slowest(r.wall_ms), median(r.cpu_ms), slowest(r.cpu_ms), static_cast<double>(r.peak_kb) / 1024.0);
        }
        // The comma expression idles first and then times the floor, in the same way as each
        // editor open.
        std::printf("%-8s %4dMB %9.1f   (read() into fresh memory)\n", "floor", mb, (idle(), floor_read_ms(path)));
        std::printf("%-8s %4dMB %9.1f   (mmap, touching every page)\n", "floor", mb, (idle(), floor_mmap_ms(path)));
        // Ratios are printed only at 100 MB. runs_of finds an editor's results by name, so
        // "tessera" and "vim" must both be in editors().
        if (mb == 100) {
            auto const runs_of = [&](std::string const& name) -> OpenRuns const& {
                auto const at = std::find_if(peers.begin(), peers.end(), [&](Editor const& e) { return e.name == name; });
                return runs[static_cast<std::size_t>(at - peers.begin())];
            };
            OpenRuns const& tessera = runs_of("tessera");
            double const vim_median = median(runs_of("vim").wall_ms);
            // Bytes over 2^20 give MiB, while the file was sized in 10^6 bytes. A 100 MB file is
            // about 95.4 MiB, so a 1.05 goal allows a peak of about (95.4 + 4) * 1.05 ≈ 104.3 MB.
            double const file_mb = static_cast<double>(file_bytes(path)) / (1024.0 * 1024.0);
            std::printf("tessera/vim at 100 MB: median %.2fx (goal <= 0.35), slowest %.2fx of vim's median (goal <= 0.5); "
                        "peak %.3fx of the file + 4 MB (goal <= 1.05)\n",
                        median(tessera.wall_ms) / vim_median, slowest(tessera.wall_ms) / vim_median,
                        static_cast<double>(tessera.peak_kb) / 1024.0 / (file_mb + 4.0));
        }
    }

    // A fresh editor per call. The open is untimed, as is setup. Each measured key's CPU time is
    // converted from ms to µs by * 1000. The keys in after are untimed, and wall times are
    // discarded.
    auto per_key = [&](Editor const& editor, std::string const& path, std::vector<std::string> const& setup,
                       std::vector<std::string> const& measured, std::vector<std::string> const& after) {
        PtySession session = start(editor, dir);
        untimed(session, editor.open_keys(path));
        // The final open key waits up to 120 s, since the larger files can take long to load.
        session.key_any(editor.name == "tessera" ? "\n" : "\r", std::chrono::seconds(120));
        untimed(session, setup);
        std::vector<double> cpu;
        for (auto const& key : measured) cpu.push_back(timed_key(session, key).cpu_ms * 1000.0);
        untimed(session, after);
        finish(session, editor);
        return cpu;
    };

    std::printf("\nb. 1000 x j from the top of the 100 MB file: CPU us per key\n");
    std::printf("%-8s %10s %10s\n", "editor", "median", "p95");
    for (auto const& editor : peers) {
        auto cpu = per_key(editor, file100, {}, std::vector<std::string>(1000, "j"), {});
        std::printf("%-8s %10.1f %10.1f\n", editor.name.c_str(), percentile(cpu, 0.5), percentile(cpu, 0.95));
    }

    std::printf("\nc. 100 x j at the end of the 1 MB file: CPU us per key (one memchr scan of the file: %.1f us)\n",
                memchr_scan_ms(file1) * 1000.0);
    std::printf("%-8s %10s %10s\n", "editor", "median", "p95");
    for (auto const& editor : peers) {
        auto cpu = per_key(editor, file1, editor.goto_line(lines1 - 100), std::vector<std::string>(100, "j"), {});
        std::printf("%-8s %10.1f %10.1f\n", editor.name.c_str(), percentile(cpu, 0.5), percentile(cpu, 0.95));
    }

    std::printf("\nd. 1000 typed bytes in insert mode at line 1 of the 10 MB file: CPU us per key\n");
    std::printf("%-8s %10s %10s\n", "editor", "median", "p95");
    for (auto const& editor : peers) {
        std::vector<std::string> typed;
        // The letters cycle from a to z. insert_end joins the measured keys, so for vim and
        // tessera the escape makes 1001 samples; insert_begin is sent untimed as setup.
        for (int i = 0; i < 1000; ++i) typed.emplace_back(1, static_cast<char>('a' + i % 26));
        typed.insert(typed.end(), editor.insert_end.begin(), editor.insert_end.end());
        auto cpu = per_key(editor, file10, editor.insert_begin, typed, {});
        std::printf("%-8s %10.1f %10.1f\n", editor.name.c_str(), percentile(cpu, 0.5), percentile(cpu, 0.95));
    }
    return 0;
}
