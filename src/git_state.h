// What git is doing in a work tree, told from git's own files in its git
// directory and never by a git run: the merge driver reads it for every file
// git merges, and a process start per file would cost as much as the merge.
// Every unit that needs to know the operation in progress, the attempt it
// belongs to or the commit being applied asks here, so that the driver and
// the post-stop run name the same attempt and the same commit the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "strategy_options.h"

enum class GitOperation {
    None,
    Merge,        // MERGE_HEAD
    Rebase,       // rebase-merge/, or rebase-apply/ without "applying"
    CherryPick,   // CHERRY_PICK_HEAD, or a sequencer whose todo picks
    Revert,       // REVERT_HEAD, or a sequencer whose todo reverts
    Am,           // rebase-apply/applying
};

// The commit being applied at this stop, as git's state names it.
struct AppliedCommit {
    // A full or abbreviated object id as the state writes it; for a patch
    // of git am that names none, "patch-NNNN" (its number in the series).
    std::string id;
    std::string subject;  // as the state gives it; "" when it gives none
    bool exists() const { return !id.empty(); }
    // "ID SUBJECT", the form the record keeps.
    std::string text() const { return subject.empty() ? id : id + " " + subject; }
};

struct GitState {
    GitOperation operation = GitOperation::None;
    // True for a rebase, an am, and a cherry-pick or revert of several
    // commits: one attempt that applies commit after commit.
    bool isSequence = false;
    // The attempt of the operation in progress: the same across all its
    // stops and all the git processes that carry it on, and never the same
    // for a new attempt (one aborted and started again included). Taken
    // from files git writes once when an operation starts and removes when
    // it ends (their inode and modification time); for a merge or a single
    // cherry-pick or revert, which write theirs only when they stop (after
    // the driver ran), from the commit HEAD names and the length of HEAD's
    // reflog, which an abort, a reset or a commit lengthens.
    std::string attempt;
    // The commit a sequence is applying now, from its own state (the
    // rebase's done list, rebase-apply's patch, the sequencer's todo); never
    // from a ref git leaves behind after the operation, such as REBASE_HEAD.
    AppliedCommit commit;
    // The commit a stopped merge, cherry-pick or revert brings in
    // (MERGE_HEAD, CHERRY_PICK_HEAD, REVERT_HEAD), or that commit; "" none.
    std::string incoming;
    std::string headCommit;  // the object id HEAD names, or "unborn"
    std::string headBranch;  // "main" for refs/heads/main; "" when HEAD is detached
    // The branch a rebase rebases ("" when detached or no rebase).
    std::string rebasedBranch;
    // The commits still to apply, the one stopped at included (a sequence).
    size_t commitsLeft = 0;
    // The todo command being carried out, spelled out ("pick", "reword",
    // "edit", "squash", "fixup", "break", "exec"...): a rebase's last one
    // done, a sequencer's first one left; "" for others.
    std::string command;
    // The state file git rewrites when it moves on to the next step
    // (rebase-merge/msgnum, rebase-apply/next, sequencer/todo, or the
    // pseudo-ref of a single pick or revert), and what it holds now, without
    // its final newlines: while git commits the step it is at, the file
    // still holds that; "" when there is no operation.
    std::string stepFile;
    std::string step;
    // A rebase's chain of fixups and squashes so far holds a squash: git has
    // the person edit its message at the chain's end.
    bool squashesInChain = false;
    // A sequencer's --edit or --no-edit: "true", "false", "" when not given.
    std::string editOption;
    // The stash commit of a rebase --autostash, "" when none.
    std::string autostash;
    // The strategy options (-X) the operation keeps for its later merges:
    // a rebase's (rebase-merge/strategy_opts, which git reads back only
    // beside rebase-merge/strategy), a cherry-pick or revert sequence's
    // (sequencer/opts). None for what keeps none: a merge, a single pick, am.
    std::optional<StrategyOptions> keptStrategyOptions;
};

// The state of the work tree whose git directory is gitDir.
GitState readGitState(const std::string& gitDir);

// The commit the record keeps for entries at this state: the commit being
// applied in a sequence; "" for a merge or a single pick, which apply one
// commit (the driver, which runs before git writes MERGE_HEAD or
// CHERRY_PICK_HEAD, could not name it).
std::string recordedCommit(const GitState& state);

// "rebase", "cherry-pick", "revert", "am", "merge", "" for none: the git
// command that carries the operation on.
const char* commandOf(GitOperation operation);

// The git directory of the work tree at the current directory, found without
// a git run (GIT_DIR, or ./.git as a directory or a "gitdir:" file), for the
// merge driver, which git runs at the top of the work tree. "" when it
// cannot be told.
std::string gitDirectoryHere();
