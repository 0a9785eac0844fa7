// End to end: real repositories, real merges stopped on conflicts, the built
// program run in them. A fake git stands first on PATH only where real git
// cannot produce the case.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support.h"

namespace {

const std::string closing =
    "\nHeuristic resolution complete. Please run 'git diff --staged' and 'make' to verify the results.\n";

std::string found(size_t files) {
    return "Found " + std::to_string(files) + " conflicted files. Applying parallel heuristic resolution...\n";
}
std::string staging(size_t files) {
    return "\nProcessing complete. Staging " + std::to_string(files) + " files...\n";
}
const std::string leftOne = "\n1 path is left unmerged; the messages above name them.";
// The line that says what the rules dropped, before the closing one.
std::string dropped(const std::string& counts) {
    return "\nDropped " + counts + "; review them with 'git resolve-heuristic --review'";
}

// Checks that err holds whole log lines "YYYY/MM/DD HH:MM:SS message\n" and
// returns their messages.
std::vector<std::string> logMessages(const std::string& err) {
    constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "log line without newline: " << err.substr(start);
        if (end == std::string::npos) break;
        std::string line = err.substr(start, end - start);
        bool isStamped = line.size() > shape.size();
        for (size_t i = 0; isStamped && i < shape.size(); ++i) {
            isStamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        }
        EXPECT_TRUE(isStamped && line.substr(11, 2) < "24" && line.substr(14, 2) < "60" && line.substr(17, 2) < "60")
            << line;
        messages.push_back(line.substr(std::min(line.size(), shape.size())));
        start = end + 1;
    }
    return messages;
}

std::string conflict(std::string_view middle) { return "top\n" + std::string(middle) + "\nbottom\n"; }

// Stops a merge in dir on every one of paths: HEAD changes the middle line
// to "x = head;", the merged branch to wslMiddle.
void mergeWithConflicts(const std::string& dir, const std::vector<std::string>& paths, std::string_view wslMiddle) {
    FileChanges base, head, wsl;
    for (const std::string& path : paths) {
        base[path] = conflict("x = 0;");
        head[path] = conflict("x = head;");
        wsl[path] = conflict(wslMiddle);
    }
    makeStoppedMerge(dir, base, head, wsl);
}

// prefix0.c, prefix1.c, ...
std::vector<std::string> numberedPaths(const std::string& prefix, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(prefix + std::to_string(i) + ".c");
    return paths;
}

// One kind of path in a real merge: its three versions (nullopt where that
// side has no file) and what the run must leave, in the tree and staged.
struct MergeRow {
    std::string path;
    std::optional<std::string> base, head, wsl;
    std::optional<std::string> expected;  // nullopt: removed from tree and index
};

// Multi-line text, so that git's rename detection pairs renamed files.
std::string body(const std::string& tag) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "static int " + tag + "_" + std::to_string(i) + ";\n";
    return text;
}

