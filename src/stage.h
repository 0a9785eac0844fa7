// The last step of a run: staging the resolved paths with git add.
#pragma once

#include <string>
#include <vector>

// Stages paths, 100 per git run, in order; prints a dot for each batch once
// all its paths are staged. A failed batch is logged and retried one path per
// run. Returns, per path, whether it was staged.
std::vector<bool> stagePaths(const std::vector<std::string>& paths);
