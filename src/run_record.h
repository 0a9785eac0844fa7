// What a post-stop run writes into the record of decisions, and what it
// reads from it first: the merges the driver is recorded to have run, and
// the commit being applied at this stop.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "decision_record.h"
#include "git_state.h"
#include "policy.h"

struct PathState;

struct RunRecord {
    std::string gitDir;
    GitState state;
    std::string commit;  // "ID SUBJECT" of the commit this stop applies (see recordedCommit), or ""
    Record existing;     // as it was before this run
    std::set<std::string> driverRuns;
    // Paths an earlier run of this stop rewrote: found kept as they are, they
    // add nothing, and that run's entry stands.
    std::set<std::string> rewrittenBefore;
};

// Reads the record of gitDir and tells the attempt and its commit.
RunRecord openRunRecord(const std::string& gitDir);

// What was said of a damaged record, and done: the record replaced by one
// of this attempt holding what could be read of it, if it was this
// attempt's, or started anew (unless isDryRun, which changes nothing).
// Returns the log line, or "" when the record was whole.
std::string replaceDamagedRecord(RunRecord& record, bool isDryRun);

// The entries for the listed paths of which: per path its decided
// conflicts, its whole-file outcome or why it is left, in the words of
// notes (the explanation of each path). A file kept as it is because an
// earlier run of this stop wrote it adds nothing: that run's entry stands.
std::vector<RecordEntry> runEntries(const RunRecord& record, std::span<const PathState> paths,
                                    const std::vector<size_t>& which, const std::vector<std::string>& notes,
                                    const Policy& policy);