std::vector<MergeRow> everyKindOfPath() {
    const std::string binaryBase("\0base\n", 6), binaryHead("\0head\n", 6), binaryWsl("\0wsl\n", 5);
    const std::string renamed = body("renamed");
    std::vector<MergeRow> rows = {
        // zdiff3: the base section goes with neither side.
        {"mm/plain.c", conflict("p = 0;"), conflict("p = head;"), conflict("p = incoming;"), conflict("p = head;")},
        {"kernel/glue.c", conflict("g = 0;"), conflict("g = head;"), conflict("g = hv(); /* Hyper-V */"),
         conflict("g = hv(); /* Hyper-V */")},
        {"drivers/hv/vmbus.c", conflict("v = 0;"), conflict("v = head;"), conflict("v = incoming;"),
         conflict("v = incoming;")},
        {"lib/two.c", "a\n1\nb\nc\nd\ne\nf\n2\ng\n", "a\nh1\nb\nc\nd\ne\nf\nh2\ng\n", "a\nmsft1\nb\nc\nd\ne\nf\nw2\ng\n",
         "a\nmsft1\nb\nc\nd\ne\nf\nh2\ng\n"},
        // Modify/delete, both ways, on critical and other paths: the winning
        // side's version, or its deletion.
        {"mm/deleted-on-head.c", "keep\n", std::nullopt, "keep\nmore\n", std::nullopt},
        {"drivers/hv/deleted-on-head.c", "keep\n", std::nullopt, "keep\nmore\n", "keep\nmore\n"},
        {"mm/deleted-on-wsl.c", "keep\n", "keep\nhead\n", std::nullopt, "keep\nhead\n"},
        {"fs/9p/deleted-on-wsl.c", "keep\n", "keep\nhead\n", std::nullopt, std::nullopt},
        // Rename/rename: HEAD's name wins; the source is "both deleted".
        {"lib/old-name.c", renamed, std::nullopt, std::nullopt, std::nullopt},
        {"lib/head-name.c", std::nullopt, renamed, std::nullopt, renamed},
        {"lib/wsl-name.c", std::nullopt, std::nullopt, renamed, std::nullopt},
        {"Microsoft/old-name.c", renamed + "ms\n", std::nullopt, std::nullopt, std::nullopt},
        {"Microsoft/head-name.c", std::nullopt, renamed + "ms\n", std::nullopt, std::nullopt},
        {"Microsoft/wsl-name.c", std::nullopt, std::nullopt, renamed + "ms\n", renamed + "ms\n"},
        // Binary files.
        {"firmware/blob.bin", binaryBase, binaryHead, binaryWsl, binaryHead},
        {"Microsoft/blob.bin", binaryBase, binaryHead, binaryWsl, binaryWsl},
        // Resolved by hand before the run (see below): kept as it is.
        {"mm/by-hand.c", conflict("h = 0;"), conflict("h = head;"), conflict("h = incoming;"), "resolved by me\n"},
        {"drivers/hv/by-hand.c", conflict("h = 0;"), conflict("h = head;"), conflict("h = incoming;"),
         "resolved by me\n"},
    };
    // Names that a shell, git's quoting, git's pathspecs or its option parser
    // would take for something else.
    for (const std::string name : {"caf\xC3\xA9.c", "tab\there.c", " lead.c", "trail.c ", "st*r.c", "[ab].c",
                                   ":(glob)x.c", "-dash.c", "quo\"te.c", "back\\slash.c"}) {
        rows.push_back({"odd/" + name, conflict("o = 0;"), conflict("o = head;"), conflict("o = azure();"),
                        conflict("o = azure();")});
    }
    rows.push_back({"-top.c", conflict("t = 0;"), conflict("t = head;"), conflict("t = incoming;"), conflict("t = head;")});
    return rows;
}

// Stops a zdiff3 merge on rows in dir. Files that a glob in an odd name
// would match are left modified but unstaged, to catch pathspec magic.
void mergeRows(const std::string& dir, const std::vector<MergeRow>& rows) {
    FileChanges base, head, wsl;
    for (const MergeRow& row : rows) {
        if (row.base) base[row.path] = *row.base;
        head[row.path] = row.head;
        wsl[row.path] = row.wsl;
    }
    for (const char* bystander : {"odd/star.c", "odd/a.c", "odd/x.c"}) base[bystander] = "bystander\n";
    makeStoppedMerge(dir, base, head, wsl, "zdiff3");
    for (const char* bystander : {"odd/star.c", "odd/a.c", "odd/x.c"}) writeFile(dir + "/" + bystander, "edited\n");
    for (const MergeRow& row : rows) {
        if (row.path.find("by-hand") != std::string::npos) writeFile(dir + "/" + row.path, *row.expected);
    }
}

// Every row ended as expected: in the tree, in the index, no longer unmerged.
void expectRowsResolved(const std::string& dir, const std::vector<MergeRow>& rows) {
    EXPECT_EQ(gitIn(dir, "ls-files -u"), "");
    // Only the bystanders differ from the index: every resolved file is staged.
    EXPECT_EQ(gitIn(dir, "diff --name-only"), "odd/a.c\nodd/star.c\nodd/x.c\n");
    std::string tracked = gitIn(dir, "ls-files -z");
    for (const MergeRow& row : rows) {
        SCOPED_TRACE(row.path);
        bool isTracked = tracked.starts_with(row.path + '\0') || tracked.find('\0' + row.path + '\0') != std::string::npos;
        if (row.expected) {
            EXPECT_EQ(readFile(dir + "/" + row.path), *row.expected);
            EXPECT_TRUE(isTracked);
        } else {
            EXPECT_FALSE(fileExists(dir + "/" + row.path));
            EXPECT_FALSE(isTracked);
        }
    }
}

size_t countStaged(const std::vector<MergeRow>& rows) {
    return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const MergeRow& r) { return r.expected.has_value(); }));
}

