// The resolution of one conflicted file in the work tree: read it, rewrite its
// conflict blocks and replace it, or find that it must be settled whole.
// Runs no git, so that many files can be resolved at once. Nothing is read or
// written through a symbolic link.
#pragma once

#include <string>
#include <vector>

#include "conflict.h"
#include "listing.h"
#include "nesting.h"

enum class FileOutcome {
    NotResolved,    // the run stopped before this file
    Rewritten,      // every conflict replaced by one side: ready to stage
    Unterminated,   // written back with an open conflict kept as read; left unmerged
    Foreign,        // holds a conflict with another label: left as it is, unmerged
    NestingBroken,  // taking sides broke what both sides nest: left as it is, unmerged
    WriteFailed,    // the original is untouched; left unmerged
    NoMarkers,      // a readable file without a conflict: settle it whole
    Link,           // a symbolic link where a side has one: settle it whole
    Missing,        // no file at the path: settle it whole
    Unreadable,     // exists but cannot be read as a file: left alone
};

// What the work tree holds at the path, for settling it whole.
struct TreeEntry {
    bool isExecutable = false;  // a regular file with the owner's x bit
    std::string linkTarget;     // the link's text, for FileOutcome::Link
};

struct FileResolution {
    FileOutcome outcome = FileOutcome::NotResolved;
    std::vector<ConflictDecision> decisions;  // filled when asked for
    std::string problem;                      // why the file could not be read or written
    ForeignConflict foreign;                  // for FileOutcome::Foreign
    NestingFault nestingFault;                // for FileOutcome::NestingBroken
    TreeEntry tree;
};

struct ResolveOptions {
    bool writesFiles = true;
    bool collectsDecisions = false;
};

// Resolves the file at entry.path (relative to the top of the work tree,
// exactly as git listed it). Failures, foreign and unterminated conflicts
// are logged here.
FileResolution resolveFile(const UnmergedPath& entry, const ConflictRules& rules, const ResolveOptions& options);
