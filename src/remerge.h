// A file the merge driver should have merged but did not (its program
// moved or deleted, its line broken): git records a conflict and leaves
// HEAD's version without markers, which must never pass for a resolution.
// It is merged again from its index stages, as the driver would have merged
// it, and resolved by the same rules and gate.
#pragma once

#include <string>

#include "attributes.h"
#include "listing.h"
#include "policy.h"
#include "resolve_file.h"

// Merges path again from its stages with git merge-file (at markerSize,
// labelled HEAD, base and incoming, in merge.conflictStyle) and resolves the
// result into the work-tree file: Rewritten when every conflict was decided
// and the gate passed; otherwise the file is given the conflicted text,
// the reason is logged, and it stays unmerged. Nothing is written where
// options.writesFiles is false. The versions are written for git merge-file
// into a scratch directory in gitDir, removed again.
FileResolution resolveFromStages(const UnmergedPath& path, const PathAttributes& attributes, const Policy& policy,
                                 const std::string& gitDir, const ResolveOptions& options);
