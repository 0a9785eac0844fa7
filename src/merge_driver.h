// The tool as git's merge driver: git runs it for every file both sides
// changed (during merge, rebase, cherry-pick, revert and am -3), and it
// resolves the file in flight by the same rules, policy and nesting gate as
// the post-stop run, so that git stops only where the rules leave work.
#pragma once

#include <string>
#include <vector>

// Runs the driver on git's "%O %A %B %L %P": the base, ours (which receives
// the result), theirs, the marker size and the path. Returns the exit
// status: 0 when the file is resolved, 1 when OURS holds the conflict for a
// person (with the reason on standard error), 2 for arguments that are not
// git's.
int runMergeDriver(const std::vector<std::string>& args);
