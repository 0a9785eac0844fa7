// The operation is told from git's own state files in the git directory,
// as git itself tells it; continuing is git's own --continue, which opens
// the person's editor wherever git would, except to commit the stop the run
// goes on from: that keeps its own message, as it would without the
// conflict. Between two git runs nothing is half done: a stop requested
// there leaves the operation stopped where it is, for a rerun to go on.
#include "continuation.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "git.h"
#include "interrupt.h"
#include "listing.h"
#include "log.h"
#include "settings.h"
#include "git_state.h"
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
    // With --quiet the exit status is the answer. A difference and a failed git both give false,
    // so an error is not counted as an emptied commit.
    GitResult same = runGit({"diff-index", "--cached", "--quiet", "HEAD", "--"});
    return same.ok();
}

// The first line of file that is no comment, without its final newline ("" none).
std::string firstCommandIn(const std::string& file) {
    std::string text;
    if (readStateFile(file, text) != 0) return "";
    std::string found;
    forEachLine(text, [&found](std::string_view line) {
        if (found.empty() && !line.empty() && !line.starts_with('#')) found = std::string(line);
    });
    return found;
}

std::string lastLineOf(const std::string& file) {
    std::string text;
    if (readStateFile(file, text) != 0) return "";
    std::string last;
    forEachLine(text, [&last](std::string_view line) {
        if (!line.empty()) last = std::string(line);
    });
    return last;
}

// A pick of a rebase that git stopped on and whose conflicts were resolved
// before this run (by hand, or by a run that left paths): its commit is
// not made yet, so one whose resolution emptied it is dropped as the run
// goes on. Not an edit, whose commit is made (git keeps "amend" for it),
// nor a pick git rescheduled (its todo begins with it again), which git
// applies again.
bool isPickResolvedBefore(const std::string& gitDir, const GitState& stop) {
    if (stop.operation != GitOperation::Rebase || stop.command != "pick") return false;
    const std::string dir = gitDir + "/rebase-merge";
    struct stat info;
    if (::stat((dir + "/amend").c_str(), &info) == 0 || ::stat(dir.c_str(), &info) != 0) return false;
    return lastLineOf(dir + "/done") != firstCommandIn(dir + "/git-rebase-todo");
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

std::string withoutFinalNewlines(std::string text) {
    while (text.ends_with('\n')) text.pop_back();
    return text;
}

// "1a2b3c4 subject" of HEAD's commit.
std::string headTitle() {
    GitOutput head = runGitOutput({"log", "-1", "--format=%h %s", "HEAD", "--"});
    return head.result.ok() ? withoutFinalNewlines(head.output) : "HEAD";
}

// Whether the step stopped at opens the person's editor even without a
// conflict: a reword, squash or edit the todo asks for, a fixup in a chain
// with a squash, a pick or revert run with --edit, a revert on a terminal
// without --no-edit. Only the editor git opens because of a conflict is
// left out.
bool editsOwnMessage(const GitState& state, bool onTerminal) {
    switch (state.operation) {
        case GitOperation::Rebase:
            return state.command == "reword" || state.command == "squash" || state.command == "edit" ||
                   (state.command == "fixup" && state.squashesInChain);
        case GitOperation::CherryPick:
        case GitOperation::Revert:
            return state.editOption == "true" ||
                   (state.editOption.empty() && state.operation == GitOperation::Revert && onTerminal);
        case GitOperation::Am:
        case GitOperation::Merge:
        case GitOperation::None:
            break;
    }
    return false;
}

// The editor git runs for every message it has the person edit during the
// continue: the person's own (as git var names it: GIT_EDITOR, core.editor,
// VISUAL, EDITOR), on the terminal when there is one. Without a terminal a
// file records that git wanted it, and the editor fails, so that git stops
// at that step. The editor git opens to commit the stop the run goes on
// from, told by its step file, changes nothing.
constexpr const char* editorCommand = "eval \"$RESOLVE_HEURISTIC_EDITING\"; resolve_heuristic_edit";
constexpr const char* editingFunction =
    "resolve_heuristic_edit() {\n"
    "  if [ -n \"$RESOLVE_HEURISTIC_STEP_FILE\" ] &&\n"
    "     [ \"$(cat \"$RESOLVE_HEURISTIC_STEP_FILE\" 2>/dev/null)\" = \"$RESOLVE_HEURISTIC_STEP\" ]; then return 0; fi\n"
    "  if [ -z \"$RESOLVE_HEURISTIC_TERMINAL\" ]; then : >\"$RESOLVE_HEURISTIC_WANTED\"; return 1; fi\n"
    "  if [ -z \"$RESOLVE_HEURISTIC_EDITOR\" ]; then\n"
    "    echo 'error: no editor: set GIT_EDITOR, core.editor, VISUAL or EDITOR' >&2; return 1\n"
    "  fi\n"
    "  eval \"$RESOLVE_HEURISTIC_EDITOR\"' \"$@\"' >/dev/tty\n"
    "}\n";

constexpr const char* wantedFileName = "/resolve_heuristic-editor-wanted";

// The driver's command as one that does not run: git records a conflict
// and leaves HEAD's text, and the post-stop run merges the file again from
// its versions as the driver would have (with the options the operation
// keeps, such as -X theirs, which git's own merge of the text would not
// honour), then proves it.
const std::string driverThatDoesNotRun = "merge." + std::string(ownDriverName) + ".driver=false";

// git's environment for its continue; resolvedStep, when set, is the stop
// whose commit keeps its message.
std::vector<std::string> continueEnvironment(const std::string& gitDir, const std::string& personsEditor,
                                             bool onTerminal, const GitState* resolvedStep) {
    // An editor that changes nothing: git runs ":" not at all, "true" leaves the message.
    if (personsEditor == ":" || personsEditor == "true") return {"GIT_EDITOR=" + personsEditor};
    return {std::string("GIT_EDITOR=") + editorCommand,
            std::string("RESOLVE_HEURISTIC_EDITING=") + editingFunction,
            "RESOLVE_HEURISTIC_EDITOR=" + personsEditor,
            std::string("RESOLVE_HEURISTIC_TERMINAL=") + (onTerminal ? "1" : ""),
            "RESOLVE_HEURISTIC_WANTED=" + gitDir + wantedFileName,
            "RESOLVE_HEURISTIC_STEP_FILE=" + (resolvedStep != nullptr ? resolvedStep->stepFile : ""),
            "RESOLVE_HEURISTIC_STEP=" + (resolvedStep != nullptr ? resolvedStep->step : "")};
}

// "stash@{N}" of the stash entry holding commit, or "" when none does.
std::string stashEntryOf(const std::string& commit) {
    GitOutput entries = runGitOutput({"log", "-g", "--format=%H", "refs/stash", "--"});
    if (!entries.result.ok()) return "";
    size_t index = 0;
    std::string found;
    forEachLine(entries.output, [&](std::string_view line) {
        if (found.empty() && line == commit) found = "stash@{" + std::to_string(index) + "}";
        ++index;
    });
    return found;
}

// git's words as a terminal would leave them: its progress lines, redrawn
// in place, only as they were last drawn.
std::string gitWords(const std::string& errors) {
    std::string words;
    forEachLine(errors, [&](std::string_view line) {
        std::string kept(line);
        for (size_t clear; (clear = kept.find("\x1b[K")) != std::string::npos;) kept.erase(clear, 3);
        if (size_t back = kept.rfind('\r'); back != std::string::npos) kept.erase(0, back + 1);
        if (!kept.empty()) words += kept + "\n";
    });
    return words;
}

std::string titlesOf(const std::vector<std::string>& titles) {
    std::string joined;
    for (size_t i = 0; i < titles.size(); ++i) {
        if (i > 0) joined += i + 1 == titles.size() ? " and " : ", ";
        joined += titles[i];
    }
    return joined;
}

}  // namespace

