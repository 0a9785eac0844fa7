// Carrying a stopped rebase, cherry-pick, revert or am to its end: each stop
// is resolved as a run without the option resolves it, then git's own
// --continue goes on, until the operation completes or a stop leaves work
// for a person.
#pragma once

#include <functional>

// resolveStop resolves the stop git is at and returns the run's exit status
// (0 all resolved, 3 paths left, anything else a failure), and sets
// provesByBuild where it proved the stop by the build: git then goes on
// without the merge driver, which would decide where no run proves it and
// have git commit what it wrote, so every commit with conflicts stops and
// is proven. explains heads each stop with the commit being applied.
// Returns the exit status: 0 the
// operation completed or stopped where its todo asks, 3 a stop left paths
// for review or the autostash conflicts, 1 git's continue failed for
// another reason (among them an editor wanted without a terminal), 2
// nothing to continue, 128 + N stopped by signal N; a failed resolution's
// own status otherwise.
int continueOperation(const std::function<int(bool& provesByBuild)>& resolveStop, bool explains);
