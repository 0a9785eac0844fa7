// Batching with per-path retry, shared by the settling and staging steps.
#include "batches.h"

#include <algorithm>

#include "interrupt.h"

namespace {

// Marks done those of paths that check shows done; without a check, or
// when it fails, none.
void markDone(const BatchCheck& check, const std::vector<size_t>& paths, std::vector<bool>& succeeded) {
    // After a stop request the check is skipped too, since it may cost a git run; the paths then
    // keep the state they had.
    if (!check || paths.empty() || isStopRequested()) return;
    std::vector<bool> done(paths.size(), false);
    if (!check(paths, done).ok()) return;
    for (size_t i = 0; i < paths.size(); ++i) {
        // done is indexed by position in paths, succeeded by position in the caller's list.
        // Entries only ever turn true here, so an earlier success is never taken back.
        if (done[i]) succeeded[paths[i]] = true;
    }
}

}  // namespace

// With 250 paths the batches start at 0, 100 and 200 and hold 100, 100 and 50. run may be called
// again for a path it already had, alone, after its batch failed.
std::vector<bool> runInBatches(size_t pathCount, const BatchRun& run, const BatchReports& reports, const BatchCheck& check) {
    std::vector<bool> succeeded(pathCount, false);
    for (size_t start = 0; start < pathCount && !isStopRequested(); start += gitBatchSize) {
        size_t count = std::min(gitBatchSize, pathCount - start);
        GitResult result = run(start, count);
        if (result.ok()) {
            std::fill_n(succeeded.begin() + static_cast<std::ptrdiff_t>(start), count, true);
        } else {
            std::vector<size_t> batch(count);
            for (size_t i = 0; i < count; ++i) batch[i] = start + i;
            markDone(check, batch, succeeded);
            // When the check shows the whole batch done, the failed run goes unreported and
            // nothing is retried.
            bool anyLeft = std::any_of(batch.begin(), batch.end(), [&](size_t path) { return !succeeded[path]; });
            if (anyLeft && reports.batchFailed) reports.batchFailed(start, result.failure);
            // Each path's own failure, kept until the check has had its say.
            std::vector<size_t> failed;
            std::vector<std::string> failures;
            for (size_t path : batch) {
                if (succeeded[path] || isStopRequested()) continue;
                // A batch of one has already had its own run, so that result stands instead of the
                // same command running twice.
                GitResult own = count == 1 ? result : run(path, 1);
                if (own.ok()) {
                    succeeded[path] = true;
                } else {
                    failed.push_back(path);
                    failures.push_back(own.failure);
                }
            }
            // A batch of one was checked above and has not run since, so asking again would add
            // nothing.
            if (count > 1) markDone(check, failed, succeeded);
            for (size_t i = 0; i < failed.size(); ++i) {
                if (!succeeded[failed[i]] && reports.pathFailed) reports.pathFailed(failed[i], failures[i]);
            }
        }
        // Read from succeeded rather than from result, so that retries and checks count; paths
        // skipped by a stop make it false.
        bool allSucceeded = std::all_of(succeeded.begin() + static_cast<std::ptrdiff_t>(start),
                                        succeeded.begin() + static_cast<std::ptrdiff_t>(start + count),
                                        [](bool ok) { return ok; });
        if (reports.batchFinished) reports.batchFinished(start, allSucceeded);
    }
    return succeeded;
}

std::vector<std::string> argsWithPaths(std::vector<std::string> leadingArgs, const std::vector<std::string>& paths,
                                       size_t first, size_t count) {
    // Keeps git from reading a path that begins with a dash as an option.
    leadingArgs.push_back("--");
    leadingArgs.insert(leadingArgs.end(), paths.begin() + static_cast<std::ptrdiff_t>(first),
                       paths.begin() + static_cast<std::ptrdiff_t>(first + count));
    return leadingArgs;
}

BatchRun pathsAfter(std::vector<std::string> leadingArgs, const std::vector<std::string>& paths) {
    // paths is held by reference and must outlive the returned BatchRun; leadingArgs is owned and
    // copied on each call, so retries start from the same arguments.
    return [leadingArgs = std::move(leadingArgs), &paths](size_t first, size_t count) {
        return runGit(argsWithPaths(leadingArgs, paths, first, count));
    };
}