// Run from a subdirectory, as a maintainer in the middle of the tree would.
TEST(Run, EveryKindOfPathInARealMergeEndsOnTheWinningSide) {
    TempDir repo;
    const std::vector<MergeRow> rows = everyKindOfPath();
    mergeRows(repo.path(), rows);
    ASSERT_NE(readFile(repo / "mm/plain.c").find("\n||||||| "), std::string::npos) << "not the zdiff3 style";

    ToolRun run = runTool(repo / "lib");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, found(rows.size()) + staging(countStaged(rows)) + "." +
                           dropped("13 HEAD lines in 13 conflicts and 3 incoming lines in 3") + closing);
    expectRowsResolved(repo.path(), rows);
}

// A held index lock makes every git run that writes the index fail; the
// first run loses nothing, and a second one ends exactly where one clean
// run does.
TEST(Run, RerunAfterAHeldIndexLockFinishesTheJob) {
    TempDir locked, clean;
    const std::vector<MergeRow> rows = everyKindOfPath();
    mergeRows(locked.path(), rows);
    shell("cp -a " + shellQuote(locked.path() + "/.") + " " + shellQuote(clean.path()));
    ASSERT_EQ(repositoryState(locked.path()), repositoryState(clean.path()));

    writeFile(locked / ".git/index.lock", "");
    ToolRun first = runTool(locked.path());
    EXPECT_EQ(first.exitCode, 3);
    std::vector<std::string> messages = logMessages(first.err);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.front().starts_with("Error settling ")) << messages.front();
    EXPECT_NE(messages.front().find(": exit status 128: fatal: Unable to create '"), std::string::npos) << messages.front();
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string& m) { return m.starts_with("Error staging batch starting at 0: exit status 128: fatal: "); }),
              messages.end());
    std::filesystem::remove(locked / ".git/index.lock");

    ToolRun second = runTool(locked.path());
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, "");
    ToolRun once = runTool(clean.path());
    EXPECT_EQ(once.err, "");
    EXPECT_EQ(repositoryState(locked.path()), repositoryState(clean.path()));
    expectRowsResolved(locked.path(), rows);
}

TEST(Run, NothingToDo) {
    TempDir repo;
    shell("cd " + shellQuote(repo.path()) + " && git init -q -b main . && echo a > a && git add a && git commit -qm a");
    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "No conflicts found.\n");
    EXPECT_EQ(run.err, "");
}

// Every file of the repository, .git included, with a checksum of each.
std::string everyByte(const std::string& dir) {
    return shell("cd " + shellQuote(dir) + " && find . -print0 | sort -z | xargs -0 stat -c '%n %F %a %s' && "
                 "find . -type f -print0 | sort -z | xargs -0 md5sum").output;
}

TEST(Run, ArgumentsAreCheckedBeforeAnythingIsTouched) {
    TempDir repo;
    mergeWithConflicts(repo.path(), {"mm/a.c"}, "x = incoming;");
    const std::string before = everyByte(repo.path());
    const std::string unknown = "resolve_heuristic: unknown argument ";
    struct Case {
        std::string args;
        int exitCode;
        std::string outStart;  // what standard output begins with
        std::string err;       // standard error up to the usage text
    };
    for (const Case& c : {
             Case{"-h", 0, "usage: resolve_heuristic [--dry-run] [--explain] [--build[=DIR]] [-jN]\n", ""},
             Case{"--help", 0, "usage: resolve_heuristic [--dry-run] [--explain] [--build[=DIR]] [-jN]\n", ""},
             Case{"--dry-run --help", 0, "usage: ", ""},
             Case{"--version", 0, "resolve_heuristic " RESOLVE_HEURISTIC_VERSION "\n", ""},
             Case{"--bogus", 2, "", unknown + "'--bogus'\n"},
             Case{"--explain extra", 2, "", unknown + "'extra'\n"},
             Case{"-n", 2, "", unknown + "'-n'\n"},
             Case{"''", 2, "", unknown + "''\n"},
             Case{"--build=", 2, "", "resolve_heuristic: --build= needs a directory\n"},
             Case{"-jx", 2, "", unknown + "'-jx'\n"},
             Case{"--dry-run --build", 2, "",
                  "resolve_heuristic: --dry-run cannot go with --build: the build compiles each choice from the work tree\n"},
         }) {
        SCOPED_TRACE(c.args);
        ToolRun run = runTool(repo.path(), realGitDir(), c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.out.starts_with(c.outStart)) << run.out;
        if (c.exitCode == 2) {
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.starts_with(c.err + "usage: resolve_heuristic")) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(everyByte(repo.path()), before);
    }
    ToolRun help = runTool(repo.path(), realGitDir(), "--help");
    EXPECT_NE(help.out.find("git help resolve-heuristic"), std::string::npos) << help.out;
}

