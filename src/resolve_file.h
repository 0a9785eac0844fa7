// The resolution of one conflicted file in the work tree: read it, rewrite its
// conflict blocks and replace it, or find that it must be settled whole.
// Runs no git, so that many files can be resolved at once.
#pragma once

#include <string>
#include <vector>

#include "conflict.h"

enum class FileOutcome {
    NotResolved,    // the run stopped before this file
    Rewritten,      // every conflict replaced by one side: ready to stage
    Unterminated,   // written back with an open conflict kept as read; left unmerged
    WriteFailed,    // the original is untouched; left unmerged
    NoMarkers,      // a readable file without a conflict: settle it whole
    Missing,        // no file at the path: settle it whole
    Unreadable,     // exists but cannot be read as a file: left alone
};

struct FileResolution {
    FileOutcome outcome = FileOutcome::NotResolved;
    std::vector<ConflictDecision> decisions;  // filled when asked for
    std::string problem;  // why the file could not be read or written
};

struct ResolveOptions {
    bool writesFiles = true;
    bool collectsDecisions = false;
};

// Resolves the file at path (relative to the top of the work tree, exactly as
// git listed it). Failures and unterminated conflicts are logged here.
FileResolution resolveFile(const std::string& path, const ResolveOptions& options);
