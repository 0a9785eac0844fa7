// What a post-stop run writes into the record of decisions, and what it
// reads from it first: the merges the driver is recorded to have run, and
// the commit being applied at this stop.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "decision_record.h"
#include "policy.h"

struct PathState;

struct RunRecord {
    std::string gitDir;
    std::string operation;
    std::string commit;  // "OID SUBJECT" of the commit this stop applies, or ""
    Record existing;     // as it was before this run
    std::set<std::string> driverRuns;
    // Paths an earlier run of this stop rewrote: found kept as they are, they
    // add nothing, and that run's entry stands.
    std::set<std::string> rewrittenBefore;
};

// Reads the record of gitDir and tells the operation and its commit.
RunRecord openRunRecord(const std::string& gitDir);

// The commit a stopped rebase, cherry-pick, revert or merge is applying
// (REBASE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD, MERGE_HEAD), as "OID SUBJECT",
// or "" when none is.
std::string commitOfStop(const std::string& gitDir);

// The entries for the listed paths of which: per path its decided
// conflicts, its whole-file outcome or why it is left, in the words of
// notes (the explanation of each path). A file kept as it is because an
// earlier run of this stop wrote it adds nothing: that run's entry stands.
std::vector<RecordEntry> runEntries(const RunRecord& record, std::span<const PathState> paths,
                                    const std::vector<size_t>& which, const std::vector<std::string>& notes,
                                    const Policy& policy);