// One merge holding every kind of decision the run can make.
void mergeEveryDecision(const std::string& dir) {
    const std::string twoConflicts = "a\n1\nb\nc\nd\ne\nf\n2\ng\n";
    const std::string binaryBase("\0base\n", 6), binaryHead("\0head\n", 6), binaryWsl("\0wsl\n", 5);
    makeStoppedMerge(dir,
                     {{"drivers/hv/vmbus.c", twoConflicts},
                      {"lib/two.c", twoConflicts},
                      {"mm/open.c", conflict("o = 0;")},
                      {"mm/dir.c", conflict("d = 0;")},
                      {"mm/by-hand.c", conflict("b = 0;")},
                      {"mm/deleted-on-head.c", "keep\n"},
                      {"fs/9p/deleted-on-wsl.c", "keep\n"},
                      {"firmware/blob.bin", binaryBase},
                      {"Microsoft/blob.bin", binaryBase}},
                     {{"drivers/hv/vmbus.c", "a\nh1\nb\nc\nd\ne\nf\nh2\ng\n"},
                      {"lib/two.c", "a\nh1\nb\nc\nd\ne\nf\nh2\ng\n"},
                      {"mm/open.c", conflict("o = head;")},
                      {"mm/dir.c", conflict("d = head;")},
                      {"mm/by-hand.c", conflict("b = head;")},
                      {"mm/deleted-on-head.c", std::nullopt},
                      {"fs/9p/deleted-on-wsl.c", "keep\nhead\n"},
                      {"firmware/blob.bin", binaryHead},
                      {"Microsoft/blob.bin", binaryHead}},
                     {{"drivers/hv/vmbus.c", "a\nw1\nb\nc\nd\ne\nf\nw2\ng\n"},
                      {"lib/two.c", "a\nuses Hyper-V\nb\nc\nd\ne\nf\nw2\nw3\ng\n"},
                      {"mm/open.c", conflict("o = incoming;")},
                      {"mm/dir.c", conflict("d = incoming;")},
                      {"mm/by-hand.c", conflict("b = incoming;")},
                      {"mm/deleted-on-head.c", "keep\nmore\n"},
                      {"fs/9p/deleted-on-wsl.c", std::nullopt},
                      {"firmware/blob.bin", binaryWsl},
                      {"Microsoft/blob.bin", binaryWsl}},
                     "zdiff3");
    writeFile(dir + "/mm/open.c", "top\n<<<<<<< HEAD\no = head;\n=======\n");
    writeFile(dir + "/mm/by-hand.c", "resolved by me\n");
    std::filesystem::remove(dir + "/mm/dir.c");
    writeFile(dir + "/mm/dir.c/notes.txt", "notes\n");
}

const std::string everyDecisionExplained =
    "Microsoft/blob.bin: taken whole from WSL (critical path \"Microsoft/\")\n"
    "drivers/hv/vmbus.c:2: took WSL side (critical path \"drivers/hv/\"), dropped 1 HEAD line\n"
    "drivers/hv/vmbus.c:8: took WSL side (critical path \"drivers/hv/\"), dropped 1 HEAD line\n"
    "firmware/blob.bin: kept: it holds HEAD's version already (not a critical path)\n"
    "fs/9p/deleted-on-wsl.c: removed: WSL deleted it (critical path \"fs/9p/\")\n"
    "lib/two.c:2: took WSL side (keyword \"Hyper-V\"), dropped 1 HEAD line\n"
    "lib/two.c:8: took HEAD side (no keyword in the WSL side), dropped 2 WSL lines\n"
    "mm/by-hand.c: kept as it is: resolved already (it differs from what the merge left)\n"
    "mm/deleted-on-head.c: removed: HEAD deleted it (not a critical path)\n"
    "mm/dir.c: left unmerged: cannot read it: is a directory\n"
    "mm/open.c:2: unterminated conflict kept as it was; file left unmerged\n"
    "2 files rewritten; conflicts: 2 to WSL by critical path, 1 to WSL by keyword, 1 to HEAD; "
    "3 files settled whole, 2 removed, 2 left for review\n";

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::vector<std::string> everyDecisionLogged = {
    "Cannot read mm/dir.c: is a directory; left unstaged for review",
    "Unterminated conflict in mm/open.c; left unstaged for review"};

