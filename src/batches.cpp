// Batching with per-path retry, shared by the settling and staging steps.
#include "batches.h"

#include <algorithm>

#include "interrupt.h"

// Paths are cut into slices of gitBatchSize, and the caller's run gets each slice as an index
// range, so this loop never handles the paths themselves. A good run marks its whole slice at
// once; a failed one is replaced by the outcomes of one-path runs. pathsAfter makes such a run,
// with argsWithPaths turning the range into git arguments.
std::vector<bool> runInBatches(size_t pathCount, const BatchRun& run, const BatchReports& reports) {
    std::vector<bool> succeeded(pathCount, false);
    for (size_t start = 0; start < pathCount && !isStopRequested(); start += gitBatchSize) {
        size_t count = std::min(gitBatchSize, pathCount - start);
        GitResult result = run(start, count);
        bool allSucceeded = result.ok();
        if (allSucceeded) {
            std::fill_n(succeeded.begin() + static_cast<std::ptrdiff_t>(start), count, true);
        } else {
            if (reports.batchFailed) reports.batchFailed(start, result.failure);
            for (size_t path = start; path < start + count && !isStopRequested(); ++path) {
                // A batch of one has already had its own run, so that result stands; 201 paths end
                // in such a batch.
                GitResult own = count == 1 ? result : run(path, 1);
                succeeded[path] = own.ok();
                if (!own.ok() && reports.pathFailed) reports.pathFailed(path, own.failure);
            }
            // Retries may all succeed, which makes the batch a success after all; a stop midway
            // leaves false entries.
            allSucceeded = std::all_of(succeeded.begin() + static_cast<std::ptrdiff_t>(start),
                                       succeeded.begin() + static_cast<std::ptrdiff_t>(start + count),
                                       [](bool ok) { return ok; });
        }
        if (reports.batchFinished) reports.batchFinished(start, allSucceeded);
    }
    return succeeded;
}

std::vector<std::string> argsWithPaths(std::vector<std::string> leadingArgs, const std::vector<std::string>& paths,
                                       size_t first, size_t count) {
    leadingArgs.push_back("--");
    leadingArgs.insert(leadingArgs.end(), paths.begin() + static_cast<std::ptrdiff_t>(first),
                       paths.begin() + static_cast<std::ptrdiff_t>(first + count));
    return leadingArgs;
}

BatchRun pathsAfter(std::vector<std::string> leadingArgs, const std::vector<std::string>& paths) {
    // Holds paths by reference: the list must outlive the returned function.
    return [leadingArgs = std::move(leadingArgs), &paths](size_t first, size_t count) {
        return runGit(argsWithPaths(leadingArgs, paths, first, count));
    };
}
