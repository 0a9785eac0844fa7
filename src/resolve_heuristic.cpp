// resolve_heuristic: finishes a git merge that stopped with conflicts, by
// fixed rules and without questions. Lists the unmerged paths, resolves them
// on a pool of at most 40 threads, stages the resolved ones 100 per git add,
// and asks the user to review and build.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "git.h"
#include "log.h"
#include "resolver.h"
#include "text.h"

namespace {

constexpr size_t maxConcurrentResolutions = 40;
constexpr size_t stagingBatchSize = 100;

// Resolves every non-empty entry exactly once on at most 40 threads; each
// thread takes the next unclaimed entry when it finishes one, so a 41st file
// starts only once one of the first 40 is done. Returns the paths that came
// out resolved, in order of completion.
std::vector<std::string> resolveAll(const std::vector<std::string_view>& files) {
    std::vector<std::string> resolvedFiles;
    std::mutex mu;  // guards resolvedFiles
    std::atomic<size_t> nextEntry{0};

    auto worker = [&] {
        for (;;) {
            size_t entry = nextEntry.fetch_add(1, std::memory_order_relaxed);
            if (entry >= files.size()) return;
            if (files[entry].empty()) continue;
            std::string path(files[entry]);
            if (resolveFile(path)) {
                std::lock_guard<std::mutex> lock(mu);
                resolvedFiles.push_back(std::move(path));
            }
        }
    };

    size_t pathCount = static_cast<size_t>(
        std::count_if(files.begin(), files.end(), [](std::string_view f) { return !f.empty(); }));
    std::vector<std::thread> pool;
    for (size_t i = 0; i < std::min(pathCount, maxConcurrentResolutions); ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // out of threads: the ones started share the work
        }
    }
    if (pool.empty()) worker();
    for (std::thread& thread : pool) thread.join();
    return resolvedFiles;
}

void stageInBatches(const std::vector<std::string>& resolvedFiles) {
    for (size_t i = 0; i < resolvedFiles.size(); i += stagingBatchSize) {
        size_t end = std::min(i + stagingBatchSize, resolvedFiles.size());
        std::vector<std::string> args = {"add", "--"};
        args.insert(args.end(), resolvedFiles.begin() + static_cast<std::ptrdiff_t>(i),
                    resolvedFiles.begin() + static_cast<std::ptrdiff_t>(end));
        GitResult staged = runGit(args);
        if (staged.ok()) {
            printOut(".");
        } else {
            logLine("Error staging batch starting at " + std::to_string(i) + ": " + staged.failure);
        }
    }
}

}  // namespace

// Arguments are ignored: the run is fully determined by the repository.
int main() {
    tzset();  // before any thread: log lines read the zone with localtime_r

    GitOutput listing = runGitOutput({"diff", "--name-only", "--diff-filter=U"});
    if (!listing.result.ok()) {
        logLine("Failed to get conflicted files: " + listing.result.failure);
        return 1;
    }
    std::vector<std::string_view> files = splitLines(trimSpace(listing.output));
    if (files.size() == 1 && files.front().empty()) {
        printOut("No conflicts found.\n");
        return 0;
    }
    printOut("Found " + std::to_string(files.size()) +
             " conflicted files. Applying parallel heuristic resolution...\n");

    std::vector<std::string> resolvedFiles = resolveAll(files);

    printOut("\nProcessing complete. Staging " + std::to_string(resolvedFiles.size()) + " files...\n");
    stageInBatches(resolvedFiles);
    printOut("\nHeuristic resolution complete. Please run 'git diff --staged' and 'make' to verify the results.\n");
    return 0;
}
