// Replays the saved fuzz corpus: every input that once found a fault, or new
// coverage, must run clean.

#include "../fuzz/targets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

template <typename Target>
void replay(std::string const& name, Target target)
{
    // Each file in tests/fuzz/corpus/<name> is one input, read whole in binary.
    std::filesystem::path corpus = std::filesystem::path(TESSERA_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    int inputs = 0;
    for (auto const& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        // The targets abort on a fault, so a bad input ends the test process rather than failing
        // an expectation.
        target(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
        ++inputs;
    }
    // Counting inputs makes an empty corpus directory fail instead of passing with nothing run.
    EXPECT_GT(inputs, 0) << "no corpus at " << corpus;
}

} // namespace

TEST(FuzzCorpus, KeyDecodingReplaysClean) { replay("keys", fuzz_keys); }

TEST(FuzzCorpus, PieceTableEditsReplayClean) { replay("piecetable", fuzz_piecetable); }
