// Git runs over many paths, 100 paths per run, so that N paths cost N/100
// index rewrites; a failed run is retried one path per run, so that one bad
// path never holds back the others of its batch.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "git.h"

inline constexpr size_t gitBatchSize = 100;

// Runs git over the paths [first, first + count) of the caller's list.
using BatchRun = std::function<GitResult(size_t first, size_t count)>;

struct BatchReports {
    std::function<void(size_t batchStart, const std::string& failure)> batchFailed{};  // before the retries
    std::function<void(size_t path, const std::string& failure)> pathFailed{};        // its own run failed too
    std::function<void(size_t batchStart, bool allSucceeded)> batchFinished{};
};

// Asks, after a failed run, which of some paths (indexes into the caller's
// list, in order) it did all the same: done[i] for paths[i]. One git run at
// most. A failure leaves done as it was.
using BatchCheck = std::function<GitResult(const std::vector<size_t>& paths, std::vector<bool>& done)>;

// Runs every batch of pathCount paths in order; returns, per path, whether a
// run that held it succeeded. Reports left empty are not called. Once a stop
// is requested no further run starts, and the paths not yet run count as
// not succeeded, unreported.
//
// With a check, a failed run is judged by what it did rather than by its exit
// status (git add stages every path and still fails when one of them is
// ignored): only the paths the check shows not done are reported and
// retried one per run, and the retries that fail are checked once more.
std::vector<bool> runInBatches(size_t pathCount, const BatchRun& run, const BatchReports& reports = {},
                               const BatchCheck& check = {});

// leadingArgs, then "--", then paths [first, first + count).
std::vector<std::string> argsWithPaths(std::vector<std::string> leadingArgs, const std::vector<std::string>& paths,
                                       size_t first, size_t count);

// A BatchRun of runGit with argsWithPaths.
BatchRun pathsAfter(std::vector<std::string> leadingArgs, const std::vector<std::string>& paths);
