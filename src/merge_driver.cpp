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
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "attributes.h"
#include "decision_record.h"
#include "git.h"
#include "git_state.h"
#include "log.h"
#include "nesting.h"
#include "operation_options.h"
#include "replace_file.h"
#include "resolve_file.h"
#include "resolve_text.h"
#include "settings.h"
#include "settings_snapshot.h"
#include "sha1.h"
#include "stored_form.h"
#include "text.h"
#include "tree_path.h"

namespace {

constexpr int exitResolved = 0;
constexpr int exitConflict = 1;
constexpr int exitUsage = 2;

constexpr size_t scanBufferSize = 1 << 16;

// The labels the conflicts are written with, as the post-stop run reads them.
constexpr std::string_view headLabel = "HEAD";
constexpr std::string_view baseLabel = "base";
constexpr std::string_view incomingLabel = "incoming";

void report(const std::string& message) { printError(message + "\n"); }


std::string withFinalNewline(std::string text) {
    if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
    return text;
}

// One conflict holding the whole of each side, for when git merge-file
// could not give its own.
std::string wholeSideConflict(const std::string& ours, const std::string& theirs, size_t markerSize,
                              std::string_view oursLabel = headLabel, std::string_view theirsLabel = incomingLabel) {
    return std::string(markerSize, '<') + " " + std::string(oursLabel) + "\n" + withFinalNewline(ours) +
           std::string(markerSize, '=') + "\n" + withFinalNewline(theirs) + std::string(markerSize, '>') + " " +
           std::string(theirsLabel) + "\n";
}

// What the driver needs to know of one version before it knows whether it
// must hold it: the driver runs on files of any size, and holds a version
// whole only where a conflict needs it.
struct VersionFacts {
    int error = 0;  // errno of reading it
    bool isBinary = false;
    uint64_t markerSizes = 0;  // see markerRunSizes
    std::string blobId;
    size_t size = 0;
};

// Reads the version at path piece by piece through buffer, keeping none.
VersionFacts scanVersion(const std::string& path, std::span<char> buffer) {
    VersionFacts facts;
    TreeDirectory dir;
    if (int err = dir.openParentOf(path); err != 0) {
        facts.error = err;
        return facts;
    }
    int fd;
    do {
        fd = ::openat(dir.fd(), dir.leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        facts.error = fd < 0 ? errno : S_ISREG(info.st_mode) ? errno : EINVAL;
        if (fd >= 0) ::close(fd);
        return facts;
    }
    facts.size = static_cast<size_t>(info.st_size);
    Sha1 digest = Sha1::forBlob(facts.size);
    MarkerRunScanner scanner;
    size_t seen = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            facts.error = errno;
            break;
        }
        if (got == 0) break;
        std::string_view piece(buffer.data(), static_cast<size_t>(got));
        if (seen < binaryProbeBytes && looksBinary(piece.substr(0, binaryProbeBytes - seen))) facts.isBinary = true;
        seen += piece.size();
        digest.add(piece);
        scanner.feed(piece);
    }
    ::close(fd);
    if (seen != facts.size && facts.error == 0) facts.error = EAGAIN;  // it changed while read
    facts.markerSizes = scanner.sizes();
    facts.blobId = Sha1::hex(digest.finish());
    return facts;
}

// A version read whole, for what needs its text.
std::string loadVersion(const std::string& path) {
    std::string text;
    readTreeFile(path, text);
    return text;
}

// The git process that runs this driver, read from the process table: git
// starts a driver through a shell, which may or may not stay between them.
// It is told by its program (/proc/PID/exe), not by its name: git started
// through a link or an alias of another name is still git.
struct InvokingGit {
    bool isKnown = false;
    std::string command;            // "merge", "stash", ...
    std::vector<std::string> args;  // the command's own arguments
    // "PID STARTTIME": this git process and no later one that reuses its pid.
    std::string processKey;
};

// The fields of /proc/PID/stat after the command name, which may hold
// anything in its parentheses; "" when it cannot be read.
std::string statFields(const std::string& procDir) {
    std::string stat;
    if (readStateFile(procDir + "stat", stat) != 0) return {};
    size_t fields = stat.rfind(')');
    return fields == std::string::npos || fields + 2 >= stat.size() ? std::string() : stat.substr(fields + 2);
}

// The start time of the process (field 22 of stat, the 20th after the name).
std::string startTimeOf(const std::string& procDir) {
    std::vector<std::string> fields = blankSeparated(statFields(procDir));
    return fields.size() > 19 ? fields[19] : std::string();
}

