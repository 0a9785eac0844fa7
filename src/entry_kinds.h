// Conflicts between kinds of entry: a file against a directory, a link or a
// submodule at one name. git then moves one side aside as "P~LABEL" and lists
// that name; staging it would record a file git made up. Such paths are left
// to a person, and so is a submodule conflict: which commit it records is
// not a matter of lines.
#pragma once

#include <string>
#include <vector>

#include "listing.h"

struct KindConflict {
    std::string headKind;  // "file", "directory", "link" or "submodule"; empty: no conflict
    std::string wslKind;
    std::string at;        // the name the two kinds contend for
    bool isSubmodule = false;  // a submodule on a side, and no other kind against it
    bool exists() const { return !headKind.empty() || isSubmodule; }
};

// "Left PATH unmerged: ..." for a conflict that exists.
std::string describeKindConflict(const std::string& path, const KindConflict& conflict);

// One entry per listed path, in order. Reads the work tree (what is a
// directory) but changes nothing.
std::vector<KindConflict> findKindConflicts(const std::vector<UnmergedPath>& paths);
