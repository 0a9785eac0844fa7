// Whole-file settling. What the merge left at a path is HEAD's version if it
// has one, else WSL's, each as git's checkout writes it and with its mode; a
// path that no longer holds it was resolved already and is never
// overwritten, and one that is gone was removed. Where git's own text merge
// wrote a conflict, a file without markers was resolved (by a person, by
// "git checkout --ours|--theirs", by rerere), even when it matches HEAD's
// version. A path only one side added, with no base, is kept: the other side
// never deleted it. Otherwise the winning side (the downstream side on a
// critical path, the other elsewhere) is taken, and a winner without a
// version means that side deleted the file.
//
// Workers run no git: every run here is batched, on the main thread, so that
// git's single index writer is never contended and N paths cost N/100 runs.
#include "settle.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "batches.h"
#include "decision_record.h"
#include "interrupt.h"
#include "log.h"
#include "renames.h"
#include "stored_form.h"

namespace {

constexpr unsigned executableMode = 0100755;
constexpr unsigned regularMode = 0100644;

void logFailure(const std::string& path, const std::string& failure) {
    if (failure != notStartedText) logLine("Error settling " + quotedPath(path) + ": " + failure);
}

// Logs each path whose own run failed, and keeps git's words for it.
BatchReports settlingReports(const std::vector<std::string>& paths, std::vector<std::string>& failures) {
    failures.assign(paths.size(), {});
    return {.pathFailed = [&paths, &failures](size_t path, const std::string& failure) {
        logFailure(paths[path], failure);
        failures[path] = failure;
    }};
}

// The start of a blob: enough to compare a link's text and to tell binary
// content as git does.
struct BlobHead {
    size_t size = 0;
    std::string head;  // at most binaryProbeBytes
    bool isBinary() const { return looksBinary(head); }
};

// Git's own text merge wrote conflict markers for this path: both sides and
// the base (where there is one) are regular files, the sides differ, and
// none is binary.
bool isTextConflict(const UnmergedPath& path, MergeKind merge, const std::map<std::string, BlobHead>& blobs) {
    if (merge != MergeKind::Text || !path.head.isRegularFile() || !path.wsl.isRegularFile() ||
        path.head.oid == path.wsl.oid) {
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

// What is known of one request once git has been asked.
struct Facts {
    bool isDecidable = true;        // false: a git run needed for it failed; left unmerged
    bool holdsMergeLeft = false;    // the tree holds what the merge left there
    bool holdsWinner = false;       // ... the winning side's version
    bool isTextResolved = false;
    bool isRenamedName = false;     // one of two names the sides gave one file
    bool needsRemerge = false;      // the driver should have merged it, and did not
};

// Whether the incoming side's version wins the whole file: the side -X
// chose where both sides hold the file (git applies -X to a conflict of
// content, never to a deletion), else the rules'.
bool wslWinsWhole(const Policy& policy, const UnmergedPath& path, StrategyVerdict::Side favoured) {
    if (favoured != StrategyVerdict::Side::None && path.head.exists() && path.wsl.exists()) {
        return favoured == StrategyVerdict::Side::Theirs;
    }
    return policy.wslWins(policy.isCriticalPath(path.path));
}

WholeFileAction decide(const Policy& policy, const SettleRequest& request, const Facts& facts,
                       StrategyVerdict::Side favoured) {
    const UnmergedPath& path = *request.path;
    if (request.found == FileOutcome::Missing) {
        return mergeLeft(path).exists() ? WholeFileAction::StageRemoval : WholeFileAction::Remove;
    }
    if (facts.needsRemerge) return WholeFileAction::Remerge;
    if (facts.isTextResolved) return WholeFileAction::KeepTextResolved;
    if (!facts.holdsMergeLeft) return WholeFileAction::KeepResolved;
    if (isOneSidedAddition(path) && !facts.isRenamedName) return WholeFileAction::KeepAdded;
    // The downstream side wins on a critical path, the other side elsewhere.
    bool wslWins = wslWinsWhole(policy, path, favoured);
    const StageEntry& winner = wslWins ? path.wsl : path.head;
    if (!winner.exists()) return WholeFileAction::Remove;
    if (facts.holdsWinner) return WholeFileAction::KeepWinner;
    return wslWins ? WholeFileAction::TakeWsl : WholeFileAction::TakeHead;
}

const StageEntry& winnerOf(const Policy& policy, const UnmergedPath& path, StrategyVerdict::Side favoured) {
    return wslWinsWhole(policy, path, favoured) ? path.wsl : path.head;
}

// The settling of one run's requests, as its steps find out more.
struct Settling {
    const std::vector<SettleRequest>& requests;
    const RepositorySettings& settings;
    const std::set<std::string>& driverRuns;
    const OperationOptions& strategy;
    std::vector<Facts> facts;
    std::vector<WholeFileSettlement> settlements;

    // A git run this request needs failed: logged, and left unmerged.
    void fail(size_t i, const std::string& failure) {
        if (!facts[i].isDecidable) return;
        logFailure(requests[i].path->path, failure);
        settlements[i].failure = failure;
        facts[i].isDecidable = false;
    }
};

// Paths only one side holds are kept unless they are rename/rename names.
void markRenamedNames(Settling& run, const std::vector<UnmergedPath>& listing) {
    std::vector<const UnmergedPath*> added;
    std::vector<size_t> addedRequests;
    for (size_t i = 0; i < run.requests.size(); ++i) {
        if (isOneSidedAddition(*run.requests[i].path)) {
            added.push_back(run.requests[i].path);
            addedRequests.push_back(i);
        }
    }
    std::vector<bool> isRenamed = findRenamedNames(listing, added);
    for (size_t i = 0; i < added.size(); ++i) run.facts[addedRequests[i]].isRenamedName = isRenamed[i];
}

// A regular file is compared with what the merge left, and with the winner,
// as git sees them: its conversions stand between a blob and the file.
void compareFiles(Settling& run) {
    const Policy& policy = run.settings.policy;
    std::vector<CheckoutComparison> comparisons;
    struct Compared {
        size_t request;
        bool isWinner;
    };
    std::vector<Compared> compared;
    for (size_t i = 0; i < run.requests.size(); ++i) {
        const SettleRequest& request = run.requests[i];
        if (request.found != FileOutcome::NoMarkers) continue;
        const UnmergedPath& path = *request.path;
        const StageEntry& left = mergeLeft(path);
        const StageEntry& winner = winnerOf(policy, path, run.strategy.verdict.favoured);
        bool mayConvert = checkoutMayConvert(*request.attributes, run.settings);
        for (bool isWinner : {false, true}) {
            const StageEntry& stage = isWinner ? winner : left;
            // Without symbolic links git checks a link out as a plain file
            // holding its target, unconverted: the blob's own bytes.
            const bool isLinkAsFile = stage.isLink() && !run.settings.checksOutLinks;
            if ((!stage.isRegularFile() && !isLinkAsFile) || (isWinner && &winner == &left)) continue;
            comparisons.push_back({&path.path, &stage, &request.tree->blobId, mayConvert && !isLinkAsFile,
                                   request.attributes->hidesStoredText && !isLinkAsFile});
            compared.push_back({i, isWinner});
        }
    }
    std::vector<bool> isEqual;
    if (GitResult read = compareWithCheckouts(comparisons, isEqual); !read.ok()) {
        for (const Compared& c : compared) run.fail(c.request, read.failure);
    }
    for (size_t c = 0; c < compared.size(); ++c) {
        const SettleRequest& request = run.requests[compared[c].request];
        const StageEntry& stage = *comparisons[c].stage;
        // Where the file system shows every file as executable, git ignores the x bit.
        unsigned treeMode = request.tree->isExecutable ? executableMode : regularMode;
        bool holds = isEqual[c] && (!run.settings.trustsFileMode || stage.mode == treeMode || stage.isLink());
        Facts& fact = run.facts[compared[c].request];
        if (compared[c].isWinner) {
            fact.holdsWinner = holds;
        } else {
            fact.holdsMergeLeft = holds;
            if (&winnerOf(policy, *request.path, run.strategy.verdict.favoured) == &mergeLeft(*request.path)) fact.holdsWinner = holds;
        }
    }
}

// The blobs a decision needs: a link's sides, to compare its text; the
// stages of a file that holds what the merge left, to tell whether git's
// text merge wrote markers there.
void readDecisionBlobs(Settling& run) {
    const Policy& policy = run.settings.policy;
    std::vector<std::string> blobOids;
    std::map<std::string, BlobHead> blobs;
    std::vector<size_t> blobOwners;
    for (size_t i = 0; i < run.requests.size(); ++i) {
        const SettleRequest& request = run.requests[i];
        const UnmergedPath& path = *request.path;
        bool needsBlobs = request.found == FileOutcome::Link ||
                          (request.found == FileOutcome::NoMarkers && run.facts[i].holdsMergeLeft &&
                           path.head.isRegularFile() && path.wsl.isRegularFile() &&
                           mergeKindOf(*request.attributes, run.settings) == MergeKind::Text);
        if (!run.facts[i].isDecidable || !needsBlobs) continue;
        blobOwners.push_back(i);
        for (const StageEntry* stage : {&path.base, &path.head, &path.wsl}) {
            if (stage->exists() && blobs.emplace(stage->oid, BlobHead{}).second) blobOids.push_back(stage->oid);
        }
    }
    GitResult read = readBlobs(blobOids, [&](size_t index, std::string_view content) {
        blobs[blobOids[index]] = {content.size(), std::string(content.substr(0, binaryProbeBytes))};
    });
    if (!read.ok()) {
        for (size_t i : blobOwners) run.fail(i, read.failure);
    }
    // Decided only for the paths whose blobs were asked for: another path
    // sharing an object must not lend it its answer.
    for (size_t i : blobOwners) {
        const SettleRequest& request = run.requests[i];
        const UnmergedPath& path = *request.path;
        if (!run.facts[i].isDecidable) continue;
        if (request.found == FileOutcome::NoMarkers) {
            run.facts[i].isTextResolved = isTextConflict(path, mergeKindOf(*request.attributes, run.settings), blobs);
            // git records a conflict and leaves HEAD's file when the driver
            // cannot run; where it ran, it left markers, so a file without
            // them is the person's resolution.
            if (run.facts[i].isTextResolved && mergesWithOwnDriver(*request.attributes, run.settings) &&
                !run.driverRuns.contains(driverRunKey(path.path, path.base.oid, path.head.oid, path.wsl.oid))) {
                run.facts[i].isTextResolved = false;
                run.facts[i].needsRemerge = true;
            }
            continue;
        }
        // A link is the side whose link text it holds, if any.
        const std::string& target = request.tree->linkTarget;
        auto holds = [&](const StageEntry& stage) {
            auto blob = blobs.find(stage.oid);
            return stage.isLink() && blob != blobs.end() && blob->second.size == target.size() &&
                   blob->second.head == target;
        };
        run.facts[i].holdsMergeLeft = holds(mergeLeft(path));
        run.facts[i].holdsWinner = holds(winnerOf(policy, path, run.strategy.verdict.favoured));
    }
}

// Whatever would be staged as it is, though the run did not write it, must
// hold no conflict in the form git stores.
void checkWhatIsKeptAsItIs(Settling& run) {
    std::vector<StagingCandidate> candidates;
    std::vector<size_t> candidateRequests;
    for (size_t i = 0; i < run.requests.size(); ++i) {
        const SettleRequest& request = run.requests[i];
        WholeFileAction action = run.settlements[i].action;
        if (!run.facts[i].isDecidable || request.found != FileOutcome::NoMarkers ||
            (action != WholeFileAction::KeepResolved && action != WholeFileAction::KeepTextResolved)) {
            continue;
        }
        if (request.tree->markerLines.empty() && !request.attributes->hidesStoredText) continue;
        candidates.push_back({request.path, request.tree, request.attributes->hidesStoredText});
        candidateRequests.push_back(i);
    }
    std::vector<LeftoverMarkers> leftovers = findLeftoverMarkers(candidates);
    for (size_t c = 0; c < candidates.size(); ++c) {
        size_t i = candidateRequests[c];
        if (!leftovers[c].failure.empty()) {
            run.fail(i, leftovers[c].failure);
        } else if (leftovers[c].line != 0) {
            run.settlements[i].leftoverMarkerLine = leftovers[c].line;
            run.facts[i].isDecidable = false;
            logLine(describeLeftoverMarkers(run.requests[i].path->path, leftovers[c].line));
        }
    }
}

// One batched git run per kind of action.
void carryOut(Settling& run) {
    struct Kind {
        std::vector<WholeFileAction> actions;
        std::vector<std::string> args;
    };
    // --sparse: paths outside a sparse checkout's definition are settled too.
    const Kind runKinds[] = {
        {{WholeFileAction::TakeHead}, {"--literal-pathspecs", "checkout", "--ours"}},
        {{WholeFileAction::TakeWsl}, {"--literal-pathspecs", "checkout", "--theirs"}},
        {{WholeFileAction::Remove, WholeFileAction::StageRemoval}, {"--literal-pathspecs", "rm", "--quiet", "--sparse"}},
    };
    for (const Kind& kind : runKinds) {
        std::vector<std::string> paths;
        std::vector<size_t> owners;
        for (size_t i = 0; i < run.requests.size(); ++i) {
            WholeFileAction action = run.settlements[i].action;
            if (!run.facts[i].isDecidable || std::find(kind.actions.begin(), kind.actions.end(), action) == kind.actions.end()) {
                continue;
            }
            paths.push_back(run.requests[i].path->path);
            owners.push_back(i);
        }
        std::vector<std::string> failures;
        std::vector<bool> succeeded =
            runInBatches(paths.size(), pathsAfter(kind.args, paths), settlingReports(paths, failures));
        for (size_t i = 0; i < owners.size(); ++i) {
            run.settlements[owners[i]].succeeded = succeeded[i];
            run.settlements[owners[i]].failure = std::move(failures[i]);
        }
    }
}

bool needsGit(WholeFileAction action) {
    return action == WholeFileAction::TakeHead || action == WholeFileAction::TakeWsl ||
           action == WholeFileAction::Remove || action == WholeFileAction::StageRemoval;
}

}  // namespace

unsigned mergedMode(const UnmergedPath& path) {
    const StageEntry &base = path.base, &head = path.head, &wsl = path.wsl;
    return head.mode == wsl.mode || head.mode == base.mode ? wsl.mode : head.mode;
}

std::vector<WholeFileSettlement> settleWholeFiles(const std::vector<SettleRequest>& requests,
                                                  const std::vector<UnmergedPath>& listing,
                                                  const RepositorySettings& settings, bool changesNothing,
                                                  const std::set<std::string>& driverRuns,
                                                  const OperationOptions& strategy,
                                                  const std::set<std::string>& unproven) {
    Settling run{requests, settings, driverRuns, strategy, std::vector<Facts>(requests.size()),
                 std::vector<WholeFileSettlement>(requests.size())};
    markRenamedNames(run, listing);
    compareFiles(run);
    if (isStopRequested()) return run.settlements;
    readDecisionBlobs(run);
    if (isStopRequested()) return run.settlements;

    const Policy& policy = settings.policy;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!run.facts[i].isDecidable) continue;
        if (requests[i].found == FileOutcome::NoMarkers && unproven.contains(requests[i].path->path)) {
            run.facts[i].needsRemerge = true;
        }
        WholeFileSettlement& settled = run.settlements[i];
        const StrategyVerdict::Side favoured = strategy.verdict.favoured;
        settled.action = decide(policy, requests[i], run.facts[i], favoured);
        const UnmergedPath& path = *requests[i].path;
        // A side of a file both sides hold is the options' to choose, when
        // they cannot be told, it is no rule's either.
        const bool takesSide = settled.action == WholeFileAction::TakeHead || settled.action == WholeFileAction::TakeWsl ||
                               settled.action == WholeFileAction::KeepWinner;
        if (takesSide && path.head.exists() && path.wsl.exists() && !strategy.unknown.empty()) {
            logLine(quotedPath(path.path) + ": " + strategy.unknown + "; left unmerged for review");
            run.settlements[i].failure = strategy.unknown;
            run.facts[i].isDecidable = false;
            continue;
        }
        if (favoured != StrategyVerdict::Side::None && path.head.exists() && path.wsl.exists()) {
            settled.choosesIncoming = favoured == StrategyVerdict::Side::Theirs;
            settled.chosenBy = settled.choosesIncoming ? "-X theirs" : "-X ours";
        }
        const StageEntry& winner = winnerOf(policy, path, favoured);
        settled.stagedMode = settled.action == WholeFileAction::KeepTextResolved ? mergedMode(path)
                             : winner.exists()                                  ? winner.mode
                                                                                : mergeLeft(path).mode;
    }
    checkWhatIsKeptAsItIs(run);
    if (isStopRequested()) return run.settlements;

    for (size_t i = 0; i < requests.size(); ++i) {
        if (run.facts[i].isDecidable) run.settlements[i].succeeded = changesNothing || !needsGit(run.settlements[i].action);
    }
    if (!changesNothing) carryOut(run);
    return run.settlements;
}
