// The explanation of a run's decisions, for the maintainer who reviews it:
// one line per conflict and per file settled whole, in the form compilers
// use ("PATH:LINE: ..."), so that editors can jump to each, then a summary.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "policy.h"
#include "run_state.h"

// Returns the lines, each ending with '\n'; a path holding a control byte
// is written in git's C-style quoting, so that every line stays one line.
std::string explainDecisions(std::span<const PathState> paths, const Policy& policy);

// The same, kept apart per path (each its lines, "" for none) and the
// summary, for the record of decisions.
struct Explanation {
    std::vector<std::string> perPath;
    std::string summary;
};
Explanation explainPaths(std::span<const PathState> paths, const Policy& policy);
