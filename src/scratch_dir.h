// The tool's temporary directories inside the git directory: a quarantine
// for objects git must hash, a temporary index for HEAD's attributes, the
// versions of a file merged again. A run stopped at once (SIGKILL, a second
// Ctrl-C) cannot remove its own, and git's gc never does, so each name
// carries the pid of the run that made it, and a later run removes those
// whose run is gone: nothing of the tool outlives a rerun.
#pragma once

#include <string>
#include <string_view>

// Creates parent/resolve_heuristic-KIND-PID-XXXXXX. Returns a failure text,
// or "" with path set.
std::string makeScratchDirectory(const std::string& parent, std::string_view kind, std::string& path);

// Removes what earlier runs left in parent: every scratch directory whose
// run is no longer alive, and, when holdsRunLock (no other run of the tool
// can be working), those an earlier version named without a pid.
void removeAbandonedScratch(const std::string& parent, bool holdsRunLock);

// Removes the directory at (a directory descriptor, or AT_FDCWD) / name and
// everything in it, following no link.
void removeTree(int at, const std::string& name);
