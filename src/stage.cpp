// Staging. "--literal-pathspecs" makes git take each path as a file name,
// so that "*", "[", "?" or a leading ":" in a name match only that file.
#include "stage.h"

#include "batches.h"
#include "log.h"

std::vector<bool> stagePaths(const std::vector<std::string>& paths) {
    return runInBatches(paths.size(), pathsAfter({"--literal-pathspecs", "add", "--sparse"}, paths),
                        {.batchFailed =
                             [](size_t start, const std::string& failure) {
                                 logLine("Error staging batch starting at " + std::to_string(start) + ": " + failure);
                             },
                         .pathFailed =
                             [&](size_t path, const std::string& failure) {
                                 logLine("Error staging " + paths[path] + ": " + failure);
                             },
                         .batchFinished =
                             [](size_t, bool allSucceeded) {
                                 if (allSucceeded) printOut(".");
                             }});
}