TEST(Run, ExplainSaysHowEachConflictAndFileWasDecided) {
    TempDir repo;
    mergeEveryDecision(repo.path());
    ToolRun run = runTool(repo.path(), realGitDir(), "--explain");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(sorted(logMessages(run.err)), everyDecisionLogged);
    EXPECT_EQ(run.out, found(9) + everyDecisionExplained + staging(5) + "." +
                           "\n2 paths are left unmerged; the messages above name them." +
                           dropped("3 HEAD lines in 3 conflicts and 2 incoming lines in 1") + closing);
    // The lines named are where the chosen text now stands.
    EXPECT_EQ(readFile(repo / "drivers/hv/vmbus.c"), "a\nw1\nb\nc\nd\ne\nf\nw2\ng\n");
    EXPECT_EQ(readFile(repo / "lib/two.c"), "a\nuses Hyper-V\nb\nc\nd\ne\nf\nh2\ng\n");
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), "mm/dir.c\nmm/open.c\n");
}

TEST(Run, DryRunExplainsAndChangesNothing) {
    TempDir repo;
    mergeEveryDecision(repo.path());
    const std::string before = everyByte(repo.path());
    ToolRun run = runTool(repo.path(), realGitDir(), "--dry-run");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(sorted(logMessages(run.err)), everyDecisionLogged);
    EXPECT_EQ(run.out, found(9) + everyDecisionExplained +
                           "\n2 paths would be left unmerged; the messages above name them."
                           "\nDry run: nothing was changed. Run without --dry-run to resolve and stage 5 files.\n");
    EXPECT_EQ(everyByte(repo.path()), before);
}

TEST(Run, ListingFailureEndsTheRun) {
    TempDir notRepo, killed, noInterpreter;
    writeFakeGit(killed.path(), "kill -KILL $$");
    writeFile(noInterpreter / "git", "echo should not run\n", 0755);
    writeFakeGit(notRepo / "bin", "echo a.c");  // relative entries must not run this
    const std::string notFound = "exec: \"git\": executable file not found in $PATH";
    const std::string relative = "exec: \"git\": cannot run executable found relative to current directory";
    const std::string notARepository =
        "exit status 128: fatal: not a git repository (or any of the parent directories): .git";
    struct Case {
        std::optional<std::string> path;
        std::string failure;
    };
    for (const Case& c : {
             // Outside a repository git itself refuses, and says why.
             Case{realGitDir(), notARepository},
             Case{killed.path() + ":" + realGitDir(), "signal: killed"},
             Case{noInterpreter.path() + ":" + realGitDir(), "fork/exec " + noInterpreter.path() + "/git: exec format error"},
             Case{std::nullopt, notFound},
             Case{"", notFound},
             Case{"bin:" + realGitDir(), relative},
             Case{":" + realGitDir(), notARepository},  // no git in the current directory: go on
         }) {
        SCOPED_TRACE("PATH=" + c.path.value_or("(unset)"));
        setenv("GIT_CEILING_DIRECTORIES", std::filesystem::path(notRepo.path()).parent_path().c_str(), 1);
        ToolRun run = runTool(notRepo.path(), c.path);
        unsetenv("GIT_CEILING_DIRECTORIES");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(logMessages(run.err), std::vector<std::string>{"Failed to get conflicted files: " + c.failure});
    }
}

TEST(Run, UnterminatedConflictIsKeptAndLeftUnstaged) {
    TempDir repo;
    makeStoppedMerge(repo.path(), {{"mm/a.c", conflict("a = 0;")}, {"mm/b.c", conflict("b = 0;")}},
                     {{"mm/a.c", conflict("a = head;")}, {"mm/b.c", conflict("b = head;")}},
                     {{"mm/a.c", conflict("a = incoming;")}, {"mm/b.c", conflict("b = incoming;")}});
    // The user has been editing: the end marker is gone.
    const std::string edited = "top\n<<<<<<< HEAD\na = head;\n=======\na = incoming;\nbottom\n";
    writeFile(repo / "mm/a.c", edited);

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, found(2) + staging(1) + "." + leftOne + dropped("1 incoming line in 1 conflict") + closing);
    EXPECT_EQ(logMessages(run.err),
              std::vector<std::string>{"Unterminated conflict in mm/a.c; left unstaged for review"});
    EXPECT_EQ(readFile(repo / "mm/a.c"), edited);
    EXPECT_EQ(readFile(repo / "mm/b.c"), conflict("b = head;"));
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), "mm/a.c\n");
}

