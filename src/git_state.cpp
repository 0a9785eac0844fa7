// Read as git 2.39 writes its state: rebase-merge/ (the merge backend:
// head-name, onto and orig-head written once at the start, done growing by a
// line per command), rebase-apply/ (the patches 0001... and last written once
// at the start, next moving per patch, applying for git am, original-commit
// for a rebase), sequencer/ (head written once, todo losing its first line
// per commit), and the pseudo-refs of a stopped merge, cherry-pick or revert.
#include "git_state.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "text.h"
#include "tree_path.h"

namespace {

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string fileText(const std::string& path) {
    std::string content;
    return readStateFile(path, content) == 0 ? content : std::string();
}

std::string fileLine(const std::string& path) { return firstLine(fileText(path)); }

std::string withoutFinalNewlines(std::string text) {
    while (text.ends_with('\n')) text.pop_back();
    return text;
}

// The step is told by file, which git rewrites when it moves on.
void markStep(GitState& state, const std::string& file) {
    state.stepFile = file;
    state.step = withoutFinalNewlines(fileText(file));
}

// A todo command in its long form.
std::string spelledOut(std::string_view command) {
    for (auto [brief, whole] : {std::pair{"p", "pick"}, {"r", "reword"}, {"e", "edit"}, {"s", "squash"},
                                {"f", "fixup"}, {"x", "exec"}, {"b", "break"}, {"d", "drop"}, {"l", "label"},
                                {"t", "reset"}, {"m", "merge"}}) {
        if (command == brief) return whole;
    }
    return std::string(command);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "INODE.SECONDS.NANOSECONDS" of a file git writes once: a file written
// again, or a new one in its place, has another.
std::string stamp(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "-";
    return std::to_string(info.st_ino) + "." + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

// The directory that holds the refs: the common one of linked worktrees.
std::string commonDirOf(const std::string& gitDir) {
    std::string common = fileLine(gitDir + "/commondir");
    if (common.empty()) return gitDir;
    return common.starts_with('/') ? common : gitDir + "/" + common;
}

// The commit a ref names, from a loose ref or packed-refs; "" none.
std::string refCommit(const std::string& gitDir, const std::string& ref) {
    const std::string common = commonDirOf(gitDir);
    for (const std::string& dir : {gitDir, common}) {
        if (std::string oid = fileLine(dir + "/" + ref); !oid.empty()) return oid;
    }
    std::string packed;
    if (readStateFile(common + "/packed-refs", packed) != 0) return {};
    std::string found;
    forEachLine(packed, [&](std::string_view line) {
        if (line.size() > ref.size() + 1 && line.ends_with(ref) && line[line.size() - ref.size() - 1] == ' ') {
            found = std::string(line.substr(0, line.size() - ref.size() - 1));
        }
    });
    return found;
}

std::string branchOf(const std::string& refName) {
    return refName.starts_with("refs/heads/") ? refName.substr(11) : std::string();
}

std::string_view firstWord(std::string_view line) {
    while (line.starts_with(' ')) line.remove_prefix(1);
    return line.substr(0, line.find(' '));
}

std::string_view afterFirstWord(std::string_view line) {
    while (line.starts_with(' ')) line.remove_prefix(1);
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
    while (line.starts_with(' ')) line.remove_prefix(1);
    return line;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view one : words) {
        if (word == one) return true;
    }
    return false;
}

// The commit of one todo line: "pick OID SUBJECT", "fixup -C OID SUBJECT",
// "merge -C OID LABEL # SUBJECT" (a merge a rebase re-makes); none for the
// commands that apply no commit (exec, label, reset, break...).
AppliedCommit commitOfTodoLine(std::string_view line) {
    std::string_view command = firstWord(line);
    std::string_view rest = afterFirstWord(line);
    AppliedCommit commit;
    if (isOneOf(command, {"merge", "m"})) {
        if (!firstWord(rest).starts_with("-")) return commit;  // a new merge: no commit of its own
        rest = afterFirstWord(rest);
        commit.id = std::string(firstWord(rest));
        size_t hash = rest.find(" # ");
        if (hash != std::string_view::npos) commit.subject = std::string(rest.substr(hash + 3));
        return commit;
    }
    if (!isOneOf(command, {"pick", "p", "reword", "r", "edit", "e", "squash", "s", "fixup", "f", "drop", "d", "revert"})) {
        return commit;
    }
    if (isOneOf(command, {"fixup", "f"}) && firstWord(rest).starts_with("-")) rest = afterFirstWord(rest);
    commit.id = std::string(firstWord(rest));
    commit.subject = std::string(afterFirstWord(rest));
    return commit;
}

bool appliesCommit(std::string_view line) { return commitOfTodoLine(line).exists(); }

// The commits a todo list carries over (a dropped one is not).
size_t commandsIn(const std::string& todo) {
    size_t count = 0;
    forEachLine(todo, [&](std::string_view line) {
        if (!line.starts_with('#') && appliesCommit(line) && !isOneOf(firstWord(line), {"drop", "d"})) ++count;
    });
    return count;
}

bool isObjectId(std::string_view word) {
    return (word.size() == 40 || word.size() == 64) && word.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void readRebaseMerge(const std::string& dir, GitState& state) {
    state.operation = GitOperation::Rebase;
    state.isSequence = true;
    state.attempt = "rebase-merge " + stamp(dir + "/head-name");
    state.rebasedBranch = branchOf(fileLine(dir + "/head-name"));
    // The command being carried out is the last one done.
    forEachLine(fileText(dir + "/done"), [&](std::string_view line) {
        if (line.empty() || line.starts_with('#')) return;
        state.commit = commitOfTodoLine(line);
        state.command = spelledOut(firstWord(line));
    });
    state.incoming = state.commit.id;
    state.commitsLeft = commandsIn(fileText(dir + "/git-rebase-todo")) + 1;
    markStep(state, dir + "/msgnum");
    forEachLine(fileText(dir + "/current-fixups"), [&](std::string_view line) {
        if (isOneOf(firstWord(line), {"squash", "s"})) state.squashesInChain = true;
    });
    state.autostash = fileLine(dir + "/autostash");
    std::string strategyOpts;
    state.keptStrategyOptions = exists(dir + "/strategy") && readStateFile(dir + "/strategy_opts", strategyOpts) == 0
                                    ? keptByRebase(strategyOpts)
                                    : StrategyOptions{};
}

void readRebaseApply(const std::string& dir, GitState& state) {
    const bool isAm = exists(dir + "/applying");
    state.operation = isAm ? GitOperation::Am : GitOperation::Rebase;
    state.isSequence = true;
    state.attempt = "rebase-apply " + stamp(dir + "/last");
    if (!isAm) state.rebasedBranch = branchOf(fileLine(dir + "/head-name"));
    markStep(state, dir + "/next");
    if (!isAm) state.autostash = fileLine(dir + "/autostash");
    const std::string next = fileLine(dir + "/next");
    const long number = std::strtol(next.c_str(), nullptr, 10);
    const long last = std::strtol(fileLine(dir + "/last").c_str(), nullptr, 10);
    state.commitsLeft = last >= number && number > 0 ? static_cast<size_t>(last - number + 1) : 0;
    if (number <= 0) return;
    std::string patchName = std::to_string(number);
    if (patchName.size() < 4) patchName.insert(0, 4 - patchName.size(), '0');
    // A rebase names the commit it replays; a patch from git format-patch
    // opens with "From OID Mon Sep 17 00:00:00 2001".
    std::string id = isAm ? std::string() : fileLine(dir + "/original-commit");
    if (id.empty()) {
        std::string from = fileLine(dir + "/" + patchName);
        if (from.starts_with("From ")) {
            std::string_view word = firstWord(std::string_view(from).substr(5));
            if (isObjectId(word)) id = std::string(word);
        }
    }
    state.commit.id = id.empty() ? "patch-" + patchName : id;
    state.commit.subject = fileLine(dir + "/final-commit");
    if (!id.empty()) state.incoming = id;
}

void readSequencer(const std::string& gitDir, GitState& state) {
    const std::string todo = fileText(gitDir + "/sequencer/todo");
    std::string_view command;
    forEachLine(todo, [&](std::string_view line) {
        if (state.commit.exists() || line.starts_with('#') || !appliesCommit(line)) return;
        state.commit = commitOfTodoLine(line);
        command = firstWord(line);
    });
    state.operation = command == "revert" ? GitOperation::Revert : GitOperation::CherryPick;
    state.command = spelledOut(command);
    markStep(state, gitDir + "/sequencer/todo");
    std::string opts;
    if (readStateFile(gitDir + "/sequencer/opts", opts) == 0) state.keptStrategyOptions = keptBySequencer(opts);
    forEachLine(opts, [&](std::string_view line) {
        while (line.starts_with('\t') || line.starts_with(' ')) line.remove_prefix(1);
        if (line.starts_with("edit = ")) state.editOption = std::string(line.substr(7));
    });
    state.isSequence = true;
    state.attempt = "sequencer " + stamp(gitDir + "/sequencer/head");
    state.incoming = state.commit.id;
    state.commitsLeft = commandsIn(todo);
}

}  // namespace

GitState readGitState(const std::string& gitDir) {
    GitState state;
    const std::string head = fileLine(gitDir + "/HEAD");
    if (head.starts_with("ref: ")) {
        state.headBranch = branchOf(head.substr(5));
        state.headCommit = refCommit(gitDir, head.substr(5));
        if (state.headCommit.empty()) state.headCommit = "unborn";
    } else {
        state.headCommit = head;
    }

    if (isDirectory(gitDir + "/rebase-merge")) {
        readRebaseMerge(gitDir + "/rebase-merge", state);
        return state;
    }
    if (isDirectory(gitDir + "/rebase-apply")) {
        readRebaseApply(gitDir + "/rebase-apply", state);
        return state;
    }
    if (isDirectory(gitDir + "/sequencer")) {
        GitState sequence = state;
        readSequencer(gitDir, sequence);
        // A sequencer with nothing left to apply is ending: the pseudo-refs tell.
        if (sequence.commit.exists()) return sequence;
    }
    // One commit, whose pseudo-ref git writes only once it stops.
    struct stat info;
    const std::string reflog = gitDir + "/logs/HEAD";
    state.attempt = "head " + state.headCommit + " " +
                    (::stat(reflog.c_str(), &info) == 0 ? std::to_string(info.st_size) : std::string("-"));
    for (auto [name, operation] : {std::pair{"CHERRY_PICK_HEAD", GitOperation::CherryPick},
                                   std::pair{"REVERT_HEAD", GitOperation::Revert}, std::pair{"MERGE_HEAD", GitOperation::Merge}}) {
        std::string oid = fileLine(gitDir + "/" + name);
        if (oid.empty()) continue;
        state.operation = operation;
        state.incoming = oid;
        state.commitsLeft = operation == GitOperation::Merge ? 0 : 1;
        markStep(state, gitDir + "/" + name);
        return state;
    }
    state.operation = GitOperation::None;
    return state;
}

std::string recordedCommit(const GitState& state) { return state.isSequence ? state.commit.text() : std::string(); }

const char* commandOf(GitOperation operation) {
    switch (operation) {
        case GitOperation::Rebase: return "rebase";
        case GitOperation::CherryPick: return "cherry-pick";
        case GitOperation::Revert: return "revert";
        case GitOperation::Am: return "am";
        case GitOperation::Merge: return "merge";
        case GitOperation::None: break;
    }
    return "";
}

std::string gitDirectoryHere() {
    char cwd[4096];
    auto here = [&cwd]() -> std::string { return ::getcwd(cwd, sizeof cwd) == nullptr ? std::string() : std::string(cwd); };
    if (const char* env = std::getenv("GIT_DIR"); env != nullptr && *env != '\0') {
        std::string dir = env;
        if (dir.starts_with('/')) return dir;
        std::string top = here();
        return top.empty() ? top : top + "/" + dir;
    }
    if (isDirectory(".git")) {
        std::string top = here();
        return top.empty() ? top : top + "/.git";
    }
    std::string link = fileLine(".git");
    if (!link.starts_with("gitdir: ")) return {};
    std::string dir = link.substr(8);
    if (!dir.starts_with('/')) {
        std::string top = here();
        if (top.empty()) return {};
        dir = top + "/" + dir;
    }
    return isDirectory(dir) ? dir : std::string();
}
