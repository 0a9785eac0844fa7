// Settling paths that have no conflict to rewrite (binary files, deletions on
// either side, additions, links, files already resolved by hand, by rerere or
// by an earlier run) as a whole: keep them, take one side's version, or
// remove them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "attributes.h"
#include "listing.h"
#include "operation_options.h"
#include "resolve_file.h"
#include "settings.h"

enum class WholeFileAction {
    KeepResolved,      // differs from what the merge left: resolved already; staged as it is
    KeepTextResolved,  // git's text merge wrote a conflict and no marker is left: resolved; staged as it is
    KeepWinner,        // already holds the winning side's version; staged as it is
    KeepAdded,         // only one side has it, added without a base: the other never deleted it
    TakeHead,          // git checkout --ours, then staged
    TakeWsl,           // git checkout --theirs, then staged
    Remove,            // the winning side deleted it: git rm, which stages the removal
    StageRemoval,      // the merge left it and it is gone: removed since, by hand; git rm stages that
    // This tool's merge driver should have merged it and did not: HEAD's
    // version without markers is no resolution; nor is a choice a stopped
    // proof by the build left. Merged again from its stages (see
    // remerge.h) by the caller.
    Remerge,
};

struct WholeFileSettlement {
    WholeFileAction action = WholeFileAction::KeepResolved;
    bool succeeded = false;  // false: logged, and left unmerged
    std::string failure;     // git's, when not succeeded
    // Kept as it is, it would stage a conflict: the first marker line that
    // no stage holds (left unmerged); 0 when there is none.
    size_t leftoverMarkerLine = 0;
    unsigned stagedMode = 0;  // the mode to stage where the work tree's x bit means nothing
    // Where -X ours or -X theirs chose the winning side instead of the rules
    // ("-X theirs"), and whether that is the incoming side: "" for the rules.
    std::string chosenBy;
    bool choosesIncoming = false;
};

struct SettleRequest {
    const UnmergedPath* path;
    FileOutcome found;          // NoMarkers (a regular file), Link, or Missing
    const TreeEntry* tree;
    const PathAttributes* attributes;
};

// Decides and carries out every request, in order: comparing the files with
// the checkouts of what the merge left, reading the blobs a decision needs,
// checking what would be staged as it is, then one batched git run per kind
// of action. listing is every unmerged path (renames are told from it). With
// changesNothing, only decides: the checks change nothing either.
// driverRuns holds the merges the driver is recorded to have run (see
// decision_record.h): only there is a marker-less file of a path the
// driver merges a resolution. strategy: the operation's -X, whose side
// wins a file that both sides hold (a binary file the driver did not run on).
// unproven: the paths that hold a choice a stopped proof by the build left
// there, which is no resolution either: they are merged again.
std::vector<WholeFileSettlement> settleWholeFiles(const std::vector<SettleRequest>& requests,
                                                  const std::vector<UnmergedPath>& listing,
                                                  const RepositorySettings& settings, bool changesNothing,
                                                  const std::set<std::string>& driverRuns,
                                                  const OperationOptions& strategy,
                                                  const std::set<std::string>& unproven = {});

// The mode git gives a file both sides changed: a side's change of mode
// against the base wins; where both changed it differently, HEAD's.
unsigned mergedMode(const UnmergedPath& path);
