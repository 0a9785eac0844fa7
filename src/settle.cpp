// Whole-file settling. What the merge left at a path is HEAD's version if it
// has one, else WSL's, each its content and its mode; a path that no longer
// matches it was resolved already and is never overwritten. Where git wrote a
// text conflict, a file without markers was resolved (by a person, by
// "git checkout --ours|--theirs", by rerere), even when it matches HEAD's
// version. Otherwise the winning side (the downstream side on a critical
// path, the other elsewhere) is taken, and a winner without a version means
// that side deleted the file.
//
// Workers run no git: every run here is batched, on the main thread, so that
// git's single index writer is never contended and N paths cost N/100 runs.
#include "settle.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "batches.h"
#include "log.h"
#include "text.h"

namespace {

// git treats content as binary when a NUL byte is among its first 8000 bytes.
constexpr size_t binaryProbeBytes = 8000;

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

// The start of a blob: enough to compare a link's text and to tell binary
// content as git does.
struct BlobHead {
    size_t size = 0;
    std::string head;  // at most binaryProbeBytes
    bool isBinary() const { return head.find('\0') != std::string::npos; }
};

// Reads the blobs named by oids in one git cat-file --batch run.
GitResult readBlobHeads(const std::vector<std::string>& oids, std::map<std::string, BlobHead>& blobs) {
    if (oids.empty()) return {};
    std::string input;
    for (const std::string& oid : oids) input += oid + "\n";
    GitOutput read = runGitOutput({"cat-file", "--batch"}, input);
    if (!read.result.ok()) return read.result;
    std::string_view output = read.output;
    // Each object: "OID TYPE SIZE\n" CONTENT "\n", or "OID missing\n".
    for (const std::string& oid : oids) {
        size_t newline = output.find('\n');
        if (newline == std::string_view::npos) return {"git cat-file ended early"};
        std::string_view header = output.substr(0, newline);
        output.remove_prefix(newline + 1);
        size_t lastSpace = header.rfind(' ');
        if (!header.starts_with(oid + " ") || header.ends_with(" missing") || lastSpace == std::string_view::npos) {
            return {"git cat-file cannot read " + oid};
        }
        size_t size = 0;
        for (char c : header.substr(lastSpace + 1)) size = size * 10 + static_cast<size_t>(c - '0');
        if (output.size() < size + 1) return {"git cat-file ended early"};
        blobs[oid] = {size, std::string(output.substr(0, std::min(size, binaryProbeBytes)))};
        output.remove_prefix(size + 1);
    }
    return {};
}

// What the work tree holds at a path, as git would record it: mode and object
// id; an empty id when it matches no known object.
struct TreeState {
    bool exists = false;
    StageEntry entry;
    bool matches(const StageEntry& stage) const { return exists && !entry.oid.empty() && entry == stage; }
};

// Git wrote conflict markers for this path: both sides and the base (where
// there is one) are regular files, the sides differ, and none is binary.
bool isTextConflict(const UnmergedPath& path, bool mergesAsText, const std::map<std::string, BlobHead>& blobs) {
    if (!mergesAsText || !path.head.isRegularFile() || !path.wsl.isRegularFile() || path.head.oid == path.wsl.oid) {
        return false;
    }
    if (path.base.exists() && !path.base.isRegularFile()) return false;
    for (const StageEntry* stage : {&path.base, &path.head, &path.wsl}) {
        if (!stage->exists()) continue;
        auto blob = blobs.find(stage->oid);
        if (blob == blobs.end() || blob->second.isBinary()) return false;
    }
    return true;
}

const StageEntry& mergeLeft(const UnmergedPath& path) { return path.head.exists() ? path.head : path.wsl; }

WholeFileAction decide(const Policy& policy, const UnmergedPath& path, const TreeState& tree, bool isTextResolved) {
    if (tree.exists && isTextResolved) return WholeFileAction::KeepTextResolved;
    if (tree.exists && !tree.matches(mergeLeft(path))) return WholeFileAction::KeepResolved;
    // The downstream side wins on a critical path, the other side elsewhere.
    bool wslWins = policy.wslWins(policy.isCriticalPath(path.path));
    const StageEntry& winner = wslWins ? path.wsl : path.head;
    if (!winner.exists()) return WholeFileAction::Remove;
    if (tree.matches(winner)) return WholeFileAction::KeepWinner;
    return wslWins ? WholeFileAction::TakeWsl : WholeFileAction::TakeHead;
}

// Whether a decision needs the blobs of path's stages: a link is compared
// with its sides' texts; a file that matches what the merge left was
// resolved if git wrote markers there, which the blobs tell.
bool needsBlobs(const SettleRequest& request, const TreeState& tree) {
    if (request.found == FileOutcome::Link) return true;
    return request.found == FileOutcome::NoMarkers && tree.matches(mergeLeft(*request.path)) &&
           request.path->head.isRegularFile() && request.path->wsl.isRegularFile();
}

}  // namespace

