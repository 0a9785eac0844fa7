// The driver takes git's own conflicted text from git merge-file (it never
// merges lines itself) and hands it to the same resolution as a file in the
// work tree. Whatever it cannot resolve, it leaves as git would: the
// conflicted text in OURS and a non-zero status, so that git records a
// conflict and the post-stop run later reads the same markers. OURS never
// ends up without markers when the status says conflict: the post-stop run
// would take a marker-less text conflict for a resolution.
#include "merge_driver.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "git.h"
#include "log.h"
#include "replace_file.h"
#include "resolve_text.h"
#include "settings.h"
#include "stored_form.h"
#include "tree_path.h"

namespace {

constexpr int exitResolved = 0;
constexpr int exitConflict = 1;
constexpr int exitUsage = 2;

// The labels the conflicts are written with, as the post-stop run reads them.
constexpr std::string_view headLabel = "HEAD";
constexpr std::string_view baseLabel = "base";
constexpr std::string_view incomingLabel = "incoming";

void report(const std::string& message) { printError(message + "\n"); }

// git's %L: a positive decimal number, or 0 for anything else.
size_t parseMarkerSizeArgument(std::string_view text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    size_t size = std::stoul(std::string(text));
    return size <= largestMarkerSize ? size : 0;
}

// Replaces the file at path whole with text: written beside it, renamed over it.
std::string replaceWhole(const std::string& path, std::string_view text) {
    TreeDirectory dir;
    if (int err = dir.openParentOf(path); err != 0) return "open " + quotedPath(path) + ": " + describeErrno(err);
    FileReplacement replacement;
    if (std::string failure = replacement.open(dir, path); !failure.empty()) return failure;
    replacement.appendRun(text);
    return replacement.commit();
}

std::string withFinalNewline(std::string text) {
    if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
    return text;
}

// One conflict holding the whole of each side, for when git merge-file
// could not give its own.
std::string wholeSideConflict(const std::string& ours, const std::string& theirs, size_t markerSize) {
    return std::string(markerSize, '<') + " " + std::string(headLabel) + "\n" + withFinalNewline(ours) +
           std::string(markerSize, '=') + "\n" + withFinalNewline(theirs) + std::string(markerSize, '>') + " " +
           std::string(incomingLabel) + "\n";
}

// Reads a file of /proc whole. Returns 0, or the errno.
int readProcFile(const std::string& path, std::string& content) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    int err = readWholeFile(fd, 0, content);
    ::close(fd);
    return err;
}

// The git command that runs this driver, read from the process table: git
// starts a driver through a shell, which may or may not stay between them.
// Empty when it cannot be told.
std::string invokingGitCommand() {
    pid_t pid = ::getppid();
    for (int hop = 0; hop < 3 && pid > 1; ++hop) {
        std::string cmdline, stat;
        const std::string dir = "/proc/" + std::to_string(pid) + "/";
        if (readProcFile(dir + "cmdline", cmdline) != 0 || cmdline.empty()) return {};
        std::vector<std::string_view> args;
        for (size_t start = 0; start < cmdline.size();) {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            args.push_back(std::string_view(cmdline).substr(start, end - start));
            start = end + 1;
        }
        std::string_view program = args.front().substr(args.front().rfind('/') + 1);
        if (program.starts_with("git-")) return std::string(program.substr(4));
        if (program == "git") {
            // git's own options come first; some take the next argument.
            for (size_t i = 1; i < args.size(); ++i) {
                std::string_view arg = args[i];
                if (!arg.starts_with('-')) return std::string(arg);
                for (std::string_view withValue : {"-c", "-C", "--git-dir", "--work-tree", "--namespace", "--config-env"}) {
                    if (arg == withValue) ++i;
                }
            }
            return {};
        }
        // A shell between git and the driver: its parent is the next one up.
        if (readProcFile(dir + "stat", stat) != 0) return {};
        size_t fields = stat.rfind(')');  // the name in parentheses may hold anything
        if (fields == std::string::npos || fields + 4 >= stat.size()) return {};
        pid = static_cast<pid_t>(std::strtol(stat.c_str() + fields + 4, nullptr, 10));
    }
    return {};
}