bool isGitProgram(const std::string& exe) {
    std::string_view name = std::string_view(exe).substr(exe.rfind('/') + 1);
    // A deleted or replaced binary reads as "PATH (deleted)".
    if (name.ends_with(" (deleted)")) name.remove_suffix(10);
    return name == "git" || name.starts_with("git-");
}

InvokingGit invokingGit() {
    pid_t pid = ::getppid();
    for (int hop = 0; hop < 4 && pid > 1; ++hop) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/";
        char exe[4096];
        ssize_t length = ::readlink((dir + "exe").c_str(), exe, sizeof exe - 1);
        if (length <= 0) return {};
        if (isGitProgram(std::string(exe, static_cast<size_t>(length)))) {
            std::string cmdline;
            if (readStateFile(dir + "cmdline", cmdline) != 0 || cmdline.empty()) return {};
            std::vector<std::string> args;
            for (size_t start = 0; start < cmdline.size();) {
                size_t end = cmdline.find('\0', start);
                if (end == std::string::npos) end = cmdline.size();
                args.emplace_back(cmdline, start, end - start);
                start = end + 1;
            }
            InvokingGit git;
            std::string_view program = std::string_view(args.front()).substr(args.front().rfind('/') + 1);
            size_t at = 1;
            if (program.starts_with("git-")) {
                git.command = std::string(program.substr(4));  // a dashed builtin: git-merge
            } else {
                // git's own options come first; some take the next argument.
                for (; at < args.size() && args[at].starts_with('-'); ++at) {
                    for (std::string_view withValue : {"-c", "-C", "--git-dir", "--work-tree", "--namespace", "--config-env"}) {
                        if (args[at] == withValue) {
                            ++at;
                            break;
                        }
                    }
                }
                if (at >= args.size()) return {};
                git.command = args[at++];
            }
            if (at <= args.size()) git.args.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
            git.isKnown = true;
            if (std::string started = startTimeOf(dir); !started.empty()) {
                git.processKey = std::to_string(pid) + " " + started;
            }
            return git;
        }
        // A shell between git and the driver: its parent is the next one up.
        std::vector<std::string> fields = blankSeparated(statFields(dir));
        if (fields.size() < 2) return {};
        pid = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    }
    return {};
}

// Whether a cherry-pick or revert was told not to commit: it then merges
// into an index that may hold the person's own staged work.
bool commitsNothing(const InvokingGit& git) {
    if (git.command != "cherry-pick" && git.command != "revert") return false;
    for (const std::string& arg : git.args) {
        if (arg == "--") break;
        if (arg == "--no-commit") return true;
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            // A cluster of short options; -m and -X take the rest as a value.
            for (size_t i = 1; i < arg.size() && arg[i] != 'm' && arg[i] != 'X' && arg[i] != 'S'; ++i) {
                if (arg[i] == 'n') return true;
            }
        }
    }
    return false;
}

// Why the rules must not decide this merge, or "": the commands whose merges
// are the rules' to decide are merge, pull, rebase, cherry-pick, revert and
// am. Any other (stash, checkout -m, checkout --conflict, apply -3), and a
// cherry-pick or revert that commits nothing, merges a person's own work,
// which the rules must never drop; so does a command that cannot be told.
std::string whyLeftToGit(const InvokingGit& git) {
    if (!git.isKnown) return "the git command that runs the merge driver cannot be told";
    if (commitsNothing(git)) {
        return "left to 'git " + git.command + " --no-commit', whose merge may hold your own staged work";
    }
    for (std::string_view allowed : {"merge", "pull", "rebase", "cherry-pick", "revert", "am"}) {
        if (git.command == allowed) return {};
    }
    return "left to 'git " + git.command + "', whose merges hold your own work; only merge, pull, rebase, "
           "cherry-pick, revert and am resolve in flight";
}

