// Throughput of the conflict rewriting on a 64 MiB input with many conflicts,
// beside its floor: splitting the same buffer into lines with memchr, which
// any rewriting has to do at least.
#include <benchmark/benchmark.h>
#include <string>

#include "conflict.h"
#include "nesting.h"
#include "resolve_text.h"
#include "text.h"

namespace {

// Kernel-like lines; every 50th line opens a conflict of three lines a side,
// a third of whose WSL sides name a keyword deep in the line.
const std::string& input() {
    static const std::string text = [] {
        constexpr size_t size = 64u << 20;
        std::string built;
        built.reserve(size + 4096);
        for (long line = 0; built.size() < size; ++line) {
            if (line % 50 == 0) {
                built += "<<<<<<< HEAD\n\tret = head_setup(dev, flags);\n\tif (ret)\n\t\treturn ret;\n=======\n";
                built += line % 150 == 0 ? "\tret = incoming_setup(dev, flags) /* via vmbus */;\n"
                                         : "\tret = incoming_setup(dev, flags);\n";
                built += "\tif (ret < 0)\n\t\tgoto out;\n>>>>>>> wsl\n";
            } else {
                built += "static int fn_" + std::to_string(line) + "(struct device *dev) { return 0; }\n";
            }
        }
        return built;
    }();
    return text;
}

void BM_LineSplitFloor(benchmark::State& state) {
    const std::string& text = input();
    for (auto _ : state) {
        std::vector<std::string_view> lines = splitLines(text);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LineSplitFloor)->Unit(benchmark::kMillisecond);

void BM_ResolveConflictLines(benchmark::State& state) {
    const std::string& text = input();
    std::vector<std::string_view> lines = splitLines(text);
    for (auto _ : state) {
        ResolvedLines resolved = resolveConflictLines("drivers/net/x.c", lines);
        benchmark::DoNotOptimize(resolved.lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ResolveConflictLines)->Unit(benchmark::kMillisecond);

// The path a file takes: runs of lines handed to a sink, here copied into a
// reused buffer as a file's write buffer would be.
struct CopyingSink final : LineRunSink {
    std::string text;
    void appendRun(std::string_view run) override {
        text += run;
        text += '\n';
    }
};

constexpr std::string_view benchPath = "drivers/net/x.c";

// Times one streaming rewrite of the input per iteration; rewriteOnce is
// handed the text and the reused sink.
template <typename RewriteOnce>
void timeRewrites(benchmark::State& state, RewriteOnce rewriteOnce) {
    const std::string& text = input();
    CopyingSink sink;
    sink.text.reserve(text.size() + 1);
    for (auto _ : state) {
        sink.text.clear();
        rewriteOnce(text, sink);
        benchmark::DoNotOptimize(sink.text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_RewriteConflictText(benchmark::State& state) {
    timeRewrites(state, [](const std::string& text, CopyingSink& sink) {
        RewriteSummary summary = rewriteConflictText(benchPath, text, findFirstConflict(text), sink);
        benchmark::DoNotOptimize(summary);
    });
}
BENCHMARK(BM_RewriteConflictText)->Unit(benchmark::kMillisecond);

// The same with a downstream's long keyword list: 63 that never match, then
// "vmbus", so every conflict is decided as with the eight built-in ones.
void BM_RewriteConflictTextWith64Keywords(benchmark::State& state) {
    Policy policy = Policy::builtIn();
    policy.keywords.clear();
    for (int i = 0; i < 63; ++i) policy.keywords.push_back({"hv_feature_" + std::to_string(i), "bench"});
    policy.keywords.push_back({"vmbus", "bench"});
    policy.compile();
    const ConflictRules rules{.policy = &policy};
    timeRewrites(state, [&rules](const std::string& text, CopyingSink& sink) {
        RewriteSummary summary = rewriteConflictText(benchPath, text, findFirstConflict(text), sink, nullptr, rules);
        benchmark::DoNotOptimize(summary);
    });
}
BENCHMARK(BM_RewriteConflictTextWith64Keywords)->Unit(benchmark::kMillisecond);

// The same with the nesting check that C files get: the result is counted
// in the same pass, as it is written.
void BM_RewriteConflictTextWithNestingCheck(benchmark::State& state) {
    timeRewrites(state, [](const std::string& text, CopyingSink& sink) {
        TakingSidesCheck check(nestingSyntaxOf(benchPath));
        const ConflictRules rules{.observer = &check};
        size_t first = findFirstConflict(text);
        RewriteSummary summary = rewriteConflictText(benchPath, text, first, check.countingInto(sink), nullptr, rules);
        benchmark::DoNotOptimize(summary);
        NestingFault fault = check.verdict(benchPath, text, first, rules);
        benchmark::DoNotOptimize(fault);
    });
}
BENCHMARK(BM_RewriteConflictTextWithNestingCheck)->Unit(benchmark::kMillisecond);

// The whole resolution step as a file takes it: the rewriting, the nesting
// gate, every decision kept for the record and the result digested.
void BM_ResolveTextStep(benchmark::State& state) {
    timeRewrites(state, [](const std::string& text, CopyingSink& sink) {
        TextResolution resolution = resolveText({.path = benchPath, .text = text, .digestsResult = true}, sink);
        benchmark::DoNotOptimize(resolution.decisions.data());
    });
}
BENCHMARK(BM_ResolveTextStep)->Unit(benchmark::kMillisecond);

// The same with a side given for every conflict, as a candidate gives them.
void BM_ResolveTextStepWithChoices(benchmark::State& state) {
    const std::vector<ConflictChoice> choices(input().size() / 64, ConflictChoice::Head);
    timeRewrites(state, [&choices](const std::string& text, CopyingSink& sink) {
        TextResolution resolution =
            resolveText({.path = benchPath, .text = text, .rules = {.choices = choices}, .digestsResult = true}, sink);
        benchmark::DoNotOptimize(resolution.decisions.data());
    });
}
BENCHMARK(BM_ResolveTextStepWithChoices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
