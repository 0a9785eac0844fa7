// What a proof by the build may leave in the work tree, kept in the git
// directory while it writes there. A proof stopped at once (SIGKILL, a
// second Ctrl-C) cannot put the merge's text back, and a file it left
// without markers, an unproven choice, would look resolved to the next run;
// so before it writes a choice, the proof lists it here, and the next run
// takes a listed file that still holds a listed text as not resolved.
#pragma once

#include <set>
#include <string>
#include <vector>

// A file under proof, with the digests (contentDigest) of every text the
// proof has written or may leave there.
struct JournaledPath {
    std::string path;
    std::set<std::string> digests;
};

// One proof's journal; each change replaces the file whole, so a reader sees
// the last whole one.
class ProofJournal {
public:
    ProofJournal() = default;
    ProofJournal(const ProofJournal&) = delete;
    ProofJournal& operator=(const ProofJournal&) = delete;

    // Writes the journal of paths in attempt (of the operation, as the
    // record names it), replacing any an earlier run left. Returns a
    // failure text, or "".
    std::string begin(const std::string& gitDir, const std::string& attempt, std::vector<JournaledPath> paths);
    // Adds a text that path (of those begun with) may hold, before it is
    // written there.
    std::string add(size_t path, const std::string& digest);
    // Every file holds what the proof settled or the merge's text again:
    // the journal goes.
    void end();

private:
    std::string file_;
    std::string attempt_;
    std::vector<JournaledPath> paths_;
};

// The journal a proof of attempt left, or none (with failure where it
// cannot be read). Another attempt's names files of another merge. It is one
// of a run that is gone when the reader holds the run lock (a proof writes
// it only under that lock), or when its writer has ended.
struct ProofLeftBehind {
    std::vector<JournaledPath> paths;
    std::string failure;
};
ProofLeftBehind readProofLeftBehind(const std::string& gitDir, const std::string& attempt, bool holdsRunLock);

// Removes what readProofLeftBehind read, once the files it names are dealt with.
void removeProofLeftBehind(const std::string& gitDir);