int continueOperation(const std::function<int(bool& provesByBuild)>& resolveStop, bool explains) {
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
    bool provesByBuild = false;
    if (operation == GitOperation::Merge) {
        int status = resolveStop(provesByBuild);
        printOut("A merge is not continued: once you have reviewed it, finish it with your own 'git commit'.\n");
        return status;
    }

    // The person's editor opens where git's own would; without a terminal
    // git is stopped where it would open instead.
    const bool onTerminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    GitOutput editorListed = runGitOutput({"var", "GIT_EDITOR"});
    const std::string personsEditor = editorListed.result.ok() ? withoutFinalNewlines(editorListed.output) : "";
    const std::string wantedFile = gitDir.path + wantedFileName;
    ::unlink(wantedFile.c_str());  // left by a run killed while git ran; mostly absent

    // What git applies from here on is counted from the commit HEAD names now.
    const std::string startHead = readGitState(gitDir.path).headCommit;
    size_t stops = 0;
    std::vector<std::string> dropped;  // emptied by their resolution
    // A run that stops before the end names what git dropped on the way:
    // no later run can tell.
    auto sayDropped = [&dropped] {
        if (!dropped.empty()) printOut("Dropped " + titlesOf(dropped) + ", emptied by the resolution.\n");
    };
    // A stop requested (Ctrl-C) ends the run there, naming what git dropped so far.
    auto interrupted = [&sayDropped] {
        sayDropped();
        return interruptedStatus();
    };
    for (;;) {
        if (isStopRequested()) return interrupted();
        const GitState stop = readGitState(gitDir.path);
        const std::string title = stopTitle(stop);
        if (explains) printOut("Applying " + title + "\n");
        // A stop with nothing unmerged (finished by hand, an edit) is no stop resolved.
        const bool hasConflicts = hasUnmergedPaths();
        int status = resolveStop(provesByBuild);
        if (status != exitDone && status != exitLeft) {
            sayDropped();
            return status;
        }
        if (hasConflicts) ++stops;
        if (status == exitLeft) {
            sayDropped();
            // Everything staged, the stop is the build's: a failure no
            // choice of the decided files changes.
            GitOutput unmerged = runGitOutput({"ls-files", "-u", "-z"});
            if (unmerged.result.ok() && unmerged.output.empty()) {
                printOut("Stopped at " + title + ": the build fails at this commit where the rules decided (the error "
                         "is named above); fix it and build, 'git add' the fix, and run 'git resolve-heuristic "
                         "--continue' again.\n");
            } else {
                printOut("Stopped at " + title + ": resolve the paths named above, 'git add' them, and run "
                         "'git resolve-heuristic --continue' again.\n");
            }
            return exitLeft;
        }
        if (hasConflicts) printOut("Resolved the stop at " + title + "\n");
        if (isStopRequested()) return interrupted();
        const bool isEmpty = (hasConflicts || isPickResolvedBefore(gitDir.path, stop)) && isEmptied();
        // git opens the editor to commit a stop it made on conflicts only
        // because of them: resolved now, by an earlier run or by hand, the
        // commit keeps its message. A step that edits its own is the person's.
        const bool keepsMessage = !editsOwnMessage(stop, onTerminal);

        std::string errors, output;
        std::vector<std::string> args = {commandOf(operation), "--continue"};
        // Proving each stop, git goes on without the driver, so that it
        // stops on every conflict instead of committing the driver's
        // unproven decisions; the stops are then resolved by the same rules.
        if (provesByBuild) args.insert(args.begin(), {"-c", driverThatDoesNotRun});
        GitStream run{std::move(args),
                      nullptr,
                      continueEnvironment(gitDir.path, personsEditor, onTerminal, keepsMessage ? &stop : nullptr),
                      [&output](std::string_view piece) { output.append(piece); },
                      &errors};
        run.sharesTerminal = onTerminal;
        GitResult continued = runGitStreaming(run);
        const bool editorWanted = ::unlink(wantedFile.c_str()) == 0;
        const GitState after = readGitState(gitDir.path);
        const GitOperation now = after.operation;
        // A rebase drops a commit its resolution emptied; other operations refuse it, below.
        if (isEmpty && operation == GitOperation::Rebase && (now == GitOperation::None || after.step != stop.step)) {
            dropped.push_back(title);
        }
        if (isStopRequested()) return interrupted();
        if (editorWanted) {
            sayDropped();
            std::string step = stopTitle(after);
            printOut("Stopped at " + (step.empty() ? headTitle() : step) + ": git opens your editor here" +
                     (after.command.empty() ? "" : " (" + after.command + ")") +
                     ", and there is no terminal to open it on. " +
                     (isEmptied() ? "In a terminal, edit the message with 'git commit --amend', then run "
                                    "'git resolve-heuristic --continue'.\n"
                                  : "Run 'git resolve-heuristic --continue' again in a terminal.\n"));
            return exitFailed;
        }
        if (continued.ok() && now == GitOperation::None) {
            GitOutput applied = runGitOutput({"rev-list", "--count", startHead + "..HEAD", "--"});
            const size_t carried = applied.result.ok() ? std::strtoul(applied.output.c_str(), nullptr, 10) : 0;
            const bool stashConflicts = hasUnmergedPaths();
            // git's words on re-applying the person's stashed changes come first.
            if (stashConflicts) printError(gitWords(errors));
            printOut("Finished the " + std::string(commandOf(operation)) + ": resolved " + plural(stops, "stop") +
                     " and carried " + plural(carried, "commit") +
                     (dropped.empty() ? "" : "; dropped " + titlesOf(dropped) + ", emptied by the resolution") + ".\n");
            if (!stashConflicts) return exitDone;
            // The conflicts are the person's own changes against the series:
            // never resolved by the rules.
            const std::string& autostash = stop.autostash;
            std::string entry = autostash.empty() ? "" : stashEntryOf(autostash);
            printOut("Your changes stashed for the rebase conflict with it: they are kept in " +
                     (entry.empty() ? std::string("the stash") : entry + " (" + autostash.substr(0, 7) + ")") +
                     "; resolve the conflicts in the work tree by hand, or reset them and apply the stash later.\n");
            return exitLeft;
        }
        // Stopped again on conflicts: the next round resolves them.
        if (now != GitOperation::None && hasUnmergedPaths()) continue;
        if (continued.ok() && now == GitOperation::Rebase && (after.command == "edit" || after.command == "break")) {
            // An edit names the commit it stops at, as git does; a break the last one applied.
            sayDropped();
            const bool isEdit = after.command == "edit";
            std::string step = isEdit ? stopTitle(after) : "";
            printOut((isEdit ? "Stopped at " : "Stopped after ") + (step.empty() ? headTitle() : step) +
                     ", as the todo asks (" + after.command + "): run 'git resolve-heuristic --continue' when you "
                     "want the rebase to go on.\n");
            return exitDone;
        }
        sayDropped();
        printError("resolve_heuristic: 'git " + std::string(commandOf(operation)) + " --continue' did not go on:\n" +
                   output + errors + (errors.ends_with('\n') || errors.empty() ? "" : "\n"));
        if (continued.ok()) {
            printError("resolve_heuristic: git stopped without a conflict; finish this step as git says, then run "
                       "'git resolve-heuristic --continue' again.\n");
        }
        return exitFailed;
    }
}