// The commands whose merges are the rules' to decide. Any other (stash,
// checkout -m, checkout --conflict, apply -3) merges a person's own work,
// which the rules must never drop: it is left as git would leave it.
bool resolvesInFlight(const std::string& command) {
    if (command.empty()) return true;  // cannot be told: the driver was installed for this
    for (std::string_view allowed : {"merge", "pull", "rebase", "cherry-pick", "revert", "am"}) {
        if (command == allowed) return true;
    }
    return false;
}

// Leaves the conflicted text in OURS for a person; says why.
int leaveConflict(const std::string& oursPath, std::string_view conflicted, const std::string& why) {
    report(why);
    if (std::string failure = replaceWhole(oursPath, conflicted); !failure.empty()) {
        report("resolve_heuristic: cannot write the conflict: " + failure);
    }
    return exitConflict;
}

std::vector<std::string> mergeFileArgs(size_t markerSize, std::string_view head, std::string_view incoming,
                                       const std::string& oursPath, const std::string& basePath,
                                       const std::string& theirsPath) {
    auto asFile = [](const std::string& name) { return name.starts_with('-') ? "./" + name : name; };
    return {"merge-file", "-p", "--marker-size=" + std::to_string(markerSize), "-L", std::string(head), "-L",
            std::string(baseLabel), "-L", std::string(incoming), asFile(oursPath), asFile(basePath), asFile(theirsPath)};
}

// Leaves the file as git's own merge would under a command whose merges are
// not the rules' to decide: git's conflicted text, with labels that no later
// post-stop run takes for its own, or HEAD's version of a binary file.
int leaveToGit(const std::string& command, const std::string& basePath, const std::string& oursPath,
               const std::string& theirsPath, const std::string& path, size_t markerSize, bool isText) {
    const std::string why = "resolve_heuristic: " + quotedPath(path) + ": left to 'git " + command +
                            "', whose merges hold your own work; only merge, pull, rebase, cherry-pick, revert and "
                            "am resolve in flight";
    if (!isText) {
        report(why);
        return exitConflict;
    }
    GitOutput merged = runGitOutput(mergeFileArgs(markerSize, "ours", "theirs", oursPath, basePath, theirsPath));
    const int status = merged.result.exitStatus;
    if (status < 0 || status > 127) {
        report(why + "; git merge-file failed: " + merged.result.failure);
        return exitConflict;
    }
    if (std::string failure = replaceWhole(oursPath, merged.output); !failure.empty()) {
        report(why + "; cannot write the conflict: " + failure);
        return exitConflict;
    }
    if (status == 0) return exitResolved;
    report(why);
    return exitConflict;
}

}  // namespace

