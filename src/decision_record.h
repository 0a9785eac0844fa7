// The record of what the rules decided: every conflict (the side kept and
// why, the lines kept and dropped, the base), every whole-file outcome and
// every path left for review, written by the post-stop run and by the merge
// driver alike, and read by --review, by --continue, and by a post-stop run
// that must know whether the driver ran on a file.
//
// It lives in the git directory of the work tree (never in the tree or the
// index), belongs to one attempt of an operation (a merge, a rebase, a
// cherry-pick or revert sequence, an am; see GitState::attempt), so that
// what it says the driver ran proves nothing in another attempt, and is
// appended to frame by frame: each frame
// carries its length and a checksum, so a run cut off at any moment leaves
// the frames before the cut readable and the cut one recognisable.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

// One conflict the rules decided.
struct RecordedConflict {
    size_t line = 0;       // 1-based line of the result where the kept lines begin
    size_t fileLine = 0;   // 1-based line of its start marker in the conflicted text
    std::string rule;      // "critical", "keyword" or "default"
    std::string because;   // the prefix or the keyword (as written in the side)
    bool keptIncoming = false;
    bool isMirrored = false;  // downstreamSide = ours: HEAD carries the downstream code
    // Each side's lines joined with '\n', with their number (an empty text
    // is no line when the count is 0, one empty line when it is 1).
    std::string kept, dropped, base;
    size_t keptLines = 0, droppedLines = 0, baseLines = 0;
    bool hasBase = false;
    // The side ends the file without a newline (a conflict at its end).
    bool keptLacksFinalNewline = false, droppedLacksFinalNewline = false;
};

struct RecordEntry {
    std::string writer;  // "driver" or "run"
    std::string commit;  // "ID SUBJECT" of the commit being applied (see recordedCommit), or ""
    std::string path;
    std::string baseId, oursId, theirsId;  // the versions' blob ids ("" none)
    // "rewritten" (conflicts decided), "settled" (a whole-file outcome),
    // "left" (left for review), "merged" (no conflict), "git" (left to git)
    std::string outcome;
    std::string note;      // the whole-file outcome or the reason, in the run's words
    // git's blob id of the bytes the tool wrote ("" none): the driver's
    // result as git stored it; the post-stop run's file, which git stored
    // as it is unless a conversion (core.autocrlf, a filter) stood between.
    std::string resultId;
    std::vector<RecordedConflict> conflicts;
    // For a file the nesting gate left: the suggestion that finishes it.
    std::string suggestion;
    // The build's verdict where the run proved it ("proven", "retaken",
    // "left", "stands", "skipped"), and what it said of the file.
    std::string build;
    std::string buildNote;
};

struct Record {
    bool exists = false;
    bool hasHeader = false;  // the attempt could be read
    std::string attempt;
    std::vector<RecordEntry> entries;  // in the order written
    std::string damage;                // what could not be read, and why; "" when whole
};

// The record file in gitDir (the work tree's own git directory).
std::string recordPathIn(const std::string& gitDir);

// Appends entries to the record of attempt in gitDir; a record of another
// attempt is replaced by a new one. Returns a failure text, or "".
std::string appendToRecord(const std::string& gitDir, const std::string& attempt,
                           const std::vector<RecordEntry>& entries);

// Replaces the record in gitDir whole, at once, by one of attempt holding
// entries. Returns a failure text, or "".
std::string replaceRecord(const std::string& gitDir, const std::string& attempt, const std::vector<RecordEntry>& entries);

// Reads the whole record (exists false when there is none).
Record readRecord(const std::string& gitDir);

// The entries that stand: for each commit and path, the last one written (a
// rerun that finds a file it wrote kept as it is adds no entry for it).
std::vector<RecordEntry> standingEntries(const std::vector<RecordEntry>& entries);

// The commit id of an entry ("" none): entries group by it.
std::string commitIdOf(const RecordEntry& entry);

// The merges the driver is recorded to have run in attempt: one key per
// path and versions (see driverRunKey); none when the record is another
// attempt's.
std::set<std::string> driverRuns(const Record& record, const std::string& attempt);
std::string driverRunKey(const std::string& path, const std::string& baseId, const std::string& oursId,
                         const std::string& theirsId);

// Encoding, for tests: one frame's bytes, and the entries read from bytes.
std::string encodeHeader(const std::string& attempt);
std::string encodeEntry(const RecordEntry& entry);
Record decodeRecord(std::string_view bytes);