std::vector<WholeFileSettlement> settleWholeFiles(const std::vector<SettleRequest>& requests, const Policy& policy,
                                                  bool changesNothing) {
    std::vector<WholeFileSettlement> settlements(requests.size());
    std::vector<TreeState> trees(requests.size());
    // A path that could not be hashed or read cannot be decided: it stays unmerged.
    std::vector<bool> isDecidable(requests.size(), true);

    std::vector<std::string> hashedPaths;
    std::vector<size_t> hashedRequests;
    for (size_t i = 0; i < requests.size(); ++i) {
        const SettleRequest& request = requests[i];
        trees[i].exists = request.found != FileOutcome::Missing;
        if (request.found == FileOutcome::Link) trees[i].entry.mode = 0120000;
        if (request.found != FileOutcome::NoMarkers) continue;
        trees[i].entry.mode = request.tree->isExecutable ? 0100755 : 0100644;
        hashedPaths.push_back(request.path->path);
        hashedRequests.push_back(i);
    }
    std::vector<std::string> hashFailures;
    std::vector<std::string> oids = hashFiles(hashedPaths, hashFailures);
    for (size_t i = 0; i < hashedRequests.size(); ++i) {
        size_t request = hashedRequests[i];
        trees[request].entry.oid = std::move(oids[i]);
        settlements[request].failure = std::move(hashFailures[i]);
        isDecidable[request] = !trees[request].entry.oid.empty();
    }

    std::vector<std::string> blobOids;
    std::vector<size_t> blobRequests;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!isDecidable[i] || !needsBlobs(requests[i], trees[i])) continue;
        blobRequests.push_back(i);
        for (const StageEntry* stage : {&requests[i].path->base, &requests[i].path->head, &requests[i].path->wsl}) {
            if (stage->exists()) blobOids.push_back(stage->oid);
        }
    }
    // Each object once: a base shared by many paths is sent whole only once.
    std::sort(blobOids.begin(), blobOids.end());
    blobOids.erase(std::unique(blobOids.begin(), blobOids.end()), blobOids.end());
    std::map<std::string, BlobHead> blobs;
    if (GitResult read = readBlobHeads(blobOids, blobs); !read.ok()) {
        for (size_t i : blobRequests) {
            logLine("Error settling " + requests[i].path->path + ": " + read.failure);
            settlements[i].failure = read.failure;
            isDecidable[i] = false;
        }
    }
    // Decided only for the paths whose blobs were asked for: another path
    // sharing an object must not lend it its answer.
    std::vector<bool> isTextResolved(requests.size(), false);
    for (size_t i : blobRequests) {
        const UnmergedPath& path = *requests[i].path;
        if (!isDecidable[i]) continue;
        if (requests[i].found == FileOutcome::NoMarkers) {
            isTextResolved[i] = isTextConflict(path, requests[i].mergesAsText, blobs);
            continue;
        }
        // A link is the side whose link text it holds, if any.
        const std::string& target = requests[i].tree->linkTarget;
        for (const StageEntry* stage : {&path.head, &path.wsl}) {
            auto blob = blobs.find(stage->oid);
            if (stage->isLink() && blob != blobs.end() && blob->second.size == target.size() &&
                blob->second.head == target) {
                trees[i].entry.oid = stage->oid;
            }
        }
    }

    struct Kind {
        WholeFileAction action;
        std::vector<std::string> args;
    };
    // --sparse: paths outside a sparse checkout's definition are settled too.
    const Kind runKinds[] = {
        {WholeFileAction::TakeHead, {"--literal-pathspecs", "checkout", "--ours"}},
        {WholeFileAction::TakeWsl, {"--literal-pathspecs", "checkout", "--theirs"}},
        {WholeFileAction::Remove, {"--literal-pathspecs", "rm", "--quiet", "--sparse"}},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!isDecidable[i]) continue;
        settlements[i].action = decide(policy, *requests[i].path, trees[i], isTextResolved[i]);
        bool needsGit = false;
        for (const Kind& kind : runKinds) needsGit = needsGit || kind.action == settlements[i].action;
        settlements[i].succeeded = changesNothing || !needsGit;
    }
    if (changesNothing) return settlements;

    for (const Kind& kind : runKinds) {
        std::vector<std::string> paths;
        std::vector<size_t> owners;
        for (size_t i = 0; i < requests.size(); ++i) {
            if (!isDecidable[i] || settlements[i].action != kind.action) continue;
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