// Leaves the conflicted text in OURS for a person; says why.
int leaveConflict(const std::string& oursPath, std::string_view conflicted, const std::string& why) {
    report(why);
    if (std::string failure = replaceFileWhole(oursPath, conflicted); !failure.empty()) {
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

// Leaves the file as git's own merge would where the rules must not decide:
// git's conflicted text, labelled so that no later post-stop run takes it
// for its own, or HEAD's version of a binary file.
int leaveToGit(const std::string& why, const std::string& basePath, const std::string& oursPath,
               const std::string& theirsPath, size_t markerSize, bool isText) {
    const std::string said = "resolve_heuristic: " + why;
    if (!isText) {
        report(said);
        return exitConflict;
    }
    GitOutput merged = runGitOutput(mergeFileArgs(markerSize, "ours", "theirs", oursPath, basePath, theirsPath));
    const int status = merged.result.exitStatus;
    if (status < 0 || status > 127) {
        return leaveConflict(oursPath,
                             wholeSideConflict(loadVersion(oursPath), loadVersion(theirsPath), markerSize, "ours", "theirs"),
                             said + "; git merge-file failed: " + merged.result.failure);
    }
    if (std::string failure = replaceFileWhole(oursPath, merged.output); !failure.empty()) {
        report(said + "; cannot write the conflict: " + failure);
        return exitConflict;
    }
    if (status == 0) return exitResolved;
    report(said);
    return exitConflict;
}

// What the driver records of one file it decided or left, so that a review
// can show it and a post-stop run can tell that the driver ran on it.
struct DriverRecord {
    std::string gitDir;
    std::string path;
    std::string baseId, oursId, theirsId;

    // Read when first needed: a file git merge-file merges cleanly needs none.
    const GitState& state() const {
        if (!gitState) gitState = readGitState(gitDir);
        return *gitState;
    }

    void write(std::string outcome, std::string note, std::vector<RecordedConflict> conflicts = {},
               std::string resultId = {}, std::string suggestion = {}) const {
        if (gitDir.empty()) return;
        RecordEntry entry;
        entry.writer = "driver";
        entry.commit = recordedCommit(state());
        entry.path = path;
        entry.baseId = baseId;
        entry.oursId = oursId;
        entry.theirsId = theirsId;
        entry.outcome = std::move(outcome);
        entry.note = std::move(note);
        entry.conflicts = std::move(conflicts);
        entry.resultId = std::move(resultId);
        entry.suggestion = std::move(suggestion);
        if (std::string failure = appendToRecord(gitDir, state().attempt, {entry}); !failure.empty()) {
            report("resolve_heuristic: cannot record the decisions for " + quotedPath(path) + ": " + failure);
        }
    }

    mutable std::optional<GitState> gitState = {};  // see state()
};

}  // namespace

int runMergeDriver(const std::vector<std::string>& args) {
    if (args.size() != 5) {
        report("resolve_heuristic: --merge-driver takes git's %O %A %B %L %P (base, ours, theirs, marker size, "
               "path), not " + std::to_string(args.size()) + " arguments");
        return exitUsage;
    }
    const std::string &basePath = args[0], &oursPath = args[1], &theirsPath = args[2], &path = args[4];
    // As the post-stop run reads the attribute: a size past the largest is
    // clamped, so that the driver still leaves markers the run can read.
    const size_t markerSize = parseMarkerSize(args[3]);

    // One buffer for the three, never zeroed: the driver runs once per file,
    // and in a run this short each fresh page written for nothing counts.
    const auto scanBuffer = std::make_unique_for_overwrite<char[]>(scanBufferSize);
    const std::span<char> buffer(scanBuffer.get(), scanBufferSize);
    const VersionFacts ours = scanVersion(oursPath, buffer);
    if (ours.error != 0) {
        report("resolve_heuristic: cannot read HEAD's version of " + quotedPath(path) + " (" + quotedPath(oursPath) +
               "): " + describeErrno(ours.error));
        return exitConflict;
    }
    const VersionFacts theirs = scanVersion(theirsPath, buffer);
    if (theirs.error != 0) {
        // Without the incoming side no conflict can be whole: one left open
        // keeps HEAD's lines and is never resolved by rule.
        return leaveConflict(oursPath,
                             std::string(markerSize, '<') + " " + std::string(headLabel) + "\n" + loadVersion(oursPath),
                             "resolve_heuristic: cannot read the incoming version of " + quotedPath(path) + " (" +
                                 quotedPath(theirsPath) + "): " + describeErrno(theirs.error));
    }
    const VersionFacts base = scanVersion(basePath, buffer);
    const int baseError = base.error;
    const bool isText = baseError == 0 && !base.isBinary && !ours.isBinary && !theirs.isBinary;
    // Each side whole, only where a conflict cannot be had from git merge-file.
    auto wholeSides = [&] { return wholeSideConflict(loadVersion(oursPath), loadVersion(theirsPath), markerSize); };

    const InvokingGit git = invokingGit();
    if (std::string why = whyLeftToGit(git); !why.empty()) {
        return leaveToGit(quotedPath(path) + ": " + why, basePath, oursPath, theirsPath, markerSize, isText);
    }
    DriverRecord record{gitDirectoryHere(), path, baseError == 0 ? base.blobId : std::string(), ours.blobId,
                        theirs.blobId};

    // Binary versions are decided whole, as settling decides them.
    if (baseError == 0 && !isText) {
        RepositorySettings settings;
        if (!loadSettingsSnapshot(record.gitDir, git.processKey, settings)) {
            settings = readSettingsKeepingSnapshot(record.gitDir, git.processKey);
        }
        std::string problem = !settings.failure.empty() ? "cannot read the policy: " + settings.failure : settings.refusal;
        if (!problem.empty()) {
            report("resolve_heuristic: " + problem);
            return exitConflict;  // binary: a marker-less file is never taken for a resolution
        }
        const Policy& policy = settings.policy;
        // The side the person chose with -X outranks the rules here too.
        const OperationOptions chosen = optionsUnderCommand(record.gitDir.empty() ? GitState{} : record.state(), git.command,
                                                            git.args, settings);
        if (!chosen.unknown.empty()) {
            report("resolve_heuristic: " + quotedPath(path) + ": left to git: " + chosen.unknown);
            return exitConflict;
        }
        const StrategyVerdict::Side favoured = chosen.verdict.favoured;
        const bool takesIncoming = favoured == StrategyVerdict::Side::None ? policy.wslWins(policy.isCriticalPath(path))
                                                                            : favoured == StrategyVerdict::Side::Theirs;
        if (takesIncoming) {
            if (std::string failure = replaceFileWhole(oursPath, loadVersion(theirsPath)); !failure.empty()) {
                report("resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
                return exitConflict;
            }
        }
        std::string note = "took the " + policy.sideName(takesIncoming) + " side's binary version";
        if (favoured != StrategyVerdict::Side::None) note += takesIncoming ? ", as -X theirs chose" : ", as -X ours chose";
        record.write("settled", note);
        return exitResolved;
    }

    // The policy of this git command's earlier driver runs, or read while
    // git merges the text: a driver runs once per file of the merge, and
    // each git run costs a process start.
    RepositorySettings settings;
    bool hasSettings = loadSettingsSnapshot(record.gitDir, git.processKey, settings);
    std::thread reader;
    if (!hasSettings) {
        try {
            reader = std::thread([&] { settings = readSettingsKeepingSnapshot(record.gitDir, git.processKey); });
        } catch (const std::system_error&) {
            // No thread: read it after the merge, if a conflict needs it.
        }
    }
    // Lines of the marker size that the versions hold are content: the
    // rules then read git's merge at a size no version holds, and git is
    // given back its own size where a person must finish the file.
    const uint64_t contentSizes = base.markerSizes | ours.markerSizes | theirs.markerSizes;
    const size_t resolvingSize = holdsMarkerSize(contentSizes, markerSize) ? freeMarkerSize(contentSizes, markerSize)
                                                                           : markerSize;
    GitOutput merged;
    if (baseError != 0) {
        merged.result.failure = "cannot read the base version (" + quotedPath(basePath) + "): " + describeErrno(baseError);
    } else {
        // The merged text is about as long as HEAD's: held at once, not grown.
        merged.output.reserve(ours.size + (1 << 16));
        merged.result = runGitStreaming(
            {mergeFileArgs(resolvingSize, headLabel, incomingLabel, oursPath, basePath, theirsPath), nullptr, {},
             [&merged](std::string_view piece) { merged.output.append(piece); }});
    }
    if (reader.joinable()) {
        reader.join();
        hasSettings = true;
    }
    // merge-file exits with the number of conflicts, up to 127; above, it failed.
    const int status = merged.result.exitStatus;
    if (status < 0 || status > 127) {
        return leaveConflict(oursPath, wholeSides(),
                             "resolve_heuristic: git merge-file failed for " + quotedPath(path) + ": " +
                                 merged.result.failure + "; each side is left whole in one conflict");
    }
    const std::string& text = merged.output;
    // git's conflicted text at git's own marker size, for a person.
    auto gitsText = [&]() -> std::string {
        if (resolvingSize == markerSize) return text;
        GitOutput own = runGitOutput(mergeFileArgs(markerSize, headLabel, incomingLabel, oursPath, basePath, theirsPath));
        int ownStatus = own.result.exitStatus;
        return ownStatus >= 0 && ownStatus <= 127 ? own.output : wholeSides();
    };
    if (status == 0) {
        if (std::string failure = replaceFileWhole(oursPath, text); !failure.empty()) {
            return leaveConflict(oursPath, wholeSides(),
                                 "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
        }
        return exitResolved;
    }

    if (!hasSettings) settings = readSettingsKeepingSnapshot(record.gitDir, git.processKey);
    if (!settings.failure.empty()) {
        return leaveConflict(oursPath, gitsText(), "resolve_heuristic: cannot read the policy: " + settings.failure);
    }
    if (!settings.refusal.empty()) return leaveConflict(oursPath, gitsText(), "resolve_heuristic: " + settings.refusal);

    // The person's own choice of side, or of how lines compare, outranks the rules.
    const OperationOptions chosen = optionsUnderCommand(record.gitDir.empty() ? GitState{} : record.state(), git.command,
                                                        git.args, settings);
    if (!chosen.unknown.empty()) {
        return leaveToGit(quotedPath(path) + ": its conflicts are left to git: " + chosen.unknown, basePath, oursPath,
                          theirsPath, markerSize, true);
    }
    const StrategyVerdict& verdict = chosen.verdict;
    if (!verdict.unhonoured.empty()) {
        return leaveToGit(quotedPath(path) + ": its conflicts are left to git: git merge-file cannot honour -X " +
                              verdict.unhonoured,
                          basePath, oursPath, theirsPath, markerSize, true);
    }
    if (verdict.favoured != StrategyVerdict::Side::None) {
        const std::string favour = verdict.favoured == StrategyVerdict::Side::Ours ? "ours" : "theirs";
        std::vector<std::string> favoured = mergeFileArgs(markerSize, headLabel, incomingLabel, oursPath, basePath, theirsPath);
        favoured.insert(favoured.begin() + 1, "--" + favour);
        GitOutput taken = runGitOutput(favoured);
        if (taken.result.exitStatus != 0) {
            return leaveConflict(oursPath, gitsText(), "resolve_heuristic: git merge-file --" + favour + " failed for " +
                                                     quotedPath(path) + ": " + taken.result.failure);
        }
        if (std::string failure = replaceFileWhole(oursPath, taken.output); !failure.empty()) {
            return leaveConflict(oursPath, gitsText(), "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
        }
        return exitResolved;
    }

    // Resolved without the versions first; only a conflict that needs them
    // (look-alike separators, one that ends the file) or a result that
    // breaks the nesting (the versions say whether they nest) has them read
    // whole.
    TextToResolve request{.path = path, .text = text, .rules = {.policy = &settings.policy, .markerSize = resolvingSize},
                          .digestsResult = true};
    request.firstConflict = findFirstConflict(text, resolvingSize);
    std::string oursText, theirsText, baseText;
    StageTexts stages;
    for (;;) {
        TreeDirectory dir;
        FileReplacement replacement;
        std::string failure;
        if (int err = dir.openParentOf(oursPath); err != 0) {
            failure = "open " + quotedPath(oursPath) + ": " + describeErrno(err);
        } else {
            failure = replacement.open(dir, oursPath);
        }
        if (!failure.empty()) {
            return leaveConflict(oursPath, gitsText(), "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
        }
        // The result is digested as it streams out, for the record.
        TextResolution resolution = resolveText(request, replacement);
        if (resolution.verdict == TextVerdict::NeedsStages) {
            oursText = loadVersion(oursPath);
            theirsText = loadVersion(theirsPath);
            stages = {oursText, theirsText};
            // Only the nesting gate reads the base, where the path has a
            // nesting to check; git gives an empty one where the sides added
            // the file, and that nests.
            if (nestingSyntaxOf(path) != NestingSyntax::None) {
                baseText = loadVersion(basePath);
                stages.base = baseText;
            }
            request.rules.stages = &stages;
            continue;  // this replacement is dropped unwritten
        }
        if (resolution.isResolved()) {
            if (failure = replacement.commit(); failure.empty()) {
                record.write("rewritten", {}, recordedConflicts(resolution.decisions, settings.policy),
                             resolution.resultDigest);
                return exitResolved;
            }
            return leaveConflict(oursPath, gitsText(), "resolve_heuristic: cannot write the result for " + quotedPath(path) + ": " + failure);
        }
        std::string why = describeLeftText(path, resolution);
        if (why.empty()) {
            why = quotedPath(path) + ": git merge-file reported conflicts, but none was found at marker size " +
                  std::to_string(markerSize) + "; left unmerged for review";
        }
        std::string suggestion;
        if (resolution.nestingFault.exists()) {
            suggestion = balancingSuggestion(path, resolution.decisions, resolution.nestingFault);
        }
        const std::string left = gitsText();
        record.write("left", why, {}, contentDigest(left), suggestion);
        return leaveConflict(oursPath, left, why);
    }
}
