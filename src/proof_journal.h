// What a proof by the build may leave in the work tree, kept in the git
// directory while it writes there. A run stopped at once (SIGKILL, a second
// Ctrl-C) cannot put the merge's text back, and a file it left without
// markers, an unproven choice, would look resolved to the next run; so
// before a run that proves writes a choice, it lists it here, and the next
// run takes a listed file that still holds a listed text as not resolved.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A file under proof, with the digests (contentDigest) of every text the
// run has written or may leave there.
struct JournaledPath {
    std::string path;
    std::set<std::string> digests;
};

// One run's journal: written whole when it begins, then one entry appended
// per text added, so that a reader sees every entry whose write finished.
// Adds are safe from many threads.
class ProofJournal {
public:
    ProofJournal() = default;
    ~ProofJournal();  // closes it; the file stays, as for a run stopped at once
    ProofJournal(const ProofJournal&) = delete;
    ProofJournal& operator=(const ProofJournal&) = delete;

    // Writes the journal of paths in attempt (of the operation, as the
    // record names it), replacing any an earlier run left, and keeps it
    // open for adding. Returns a failure text, or "".
    std::string begin(const std::string& gitDir, const std::string& attempt, const std::vector<JournaledPath>& paths);
    // Adds a text that a path (by its place among those begun with, or by
    // name) may hold, before it is written there. Once an add has failed,
    // every later one fails too: the caller must not write the text.
    std::string add(size_t path, const std::string& digest);
    std::string add(const std::string& path, const std::string& digest);
    // Every file holds what was settled or the merge's text again: the
    // journal goes.
    void end();
    // Another journal has taken this one's place in the git directory:
    // this one is closed without removing what is there now.
    void release();

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string file_;
    std::string failure_;  // of the first add that failed
    std::vector<std::string> begunWith_;
    std::set<std::pair<std::string, std::string>> listed_;  // (path, digest), in the file already
};

// The journal a run of attempt left, or none (with failure where it cannot
// be read). Another attempt's names files of another merge. It is one of a
// run that is gone when the reader holds the run lock (a journal is written
// only under that lock), or when its writer has ended. Entries of one path
// come together; an entry cut short by the end of the file is not read.
struct ProofLeftBehind {
    std::vector<JournaledPath> paths;
    std::string failure;
};
ProofLeftBehind readProofLeftBehind(const std::string& gitDir, const std::string& attempt, bool holdsRunLock);

// Removes what readProofLeftBehind read, once the files it names are dealt with.
void removeProofLeftBehind(const std::string& gitDir);
