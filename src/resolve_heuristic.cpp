// resolve_heuristic: finishes a git merge that stopped with conflicts, by
// fixed rules and without questions. The run follows its data: locate the
// work tree, list the unmerged paths, resolve the files (at most 40 at a
// time, no git), settle the files without conflicts as a whole (batched git
// runs), record what the rules dropped, stage (100 paths per git add), and
// ask the user to review and build.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "attributes.h"
#include "batches.h"
#include "continuation.h"
#include "driver_install.h"
#include "entry_kinds.h"
#include "explain.h"
#include "git.h"
#include "interrupt.h"
#include "listing.h"
#include "log.h"
#include "merge_driver.h"
#include "policy.h"
#include "remerge.h"
#include "replace_file.h"
#include "resolve_file.h"
#include "resolve_text.h"
#include "review.h"
#include "run_lock.h"
#include "run_record.h"
#include "scratch_dir.h"
#include "settings.h"
#include "settle.h"
#include "stage.h"
#include "stored_form.h"

namespace {

constexpr size_t maxConcurrentResolutions = 40;

// "2 paths are left unmerged; ...", or what a dry run would leave.
std::string pathsLeftMessage(size_t count, bool isDryRun) {
    std::string verb = isDryRun ? "would be" : count == 1 ? "is" : "are";
    return std::to_string(count) + (count == 1 ? " path " : " paths ") + verb +
           " left unmerged; the messages above name them.";
}

// Resolves each path of which exactly once on at most 40 threads; each
// thread takes the next unclaimed path when it finishes one, so a 41st file
// starts only once one of the first 40 is done. Each thread writes only the
// slots of the paths it claimed, and join publishes them to the caller.
// stages, when not empty, holds the stage versions of each path of which.
void resolveAll(const std::vector<UnmergedPath>& paths, const std::vector<size_t>& which,
                const std::vector<PathAttributes>& attributes, const std::vector<StageTexts>& stages,
                const Policy& policy, const ResolveOptions& options, std::vector<FileResolution>& resolutions) {
    std::atomic<size_t> next{0};
    auto worker = [&] {
        while (!isStopRequested()) {
            size_t claimed = next.fetch_add(1, std::memory_order_relaxed);
            if (claimed >= which.size()) return;
            size_t index = which[claimed];
            ConflictRules rules{.policy = &policy, .markerSize = attributes[index].markerSize};
            if (!stages.empty()) rules.stages = &stages[claimed];
            resolutions[index] = resolveFile(paths[index], rules, attributes[index].currentMarkerSize, options);
        }
    };

    std::vector<std::thread> pool;
    for (size_t i = 0; i < std::min(which.size(), maxConcurrentResolutions); ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // out of threads: the ones started share the work
        }
    }
    if (pool.empty()) worker();
    for (std::thread& thread : pool) thread.join();
}

// Finishes the files that only their stage versions could decide (see
// FileOutcome::NeedsStages): reads both versions, 100 paths per git run, and
// resolves the files again with them. A file whose versions cannot be read
// stays unmerged.
void resolveWithStages(const std::vector<UnmergedPath>& paths, const std::vector<PathAttributes>& attributes,
                       const Policy& policy, const ResolveOptions& options, std::vector<FileResolution>& resolutions) {
    std::vector<size_t> waiting;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (resolutions[i].outcome == FileOutcome::NeedsStages) waiting.push_back(i);
    }
    for (size_t start = 0; start < waiting.size() && !isStopRequested(); start += gitBatchSize) {
        std::vector<size_t> which(waiting.begin() + static_cast<std::ptrdiff_t>(start),
                                  waiting.begin() + static_cast<std::ptrdiff_t>(std::min(waiting.size(), start + gitBatchSize)));
        std::vector<std::string> oids;
        for (size_t index : which) {
            for (const StageEntry* stage : {&paths[index].head, &paths[index].wsl}) {
                if (stage->exists()) oids.push_back(stage->oid);
            }
        }
        std::vector<std::string> texts(oids.size());
        GitResult read = readBlobs(oids, [&](size_t i, std::string_view content) { texts[i] = content; });
        if (!read.ok()) {
            for (size_t index : which) {
                if (read.failure != notStartedText) {
                    logLine("Cannot read the versions of " + quotedPath(paths[index].path) + ": " + read.failure +
                            "; left unstaged for review");
                }
                resolutions[index].problem = read.failure;
            }
            continue;
        }
        std::vector<StageTexts> stages;
        for (size_t index = 0, text = 0; index < which.size(); ++index) {
            StageTexts versions;
            if (paths[which[index]].head.exists()) versions.head = texts[text++];
            if (paths[which[index]].wsl.exists()) versions.wsl = texts[text++];
            stages.push_back(versions);
        }
        resolveAll(paths, which, attributes, stages, policy, options, resolutions);
    }
}

