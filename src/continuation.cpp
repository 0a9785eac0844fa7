// The operation is told from git's own state files in the git directory,
// as git itself tells it; continuing is git's own --continue with GIT_EDITOR
// set to "true", so the commit keeps its own message and author and no
// editor opens. Between two git runs nothing is half done: a stop requested
// there leaves the operation stopped where it is, for a rerun to go on.
#include "continuation.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "git.h"
#include "interrupt.h"
#include "listing.h"
#include "log.h"
#include "run_record.h"
#include "text.h"
#include "tree_path.h"

namespace {

// These double as the statuses resolveStop hands back: continueOperation goes on after exitDone,
// asks for help after exitLeft and returns other values untouched, so the numbers must stay in
// step with the header's list.
constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitNothing = 2;
constexpr int exitLeft = 3;

enum class Operation { None, Merge, Rebase, CherryPick, Revert, Am };

// Files and directories both count. A stat that fails for a reason other than absence also reads
// as "not there".
bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

std::string fileText(const std::string& path) {
    std::string content;
    // A failed read leaves an empty string, so callers treat a missing file and an empty one
    // alike.
    if (readStateFile(path, content) != 0) content.clear();
    return content;
}

// The first word of the first command line of a sequencer's todo list.
std::string firstCommand(const std::string& todo) {
    std::string command;
    forEachLine(todo, [&](std::string_view line) {
        if (!command.empty() || line.empty() || line.starts_with('#')) return;
        // Without a space find gives npos and substr takes the whole line, so a bare command still
        // counts.
        command = std::string(line.substr(0, line.find(' ')));
    });
    return command;
}

// The order of the tests decides the answer. The rebase directories come first because a
// CHERRY_PICK_HEAD or MERGE_HEAD found during a rebase belongs to one of its steps; testing those
// earlier would run the wrong command's --continue.
Operation operationIn(const std::string& gitDir) {
    if (exists(gitDir + "/rebase-merge")) return Operation::Rebase;
    // git am and the apply kind of rebase share this directory; only am has the "applying" file in
    // it.
    if (exists(gitDir + "/rebase-apply")) return exists(gitDir + "/rebase-apply/applying") ? Operation::Am : Operation::Rebase;
    if (exists(gitDir + "/CHERRY_PICK_HEAD")) return Operation::CherryPick;
    if (exists(gitDir + "/REVERT_HEAD")) return Operation::Revert;
    if (exists(gitDir + "/sequencer")) {
        std::string command = firstCommand(fileText(gitDir + "/sequencer/todo"));
        return command == "revert" || command == "r" ? Operation::Revert : Operation::CherryPick;
    }
    if (exists(gitDir + "/MERGE_HEAD")) return Operation::Merge;
    return Operation::None;
}

const char* nameOf(Operation operation) {
    switch (operation) {
        case Operation::Rebase: return "rebase";
        case Operation::CherryPick: return "cherry-pick";
        case Operation::Revert: return "revert";
        case Operation::Am: return "am";
        case Operation::Merge: return "merge";
        case Operation::None: break;
    }
    return "";
}

bool isCommitCommand(std::string_view word) {
    for (std::string_view command : {"pick", "p", "reword", "r", "edit", "e", "squash", "s", "fixup", "f", "revert"}) {
        if (word == command) return true;
    }
    return false;
}

size_t commandsIn(const std::string& todo) {
    size_t count = 0;
    forEachLine(todo, [&](std::string_view line) {
        if (isCommitCommand(line.substr(0, line.find(' ')))) ++count;
    });
    return count;
}

// The commits still to apply, the one stopped at included.
size_t commitsLeft(const std::string& gitDir, Operation operation) {
    switch (operation) {
        case Operation::Rebase:
            if (exists(gitDir + "/rebase-merge")) return commandsIn(fileText(gitDir + "/rebase-merge/git-rebase-todo")) + 1;
            [[fallthrough]];
        case Operation::Am: {
            long next = std::strtol(fileText(gitDir + "/rebase-apply/next").c_str(), nullptr, 10);
            long last = std::strtol(fileText(gitDir + "/rebase-apply/last").c_str(), nullptr, 10);
            // With next 3 and last 5 this gives 3. A missing file reads as 0 and ends in 0, and
            // the test keeps a negative difference from becoming a huge size_t.
            return last >= next && next > 0 ? static_cast<size_t>(last - next + 1) : 0;
        }
        case Operation::CherryPick:
        case Operation::Revert:
            // Unlike in a rebase, the commit stopped at is still in this list, so nothing is
            // added.
            if (exists(gitDir + "/sequencer/todo")) return commandsIn(fileText(gitDir + "/sequencer/todo"));
            // Picking or reverting a single commit leaves no sequencer list, only the HEAD file.
            return exists(gitDir + "/CHERRY_PICK_HEAD") || exists(gitDir + "/REVERT_HEAD") ? 1 : 0;
        case Operation::Merge:
        case Operation::None:
            break;
    }
    return 0;
}

// "1a2b3c4 subject" of the commit being applied at this stop.
std::string stopTitle(const std::string& gitDir, Operation operation) {
    std::string commit = commitOfStop(gitDir);
    if (commit.empty() && operation == Operation::Am) {
        std::string message = fileText(gitDir + "/rebase-apply/final-commit");
        std::string subject = message.substr(0, message.find('\n'));
        return "patch " + fileText(gitDir + "/rebase-apply/next").substr(0, 4) + (subject.empty() ? "" : " " + subject);
    }
    size_t space = commit.find(' ');
    if (space == std::string::npos) return commit;
    // The id is cut to 7 characters and the subject kept with its leading space: "1a2b3c4d5e Fix
    // it" becomes "1a2b3c4 Fix it". The min keeps a shorter id from running into the subject.
    return commit.substr(0, std::min<size_t>(space, 7)) + commit.substr(space);
}

// The index records no change against HEAD: the commit came out empty.
bool isEmptied() {
    // With --quiet the exit status is the answer. A difference and a failed git both give false,
    // so an error is not counted as an emptied commit.
    GitResult same = runGit({"diff-index", "--cached", "--quiet", "HEAD", "--"});
    return same.ok();
}

bool hasUnmergedPaths() {
    GitOutput listed = runGitOutput({"ls-files", "-u", "-z"});
    return listed.result.ok() && !listed.output.empty();
}

int interruptedStatus() {
    int signal = stopSignal();
    logLine("Interrupted by " + signalName(signal) + "; run 'git resolve-heuristic --continue' again to go on");
    // The shell's convention for death by signal: SIGINT, 2, gives 130.
    return 128 + signal;
}

std::string plural(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

// Each round of the loop resolves one stop, runs git's --continue and reads the state files again
// to choose between finishing, another round and giving up.
int continueOperation(const std::function<int()>& resolveStop, bool explains) {
    GitDirectory gitDir = enterRepository();
    if (!gitDir.failure.empty()) {
        logLine("Failed to get conflicted files: " + gitDir.failure);
        return exitFailed;
    }
    Operation operation = operationIn(gitDir.path);
    if (operation == Operation::None) {
        printError("Nothing to continue: no rebase, cherry-pick, revert or am is in progress.\n");
        return exitNothing;
    }
    if (operation == Operation::Merge) {
        int status = resolveStop();
        printOut("A merge is not continued: once you have reviewed it, finish it with your own 'git commit'.\n");
        return status;
    }

    // Counted once before the loop, because each --continue shrinks the lists it is read from.
    const size_t total = commitsLeft(gitDir.path, operation);
    size_t stops = 0, emptied = 0;
    for (;;) {
        if (isStopRequested()) return interruptedStatus();
        // Taken before resolving and continuing, since git's files name another commit once it has
        // moved on.
        const std::string title = stopTitle(gitDir.path, operation);
        if (explains) printOut("Applying " + title + "\n");
        // A stop with nothing unmerged (finished by hand, an edit) is no stop resolved.
        const bool hasConflicts = hasUnmergedPaths();
        int status = resolveStop();
        if (status != exitDone && status != exitLeft) return status;
        if (hasConflicts) ++stops;
        if (status == exitLeft) {
            printOut("Stopped at " + title + ": resolve the paths named above, 'git add' them, and run "
                     "'git resolve-heuristic --continue' again.\n");
            return exitLeft;
        }
        if (hasConflicts) printOut("Resolved the stop at " + title + "\n");
        if (isStopRequested()) return interruptedStatus();
        // This must come before --continue: the index is compared with the HEAD the commit will be
        // built on, and committing moves HEAD.
        if (hasConflicts && isEmptied()) ++emptied;

        std::string errors, output;
        // What git prints is collected rather than shown, and comes out only in the failure
        // message below.
        GitResult continued = runGitStreaming({{nameOf(operation), "--continue"},
                                               nullptr,
                                               {"GIT_EDITOR=true"},
                                               [&output](std::string_view piece) { output.append(piece); },
                                               &errors});
        // Tested before git's result is looked at, so that a git ended by the same signal is not
        // reported as a failed continue.
        if (isStopRequested()) return interruptedStatus();
        Operation now = operationIn(gitDir.path);
        if (continued.ok() && now == Operation::None) {
            size_t carried = total;
            printOut("Finished the " + std::string(nameOf(operation)) + ": resolved " + plural(stops, "stop") +
                     " and carried " + plural(carried, "commit") +
                     (emptied > 0 ? " (" + std::to_string(emptied) + " emptied by the resolution)" : "") + ".\n");
            return exitDone;
        }
        // Stopped again on conflicts: the next round resolves them.
        if (now != Operation::None && hasUnmergedPaths()) continue;
        printError("resolve_heuristic: 'git " + std::string(nameOf(operation)) + " --continue' did not go on:\n" +
                   output + errors + (errors.ends_with('\n') || errors.empty() ? "" : "\n"));
        // Git can succeed and still be in the middle of the operation, as at an "edit" step of a
        // rebase; that needs a person, not another round.
        if (continued.ok()) {
            printError("resolve_heuristic: git stopped without a conflict; finish this step as git says, then run "
                       "'git resolve-heuristic --continue' again.\n");
        }
        return exitFailed;
    }
}