TEST(Run, UnwritableFileIsLoggedAndLeftUnstaged) {
    TempDir repo;
    makeStoppedMerge(repo.path(), {{"mm/a.c", conflict("a = 0;")}, {"mm/b.c", conflict("b = 0;")}},
                     {{"mm/a.c", conflict("a = head;")}, {"mm/b.c", conflict("b = head;")}},
                     {{"mm/a.c", conflict("a = incoming;")}, {"mm/b.c", conflict("b = incoming;")}});
    const std::string before = readFile(repo / "mm/a.c");
    // The immutable flag refuses the replacement even to root.
    if (shell("chattr +i " + shellQuote(repo / "mm/a.c"), true).exitCode != 0) {
        GTEST_SKIP() << "this file system does not support the immutable flag";
    }
    ToolRun run = runTool(repo.path());
    shell("chattr -i " + shellQuote(repo / "mm/a.c"));

    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, found(2) + staging(1) + "." + leftOne + dropped("1 incoming line in 1 conflict") + closing);
    EXPECT_EQ(logMessages(run.err),
              std::vector<std::string>{"Error writing mm/a.c: rename mm/a.c: operation not permitted"});
    EXPECT_EQ(readFile(repo / "mm/a.c"), before);
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), "mm/a.c\n");
    EXPECT_EQ(shell("ls -A " + shellQuote(repo / "mm")).output, "a.c\nb.c\n") << "a new file was left behind";
}

// 250 conflicts: more files than workers, and three staging batches. A fake
// git fails the second batch and, on its retry, one path of it: the other 99
// are staged one by one, and only that path stays unmerged. A .gitignore of
// everything makes every real git add fail too, having staged its paths:
// the index, not the exit status, says what was staged.
TEST(Run, AFailedBatchIsRetriedPathByPath) {
    TempDir repo, fake;
    std::vector<std::string> paths = numberedPaths("drivers/misc/f", 250);
    mergeWithConflicts(repo.path(), paths, "x = incoming;");
    writeFile(repo / ".gitignore", "/*\n");
    std::sort(paths.begin(), paths.end());  // git's order
    const std::string refused = paths[150];
    writeFakeGit(fake.path(), "if [ \"$2\" = add ]; then\n"
                              "  echo >> " + shellQuote(fake / "adds") + "\n"
                              "  [ \"$(wc -l < " + shellQuote(fake / "adds") + ")\" -eq 2 ] && exit 1\n"
                              "  [ $# -eq 5 ] && [ \"$5\" = " + shellQuote(refused) + " ] && { echo 'error: refused' >&2; exit 1; }\n"
                              "fi\n"
                              "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");

    ToolRun run = runTool(repo.path(), fake.path() + ":" + realGitDir());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, found(250) + staging(250) + ".." + leftOne + dropped("250 incoming lines in 250 conflicts") + closing);
    EXPECT_EQ(logMessages(run.err), (std::vector<std::string>{"Error staging batch starting at 100: exit status 1",
                                                              "Error staging " + refused + ": exit status 1: error: refused"}));
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), refused + "\n");
    for (const std::string& path : paths) EXPECT_EQ(readFile(repo / path), conflict("x = head;")) << path;
}

