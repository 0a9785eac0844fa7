// Whole-file settling. What the merge left at a path is HEAD's version if it
// has one, else WSL's; a file that no longer matches it was resolved already
// and is never overwritten. Otherwise the winning side (WSL on a critical
// path, HEAD elsewhere) is taken, and a winner without a version means that
// side deleted the file.
//
// Workers run no git: every run here is batched, on the main thread, so that
// git's single index writer is never contended and N paths cost N/100 runs.
#include "settle.h"

#include <string_view>

#include "batches.h"
#include "conflict.h"
#include "log.h"
#include "text.h"

namespace {

// Logs each path whose own run failed, and keeps git's words for it.
BatchReports settlingReports(const std::vector<std::string>& paths, std::vector<std::string>& failures) {
    failures.assign(paths.size(), {});
    return {.pathFailed = [&paths, &failures](size_t path, const std::string& failure) {
        logLine("Error settling " + paths[path] + ": " + failure);
        failures[path] = failure;
    }};
}

// Hashes the files at paths as git would store them (with the repository's
// filters). Returns the object id per path, empty where hashing failed.
std::vector<std::string> hashFiles(const std::vector<std::string>& paths, std::vector<std::string>& failures) {
    std::vector<std::string> oids(paths.size());
    BatchRun run = [&](size_t first, size_t count) {
        GitOutput hashed = runGitOutput(argsWithPaths({"hash-object"}, paths, first, count));
        if (!hashed.result.ok()) return hashed.result;
        std::string_view output = hashed.output;
        if (output.ends_with('\n')) output.remove_suffix(1);
        std::vector<std::string_view> lines = output.empty() ? std::vector<std::string_view>() : splitLines(output);
        if (lines.size() != count) return GitResult{"git hash-object gave " + std::to_string(lines.size()) +
                                                    " object ids for " + std::to_string(count) + " paths"};
        for (size_t i = 0; i < count; ++i) oids[first + i] = lines[i];
        return GitResult{};
    };
    runInBatches(paths.size(), run, settlingReports(paths, failures));
    return oids;
}

WholeFileAction decide(const UnmergedPath& entry, bool hasFile, const std::string& fileOid) {
    const std::string& mergeLeft = !entry.headOid.empty() ? entry.headOid : entry.wslOid;
    if (hasFile && fileOid != mergeLeft) return WholeFileAction::KeepResolved;
    bool wslWins = isCriticalPath(entry.path);
    const std::string& winner = wslWins ? entry.wslOid : entry.headOid;
    if (winner.empty()) return WholeFileAction::Remove;
    if (hasFile && winner == fileOid) return WholeFileAction::KeepWinner;
    return wslWins ? WholeFileAction::TakeWsl : WholeFileAction::TakeHead;
}

}  // namespace

std::vector<WholeFileSettlement> settleWholeFiles(const std::vector<SettleRequest>& requests, bool changesNothing) {
    std::vector<WholeFileSettlement> settlements(requests.size());

    std::vector<std::string> hashedPaths;
    std::vector<size_t> hashedRequests;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!requests[i].hasFile) continue;
        hashedPaths.push_back(requests[i].path->path);
        hashedRequests.push_back(i);
    }
    std::vector<std::string> hashFailures;
    std::vector<std::string> oids = hashFiles(hashedPaths, hashFailures);
    std::vector<std::string> fileOids(requests.size());
    for (size_t i = 0; i < hashedRequests.size(); ++i) {
        fileOids[hashedRequests[i]] = std::move(oids[i]);
        settlements[hashedRequests[i]].failure = std::move(hashFailures[i]);
    }
    // A file that could not be hashed cannot be decided: it stays unmerged.
    auto isDecided = [&](size_t i) { return !requests[i].hasFile || !fileOids[i].empty(); };

    struct Kind {
        WholeFileAction action;
        std::vector<std::string> args;
    };
    const Kind runKinds[] = {
        {WholeFileAction::TakeHead, {"--literal-pathspecs", "checkout", "--ours"}},
        {WholeFileAction::TakeWsl, {"--literal-pathspecs", "checkout", "--theirs"}},
        {WholeFileAction::Remove, {"--literal-pathspecs", "rm", "--quiet"}},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!isDecided(i)) continue;
        settlements[i].action = decide(*requests[i].path, requests[i].hasFile, fileOids[i]);
        bool needsGit = false;
        for (const Kind& kind : runKinds) needsGit = needsGit || kind.action == settlements[i].action;
        settlements[i].succeeded = changesNothing || !needsGit;
    }
    if (changesNothing) return settlements;

    for (const Kind& kind : runKinds) {
        std::vector<std::string> paths;
        std::vector<size_t> owners;
        for (size_t i = 0; i < requests.size(); ++i) {
            if (!isDecided(i) || settlements[i].action != kind.action) continue;
            paths.push_back(requests[i].path->path);
            owners.push_back(i);
        }
        std::vector<std::string> failures;
        std::vector<bool> succeeded =
            runInBatches(paths.size(), pathsAfter(kind.args, paths), settlingReports(paths, failures));
        for (size_t i = 0; i < owners.size(); ++i) {
            settlements[owners[i]].succeeded = succeeded[i];
            settlements[owners[i]].failure = std::move(failures[i]);
        }
    }
    return settlements;
}
