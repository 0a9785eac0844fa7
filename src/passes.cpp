// Each pass does one job of the post-stop run over the state of every path;
// the run itself is the list of them, in resolve_heuristic.cpp.
#include "passes.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "batches.h"
#include "build_proof.h"
#include "driver_install.h"
#include "explain.h"
#include "git.h"
#include "git_state.h"
#include "interrupt.h"
#include "log.h"
#include "nesting.h"
#include "proof_journal.h"
#include "remerge.h"
#include "replace_file.h"
#include "resolve_text.h"
#include "review.h"
#include "scratch_dir.h"
#include "stage.h"
#include "stored_form.h"
#include "text.h"
#include "tree_path.h"
#include "worker_pool.h"

namespace {

constexpr size_t maxConcurrentResolutions = 40;

// What a stopped proof left that is there yet: the files that still hold
// one of its texts and that this run has not resolved (merged again, a file
// holds another text; one whose merge again failed holds it still). They
// stay listed, so that no run takes them as resolved.
std::vector<JournaledPath> stillLeftByStoppedProof(const RunState& run) {
    std::set<std::string> resolved;
    for (const PathState& path : run.paths) {
        if (path.resolution.outcome == FileOutcome::Rewritten) resolved.insert(path.path().path);
    }
    std::vector<JournaledPath> left;
    for (const JournaledPath& path : run.stoppedProof) {
        std::string content;
        if (!resolved.contains(path.path) && readTreeFile(path.path, content) == 0 &&
            path.digests.contains(contentDigest(content))) {
            left.push_back(path);
        }
    }
    return left;
}

// Ends the run's journal (begun or not), keeping listed what a stopped
// proof left there yet.
void endJournal(RunState& run) {
    std::vector<JournaledPath> left = stillLeftByStoppedProof(run);
    if (left.empty()) {
        run.journal.release();
        removeProofLeftBehind(run.gitDir.path);
    } else if (std::string failure = run.journal.begin(run.gitDir.path, run.record.state.attempt, left); !failure.empty()) {
        logLine("Cannot list what a stopped proof by the build left: " + failure);
    }
}

// Ends a run that a signal asked to stop, once what was under way is done.
bool interrupted(RunState& run) {
    // Decided and not yet proven, a file takes the merge's conflicted text
    // back, so that a rerun decides and proves it again rather than finding
    // it resolved. What the driver decided is already staged: the file
    // takes that back.
    if (run.builds && !run.isProven && !run.isAfterDriver) {
        bool isEveryTextBack = true;
        for (const PathState& path : run.paths) {
            const FileResolution& resolution = path.resolution;
            if (resolution.outcome != FileOutcome::Rewritten || resolution.conflictedText.empty()) continue;
            if (std::string failure = replaceFileWhole(path.path().path, resolution.conflictedText); !failure.empty()) {
                logLine("Cannot put the conflicted text of " + quotedPath(path.path().path) + " back: " + failure);
                isEveryTextBack = false;
            }
        }
        // Every rules' choice is gone again, so their journal goes too; a
        // choice that could not be put back keeps it whole. Once the proof
        // has begun, the journal is the proof's.
        if (isEveryTextBack && !run.ranProof) endJournal(run);
    } else if (run.isAfterDriver && !run.isProven) {
        for (size_t i = 0; i < run.driverResults.size() && i < run.paths.size(); ++i) {
            if (!run.driverResults[i]) continue;
            if (std::string failure = replaceFileWhole(run.paths[i].path().path, *run.driverResults[i]); !failure.empty()) {
                logLine("Cannot put the driver's result of " + quotedPath(run.paths[i].path().path) + " back: " + failure);
            }
        }
    }
    int signal = stopSignal();
    logLine("Interrupted by " + signalName(signal) + "; run again to finish");
    run.status = 128 + signal;
    return false;
}

// Whether the run goes on: false where a stop was asked for.
bool goesOn(RunState& run) { return !isStopRequested() || interrupted(run); }

bool endWith(RunState& run, int status) {
    run.status = status;
    return false;
}

// "2 paths are left unmerged; ...", or what a dry run would leave.
std::string pathsLeftMessage(size_t count, bool isDryRun) {
    std::string verb = isDryRun ? "would be" : count == 1 ? "is" : "are";
    return std::to_string(count) + (count == 1 ? " path " : " paths ") + verb +
           " left unmerged; the messages above name them.";
}

// Reads the policy and git's settings; on a policy value that cannot be
// right, says which and where. Returns false when the run must end, with
// its status set.
bool loadSettings(RunState& run) {
    run.settings = readRepositorySettings();
    if (!run.settings.failure.empty()) {
        logLine("Failed to read the policy from git's configuration: " + run.settings.failure);
        return endWith(run, exitListingFailed);
    }
    if (!run.settings.refusal.empty()) {
        printError("resolve_heuristic: " + run.settings.refusal + "\n");
        return endWith(run, exitUsage);
    }
    return true;
}

// Resolves each path of which exactly once on at most 40 threads; each
// thread takes the next unclaimed path when it finishes one, so a 41st file
// starts only once one of the first 40 is done. Each thread writes only the
// states of the paths it claimed, and join publishes them to the caller.
// stages, when not empty, holds the stage versions of each path of which.
void resolveAll(RunState& run, const std::vector<size_t>& which, const std::vector<StageTexts>& stages) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        while (!isStopRequested()) {
            size_t claimed = next.fetch_add(1, std::memory_order_relaxed);
            if (claimed >= which.size()) return;
            PathState& path = run.paths[which[claimed]];
            ConflictRules rules{.policy = &run.policy(), .markerSize = path.attributes.markerSize};
            if (!stages.empty()) rules.stages = &stages[claimed];
            path.resolution = resolveFile(path.path(), rules, path.attributes.currentMarkerSize, run.resolving);
        }
    };

    runWorkers(maxConcurrentResolutions, which.size(), worker);
}