// The rewritten text replaces a file whole: an executable script stays
// executable, and nothing is left beside it.
TEST(Run, ReplacementKeepsTheMode) {
    TempDir repo;
    makeStoppedMerge(repo.path(), {{"scripts/run.sh", conflict("r = 0;")}}, {{"scripts/run.sh", conflict("r = head;")}},
                     {{"scripts/run.sh", conflict("r = incoming;")}});
    ASSERT_EQ(::chmod((repo / "scripts/run.sh").c_str(), 0754), 0);

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(readFile(repo / "scripts/run.sh"), conflict("r = head;"));
    struct stat info;
    ASSERT_EQ(::stat((repo / "scripts/run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0754u);
    EXPECT_EQ(shell("cd " + shellQuote(repo.path()) + " && find . -name '.*resolve_heuristic-*'").output, "");
}

// A rewrite beyond the file size limit fails with EFBIG, as it would on a
// full disk: the original stays byte for byte, nothing is left beside it,
// and the other files are still resolved.
TEST(Run, AFailedWriteLeavesTheOriginalWhole) {
    TempDir repo;
    std::string big = "top\n";
    for (int i = 0; i < 20000; ++i) big += "static int value_" + std::to_string(i) + ";\n";
    makeStoppedMerge(repo.path(), {{"mm/big.c", big + "x = 0;\n"}, {"mm/small.c", conflict("s = 0;")}},
                     {{"mm/big.c", big + "x = head;\n"}, {"mm/small.c", conflict("s = head;")}},
                     {{"mm/big.c", big + "x = azure;\n"}, {"mm/small.c", conflict("s = incoming;")}});
    const std::string before = readFile(repo / "mm/big.c");
    ASSERT_GT(before.size(), 300'000u);

    // ulimit -f counts 512-byte blocks in dash and 1024-byte ones in bash:
    // 200 is at most 200 KiB either way.
    ToolRun run = runTool(repo.path(), realGitDir(), "", "ulimit -f 200 && ");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(logMessages(run.err), std::vector<std::string>{"Error writing mm/big.c: write mm/big.c: file too large"});
    EXPECT_TRUE(readFile(repo / "mm/big.c") == before) << "the original changed";
    EXPECT_EQ(readFile(repo / "mm/small.c"), conflict("s = head;"));
    EXPECT_EQ(shell("ls -A " + shellQuote(repo / "mm")).output, "big.c\nsmall.c\n") << "a new file was left behind";
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), "mm/big.c\n");
}

TEST(Run, ListedPathThatIsADirectoryIsLeftAlone) {
    TempDir repo;
    makeStoppedMerge(repo.path(), {{"mm/a.c", conflict("a = 0;")}, {"mm/b.c", conflict("b = 0;")}},
                     {{"mm/a.c", conflict("a = head;")}, {"mm/b.c", conflict("b = head;")}},
                     {{"mm/a.c", conflict("a = incoming;")}, {"mm/b.c", conflict("b = incoming;")}});
    std::filesystem::remove(repo / "mm/a.c");
    writeFile(repo / "mm/a.c/notes.txt", "my notes\n");

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, found(2) + staging(1) + "." + leftOne + dropped("1 incoming line in 1 conflict") + closing);
    EXPECT_EQ(logMessages(run.err),
              std::vector<std::string>{"Cannot read mm/a.c: is a directory; left unstaged for review"});
    EXPECT_EQ(readFile(repo / "mm/a.c/notes.txt"), "my notes\n");
    EXPECT_EQ(readFile(repo / "mm/b.c"), conflict("b = head;"));
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), "mm/a.c\n");
}

// A file of about 200 MB with a conflict near each end and one in the middle.
// git's own three-way merge of it takes about a minute, so the unmerged index
// entries are made with git's plumbing and the markers written directly.
TEST(Scale, TwoHundredMegabyteFile) {
    TempDir repo;
    const int lineCount = 10'000'000;
    std::string conflicted, expected;
    conflicted.reserve(210u << 20);
    expected.reserve(210u << 20);
    for (int i = 0; i < lineCount; ++i) {
        if (i == 10 || i == lineCount / 2 || i == lineCount - 10) {
            conflicted.append("<<<<<<< HEAD\nconflicted head\n=======\nconflicted hyperv\n>>>>>>> wsl\n");
            expected.append("conflicted hyperv\n");
        } else {
            std::string line = "static int value_" + std::to_string(i) + ";\n";
            conflicted.append(line);
            expected.append(line);
        }
    }
    const std::string path = "drivers/net/huge.c";
    makeUnmergedByHand(repo.path(), path, conflicted);

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, found(1) + staging(1) + "." + dropped("3 HEAD lines in 3 conflicts") + closing);
    EXPECT_TRUE(readFile(repo / path) == expected) << "the resolved file differs from the WSL version";
    EXPECT_EQ(gitIn(repo.path(), "ls-files -u"), "");
}

TEST(Scale, FiveThousandConflictedFiles) {
    TempDir repo;
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) {
        paths.push_back((i % 2 == 0 ? "fs/9p/" : "sound/") + std::to_string(i % 50) + "/f" + std::to_string(i) + ".c");
    }
    mergeWithConflicts(repo.path(), paths, "x = incoming;");

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, found(5000) + staging(5000) + std::string(50, '.') +
                           dropped("2,500 HEAD lines in 2,500 conflicts and 2,500 incoming lines in 2,500") + closing);
    EXPECT_EQ(gitIn(repo.path(), "ls-files -u"), "");
    for (const std::string& path : paths) {
        EXPECT_EQ(readFile(repo / path), conflict(path.starts_with("fs/9p/") ? "x = incoming;" : "x = head;")) << path;
    }
}

