// Settling files that have no conflict to rewrite (binary files, deletions on
// either side, files already resolved by hand or by an earlier run) as a
// whole: keep them, take one side's version, or remove them.
#pragma once

#include <string>
#include <vector>

#include "listing.h"

enum class WholeFileAction {
    KeepResolved,  // differs from what the merge left: resolved already; staged as it is
    KeepWinner,    // already holds the winning side's version; staged as it is
    TakeHead,      // git checkout --ours, then staged
    TakeWsl,       // git checkout --theirs, then staged
    Remove,        // the winning side deleted it: git rm, which stages the removal
};

struct WholeFileSettlement {
    WholeFileAction action = WholeFileAction::KeepResolved;
    bool succeeded = false;  // false: logged, and left unmerged
    std::string failure;     // git's, when not succeeded
};

struct SettleRequest {
    const UnmergedPath* path;
    bool hasFile;  // a readable regular file is at the path
};

// Decides and carries out every request, in order: hashing the files that
// exist, then one batched git run per kind of action. With changesNothing,
// only decides (hashing changes nothing).
std::vector<WholeFileSettlement> settleWholeFiles(const std::vector<SettleRequest>& requests, bool changesNothing);
