// What the post-stop run knows, held in one place: the repository's, and
// one state per unmerged path that each pass reads and adds to (its
// attributes, its resolution, its whole-file settlement, whether it is
// staged). A pass between deciding and staging reads the decisions there
// and may change them before anything is staged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "attributes.h"
#include "build_proof.h"
#include "entry_kinds.h"
#include "listing.h"
#include "operation_options.h"
#include "proof_journal.h"
#include "resolve_file.h"
#include "run_lock.h"
#include "run_record.h"
#include "settings.h"
#include "settle.h"

struct RunOptions {
    bool isDryRun = false;
    bool explains = false;
    bool showsPolicy = false;
    bool continues = false;
    bool builds = false;   // --build
    std::string buildDir;  // --build=DIR, made absolute; "" for the default
    unsigned jobs = 0;     // -jN; 0: MAKEFLAGS' or the processors'
};

// What the build proof came to, for the closing lines and the status.
struct BuildTally {
    size_t proven = 0, retaken = 0, left = 0, stands = 0, skipped = 0;
    std::string errorsElsewhere;  // named once, each line ending with '\n'
    std::map<std::string, size_t> skipReasons;
    // A failure no choice of the decided files changes: the person has a
    // build to finish (status 3).
    bool hasBuildToFinish() const { return stands > 0 || !errorsElsewhere.empty(); }
};

// Exit statuses.
inline constexpr int exitResolved = 0;       // every listed path resolved (and staged, unless a dry run)
inline constexpr int exitListingFailed = 1;
inline constexpr int exitUsage = 2;          // also a policy that cannot be right
inline constexpr int exitLeftUnmerged = 3;   // the run completed, but paths are left for review

struct PathState {
    const UnmergedPath* entry = nullptr;  // as listed; the listing outlives the passes
    PathAttributes attributes;
    KindConflict kindConflict;  // one that exists leaves the path to a person
    uint64_t versionMarkerSizes = 0;  // see versionMarkerSizes
    // Its versions hold lines of the marker size: resolved from its stages,
    // after the others.
    bool holdsMarkerLikeContent = false;
    FileResolution resolution;
    // No conflict to rewrite: handed to the whole-file settling, whose
    // verdict follows.
    bool isSettledWhole = false;
    std::optional<WholeFileSettlement> settlement;
    bool isToStage = false;
    unsigned stagedMode = 0;  // where the work tree's x bit means nothing
    bool isRemoved = false;   // its removal is staged

    const UnmergedPath& path() const { return *entry; }
    // Settled as one the driver should have merged and did not: merged
    // again, and then a file like any rewritten one.
    bool isMergedAgain() const {
        return settlement && settlement->action == WholeFileAction::Remerge && settlement->succeeded;
    }
    // The settlement that says what became of the path, or null.
    const WholeFileSettlement* settled() const { return settlement && !isMergedAgain() ? &*settlement : nullptr; }
};

struct RunState {
    RunOptions options;
    int status = exitResolved;  // what the run ends with
    GitDirectory gitDir;
    std::string failure;  // of finding the repository or listing its paths
    RepositorySettings settings;
    RunLock lock;  // held from before the listing to the last git run
    Listing listing;
    std::vector<PathState> paths;  // one per listed path, in order
    ResolveOptions resolving;
    RunRecord record;
    // The strategy options (-X) of the operation that stopped, for what the
    // run merges or settles where git's merge driver should have.
    OperationOptions strategyOptions;
    // --build or resolveHeuristic.build: the decided files are proven by
    // the build in buildSetup before anything is staged.
    bool builds = false;
    bool isAfterDriver = false;  // nothing unmerged: the driver's decisions of this attempt are proven
    bool isProven = false;       // the build has judged every decided file
    bool driverProofLeavesWork = false;  // what the driver decided beside the listed paths did not all build
    std::vector<std::optional<std::string>> driverResults;  // per path, as the driver staged it
    BuildSetup buildSetup;
    BuildTally buildTally;
    // Listed paths that hold a choice a stopped proof left there: merged
    // again. stoppedProof: what its journal listed; ranProof: this run's
    // proof took the journal over.
    std::set<std::string> unproven;
    std::vector<JournaledPath> stoppedProof;
    bool ranProof = false;
    // With --build, every rules' result is listed here before it is written,
    // from before the first is written until the proof takes the journal
    // over (or, with nothing to prove, until the proof's pass).
    ProofJournal journal;
    size_t staged = 0;        // paths staged
    size_t leftUnmerged = 0;  // paths left for a person

    const Policy& policy() const { return settings.policy; }
};