// Records the decisions on the paths of which. A record that cannot be
// written costs the review, not the resolution: it is logged.
void writeRecord(const RunRecord& record, const std::vector<UnmergedPath>& paths, const std::vector<size_t>& which,
                 const std::vector<FileResolution>& resolutions,
                 const std::vector<const WholeFileSettlement*>& settlements,
                 const std::vector<KindConflict>& kindConflicts, const Policy& policy) {
    Explanation notes = explainPaths(paths, resolutions, settlements, kindConflicts, policy);
    std::vector<RecordEntry> entries = runEntries(record, paths, which, resolutions, settlements, notes.perPath, policy);
    if (entries.empty()) return;
    if (std::string failure = appendToRecord(record.gitDir, record.operation, entries); !failure.empty()) {
        logLine("Cannot record the decisions for review: " + failure);
    }
}

// Says once when the merge driver that git was to run cannot run: every
// file it should have merged is then merged again here.
void reportDriverThatCannotRun(const std::vector<SettleRequest>& requests,
                               const std::vector<WholeFileSettlement>& settlements, const RepositorySettings& settings) {
    for (size_t i = 0; i < requests.size(); ++i) {
        if (settlements[i].action != WholeFileAction::Remerge) continue;
        if (std::string problem = driverProgramProblem(settings); !problem.empty()) {
            logLine("The merge driver is installed, but " + problem);
        }
        return;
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

// Exit statuses.
constexpr int exitResolved = 0;          // every listed path resolved (and staged, unless a dry run)
constexpr int exitListingFailed = 1;
constexpr int exitUsage = 2;             // also a policy that cannot be right
constexpr int exitLeftUnmerged = 3;      // the run completed, but paths are left for review

constexpr std::string_view usage =
    "usage: resolve_heuristic [--dry-run] [--explain]\n"
    "       resolve_heuristic --continue [--explain]\n"
    "       resolve_heuristic --review [--all] [PATH...]\n"
    "       resolve_heuristic --show-policy | --install-driver | --uninstall-driver | --help | --version\n"
    "       resolve_heuristic --merge-driver BASE OURS THEIRS MARKER_SIZE PATH   (run by git)\n"
    "\n"
    "Finishes a git merge of the WSL branch that stopped with conflicts, from\n"
    "anywhere in the work tree. Each conflict takes the incoming (WSL) side on\n"
    "Microsoft/, drivers/hv/, drivers/gpu/drm/dxg* and fs/9p/, or when that side\n"
    "names a WSL keyword, and HEAD's side otherwise; files without conflicts are\n"
    "settled whole. The results are staged for you to review and build.\n"
    "\n"
    "  --explain   print how each conflict and file was decided (PATH:LINE: ...)\n"
    "  --dry-run   decide and explain, but change no file and stage nothing\n"
    "  --continue  in a stopped rebase, cherry-pick, revert or am: resolve the\n"
    "              stop, let git go on, and so on, until it ends or a stop\n"
    "              leaves paths for you\n"
    "  --review    show what the rules dropped in the last operation, riskiest\n"
    "              first, as a patch that 'git apply' takes to put it back\n"
    "              (--all: in the order resolved; PATH...: only those)\n"
    "  --show-policy  print the prefixes, keywords and downstream side in force\n"
    "              (git config resolveHeuristic.*) and where each was set\n"
    "  --install-driver  make this program git's merge driver in this repository,\n"
    "              so merges, rebases and cherry-picks resolve in flight\n"
    "  --uninstall-driver  take exactly that out again\n"
    "  -h, --help  print this help\n"
    "  --version   print the version\n"
    "\n"
    "Exit status: 0 all resolved, 1 conflicts could not be listed, 2 usage error,\n"
    "3 some paths left unmerged (the messages name them).\n"
    "Manual: resolve_heuristic(1), or 'git help resolve-heuristic'.\n";

struct RunOptions {
    bool isDryRun = false;
    bool explains = false;
    bool showsPolicy = false;
    bool continues = false;
};

// Reads the policy and git's settings; on a policy value that cannot be
// right, says which and where. Returns false when the run must end, with
// status set.
bool loadSettings(RepositorySettings& settings, int& status) {
    settings = readRepositorySettings();
    if (!settings.failure.empty()) {
        logLine("Failed to read the policy from git's configuration: " + settings.failure);
        status = exitListingFailed;
        return false;
    }
    if (!settings.refusal.empty()) {
        printError("resolve_heuristic: " + settings.refusal + "\n");
        status = exitUsage;
        return false;
    }
    return true;
}

// Ends a run that a signal asked to stop, once what was under way is done.
int interrupted() {
    int signal = stopSignal();
    logLine("Interrupted by " + signalName(signal) + "; run again to finish");
    return 128 + signal;
}

// Takes the lock that keeps a second run out of this repository. Returns
// false, having logged why, when this run must not go on.
bool lockRepository(RunLock& lock, const std::string& gitDir) {
    switch (lock.acquire(gitDir)) {
        case RunLock::State::Held:
            return true;
        case RunLock::State::HeldByAnother:
            logLine("Another run is working in this repository (pid " +
                    (lock.holder() > 0 ? std::to_string(lock.holder()) : std::string("unknown")) +
                    "); wait for it to finish");
            return false;
        case RunLock::State::Failed:
            logLine("Cannot lock the repository: " + lock.failure());
            return false;
    }
    return false;
}

int run(const RunOptions& runOptions) {
    GitDirectory gitDir = enterRepository();
    std::string failure = gitDir.failure;
    RepositorySettings settings;
    int status = exitResolved;
    if (runOptions.showsPolicy) {
        // Outside a work tree the user's and the system's settings still apply.
        if (!loadSettings(settings, status)) return status;
        printOut(describePolicy(settings.policy) + describeDriver(settings));
        return exitResolved;
    }
    if (failure.empty() && !loadSettings(settings, status)) return status;
    const Policy& policy = settings.policy;
    // Held from before the listing to the last git run; a dry run changes
    // nothing, so it neither needs nor takes it.
    RunLock lock;
    if (failure.empty() && !runOptions.isDryRun && !lockRepository(lock, gitDir.path)) return exitListingFailed;
    Listing listing;
    if (failure.empty() && !isStopRequested()) {
        listing = listUnmergedPaths();
        failure = listing.failure;
    }
    if (isStopRequested()) return interrupted();
    if (!failure.empty()) {
        logLine("Failed to get conflicted files: " + failure);
        return exitListingFailed;
    }
    const std::vector<UnmergedPath>& paths = listing.paths;
    if (paths.empty()) {
        printOut("No conflicts found.\n");
        return exitResolved;
    }
    // What runs stopped at once left in .git goes before this run makes its
    // own; a dry run changes nothing there either.
    if (!runOptions.isDryRun) removeAbandonedScratchOf(gitDir.path, true);
    AttributeLookup attributes = readPathAttributes(paths);
    if (isStopRequested()) return interrupted();
    if (!attributes.failure.empty()) {
        logLine("Failed to read the attributes of the conflicted files: " + attributes.failure);
        return exitListingFailed;
    }
    printOut("Found " + std::to_string(paths.size()) +
             " conflicted files. Applying parallel heuristic resolution...\n");

    std::vector<KindConflict> kindConflicts = findKindConflicts(paths);
    // A version that holds a line of the marker size holds content that
    // only looks like git's markers: such files are told apart from their
    // stages, after the others.
    std::string scanFailure;
    std::vector<uint64_t> versionSizes = versionMarkerSizes(paths, scanFailure);
    if (isStopRequested()) return interrupted();
    if (!scanFailure.empty()) {
        logLine("Failed to read the versions of the conflicted files: " + scanFailure);
        return exitListingFailed;
    }
    std::vector<size_t> toResolve, holdingMarkerLikeLines;
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathAttributes& pathAttributes = attributes.attributes[i];
        if (kindConflicts[i].exists()) {
            logLine(describeKindConflict(paths[i].path, kindConflicts[i]));
        } else if (holdsMarkerSize(versionSizes[i], pathAttributes.markerSize) ||
                   holdsMarkerSize(versionSizes[i], pathAttributes.currentMarkerSize)) {
            holdingMarkerLikeLines.push_back(i);
        } else {
            toResolve.push_back(i);
        }
    }

    // The record keeps every decision of a run that writes.
    ResolveOptions options{.writesFiles = !runOptions.isDryRun,
                           .collectsDecisions = runOptions.explains || !runOptions.isDryRun};
    RunRecord record = openRunRecord(gitDir.path);
    if (isStopRequested()) return interrupted();
    if (!record.existing.damage.empty()) {
        logLine("The record of decisions cannot be read whole (" + record.existing.damage + "); a new one is started");
    }
    if (options.writesFiles) {
        std::vector<std::string> listed;
        for (const UnmergedPath& entry : paths) listed.push_back(entry.path);
        removeLeftoverReplacements(listed);
    }
    std::vector<FileResolution> resolutions(paths.size());
    resolveAll(paths, toResolve, attributes.attributes, {}, policy, options, resolutions);
    if (isStopRequested()) return interrupted();
    resolveWithStages(paths, attributes.attributes, policy, options, resolutions);
    if (isStopRequested()) return interrupted();
    for (size_t i : holdingMarkerLikeLines) {
        resolutions[i] = resolveBesideMarkerLikeContent(paths[i], attributes.attributes[i], policy, gitDir.path, options,
                                                        versionSizes[i]);
        if (isStopRequested()) return interrupted();
    }

    std::vector<SettleRequest> requests;
    for (size_t i = 0; i < paths.size(); ++i) {
        FileOutcome outcome = resolutions[i].outcome;
        if (outcome == FileOutcome::NoMarkers || outcome == FileOutcome::Missing || outcome == FileOutcome::Link) {
            requests.push_back({&paths[i], outcome, &resolutions[i].tree, &attributes.attributes[i]});
        }
    }
    // What is decided so far is recorded before anything else can stop the run.
    std::vector<const WholeFileSettlement*> settlementOf(paths.size(), nullptr);
    std::vector<size_t> resolved, settledOnes;
    for (size_t i = 0; i < paths.size(); ++i) {
        FileOutcome outcome = resolutions[i].outcome;
        bool isSettled = outcome == FileOutcome::NoMarkers || outcome == FileOutcome::Missing || outcome == FileOutcome::Link;
        (isSettled ? settledOnes : resolved).push_back(i);
    }
    if (!runOptions.isDryRun) {
        writeRecord(record, paths, resolved, resolutions, settlementOf, kindConflicts, policy);
    }

    std::vector<WholeFileSettlement> settlements =
        settleWholeFiles(requests, paths, settings, runOptions.isDryRun, record.driverRuns);
    if (isStopRequested()) return interrupted();
    reportDriverThatCannotRun(requests, settlements, settings);
    // A file the driver should have merged, and did not, is merged again.
    for (size_t request = 0; request < requests.size(); ++request) {
        if (settlements[request].action != WholeFileAction::Remerge || !settlements[request].succeeded) continue;
        size_t i = static_cast<size_t>(requests[request].path - paths.data());
        resolutions[i] = resolveFromStages(paths[i], attributes.attributes[i], policy, gitDir.path, options);
        if (isStopRequested()) return interrupted();
    }

    std::vector<std::string> toStage;
    std::vector<unsigned> stagedModes;  // where the work tree's x bit means nothing
    size_t removed = 0;
    for (size_t i = 0, request = 0; i < paths.size(); ++i) {
        bool isStaged = resolutions[i].outcome == FileOutcome::Rewritten;
        unsigned mode = mergedMode(paths[i]);
        if (request < requests.size() && requests[request].path == &paths[i]) {
            const WholeFileSettlement& settled = settlements[request++];
            if (settled.action == WholeFileAction::Remerge && settled.succeeded) {
                // Merged again: staged as a rewritten file, or left.
                if (resolutions[i].outcome == FileOutcome::Rewritten) {
                    toStage.push_back(paths[i].path);
                    stagedModes.push_back(settings.trustsFileMode ? 0 : mode);
                }
                continue;
            }
            settlementOf[i] = &settled;
            bool isRemoval = settled.action == WholeFileAction::Remove || settled.action == WholeFileAction::StageRemoval;
            isStaged = settled.succeeded && !isRemoval;
            if (settled.succeeded && isRemoval) ++removed;
            mode = settled.stagedMode;
        }
        if (!isStaged) continue;
        toStage.push_back(paths[i].path);
        stagedModes.push_back(settings.trustsFileMode ? 0 : mode);
    }
    if (!runOptions.isDryRun) {
        writeRecord(record, paths, settledOnes, resolutions, settlementOf, kindConflicts, policy);
    }
    if (runOptions.explains) printOut(explainDecisions(paths, resolutions, settlementOf, kindConflicts, policy));

    size_t leftUnmerged = paths.size() - removed - toStage.size();
    if (runOptions.isDryRun) {
        if (leftUnmerged > 0) printOut("\n" + pathsLeftMessage(leftUnmerged, true));
        printOut("\nDry run: nothing was changed. Run without --dry-run to resolve and stage " +
                 std::to_string(toStage.size()) + " files.\n");
        return leftUnmerged > 0 ? exitLeftUnmerged : exitResolved;
    }

    printOut("\nProcessing complete. Staging " + std::to_string(toStage.size()) + " files...\n");
    std::vector<bool> staged = stagePaths(toStage, stagedModes);
    if (isStopRequested()) return interrupted();
    leftUnmerged += static_cast<size_t>(std::count(staged.begin(), staged.end(), false));
    if (leftUnmerged > 0) printOut("\n" + pathsLeftMessage(leftUnmerged, false));
    // What the rules dropped, and where to see it, before the closing line.
    std::vector<RecordedConflict> decided;
    for (const FileResolution& resolution : resolutions) {
        if (resolution.outcome != FileOutcome::Rewritten) continue;
        std::vector<RecordedConflict> some = recordedConflicts(resolution.decisions, policy);
        decided.insert(decided.end(), some.begin(), some.end());
    }
    if (std::string pointer = droppedLinesPointer(decided); !pointer.empty()) printOut("\n" + pointer);
    printOut("\nHeuristic resolution complete. Please run 'git diff --staged' and 'make' to verify the results.\n");
    return leftUnmerged > 0 ? exitLeftUnmerged : exitResolved;
}

}  // namespace

