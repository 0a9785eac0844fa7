// The post-stop run as named passes over one RunState, taken in order: each
// reads what the passes before it left in the state and adds its own. A
// pass returns false where the run ends there (nothing to do, a failure, a
// stop asked for), with state.status set; a stop is honoured between the
// steps where the run has always honoured it.
#pragma once

#include "run_state.h"

using Pass = bool (*)(RunState&);

namespace pass {

bool locate(RunState& run);            // the top of the work tree and the git directory
bool showPolicy(RunState& run);        // --show-policy: print it and end
bool readSettings(RunState& run);      // the policy and git's settings
bool checkBuild(RunState& run);        // --build: that DIR, make and a compiler are there, before anything changes
bool lock(RunState& run);              // one run at a time (not a dry run)
bool list(RunState& run);              // the unmerged paths, one state each
bool checkBuiltObjects(RunState& run); // --build: that DIR built objects, where a listed source or header needs them
bool proveDriverDecided(RunState& run); // --build with nothing unmerged: what the driver decided, then the run ends
bool clearAbandonedScratch(RunState& run);
bool readAttributes(RunState& run);
bool route(RunState& run);             // kind conflicts; versions holding marker-like lines
bool openRecord(RunState& run);        // the record so far; leftovers of a stopped run
bool findStoppedProof(RunState& run);  // files a proof stopped at once left holding an unproven choice
bool openJournal(RunState& run);       // --build: the journal of unproven choices, before the first is written
bool resolve(RunState& run);           // every file with conflicts, at most 40 at a time, no git
bool resolveWithStages(RunState& run); // what only the stage versions can finish
bool resolveBesideMarkerLikeContent(RunState& run);
bool recordResolved(RunState& run);    // what is decided so far, before anything can stop the run (after the build's verdict with --build)
bool settleWhole(RunState& run);       // files without conflicts, batched git runs
bool mergeAgainFromStages(RunState& run);  // files the driver should have merged and did not
bool proveByBuild(RunState& run);      // --build: configure and compile what was decided; retake or leave
bool chooseWhatToStage(RunState& run);
bool recordSettled(RunState& run);
bool explain(RunState& run);           // --explain
bool endDryRun(RunState& run);         // a dry run ends here, having changed nothing
bool stage(RunState& run);             // 100 paths per git add
bool dropStoppedProof(RunState& run);  // the stopped proof's journal, once its files are merged again
bool proveDriverDecidedBeside(RunState& run);  // --build: what the driver decided beside the listed paths
bool report(RunState& run);            // what is left, what was dropped, the closing line

}  // namespace pass
