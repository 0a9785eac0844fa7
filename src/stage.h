// The last step of a run: staging the resolved paths with git add.
#pragma once

#include <string>
#include <vector>

// Stages paths, 100 per git run, in order; prints a dot for each batch once
// all its paths are staged. After a failed batch the index tells which of
// its paths were staged all the same (one git run); the others are logged
// and retried one path per run. modes holds, per path, the mode to stage where the work tree's x bit
// means nothing (core.fileMode=false): 0100755 or 0100644 are staged so
// with git add --chmod, in batches of their own; 0 or another mode as git
// adds it. Returns, per path, whether the index shows it staged.
std::vector<bool> stagePaths(const std::vector<std::string>& paths, const std::vector<unsigned>& modes);