// Paths of the FIFOs under dir that process pid holds open.
std::set<std::string> openFifos(pid_t pid, const std::string& dir) {
    std::set<std::string> held;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(dir + "/fifo")) held.insert(target);
    }
    return held;
}

// Waits up to ten seconds for pred to hold.
template <typename Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Each listed path is a FIFO that the test keeps open for writing, so a
// worker resolving it blocks in read() with the FIFO open, and the program's
// open descriptors show exactly which files are being resolved at a moment.
TEST(Run, ResolvesAtMostFortyFilesAtOnce) {
    TempDir scratch, fake;
    const std::string repo = std::filesystem::canonical(scratch.path()).string();
    constexpr int fileCount = 45;
    std::map<std::string, int> writers;  // FIFO path -> the test's descriptor
    for (int i = 0; i < fileCount; ++i) {
        std::string path = repo + "/fifo" + std::to_string(i);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        // O_RDWR never blocks on Linux and keeps a writer on the FIFO.
        writers[path] = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writers[path], 0);
    }
    // Every FIFO is listed with HEAD's version; once read, each is refused,
    // as only a regular file can be replaced whole.
    writeFakeGit(fake.path(), "oid=1111111111111111111111111111111111111111\n"
                              "case \"$1\" in\n"
                              "  rev-parse) echo " + shellQuote(repo) + " ;;\n"
                              "  ls-files) i=0; while [ $i -lt 45 ]; do printf '100644 %s 2\\tfifo%d\\0' $oid $i; i=$((i+1)); done ;;\n"
                              "  cat-file) while read o; do printf '%s blob 0\\n\\n' \"$o\"; done ;;\n"
                              "esac");

    // A plain "cmd &" so that $! is the program itself, not a subshell.
    const std::string pidFile = fake / "pid";
    CommandResult run;
    std::thread runner([&] {
        run = shell("cd " + shellQuote(repo) + " || exit 1; PATH=" + shellQuote(fake.path() + ":" + realGitDir()) +
                    " " + shellQuote(RESOLVE_HEURISTIC_BIN) + " 2>/dev/null & echo $! > " + shellQuote(pidFile) +
                    "; wait $!", true);
    });
    // Feeds a FIFO a line without markers and closes it: its worker finishes.
    // Only a FIFO the program holds open may be released: closing the last
    // writer of an unopened FIFO would discard the line and block its reader.
    auto release = [&](const std::string& path) {
        EXPECT_EQ(::write(writers[path], "plain text\n", 11), 11);
        ::close(writers[path]);
        writers.erase(path);
    };
    pid_t pid = 0;
    // On a failed assertion below, the program is stopped and waited for.
    struct Finish {
        std::function<void()> run;
        ~Finish() { run(); }
    } finish{[&] {
        if (pid > 0) ::kill(pid, SIGKILL);
        while (!writers.empty()) release(writers.begin()->first);
        runner.join();
    }};

    ASSERT_TRUE(eventually([&] {
        std::string text = readFile(pidFile);
        if (text.empty() || text.back() != '\n') return false;
        pid = std::stoi(text);
        return true;
    }));
    EXPECT_TRUE(eventually([&] { return openFifos(pid, repo).size() == 40; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::set<std::string> first = openFifos(pid, repo);
    ASSERT_EQ(first.size(), 40u) << "a 41st file started while 40 were being resolved";

    // Finishing one lets exactly one more start.
    release(*first.begin());
    EXPECT_TRUE(eventually([&] {
        std::set<std::string> now = openFifos(pid, repo);
        return now.size() == 40 && now != first;
    }));
    EXPECT_FALSE(openFifos(pid, repo).contains(*first.begin()));

    while (!writers.empty()) {
        std::set<std::string> held;
        ASSERT_TRUE(eventually([&] {
            held = openFifos(pid, repo);
            std::erase_if(held, [&](const std::string& path) { return !writers.contains(path); });
            return !held.empty();
        }));
        for (const std::string& path : held) release(path);
    }
    finish.run = [] {};
    runner.join();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, found(fileCount) + staging(0) + "\n45 paths are left unmerged; the messages above name them." +
                              closing);
}

}  // namespace