// Records the decisions on the paths of which. A record that cannot be
// written costs the review, not the resolution: it is logged.
void writeRecord(const RunState& run, const std::vector<size_t>& which) {
    Explanation notes = explainPaths(run.paths, run.policy());
    std::vector<RecordEntry> entries = runEntries(run.record, run.paths, which, notes.perPath, run.policy());
    if (entries.empty()) return;
    if (std::string failure = appendToRecord(run.record.gitDir, run.record.state.attempt, entries); !failure.empty()) {
        logLine("Cannot record the decisions for review: " + failure);
    }
}

// The scratch directories of runs that were stopped at once, in the git
// directory and in the object directory.
void removeAbandonedScratchOf(const std::string& gitDir, bool holdsRunLock) {
    removeAbandonedScratch(gitDir, holdsRunLock);
    GitOutput objects = runGitOutput({"rev-parse", "--git-path", "objects"});
    std::string dir = objects.output.substr(0, objects.output.find('\n'));
    if (objects.result.ok() && !dir.empty()) removeAbandonedScratch(dir, holdsRunLock);
}

// The current directory: the top of the work tree, once entered.
std::string currentDirectory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string withoutFinalNewline(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

// Takes the build's verdict on one file into its state: a retaken choice's
// decisions, a file left with its conflicted text back.
void takeVerdict(const FileProof& verdict, const std::string& path, FileResolution& resolution, BuildTally& tally) {
    resolution.buildNote = verdict.explanation;
    switch (verdict.verdict) {
        case BuildVerdict::Proven:
            resolution.buildVerdict = "proven";
            resolution.buildNote = quotedPath(path) + ": proven by the build\n";
            ++tally.proven;
            break;
        case BuildVerdict::Retaken:
            resolution.buildVerdict = "retaken";
            resolution.decisions = verdict.decisions;
            resolution.writtenDigest = verdict.writtenDigest;
            ++tally.retaken;
            break;
        case BuildVerdict::Left:
            resolution.buildVerdict = "left";
            resolution.outcome = FileOutcome::LeftWithReason;
            resolution.problem = withoutFinalNewline(verdict.explanation);
            logLine(resolution.problem);
            ++tally.left;
            break;
        case BuildVerdict::Stands:
            resolution.buildVerdict = "stands";
            resolution.buildNote = quotedPath(path) + ": the rules' choice stands; the build fails elsewhere: " +
                                   verdict.firstError + "\n";
            ++tally.stands;
            break;
        case BuildVerdict::Skipped:
            resolution.buildVerdict = "skipped";
            resolution.buildNote = quotedPath(path) + ": not proven by the build: " + verdict.skipReason;
            // A file staged while its object fails is named, with the
            // failure: a count in the closing line cannot tell which.
            if (!verdict.firstError.empty()) {
                resolution.buildNote += " (" + verdict.firstError + ")";
                logLine(resolution.buildNote + "; staged unproven");
            }
            resolution.buildNote += "\n";
            ++tally.skipped;
            ++tally.skipReasons[verdict.skipReason];
            break;
    }
}

// "Build: 3 decided files proven, 1 retaken, 1 left; 2 not proven (...)",
// and the failures no decision changes.
std::string describeBuildTally(const BuildTally& tally) {
    std::string text = "Build: " + std::to_string(tally.proven) + (tally.proven == 1 ? " decided file" : " decided files") +
                       " proven, " + std::to_string(tally.retaken) + " retaken, " + std::to_string(tally.left) + " left";
    if (tally.stands > 0) text += ", " + std::to_string(tally.stands) + " standing with a failure elsewhere";
    if (tally.skipped > 0) {
        text += "; " + std::to_string(tally.skipped) + " not proven (";
        bool isFirst = true;
        for (const auto& [reason, count] : tally.skipReasons) {
            text += (isFirst ? "" : ", ") + std::to_string(count) + " " + reason;
            isFirst = false;
        }
        text += ")";
    }
    text += ".\n";
    if (!tally.errorsElsewhere.empty()) {
        text += "The build fails where no decision of the failing files changes it; finish it by hand:\n";
        forEachLine(withoutFinalNewline(tally.errorsElsewhere),
                    [&text](std::string_view line) { text += "  " + std::string(line) + "\n"; });
    }
    return text;
}

// The files of left that are staged (not among listed) and still hold a
// text the stopped proof wrote (a file the driver had decided, proven
// after the merge): the staged text goes back, as the proof would have put
// it. Returns the paths of left still holding such a text that are listed.
std::set<std::string> restoreStagedText(const ProofLeftBehind& left, const std::set<std::string>& listed) {
    std::set<std::string> unproven;
    std::vector<std::string> args = {"checkout-index", "-f", "--"};
    for (const JournaledPath& path : left.paths) {
        std::string content;
        if (readTreeFile(path.path, content) != 0 || !path.digests.contains(contentDigest(content))) continue;
        if (listed.contains(path.path)) {
            unproven.insert(path.path);
            logLine(quotedPath(path.path) + ": holds a choice a stopped proof by the build left there; merged again");
            continue;
        }
        args.push_back(path.path);
        logLine(quotedPath(path.path) + ": holds a choice a stopped proof by the build left there; its staged text "
                "is put back");
    }
    if (args.size() > 3) {
        GitOutput put = runGitOutput(args);
        if (!put.result.ok()) logLine("Cannot put the staged text back: " + put.result.failure);
    }
    return unproven;
}

// Only the nesting gate reads the base version, and only where the path has
// a nesting to check.
bool readsBase(const UnmergedPath& entry) { return nestingSyntaxOf(entry.path) != NestingSyntax::None; }

}  // namespace

