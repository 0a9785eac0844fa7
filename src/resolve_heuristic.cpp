// resolve_heuristic: finishes a git merge that stopped with conflicts, by
// fixed rules and without questions. The run follows its data: locate the
// work tree, list the unmerged paths, resolve the files (at most 40 at a
// time, no git), settle the files without conflicts as a whole (batched git
// runs), stage (100 paths per git add), and ask the user to review and build.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "listing.h"
#include "log.h"
#include "resolve_file.h"
#include "settle.h"
#include "stage.h"

namespace {

constexpr size_t maxConcurrentResolutions = 40;

// Resolves every path exactly once on at most 40 threads; each thread takes
// the next unclaimed path when it finishes one, so a 41st file starts only
// once one of the first 40 is done. Each thread writes only the slots of the
// paths it claimed, and join publishes them to the caller.
std::vector<FileResolution> resolveAll(const std::vector<UnmergedPath>& paths, const ResolveOptions& options) {
    std::vector<FileResolution> resolutions(paths.size());
    std::atomic<size_t> nextPath{0};
    auto worker = [&] {
        for (;;) {
            size_t index = nextPath.fetch_add(1, std::memory_order_relaxed);
            if (index >= paths.size()) return;
            resolutions[index] = resolveFile(paths[index].path, options);
        }
    };

    std::vector<std::thread> pool;
    for (size_t i = 0; i < std::min(paths.size(), maxConcurrentResolutions); ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // out of threads: the ones started share the work
        }
    }
    if (pool.empty()) worker();
    for (std::thread& thread : pool) thread.join();
    return resolutions;
}

int run() {
    std::string failure = enterWorkTreeTop();
    Listing listing;
    if (failure.empty()) {
        listing = listUnmergedPaths();
        failure = listing.failure;
    }
    if (!failure.empty()) {
        logLine("Failed to get conflicted files: " + failure);
        return 1;
    }
    const std::vector<UnmergedPath>& paths = listing.paths;
    if (paths.empty()) {
        printOut("No conflicts found.\n");
        return 0;
    }
    printOut("Found " + std::to_string(paths.size()) +
             " conflicted files. Applying parallel heuristic resolution...\n");

    ResolveOptions options;
    std::vector<FileResolution> resolutions = resolveAll(paths, options);

    std::vector<SettleRequest> requests;
    std::vector<size_t> requestOf(paths.size(), SIZE_MAX);
    for (size_t i = 0; i < paths.size(); ++i) {
        FileOutcome outcome = resolutions[i].outcome;
        if (outcome != FileOutcome::NoMarkers && outcome != FileOutcome::Missing) continue;
        requestOf[i] = requests.size();
        requests.push_back({&paths[i], outcome == FileOutcome::NoMarkers});
    }
    std::vector<WholeFileSettlement> settlements = settleWholeFiles(requests, !options.writesFiles);

    std::vector<std::string> toStage;
    for (size_t i = 0; i < paths.size(); ++i) {
        bool isStaged = resolutions[i].outcome == FileOutcome::Rewritten;
        if (requestOf[i] != SIZE_MAX) {
            const WholeFileSettlement& settled = settlements[requestOf[i]];
            isStaged = settled.succeeded && settled.action != WholeFileAction::Remove;
        }
        if (isStaged) toStage.push_back(paths[i].path);
    }

    printOut("\nProcessing complete. Staging " + std::to_string(toStage.size()) + " files...\n");
    stagePaths(toStage);
    printOut("\nHeuristic resolution complete. Please run 'git diff --staged' and 'make' to verify the results.\n");
    return 0;
}

}  // namespace

int main() {
    tzset();  // before any thread: log lines read the zone with localtime_r
    return run();
}
