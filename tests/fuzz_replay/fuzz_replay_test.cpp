// Replays the corpus of every fuzz target (fuzz/corpus/<target>/) once, so
// that each input a fuzzing run found stays a regression test. A fault shows
// as a crash, a sanitizer report (in the asan build) or an abort of the
// target's own checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#define SKP_FUZZ_TARGET(name) extern "C" int SkpFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef SKP_FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Entry entry;
};

const std::vector<Target>& Targets() {
    static const std::vector<Target> targets = {
#define SKP_FUZZ_TARGET(name) {#name, &SkpFuzz_##name},
#include "fuzz_targets.inc"
#undef SKP_FUZZ_TARGET
    };
    return targets;
}

fs::path CorpusRoot() { return fs::path(SKP_SOURCE_DIR) / "fuzz" / "corpus"; }

std::vector<fs::path> CorpusFiles(const std::string& target) {
    std::vector<fs::path> files;
    const fs::path dir = CorpusRoot() / target;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputRunsThrough) {
    const Target& t = GetParam();
    const std::vector<fs::path> files = CorpusFiles(t.name);
    ASSERT_FALSE(files.empty()) << "no corpus in " << (CorpusRoot() / t.name);
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream s(f, std::ios::binary);
        ASSERT_TRUE(s) << "cannot read " << f;
        const std::vector<char> bytes((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
        // An exact-size heap copy, so that a read past the input is caught.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        EXPECT_EQ(t.entry(input.empty() ? nullptr : input.data(), input.size()), 0);
    }
}

// The empty input is the one every target must take without a corpus file.
TEST_P(FuzzCorpus, EmptyInput) {
    EXPECT_EQ(GetParam().entry(nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, ::testing::ValuesIn(Targets()),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

TEST(FuzzCorpusLayout, EveryCorpusFolderHasItsTarget) {
    std::set<std::string> names;
    for (const Target& t : Targets()) names.insert(t.name);
    for (const auto& e : fs::directory_iterator(CorpusRoot())) {
        if (e.is_directory()) {
            EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
        }
    }
}

}  // namespace