namespace pass {

bool locate(RunState& run) {
    run.gitDir = enterRepository();
    run.failure = run.gitDir.failure;
    return true;
}

bool showPolicy(RunState& run) {
    if (!run.options.showsPolicy) return true;
    // Outside a work tree the user's and the system's settings still apply.
    if (!loadSettings(run)) return false;
    printOut(describePolicy(run.policy()) + describeDriver(run.settings));
    return endWith(run, exitResolved);
}

bool readSettings(RunState& run) { return !run.failure.empty() || loadSettings(run); }

bool checkBuild(RunState& run) {
    run.builds = run.failure.empty() && !run.options.isDryRun && (run.options.builds || run.settings.buildsByDefault);
    if (!run.builds) return true;
    std::string dir = run.options.builds ? run.options.buildDir : run.settings.buildDir;
    if (std::string missing = prepareBuild(dir, run.options.jobs, currentDirectory(), run.gitDir.path, run.buildSetup);
        !missing.empty()) {
        printError("resolve_heuristic: --build: " + missing + "\n");
        return endWith(run, exitUsage);
    }
    return true;
}

bool lock(RunState& run) {
    // A dry run changes nothing, so it neither needs nor takes it.
    if (!run.failure.empty() || run.options.isDryRun) return true;
    switch (run.lock.acquire(run.gitDir.path)) {
        case RunLock::State::Held:
            return true;
        case RunLock::State::HeldByAnother:
            logLine("Another run is working in this repository (pid " +
                    (run.lock.holder() > 0 ? std::to_string(run.lock.holder()) : std::string("unknown")) +
                    "); wait for it to finish");
            break;
        case RunLock::State::Failed:
            logLine("Cannot lock the repository: " + run.lock.failure());
            break;
    }
    return endWith(run, exitListingFailed);
}

bool list(RunState& run) {
    if (run.failure.empty() && !isStopRequested()) {
        run.listing = listUnmergedPaths();
        run.failure = run.listing.failure;
    }
    if (!goesOn(run)) return false;
    if (!run.failure.empty()) {
        logLine("Failed to get conflicted files: " + run.failure);
        return endWith(run, exitListingFailed);
    }
    if (run.listing.paths.empty()) {
        if (!run.options.isDryRun) {
            ProofLeftBehind left = readProofLeftBehind(run.gitDir.path, readGitState(run.gitDir.path).attempt, true);
            restoreStagedText(left, {});
            if (!left.paths.empty()) removeProofLeftBehind(run.gitDir.path);
        }
        printOut("No conflicts found.\n");
        // What the driver decided in flight is proven all the same.
        if (run.builds) {
            run.isAfterDriver = true;
            return true;
        }
        return endWith(run, exitResolved);
    }
    run.paths.resize(run.listing.paths.size());
    for (size_t i = 0; i < run.paths.size(); ++i) run.paths[i].entry = &run.listing.paths[i];
    return true;
}

// DIR's dependency files are all that tells which objects its configuration
// builds: in a DIR that never compiled one, every source would pass for one
// the configuration leaves out and be staged unproven. Said before anything
// changes, as a missing configuration is; a merge of Kconfig and make files
// alone needs none.
bool checkBuiltObjects(RunState& run) {
    if (!run.builds || run.options.isDryRun) return true;
    auto needsObjects = [](const UnmergedPath& entry) {
        const std::string& path = entry.path;
        return path.ends_with(".c") || path.ends_with(".S") || path.ends_with(".h");
    };
    if (std::none_of(run.listing.paths.begin(), run.listing.paths.end(), needsObjects)) return true;
    if (holdsBuiltObject(run.buildSetup)) return true;
    const std::string& shown = run.buildSetup.shownDir;
    const std::string make = shown == "the work tree" ? "make" : "make O=" + shown;
    printError("resolve_heuristic: --build: no object is built in " + shown +
               " yet, so nothing tells which objects its configuration builds: run '" + make + "' once first\n");
    return endWith(run, exitUsage);
}

// The operation git finished itself whose attempt the record is, told by
// HEAD's reflog: a merge, pick or revert committed in one step (one line
// past the attempt's length, from the commit it started at to HEAD's), or a
// sequence whose end is the last line. "" where HEAD has moved on since.
std::string operationGitFinished(const RunState& run) {
    const std::string& attempt = run.record.existing.attempt;
    std::string reflog;
    if (attempt.empty() || attempt == run.record.state.attempt || run.record.state.operation != GitOperation::None ||
        readStateFile(run.gitDir.path + "/logs/HEAD", reflog) != 0 || !reflog.ends_with('\n')) {
        return "";
    }
    reflog.pop_back();
    const std::string last = reflog.substr(reflog.rfind('\n') + 1);
    // "OLD NEW NAME <EMAIL> TIME ZONE\tMESSAGE"
    const size_t tab = last.find('\t'), space = last.find(' ');
    if (tab == std::string::npos || space == std::string::npos ||
        last.compare(space + 1, run.record.state.headCommit.size() + 1, run.record.state.headCommit + " ") != 0) {
        return "";
    }
    const std::string message = last.substr(tab + 1);
    const std::string command = message.substr(0, message.find_first_of(" :"));
    if (attempt.starts_with("head ")) {
        // "head COMMIT LENGTH": the reflog was LENGTH bytes long when it began.
        const size_t space = attempt.rfind(' ');
        const std::string started = attempt.substr(5, space - 5);
        const size_t length = std::strtoul(attempt.c_str() + space + 1, nullptr, 10);
        // One line more since (reflog lost its final newline above), from the commit it began at.
        const bool isOneStep = length + last.size() == reflog.size() && last.starts_with(started + " ");
        if (!isOneStep) return "";
        if (message.starts_with("commit (merge)")) return "merge";  // stopped, then committed by hand
        return command == "merge" || command == "cherry-pick" || command == "revert" ? command : "";
    }
    if (attempt.starts_with("rebase-merge ") || attempt.starts_with("rebase-apply ")) {
        if (message.starts_with("rebase (finish)") || message.starts_with("rebase -i (finish)")) return "rebase";
        return command == "am" ? "am" : "";
    }
    if (attempt.starts_with("sequencer ")) return command == "cherry-pick" || command == "revert" ? command : "";
    return "";
}

// --build with nothing unmerged after an operation git finished itself:
// the driver decided in flight and git committed what it wrote, so no run
// could prove it. Said, with status 3, rather than taken for a proof.
bool sayWhatGitCommittedUnproven(RunState& run) {
    const std::string operation = operationGitFinished(run);
    if (operation.empty()) return false;
    std::set<std::string> proven, decided;
    for (const RecordEntry& entry : run.record.existing.entries) {
        if (entry.writer == "run" && !entry.build.empty()) proven.insert(entry.path);
    }
    for (const RecordEntry& entry : standingEntries(run.record.existing.entries)) {
        if (entry.writer == "driver" && entry.outcome == "rewritten" && !proven.contains(entry.path)) {
            decided.insert(entry.path);
        }
    }
    if (decided.empty()) return false;
    std::string named;
    size_t count = 0;
    for (const std::string& path : decided) {
        if (++count > 3) break;
        named += (count == 1 ? "" : ", ") + quotedPath(path);
    }
    if (decided.size() > 3) named += " and " + std::to_string(decided.size() - 3) + " more";
    GitOutput head = runGitOutput({"log", "-1", "--format=%h %s", "HEAD", "--"});
    const std::string title = head.result.ok() ? head.output.substr(0, head.output.find('\n')) : "HEAD";
    printOut("The merge driver decided " + std::to_string(decided.size()) + (decided.size() == 1 ? " file" : " files") +
             " in the " + operation + " git has finished (" + title + "), and no run proved them by the build: " +
             named + ". Build the result yourself" +
             (operation == "merge" ? "; to prove them before they are committed, run 'git resolve-heuristic --build' "
                                     "while the merge is stopped (git merge --no-commit).\n"
                                   : ".\n"));
    return true;
}

// Proves the files the record says the driver rewrote in this attempt and
// that are still staged as it wrote them (but those of listed); ends the
// run (returns false) with its status. Beside listed paths, the run's own
// closing lines say its paths left and its summary.
bool proveWhatTheDriverDecided(RunState& run, const std::set<std::string>& listed, bool isBeside) {
    run.resolving = {.writesFiles = true, .collectsDecisions = true, .keepsConflictedText = true, .listsResult = {}};
    run.record = openRunRecord(run.gitDir.path);
    if (!goesOn(run)) return false;
    removeAbandonedScratchOf(run.gitDir.path, true);
    // The files the driver rewrote in this attempt, still as it staged them.
    // In a sequence, only those of the commit this stop applies: an earlier
    // commit's are that commit's. A file a run has proven since is done.
    std::vector<RecordEntry> decided;
    if (run.record.existing.attempt == run.record.state.attempt) {
        const std::string commit = run.record.commit.substr(0, run.record.commit.find(' '));
        auto isThisStops = [&](const RecordEntry& entry) {
            return !run.record.state.isSequence || commitIdOf(entry) == commit;
        };
        std::set<std::string> proven;
        for (const RecordEntry& entry : run.record.existing.entries) {
            if (entry.writer == "run" && !entry.build.empty() && isThisStops(entry)) proven.insert(entry.path);
        }
        for (RecordEntry& entry : standingEntries(run.record.existing.entries)) {
            if (entry.writer == "driver" && entry.outcome == "rewritten" && !entry.resultId.empty() &&
                isThisStops(entry) && !proven.contains(entry.path)) {
                decided.push_back(std::move(entry));
            }
        }
    }
    // In the tree's order, as the run's own paths are explained and staged.
    std::sort(decided.begin(), decided.end(), [](const RecordEntry& a, const RecordEntry& b) { return a.path < b.path; });
    std::vector<std::string> args = {"ls-files", "-s", "-z", "--"};
    for (const RecordEntry& entry : decided) args.push_back(entry.path);
    GitOutput index = decided.empty() ? GitOutput{} : runGitOutput(args);
    if (!goesOn(run)) return false;
    std::set<std::string> asStaged;
    for (std::string_view rest = index.output; !rest.empty();) {
        size_t end = rest.find('\0');
        std::string_view record = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        size_t tab = record.find('\t'), space = record.find(' ');
        if (tab == std::string_view::npos || space == std::string_view::npos) continue;
        std::string_view oid = record.substr(space + 1, record.find(' ', space + 1) - space - 1);
        std::string_view stage = record.substr(tab - 1, 1);
        for (const RecordEntry& entry : decided) {
            if (stage == "0" && entry.path == record.substr(tab + 1) && entry.resultId == oid) asStaged.insert(entry.path);
        }
    }
    // A file changed in the work tree since is the person's: the proof,
    // which writes its choices there, leaves it alone.
    std::vector<std::string> changedArgs = {"diff-files", "--name-only", "-z", "--"};
    for (const std::string& path : asStaged) changedArgs.push_back(path);
    GitOutput changed = asStaged.empty() ? GitOutput{} : runGitOutput(changedArgs);
    if (!goesOn(run)) return false;
    if (!changed.result.ok()) {
        logLine("Failed to tell the files the driver decided that you changed since: " + changed.result.failure);
        return endWith(run, exitListingFailed);
    }
    for (std::string_view rest = changed.output; !rest.empty();) {
        size_t end = rest.find('\0');
        std::string path(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (asStaged.erase(path) > 0 && !listed.contains(path)) {
            logLine(quotedPath(path) + ": changed since the merge driver wrote it; kept as it is, not proven by the build");
        }
    }
    for (const RecordEntry& entry : decided) {
        if (!asStaged.contains(entry.path) || listed.contains(entry.path)) continue;
        UnmergedPath path;
        path.path = entry.path;
        for (auto [stage, id] : {std::pair{&path.base, &entry.baseId}, {&path.head, &entry.oursId}, {&path.wsl, &entry.theirsId}}) {
            if (!id->empty()) *stage = StageEntry{0100644, *id};
        }
        run.listing.paths.push_back(std::move(path));
    }
    if (run.listing.paths.empty()) {
        return endWith(run, !isBeside && sayWhatGitCommittedUnproven(run) ? exitLeftUnmerged : exitResolved);
    }
    run.paths.resize(run.listing.paths.size());
    for (size_t i = 0; i < run.paths.size(); ++i) run.paths[i].entry = &run.listing.paths[i];
    AttributeLookup attributes = readPathAttributes(run.listing.paths);
    if (!goesOn(run)) return false;
    if (!attributes.failure.empty()) {
        logLine("Failed to read the attributes of the files the driver decided: " + attributes.failure);
        return endWith(run, exitListingFailed);
    }
    run.strategyOptions = optionsAfterStop(run.record.state, run.settings);
    // Beside the listed paths, on a line of its own after staging's progress.
    printOut(std::string(isBeside ? "\n" : "") + "Proving what the merge driver decided in " + std::to_string(run.paths.size()) +
             (run.paths.size() == 1 ? " file" : " files") + "...\n");
    // Merged again from its versions as the driver merged it, the file
    // gives the proof its conflicted text and its decisions.
    for (size_t i = 0; i < run.paths.size(); ++i) {
        PathState& path = run.paths[i];
        path.attributes = std::move(attributes.attributes[i]);
        path.resolution = resolveFromStages(path.path(), path.attributes, run.policy(), run.gitDir.path, run.resolving,
                                            run.strategyOptions);
        if (!goesOn(run)) return false;
    }
    // As staged: what a stop puts back.
    run.driverResults.resize(run.paths.size());
    for (size_t i = 0; i < run.paths.size(); ++i) {
        int fd = ::open(run.paths[i].path().path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        std::string content;
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0 && readWholeFile(fd, static_cast<size_t>(info.st_size), content) == 0) {
            run.driverResults[i] = std::move(content);
        }
        if (fd >= 0) ::close(fd);
    }
    if (!proveByBuild(run)) return false;
    // Before staging, as the run's own: staging's progress would run into the first line.
    if (run.options.explains) printOut(explainDecisions(run.paths, run.policy()));
    // A retaken choice is staged; a file left gets its stages back, unmerged.
    std::vector<std::string> toStage;
    std::string unmerged;
    for (const PathState& path : run.paths) {
        const std::string& verdict = path.resolution.buildVerdict;
        if (verdict == "retaken") toStage.push_back(path.path().path);
        if (verdict != "left") continue;
        unmerged += "0 " + std::string(40, '0') + "\t" + path.path().path + '\0';
        int number = 1;
        for (const StageEntry* stage : {&path.path().base, &path.path().head, &path.path().wsl}) {
            if (stage->exists()) {
                unmerged += "100644 " + stage->oid + " " + std::to_string(number) + "\t" + path.path().path + '\0';
            }
            ++number;
        }
        ++run.leftUnmerged;
    }
    if (!unmerged.empty()) {
        GitOutput put = runGitOutput({"update-index", "-z", "--index-info"}, unmerged);
        if (!put.result.ok()) logLine("Cannot leave the files unmerged in the index: " + put.result.failure);
    }
    std::vector<bool> staged = stagePaths(toStage, std::vector<unsigned>(toStage.size(), 0));
    if (!goesOn(run)) return false;
    run.leftUnmerged += static_cast<size_t>(std::count(staged.begin(), staged.end(), false));
    if (!isBeside) {
        if (run.leftUnmerged > 0) printOut("\n" + pathsLeftMessage(run.leftUnmerged, false));
        printOut("\n" + describeBuildTally(run.buildTally));
    }
    return endWith(run, run.leftUnmerged > 0 || run.buildTally.hasBuildToFinish() ? exitLeftUnmerged : exitResolved);
}

bool proveDriverDecided(RunState& run) {
    if (!run.isAfterDriver) return true;
    return proveWhatTheDriverDecided(run, {}, false);
}

bool proveDriverDecidedBeside(RunState& run) {
    if (!run.builds || run.isAfterDriver) return true;
    RunState driven;
    driven.options = run.options;
    driven.gitDir = run.gitDir;
    driven.settings = run.settings;
    driven.builds = true;
    driven.isAfterDriver = true;
    driven.buildSetup = run.buildSetup;
    std::set<std::string> listed;
    for (const UnmergedPath& entry : run.listing.paths) listed.insert(entry.path);
    proveWhatTheDriverDecided(driven, listed, true);
    if (driven.status > exitLeftUnmerged) return endWith(run, driven.status);
    run.driverProofLeavesWork = driven.status == exitLeftUnmerged;
    // One summary for the stop: the driver's files counted with the run's.
    run.leftUnmerged += driven.leftUnmerged;
    BuildTally& tally = run.buildTally;
    const BuildTally& more = driven.buildTally;
    tally.proven += more.proven;
    tally.retaken += more.retaken;
    tally.left += more.left;
    tally.stands += more.stands;
    tally.skipped += more.skipped;
    tally.errorsElsewhere += more.errorsElsewhere;
    for (const auto& [reason, count] : more.skipReasons) tally.skipReasons[reason] += count;
    return true;
}

bool clearAbandonedScratch(RunState& run) {
    // What runs stopped at once left in .git goes before this run makes its
    // own; a dry run changes nothing there either.
    if (!run.options.isDryRun) removeAbandonedScratchOf(run.gitDir.path, true);
    return true;
}

bool readAttributes(RunState& run) {
    AttributeLookup attributes = readPathAttributes(run.listing.paths);
    if (!goesOn(run)) return false;
    if (!attributes.failure.empty()) {
        logLine("Failed to read the attributes of the conflicted files: " + attributes.failure);
        return endWith(run, exitListingFailed);
    }
    for (size_t i = 0; i < run.paths.size(); ++i) run.paths[i].attributes = std::move(attributes.attributes[i]);
    printOut("Found " + std::to_string(run.paths.size()) +
             " conflicted files. Applying parallel heuristic resolution...\n");
    return true;
}

bool route(RunState& run) {
    std::vector<KindConflict> kindConflicts = findKindConflicts(run.listing.paths);
    // A version that holds a line of the marker size holds content that
    // only looks like git's markers: such files are told apart from their
    // stages, after the others.
    std::string scanFailure;
    std::vector<uint64_t> versionSizes = versionMarkerSizes(run.listing.paths, scanFailure);
    if (!goesOn(run)) return false;
    if (!scanFailure.empty()) {
        logLine("Failed to read the versions of the conflicted files: " + scanFailure);
        return endWith(run, exitListingFailed);
    }
    for (size_t i = 0; i < run.paths.size(); ++i) {
        PathState& path = run.paths[i];
        path.kindConflict = std::move(kindConflicts[i]);
        path.versionMarkerSizes = versionSizes[i];
        if (path.kindConflict.exists()) {
            logLine(describeKindConflict(path.path().path, path.kindConflict));
        } else {
            path.holdsMarkerLikeContent = holdsMarkerSize(path.versionMarkerSizes, path.attributes.markerSize) ||
                                          holdsMarkerSize(path.versionMarkerSizes, path.attributes.currentMarkerSize);
        }
    }
    return true;
}

bool openRecord(RunState& run) {
    // The record keeps every decision of a run that writes.
    run.resolving = {.writesFiles = !run.options.isDryRun,
                     .collectsDecisions = run.options.explains || !run.options.isDryRun || run.builds,
                     .keepsConflictedText = run.builds,
                     .listsResult = {}};
    run.record = openRunRecord(run.gitDir.path);
    if (!goesOn(run)) return false;
    if (std::string said = replaceDamagedRecord(run.record, run.options.isDryRun); !said.empty()) logLine(said);
    if (run.resolving.writesFiles) {
        std::vector<std::string> listed;
        for (const UnmergedPath& entry : run.listing.paths) listed.push_back(entry.path);
        removeLeftoverReplacements(listed);
    }
    return true;
}

bool findStoppedProof(RunState& run) {
    ProofLeftBehind left = readProofLeftBehind(run.gitDir.path, run.record.state.attempt, !run.options.isDryRun);
    if (!left.failure.empty()) logLine("Cannot read what a stopped proof by the build left: " + left.failure);
    if (left.paths.empty()) return true;
    run.stoppedProof = left.paths;
    std::set<std::string> listed;
    for (const UnmergedPath& entry : run.listing.paths) listed.insert(entry.path);
    // Still holding a text the proof wrote, a file is the proof's; changed
    // since, it is the person's.
    if (run.options.isDryRun) {
        for (const JournaledPath& path : left.paths) {
            std::string content;
            if (listed.contains(path.path) && readTreeFile(path.path, content) == 0 &&
                path.digests.contains(contentDigest(content))) {
                run.unproven.insert(path.path);
            }
        }
        return true;
    }
    run.unproven = restoreStagedText(left, listed);
    return true;
}

bool openJournal(RunState& run) {
    if (!run.builds) return true;
    // Every listed path, and what a stopped proof left: this run takes its
    // journal over, and merges its files again only in later passes.
    std::vector<JournaledPath> paths = run.stoppedProof;
    std::set<std::string> named;
    for (const JournaledPath& path : paths) named.insert(path.path);
    for (const UnmergedPath& entry : run.listing.paths) {
        if (!named.contains(entry.path)) paths.push_back({.path = entry.path, .digests = {}});
    }
    if (std::string failure = run.journal.begin(run.gitDir.path, run.record.state.attempt, paths); !failure.empty()) {
        run.journal.release();
        logLine("Cannot list the choices to prove by the build in the git directory: " + failure);
        return endWith(run, exitListingFailed);
    }
    run.resolving.listsResult = [&journal = run.journal](const std::string& path, const std::string& digest) {
        return journal.add(path, digest);
    };
    return true;
}

bool resolve(RunState& run) {
    std::vector<size_t> which;
    for (size_t i = 0; i < run.paths.size(); ++i) {
        if (!run.paths[i].kindConflict.exists() && !run.paths[i].holdsMarkerLikeContent) which.push_back(i);
    }
    resolveAll(run, which, {});
    return goesOn(run);
}

// Finishes the files that only their stage versions could decide (see
// FileOutcome::NeedsStages): reads every version, 100 paths per git run, and
// resolves the files again with them. A file whose versions cannot be read
// stays unmerged.
bool resolveWithStages(RunState& run) {
    std::vector<size_t> waiting;
    for (size_t i = 0; i < run.paths.size(); ++i) {
        if (run.paths[i].resolution.outcome == FileOutcome::NeedsStages) waiting.push_back(i);
    }
    for (size_t start = 0; start < waiting.size() && !isStopRequested(); start += gitBatchSize) {
        std::vector<size_t> which(waiting.begin() + static_cast<std::ptrdiff_t>(start),
                                  waiting.begin() + static_cast<std::ptrdiff_t>(std::min(waiting.size(), start + gitBatchSize)));
        std::vector<std::string> oids;
        for (size_t index : which) {
            const UnmergedPath& entry = run.paths[index].path();
            for (const StageEntry* stage : {&entry.head, &entry.wsl, &entry.base}) {
                if (stage->exists() && (stage != &entry.base || readsBase(entry))) oids.push_back(stage->oid);
            }
        }
        std::vector<std::string> texts(oids.size());
        GitResult read = readBlobs(oids, [&](size_t i, std::string_view content) { texts[i] = content; });
        if (!read.ok()) {
            for (size_t index : which) {
                if (read.failure != notStartedText) {
                    logLine("Cannot read the versions of " + quotedPath(run.paths[index].path().path) + ": " +
                            read.failure + "; left unstaged for review");
                }
                run.paths[index].resolution.problem = read.failure;
            }
            continue;
        }
        std::vector<StageTexts> stages;
        for (size_t index = 0, text = 0; index < which.size(); ++index) {
            const UnmergedPath& entry = run.paths[which[index]].path();
            StageTexts versions;
            if (entry.head.exists()) versions.head = texts[text++];
            if (entry.wsl.exists()) versions.wsl = texts[text++];
            if (entry.base.exists() && readsBase(entry)) versions.base = texts[text++];
            stages.push_back(versions);
        }
        resolveAll(run, which, stages);
    }
    return goesOn(run);
}

bool resolveBesideMarkerLikeContent(RunState& run) {
    for (PathState& path : run.paths) {
        if (!path.holdsMarkerLikeContent) continue;
        path.resolution = ::resolveBesideMarkerLikeContent(path.path(), path.attributes, run.policy(), run.gitDir.path,
                                                           run.resolving, path.versionMarkerSizes);
        if (!goesOn(run)) return false;
    }
    return true;
}

bool recordResolved(RunState& run) {
    std::vector<size_t> resolved;
    for (size_t i = 0; i < run.paths.size(); ++i) {
        FileOutcome outcome = run.paths[i].resolution.outcome;
        run.paths[i].isSettledWhole =
            outcome == FileOutcome::NoMarkers || outcome == FileOutcome::Missing || outcome == FileOutcome::Link;
        if (!run.paths[i].isSettledWhole) resolved.push_back(i);
    }
    // A proven run records them once the build has judged them.
    if (!run.options.isDryRun && !run.builds) writeRecord(run, resolved);
    return true;
}

bool settleWhole(RunState& run) {
    std::vector<SettleRequest> requests;
    std::vector<PathState*> requested;
    for (PathState& path : run.paths) {
        if (!path.isSettledWhole) continue;
        requests.push_back({path.entry, path.resolution.outcome, &path.resolution.tree, &path.attributes});
        requested.push_back(&path);
    }
    run.strategyOptions = optionsAfterStop(run.record.state, run.settings);
    std::vector<WholeFileSettlement> settlements = settleWholeFiles(requests, run.listing.paths, run.settings,
                                                                    run.options.isDryRun, run.record.driverRuns,
                                                                    run.strategyOptions, run.unproven);
    if (!goesOn(run)) return false;
    for (size_t i = 0; i < settlements.size(); ++i) requested[i]->settlement = std::move(settlements[i]);
    // Said once when the merge driver that git was to run cannot run: every
    // file it should have merged is then merged again.
    for (const PathState& path : run.paths) {
        if (!path.settlement || path.settlement->action != WholeFileAction::Remerge) continue;
        if (run.unproven.contains(path.path().path)) continue;
        if (std::string problem = driverProgramProblem(run.settings); !problem.empty()) {
            logLine("The merge driver is installed, but " + problem);
        }
        break;
    }
    return true;
}

bool mergeAgainFromStages(RunState& run) {
    for (PathState& path : run.paths) {
        if (!path.isMergedAgain()) continue;
        path.resolution = resolveFromStages(path.path(), path.attributes, run.policy(), run.gitDir.path, run.resolving,
                                            run.strategyOptions);
        if (!goesOn(run)) return false;
    }
    return true;
}

bool proveByBuild(RunState& run) {
    if (!run.builds) return true;
    std::vector<FileToProve> files;
    std::vector<size_t> indexes;
    for (size_t i = 0; i < run.paths.size(); ++i) {
        const PathState& path = run.paths[i];
        const FileResolution& resolution = path.resolution;
        if (resolution.outcome != FileOutcome::Rewritten || resolution.conflictedText.empty()) continue;
        FileToProve file;
        file.path = path.path().path;
        file.conflictedText = resolution.conflictedText;
        file.rules = ConflictRules{.policy = &run.policy(), .markerSize = resolution.markerSize};
        file.decisions = resolution.decisions;
        file.oursId = path.path().head.oid;
        file.theirsId = path.path().wsl.oid;
        files.push_back(std::move(file));
        indexes.push_back(i);
    }
    // With nothing to prove, what was written stands as it is staged; else
    // the proof begins its own journal, of what each file holds now, in
    // this one's place.
    if (files.empty()) endJournal(run);
    if (!files.empty()) {
        printOut("Proving " + std::to_string(files.size()) + (files.size() == 1 ? " decided file" : " decided files") +
                 " by the build...\n");
        run.buildSetup.attempt = run.record.state.attempt;
        run.buildSetup.listedBeside = stillLeftByStoppedProof(run);
        run.ranProof = true;
        run.journal.release();
        BuildProof proof = proveByBuild(run.buildSetup, files);
        // Stopped, every file holds its conflicted text again: nothing is staged.
        if (proof.wasStopped || !goesOn(run)) return interrupted(run);
        run.buildTally.errorsElsewhere = proof.errorsElsewhere;
        if (!proof.failure.empty()) {
            logLine("The build could not be run: " + proof.failure + "; the decided files are left unmerged");
        }
        for (size_t f = 0; f < files.size(); ++f) {
            FileResolution& resolution = run.paths[indexes[f]].resolution;
            if (proof.failure.empty()) {
                takeVerdict(proof.files[f], files[f].path, resolution, run.buildTally);
                continue;
            }
            resolution.outcome = FileOutcome::LeftWithReason;
            resolution.problem = quotedPath(files[f].path) + ": left unmerged: the build could not be run: " + proof.failure;
            resolution.buildVerdict = "left";
            ++run.buildTally.left;
        }
    }
    std::vector<size_t> resolved;
    for (size_t i = 0; i < run.paths.size(); ++i) {
        if (!run.paths[i].isSettledWhole) resolved.push_back(i);
    }
    writeRecord(run, resolved);
    run.isProven = true;
    return true;
}

bool chooseWhatToStage(RunState& run) {
    size_t removed = 0, toStage = 0;
    for (PathState& path : run.paths) {
        path.isToStage = path.resolution.outcome == FileOutcome::Rewritten;
        unsigned mode = mergedMode(path.path());
        // Merged again, it is staged as a rewritten file, or left.
        if (path.settlement && !path.isMergedAgain()) {
            const WholeFileSettlement& settled = *path.settlement;
            bool isRemoval = settled.action == WholeFileAction::Remove || settled.action == WholeFileAction::StageRemoval;
            path.isToStage = settled.succeeded && !isRemoval;
            path.isRemoved = settled.succeeded && isRemoval;
            mode = settled.stagedMode;
        }
        path.stagedMode = run.settings.trustsFileMode ? 0 : mode;
        removed += path.isRemoved ? 1 : 0;
        toStage += path.isToStage ? 1 : 0;
    }
    run.leftUnmerged = run.paths.size() - removed - toStage;
    return true;
}

bool recordSettled(RunState& run) {
    std::vector<size_t> settled;
    for (size_t i = 0; i < run.paths.size(); ++i) {
        if (run.paths[i].isSettledWhole) settled.push_back(i);
    }
    if (!run.options.isDryRun) writeRecord(run, settled);
    return true;
}

bool explain(RunState& run) {
    if (run.options.explains) printOut(explainDecisions(run.paths, run.policy()));
    return true;
}

bool endDryRun(RunState& run) {
    if (!run.options.isDryRun) return true;
    size_t toStage = static_cast<size_t>(
        std::count_if(run.paths.begin(), run.paths.end(), [](const PathState& path) { return path.isToStage; }));
    if (run.leftUnmerged > 0) printOut("\n" + pathsLeftMessage(run.leftUnmerged, true));
    printOut("\nDry run: nothing was changed. Run without --dry-run to resolve and stage " + std::to_string(toStage) +
             " files.\n");
    return endWith(run, run.leftUnmerged > 0 ? exitLeftUnmerged : exitResolved);
}

bool stage(RunState& run) {
    std::vector<std::string> toStage;
    std::vector<unsigned> modes;
    for (const PathState& path : run.paths) {
        if (!path.isToStage) continue;
        toStage.push_back(path.path().path);
        modes.push_back(path.stagedMode);
    }
    printOut("\nProcessing complete. Staging " + std::to_string(toStage.size()) + " files...\n");
    std::vector<bool> staged = stagePaths(toStage, modes);
    if (!goesOn(run)) return false;
    run.staged = static_cast<size_t>(std::count(staged.begin(), staged.end(), true));
    run.leftUnmerged += staged.size() - run.staged;
    return true;
}

bool dropStoppedProof(RunState& run) {
    // With --build, the proof's pass has left the journal as the next run needs it.
    if (!run.builds && !run.stoppedProof.empty()) endJournal(run);
    return true;
}

bool report(RunState& run) {
    if (run.leftUnmerged > 0) printOut("\n" + pathsLeftMessage(run.leftUnmerged, false));
    // What the rules dropped, and where to see it, before the closing line.
    std::vector<RecordedConflict> decided;
    for (const PathState& path : run.paths) {
        if (path.resolution.outcome != FileOutcome::Rewritten) continue;
        std::vector<RecordedConflict> some = recordedConflicts(path.resolution.decisions, run.policy());
        decided.insert(decided.end(), some.begin(), some.end());
    }
    if (std::string pointer = droppedLinesPointer(decided); !pointer.empty()) printOut("\n" + pointer);
    if (run.builds) {
        printOut("\n" + describeBuildTally(run.buildTally));
        printOut("\nHeuristic resolution complete. Please run 'git diff --staged' to review the results.\n");
        return endWith(run, run.leftUnmerged > 0 || run.buildTally.hasBuildToFinish() || run.driverProofLeavesWork
                                ? exitLeftUnmerged
                                : exitResolved);
    }
    printOut("\nHeuristic resolution complete. Please run 'git diff --staged' and 'make' to verify the results.\n");
    return endWith(run, run.leftUnmerged > 0 ? exitLeftUnmerged : exitResolved);
}

}  // namespace pass