int runMergeDriver(const std::vector<std::string>& args) {
    if (args.size() != 5) {
        report("resolve_heuristic: --merge-driver takes git's %O %A %B %L %P (base, ours, theirs, marker size, "
               "path), not " + std::to_string(args.size()) + " arguments");
        return exitUsage;
    }
    const std::string &basePath = args[0], &oursPath = args[1], &theirsPath = args[2], &path = args[4];
    const size_t markerSize = parseMarkerSizeArgument(args[3]);
    if (markerSize == 0) {
        report("resolve_heuristic: --merge-driver: the marker size '" + args[3] + "' is not a positive number");
        return exitUsage;
    }

    std::string base, ours, theirs;
    if (int err = readTreeFile(oursPath, ours); err != 0) {
        report("resolve_heuristic: cannot read HEAD's version of " + quotedPath(path) + " (" + quotedPath(oursPath) +
               "): " + describeErrno(err));
        return exitConflict;
    }
    if (int err = readTreeFile(theirsPath, theirs); err != 0) {
        // Without the incoming side no conflict can be whole: one left open
        // keeps HEAD's lines and is never resolved by rule.
        return leaveConflict(oursPath, std::string(markerSize, '<') + " " + std::string(headLabel) + "\n" + ours,
                             "resolve_heuristic: cannot read the incoming version of " + quotedPath(path) + " (" +
                                 quotedPath(theirsPath) + "): " + describeErrno(err));
    }
    int baseError = readTreeFile(basePath, base);

    if (const std::string command = invokingGitCommand(); !resolvesInFlight(command)) {
        return leaveToGit(command, basePath, oursPath, theirsPath, path, markerSize, baseError == 0 &&
                          !looksBinary(base) && !looksBinary(ours) && !looksBinary(theirs));
    }

    // Binary versions are decided whole, as settling decides them.
    if (baseError == 0 && (looksBinary(base) || looksBinary(ours) || looksBinary(theirs))) {
        RepositorySettings settings = readRepositorySettings();
        std::string problem = !settings.failure.empty() ? "cannot read the policy: " + settings.failure : settings.refusal;
        if (!problem.empty()) {
            report("resolve_heuristic: " + problem);
            return exitConflict;  // binary: a marker-less file is never taken for a resolution
        }
        const Policy& policy = settings.policy;
        if (!policy.wslWins(policy.isCriticalPath(path))) return exitResolved;
        if (std::string failure = replaceWhole(oursPath, theirs); !failure.empty()) {
            report("resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
            return exitConflict;
        }
        return exitResolved;
    }

    // The policy is read while git merges the text: a driver runs once per
    // file of the merge, and each git run costs a process start.
    RepositorySettings settings;
    bool hasSettings = false;
    std::thread reader;
    try {
        reader = std::thread([&settings] { settings = readRepositorySettings(); });
    } catch (const std::system_error&) {
        // No thread: read it after the merge, if a conflict needs it.
    }
    GitOutput merged;
    if (baseError != 0) {
        merged.result.failure = "cannot read the base version (" + quotedPath(basePath) + "): " + describeErrno(baseError);
    } else {
        merged = runGitOutput(mergeFileArgs(markerSize, headLabel, incomingLabel, oursPath, basePath, theirsPath));
    }
    if (reader.joinable()) {
        reader.join();
        hasSettings = true;
    }
    // merge-file exits with the number of conflicts, up to 127; above, it failed.
    const int status = merged.result.exitStatus;
    if (status < 0 || status > 127) {
        return leaveConflict(oursPath, wholeSideConflict(ours, theirs, markerSize),
                             "resolve_heuristic: git merge-file failed for " + quotedPath(path) + ": " +
                                 merged.result.failure + "; each side is left whole in one conflict");
    }
    const std::string& text = merged.output;
    if (status == 0) {
        if (std::string failure = replaceWhole(oursPath, text); !failure.empty()) {
            return leaveConflict(oursPath, wholeSideConflict(ours, theirs, markerSize),
                                 "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
        }
        return exitResolved;
    }

    if (!hasSettings) settings = readRepositorySettings();
    if (!settings.failure.empty()) {
        return leaveConflict(oursPath, text, "resolve_heuristic: cannot read the policy: " + settings.failure);
    }
    if (!settings.refusal.empty()) return leaveConflict(oursPath, text, "resolve_heuristic: " + settings.refusal);

    const StageTexts stages{ours, theirs};
    ConflictRules rules{.policy = &settings.policy, .markerSize = markerSize};
    rules.stages = &stages;
    TreeDirectory dir;
    FileReplacement replacement;
    std::string failure;
    if (int err = dir.openParentOf(oursPath); err != 0) {
        failure = "open " + quotedPath(oursPath) + ": " + describeErrno(err);
    } else {
        failure = replacement.open(dir, oursPath);
    }
    if (!failure.empty()) {
        return leaveConflict(oursPath, text, "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
    }
    TextResolution resolution = resolveText(path, text, findFirstConflict(text, markerSize), replacement, nullptr, rules);
    const RewriteSummary& summary = resolution.summary;
    if (resolution.isResolved()) {
        if (failure = replacement.commit(); failure.empty()) return exitResolved;
        return leaveConflict(oursPath, text, "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
    }
    std::string why = summary.foreign.line != 0        ? describeForeignConflict(path, summary.foreign)
                      : summary.ambiguousLine != 0     ? describeAmbiguousConflict(path, summary.ambiguousLine)
                      : summary.hasUnterminatedConflict ? describeUnterminatedConflict(path)
                      : resolution.nestingFault.exists() ? describeNestingBreak(quotedPath(path), resolution.nestingFault)
                                                         : quotedPath(path) + ": git merge-file reported conflicts, but "
                                                                              "none was found at marker size " +
                                                               std::to_string(markerSize) + "; left unmerged for review";
    return leaveConflict(oursPath, text, why);
}