int main(int argc, char** argv) {
    RunOptions options;
    // git runs the driver with exactly its five arguments, and a path may
    // look like an option: everything after the flag is the driver's.
    if (argc >= 2 && std::string_view(argv[1]) == "--merge-driver") {
        return runMergeDriver(std::vector<std::string>(argv + 2, argv + argc));
    }
    // --review reads the record and changes nothing; what follows it names paths.
    if (argc >= 2 && std::string_view(argv[1]) == "--review") {
        ReviewOptions review;
        bool isPath = false;
        for (int i = 2; i < argc; ++i) {
            std::string_view arg = argv[i];
            if (!isPath && arg == "--all") {
                review.keepsListingOrder = true;
            } else if (!isPath && arg == "--") {
                isPath = true;
            } else if (!isPath && arg.starts_with("-")) {
                printError("resolve_heuristic: unknown argument '" + std::string(arg) + "'\n" + std::string(usage));
                return exitUsage;
            } else {
                review.paths.emplace_back(arg);
            }
        }
        installStopHandlers();  // SIGPIPE from a pager closed early becomes a failed write
        int status = runReview(review);
        finishStopHandling();
        return status;
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (argc == 2 && (arg == "--install-driver" || arg == "--uninstall-driver")) {
            installStopHandlers();  // SIGPIPE and SIGXFSZ become failed writes
            int status = arg == "--install-driver" ? installDriver() : uninstallDriver();
            finishStopHandling();
            return status;
        }
        if (arg == "-h" || arg == "--help") {
            printOut(usage);
            return exitResolved;
        }
        if (arg == "--version") {
            printOut("resolve_heuristic " RESOLVE_HEURISTIC_VERSION "\n");
            return exitResolved;
        }
        if (arg == "--dry-run") {
            options.isDryRun = true;
        } else if (arg == "--explain") {
            options.explains = true;
        } else if (arg == "--show-policy") {
            options.showsPolicy = true;
        } else if (arg == "--continue") {
            options.continues = true;
        } else {
            printError("resolve_heuristic: unknown argument '" + std::string(arg) + "'\n" + std::string(usage));
            return exitUsage;
        }
    }
    if (options.continues && options.isDryRun) {
        printError("resolve_heuristic: --dry-run cannot go with --continue: a continuation cannot be previewed\n");
        return exitUsage;
    }
    // A dry run shows what it would do.
    options.explains = options.explains || options.isDryRun;

    tzset();  // before any thread: log lines read the zone with localtime_r
    installStopHandlers();
    int status = options.continues ? continueOperation([&options] { return run(options); }, options.explains)
                                   : run(options);
    finishStopHandling();
    return status;
}
