// Replays the fuzzer's seed corpus as an ordinary test, so every build checks
// the fuzzing properties on the known inputs; a violation aborts loudly.
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>

#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzCorpus, EverySeedHoldsTheProperties) {
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(RESOLVE_FUZZ_CORPUS)) {
        std::string input = readFile(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 10u);
}
