// resolve_heuristic: finishes a git merge that stopped with conflicts, by
// fixed rules and without questions. The run follows its data, one pass at a
// time over the state of every unmerged path: locate the work tree, list the
// unmerged paths, resolve the files (at most 40 at a time, no git), settle
// the files without conflicts as a whole (batched git runs), record what the
// rules dropped, stage (100 paths per git add), and ask the user to review
// and build. The same program is git's merge driver, reviews what a run
// decided, and carries a stopped rebase on.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <unistd.h>
#include <string_view>
#include <vector>

#include "continuation.h"
#include "driver_install.h"
#include "interrupt.h"
#include "log.h"
#include "merge_driver.h"
#include "passes.h"
#include "review.h"
#include "run_state.h"

namespace {

constexpr std::string_view usage =
    "usage: resolve_heuristic [--dry-run] [--explain] [--build[=DIR]] [-jN]\n"
    "       resolve_heuristic --continue [--explain] [--build[=DIR]] [-jN]\n"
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
    "  --build[=DIR]  prove each decided file by the tree's build before staging\n"
    "              it (DIR: the kbuild output directory, by default\n"
    "              KBUILD_OUTPUT or the work tree), taking another choice\n"
    "              where the rules' does not build; -jN: make's jobs\n"
    "  --review    show what the rules dropped in the operation in progress (or\n"
    "              the last one), riskiest first, as a patch that 'git apply'\n"
    "              takes to put it back (--all: in the order resolved;\n"
    "              PATH...: only those)\n"
    "  --show-policy  print the prefixes, keywords and downstream side in force\n"
    "              (git config resolveHeuristic.*) and where each was set\n"
    "  --install-driver  make this program git's merge driver in this repository,\n"
    "              so merges, rebases and cherry-picks resolve in flight\n"
    "  --uninstall-driver  take exactly that out again\n"
    "  -h, --help  print this help\n"
    "  --version   print the version\n"
    "\n"
    "Exit status: 0 all resolved, 1 conflicts could not be listed, 2 usage error\n"
    "(or --build without a configuration, make or compiler), 3 some paths left\n"
    "unmerged or a build left to finish (the messages name them).\n"
    "Manual: resolve_heuristic(1), or 'git help resolve-heuristic'.\n";

// path from where the program was started: the run moves to the top of the
// work tree before it reads it.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path.starts_with('/')) return path;
    std::string here(4096, '\0');
    while (::getcwd(here.data(), here.size()) == nullptr) {
        if (errno != ERANGE) return path;
        here.resize(here.size() * 2);
    }
    here.resize(std::strlen(here.c_str()));
    return here + "/" + path;
}

// The post-stop run, pass by pass; each reads what those before it left in
// the state of every path (see passes.h).
constexpr Pass postStopRun[] = {
    pass::locate,
    pass::showPolicy,
    pass::readSettings,
    pass::checkBuild,
    pass::lock,
    pass::list,
    pass::checkBuiltObjects,
    pass::proveDriverDecided,
    pass::clearAbandonedScratch,
    pass::readAttributes,
    pass::route,
    pass::openRecord,
    pass::findStoppedProof,
    pass::openJournal,
    pass::resolve,
    pass::resolveWithStages,
    pass::resolveBesideMarkerLikeContent,
    pass::recordResolved,
    pass::settleWhole,
    pass::mergeAgainFromStages,
    pass::proveByBuild,
    pass::chooseWhatToStage,
    pass::recordSettled,
    pass::explain,
    pass::endDryRun,
    pass::stage,
    pass::dropStoppedProof,
    pass::proveDriverDecidedBeside,
    pass::report,
};

// Takes each pass in turn, until one ends the run; builds tells whether it
// proved by the build (the option, or the setting).
int run(const RunOptions& options, bool& builds) {
    RunState state;
    state.options = options;
    for (Pass step : postStopRun) {
        if (!step(state)) break;
    }
    builds = state.builds;
    return state.status;
}

// --review reads the record and changes nothing; what follows it names paths.
int reviewCommand(int argc, char** argv) {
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
    return runReview(review);
}

int driverInstallCommand(std::string_view arg) {
    installStopHandlers();  // SIGPIPE and SIGXFSZ become failed writes
    return arg == "--install-driver" ? installDriver() : uninstallDriver();
}

// Reads the run's options into options. Returns the status to end with at
// once (help, version, a usage error), or nothing where the run goes on.
std::optional<int> parseRunOptions(int argc, char** argv, RunOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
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
        } else if (arg == "--build" || arg.starts_with("--build=")) {
            options.builds = true;
            if (arg.starts_with("--build=")) {
                options.buildDir = absolutePath(std::string(arg.substr(8)));
                if (options.buildDir.empty()) {
                    printError("resolve_heuristic: --build= needs a directory\n" + std::string(usage));
                    return exitUsage;
                }
            }
        } else if (arg.starts_with("-j") && arg.size() > 2 &&
                   arg.find_first_not_of("0123456789", 2) == std::string_view::npos) {
            options.jobs = static_cast<unsigned>(std::strtoul(std::string(arg.substr(2)).c_str(), nullptr, 10));
        } else {
            printError("resolve_heuristic: unknown argument '" + std::string(arg) + "'\n" + std::string(usage));
            return exitUsage;
        }
    }
    if (options.continues && options.isDryRun) {
        printError("resolve_heuristic: --dry-run cannot go with --continue: a continuation cannot be previewed\n");
        return exitUsage;
    }
    if (options.builds && options.isDryRun) {
        printError("resolve_heuristic: --dry-run cannot go with --build: the build compiles each choice from the work tree\n" +
                   std::string(usage));
        return exitUsage;
    }
    // A dry run shows what it would do.
    options.explains = options.explains || options.isDryRun;
    return std::nullopt;
}

// The post-stop run, or --continue's run of it at every stop.
int runCommand(const RunOptions& options) {
    tzset();  // before any thread: log lines read the zone with localtime_r
    installStopHandlers();
    bool builds = false;
    return options.continues ? continueOperation([&options](bool& proves) { return run(options, proves); }, options.explains)
                             : run(options, builds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc >= 2 ? argv[1] : "";
    // git runs the driver with exactly its five arguments, and a path may
    // look like an option: everything after the flag is the driver's.
    if (first == "--merge-driver") return runMergeDriver(std::vector<std::string>(argv + 2, argv + argc));
    if (first == "--review") return reviewCommand(argc, argv);
    if (argc == 2 && (first == "--install-driver" || first == "--uninstall-driver")) return driverInstallCommand(first);
    RunOptions options;
    if (std::optional<int> status = parseRunOptions(argc, argv, options)) return *status;
    return runCommand(options);
}
