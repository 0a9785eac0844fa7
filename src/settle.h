// Settling paths that have no conflict to rewrite (binary files, deletions on
// either side, links, files already resolved by hand, by rerere or by an
// earlier run) as a whole: keep them, take one side's version, or remove them.
#pragma once

#include <string>
#include <vector>

#include "listing.h"
#include "policy.h"
#include "resolve_file.h"

enum class WholeFileAction {
    KeepResolved,     // differs from what the merge left: resolved already; staged as it is
    KeepTextResolved, // git wrote a text conflict and no marker is left: resolved; staged as it is
    KeepWinner,       // already holds the winning side's version; staged as it is
    TakeHead,         // git checkout --ours, then staged
    TakeWsl,          // git checkout --theirs, then staged
    Remove,           // the winning side deleted it: git rm, which stages the removal
};

struct WholeFileSettlement {
    WholeFileAction action = WholeFileAction::KeepResolved;
    bool succeeded = false;  // false: logged, and left unmerged
    std::string failure;     // git's, when not succeeded
};

struct SettleRequest {
    const UnmergedPath* path;
    FileOutcome found;   // NoMarkers (a regular file), Link, or Missing
    const TreeEntry* tree;
    bool mergesAsText;   // the path's merge attribute lets git merge it as text
};

// Decides and carries out every request, in order: hashing the files that
// exist and reading the blobs a decision needs, then one batched git run per
// kind of action. With changesNothing, only decides (reading changes nothing).
std::vector<WholeFileSettlement> settleWholeFiles(const std::vector<SettleRequest>& requests, const Policy& policy,
                                                  bool changesNothing);
