// The resolution of one conflicted file in the work tree: read it, rewrite its
// conflict blocks and replace it, or find that it must be settled whole.
// Runs no git, so that many files can be resolved at once. Nothing is read or
// written through a symbolic link.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "conflict.h"
#include "listing.h"
#include "nesting.h"
#include "resolve_text.h"

enum class FileOutcome {
    NotResolved,    // the run stopped before this file
    Rewritten,      // every conflict replaced by one side: ready to stage
    NeedsStages,    // only the stage versions can finish it: resolve it again with them
    Unterminated,   // written back with an open conflict kept as read; left unmerged
    Foreign,        // holds a conflict with another label: left as it is, unmerged
    Ambiguous,      // a conflict no single separator splits: left as it is, unmerged
    NestingBroken,  // taking sides broke what both sides nest: left as it is, unmerged
    WriteFailed,    // the original is untouched; left unmerged
    NotRegular,     // a FIFO, socket or device: never written; left unmerged
    NoMarkers,      // a readable file without a conflict: settle it whole
    Link,           // a symbolic link where a side has one: settle it whole
    Missing,        // no file at the path: settle it whole
    Unreadable,     // exists but cannot be read as a file: left alone
    LeftWithReason, // left unmerged; problem holds the whole message
};

// What the work tree holds at the path, for settling it whole.
struct TreeEntry {
    bool isExecutable = false;  // a regular file with the owner's x bit
    std::string linkTarget;     // the link's text, for FileOutcome::Link
    // For FileOutcome::NoMarkers: git's id of the file's bytes, which is a
    // stage's own id where no conversion stands between them, and its lines
    // that look like conflict markers, for the check before staging it as
    // it is.
    std::string blobId;
    std::vector<MarkerLikeLine> markerLines;
};

struct FileResolution {
    FileOutcome outcome = FileOutcome::NotResolved;
    std::vector<ConflictDecision> decisions;  // filled when asked for
    std::string problem;                      // why the file could not be read or written
    ForeignConflict foreign;                  // for FileOutcome::Foreign
    size_t ambiguousLine = 0;                 // for FileOutcome::Ambiguous
    NestingFault nestingFault;                // for FileOutcome::NestingBroken
    TreeEntry tree;
    // For FileOutcome::Rewritten: git's blob id of the bytes written, so that
    // the review can read the result back and tell whether the file changed.
    std::string writtenDigest;
    // When asked for (ResolveOptions::keepsConflictedText), for Rewritten:
    // the text as the merge left it and the marker size it was read at, so
    // that the build proof can weigh other choices and put it back.
    std::string conflictedText;
    size_t markerSize = 0;
    // The build's verdict ("proven", "retaken", "left", "stands", "skipped"),
    // and what it says of the file, each line ending with '\n'.
    std::string buildVerdict;
    std::string buildNote;
    // Merged with the side -X chose, so git, not the rules, took a side of
    // every conflict: what the explanation says of it ("" otherwise).
    std::string optionNote;
};

struct ResolveOptions {
    bool writesFiles = true;
    bool collectsDecisions = false;
    bool keepsConflictedText = false;
    // When set (a run that proves by the build), called with the path and
    // the digest of a rules' result before the result is written there, from
    // any thread: a failure text it returns leaves the file unwritten, and
    // unmerged with that failure.
    std::function<std::string(const std::string& path, const std::string& digest)> listsResult;
};

// Resolves the file at entry.path (relative to the top of the work tree,
// exactly as git listed it) with rules. Markers are looked for at
// rules.markerSize and, if the file holds none of that size, at
// otherMarkerSize (0: none). Failures, foreign and unterminated conflicts
// are logged here.
FileResolution resolveFile(const UnmergedPath& entry, const ConflictRules& rules, size_t otherMarkerSize,
                           const ResolveOptions& options);
