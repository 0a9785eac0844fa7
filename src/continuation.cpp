// The operation is told from git's own state files in the git directory,
// as git itself tells it; continuing is git's own --continue with GIT_EDITOR
// set to "true", so the commit keeps its own message and author and no
// editor opens. Between two git runs nothing is half done: a stop requested
// there leaves the operation stopped where it is, for a rerun to go on.
#include "continuation.h"

#include <string>
#include <vector>

#include "git.h"
#include "interrupt.h"
#include "listing.h"
#include "log.h"
#include "git_state.h"
#include "text.h"
#include "tree_path.h"

namespace {

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitNothing = 2;
constexpr int exitLeft = 3;

// "1a2b3c4 subject" of the commit being applied at this stop, as git log
// --oneline shows it; a patch of git am that names no commit by its number.
std::string stopTitle(const GitState& state) {
    const std::string id = state.isSequence ? state.commit.id : state.incoming;
    if (id.starts_with("patch-")) {
        return "patch " + id.substr(6) + (state.commit.subject.empty() ? "" : " " + state.commit.subject);
    }
    if (id.empty()) return {};
    GitOutput shown = runGitOutput({"log", "-1", "--format=%h %s", id, "--"});
    if (shown.result.ok() && !shown.output.empty()) return shown.output.substr(0, shown.output.find('\n'));
    return id.substr(0, 7) + (state.commit.subject.empty() ? "" : " " + state.commit.subject);
}

// The index records no change against HEAD: the commit came out empty.
bool isEmptied() {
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
    return 128 + signal;
}

std::string plural(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

int continueOperation(const std::function<int()>& resolveStop, bool explains) {
    GitDirectory gitDir = enterRepository();
    if (!gitDir.failure.empty()) {
        logLine("Failed to get conflicted files: " + gitDir.failure);
        return exitFailed;
    }
    const GitOperation operation = readGitState(gitDir.path).operation;
    if (operation == GitOperation::None) {
        printError("Nothing to continue: no rebase, cherry-pick, revert or am is in progress.\n");
        return exitNothing;
    }
    if (operation == GitOperation::Merge) {
        int status = resolveStop();
        printOut("A merge is not continued: once you have reviewed it, finish it with your own 'git commit'.\n");
        return status;
    }

    const size_t total = readGitState(gitDir.path).commitsLeft;
    size_t stops = 0, emptied = 0;
    for (;;) {
        if (isStopRequested()) return interruptedStatus();
        const std::string title = stopTitle(readGitState(gitDir.path));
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
        if (hasConflicts && isEmptied()) ++emptied;

        std::string errors, output;
        GitResult continued = runGitStreaming({{commandOf(operation), "--continue"},
                                               nullptr,
                                               {"GIT_EDITOR=true"},
                                               [&output](std::string_view piece) { output.append(piece); },
                                               &errors});
        if (isStopRequested()) return interruptedStatus();
        const GitOperation now = readGitState(gitDir.path).operation;
        if (continued.ok() && now == GitOperation::None) {
            size_t carried = total;
            printOut("Finished the " + std::string(commandOf(operation)) + ": resolved " + plural(stops, "stop") +
                     " and carried " + plural(carried, "commit") +
                     (emptied > 0 ? " (" + std::to_string(emptied) + " emptied by the resolution)" : "") + ".\n");
            return exitDone;
        }
        // Stopped again on conflicts: the next round resolves them.
        if (now != GitOperation::None && hasUnmergedPaths()) continue;
        printError("resolve_heuristic: 'git " + std::string(commandOf(operation)) + " --continue' did not go on:\n" +
                   output + errors + (errors.ends_with('\n') || errors.empty() ? "" : "\n"));
        if (continued.ok()) {
            printError("resolve_heuristic: git stopped without a conflict; finish this step as git says, then run "
                       "'git resolve-heuristic --continue' again.\n");
        }
        return exitFailed;
    }
}
