// A file the merge driver should have merged but did not: git records a conflict and leaves
// HEAD's version without markers, which must never pass for a resolution.
// It is merged again from its index stages, as the driver would have merged
// it, and resolved by the same rules and gate.
#pragma once

#include <string>

#include "attributes.h"
#include "listing.h"
#include "operation_options.h"
#include "policy.h"
#include "resolve_file.h"

// Merges path again from its stages with git merge-file (at markerSize,
// labelled HEAD, base and incoming, in merge.conflictStyle) and resolves the
// result into the work-tree file: Rewritten when every conflict was decided
// and the gate passed; otherwise the file is given the conflicted text,
// the reason is logged, and it stays unmerged. Nothing is written where
// options.writesFiles is false. The versions are written for git merge-file
// into a scratch directory in gitDir, removed again. The operation's
// strategy options count as they would have in the driver: -X ours or
// -X theirs takes that side of every conflict; an option git merge-file
// cannot honour, or options that cannot be told, leave git's conflicts.
FileResolution resolveFromStages(const UnmergedPath& path, const PathAttributes& attributes, const Policy& policy,
                                 const std::string& gitDir, const ResolveOptions& options,
                                 const OperationOptions& strategy);

// Per path, the marker sizes its versions hold (see markerRunSizes), read
// with one git cat-file run; 0 for a path with no regular text version.
std::vector<uint64_t> versionMarkerSizes(const std::vector<UnmergedPath>& paths, std::string& failure);

// Resolves a file whose versions hold lines of its marker size (sizes, from
// versionMarkerSizes). Where git wrote no markers (a side deleted or is no
// regular file), every such line is content and the file is settled whole:
// the outcome is NoMarkers, as resolveFile gives it. Otherwise the file is
// resolved as git's merge of its stages at a marker size no version holds,
// where the file's markers stand exactly there; a file that still holds
// HEAD's version is settled whole; anything else is left unmerged, with the
// reason.
FileResolution resolveBesideMarkerLikeContent(const UnmergedPath& path, const PathAttributes& attributes,
                                              const Policy& policy, const std::string& gitDir,
                                              const ResolveOptions& options, uint64_t sizes);
