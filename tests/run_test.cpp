// End to end: real repositories, real merges stopped on conflicts, the built
// program run in them. A fake git stands first on PATH only where real git
// cannot produce the case.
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

TEST(Run, ResolvesAStoppedMergeAndStagesEverything) {
    TempDir repo;
    const std::string binaryBase("\0base\n", 6), binaryHead("\0head\n", 6), binaryWsl("\0wsl\n", 5);
    makeStoppedMerge(repo.path(),
                     {{"drivers/hv/vmbus.c", conflict("v = 0;")},
                      {"drivers/hv/with space.c", conflict("s = 0;")},
                      {"kernel/glue.c", conflict("g = 0;")},
                      {"mm/plain.c", conflict("p = 0;")},
                      {"-dash.c", conflict("d = 0;")},
                      {"lib/two.c", "a\n1\nb\nc\nd\ne\nf\n2\ng\n"},
                      {"lib/gone.c", "keep\n"},
                      {"firmware/blob.bin", binaryBase},
                      {"Microsoft/blob.bin", binaryBase},
                      {"README", "untouched\n"}},
                     {{"drivers/hv/vmbus.c", conflict("v = head;")},
                      {"drivers/hv/with space.c", conflict("s = head;")},
                      {"kernel/glue.c", conflict("g = head;")},
                      {"mm/plain.c", conflict("p = head;")},
                      {"-dash.c", conflict("d = head;")},
                      {"lib/two.c", "a\nh1\nb\nc\nd\ne\nf\nh2\ng\n"},
                      {"lib/gone.c", std::nullopt},
                      {"firmware/blob.bin", binaryHead},
                      {"Microsoft/blob.bin", binaryHead}},
                     {{"drivers/hv/vmbus.c", conflict("v = incoming;")},
                      {"drivers/hv/with space.c", conflict("s = incoming;")},
                      {"kernel/glue.c", conflict("g = hv_init(); /* Hyper-V */")},
                      {"mm/plain.c", conflict("p = incoming;")},
                      {"-dash.c", conflict("d = incoming;")},
                      {"lib/two.c", "a\nmsft1\nb\nc\nd\ne\nf\nw2\ng\n"},
                      {"lib/gone.c", "keep\nmore\n"},
                      {"firmware/blob.bin", binaryWsl},
                      {"Microsoft/blob.bin", binaryWsl}});

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, found(9) + staging(9) + "." + closing);

    EXPECT_EQ(readFile(repo / "drivers/hv/vmbus.c"), conflict("v = incoming;"));
    EXPECT_EQ(readFile(repo / "drivers/hv/with space.c"), conflict("s = incoming;"));
    EXPECT_EQ(readFile(repo / "kernel/glue.c"), conflict("g = hv_init(); /* Hyper-V */"));
    EXPECT_EQ(readFile(repo / "mm/plain.c"), conflict("p = head;"));
    EXPECT_EQ(readFile(repo / "-dash.c"), conflict("d = head;"));
    EXPECT_EQ(readFile(repo / "lib/two.c"), "a\nmsft1\nb\nc\nd\ne\nf\nh2\ng\n");
    // Deleted on HEAD, changed on the branch: HEAD has no side to take, so the
    // branch's file that git left in the tree is what gets staged.
    EXPECT_EQ(readFile(repo / "lib/gone.c"), "keep\nmore\n");
    EXPECT_EQ(readFile(repo / "firmware/blob.bin"), binaryHead);
    EXPECT_EQ(readFile(repo / "Microsoft/blob.bin"), binaryWsl);

    EXPECT_EQ(gitIn(repo.path(), "ls-files -u"), "");
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only"), "") << "working tree and index differ";
    // Files that took HEAD's side match HEAD and so show no change.
    EXPECT_EQ(gitIn(repo.path(), "status --porcelain --untracked-files=all"),
              "M  Microsoft/blob.bin\n"
              "M  drivers/hv/vmbus.c\n"
              "M  \"drivers/hv/with space.c\"\n"
              "M  kernel/glue.c\n"
              "A  lib/gone.c\n"
              "M  lib/two.c\n");
}

TEST(Run, NothingToDo) {
    TempDir repo;
    shell("cd " + shellQuote(repo.path()) + " && git init -q -b main . && echo a > a && git add a && git commit -qm a");
    // Arguments are ignored.
    for (const std::string args : {"", "--help extra"}) {
        ToolRun run = runTool(repo.path(), realGitDir(), args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "No conflicts found.\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(Run, ListingFailureEndsTheRun) {
    TempDir notRepo, killed, noInterpreter;
    writeFakeGit(killed.path(), "kill -KILL $$");
    writeFile(noInterpreter / "git", "echo should not run\n", 0755);
    writeFakeGit(notRepo / "bin", "echo a.c");  // relative entries must not run this
    const std::string notFound = "exec: \"git\": executable file not found in $PATH";
    const std::string relative = "exec: \"git\": cannot run executable found relative to current directory";
    struct Case {
        std::optional<std::string> path;
        std::string failure;
    };
    for (const Case& c : {
             // Outside a repository git itself refuses the listing.
             Case{realGitDir(), "exit status 129"},
             Case{killed.path() + ":" + realGitDir(), "signal: killed"},
             Case{noInterpreter.path() + ":" + realGitDir(), "fork/exec " + noInterpreter.path() + "/git: exec format error"},
             Case{std::nullopt, notFound},
             Case{"", notFound},
             Case{"bin:" + realGitDir(), relative},
             Case{":" + realGitDir(), "exit status 129"},  // no git in the current directory: go on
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
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, found(2) + staging(1) + "." + closing);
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
    // The immutable flag refuses the write even to root.
    if (shell("chattr +i " + shellQuote(repo / "mm/a.c"), true).exitCode != 0) {
        GTEST_SKIP() << "this file system does not support the immutable flag";
    }
    ToolRun run = runTool(repo.path());
    shell("chattr -i " + shellQuote(repo / "mm/a.c"));

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, found(2) + staging(1) + "." + closing);
    EXPECT_EQ(logMessages(run.err),
              std::vector<std::string>{"Error writing mm/a.c: open mm/a.c: operation not permitted"});
    EXPECT_EQ(readFile(repo / "mm/a.c"), before);
    EXPECT_EQ(gitIn(repo.path(), "diff --name-only --diff-filter=U"), "mm/a.c\n");
}

TEST(Run, BlankListingLineCountsButStartsNoWorker) {
    TempDir repo, fake;
    shell("cd " + shellQuote(repo.path()) + " && git init -q -b main . && git commit -q --allow-empty -m base");
    writeFile(repo / "a.c", "<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> wsl\n");
    writeFile(repo / "b.c", "<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> wsl\n");
    writeFakeGit(fake.path(), "if [ \"$1\" = diff ]; then printf '\\n a.c\\n\\nb.c\\n'; exit 0; fi\n"
                              "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    ToolRun run = runTool(repo.path(), fake.path() + ":" + realGitDir());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, found(3) + staging(2) + "." + closing);
    EXPECT_EQ(readFile(repo / "a.c"), "ours\n");
    EXPECT_EQ(gitIn(repo.path(), "diff --cached --name-only"), "a.c\nb.c\n");
}

// 250 conflicts: more files than workers, and three staging batches of which
// a fake git fails the second; a second run then finishes the merge.
TEST(Run, StagesInBatchesOfAHundredAndGoesOnAfterAFailedBatch) {
    TempDir repo, fake;
    const std::vector<std::string> paths = numberedPaths("drivers/misc/f", 250);
    mergeWithConflicts(repo.path(), paths, "x = incoming;");
    writeFakeGit(fake.path(), "if [ \"$1\" = add ]; then\n"
                              "  echo >> " + shellQuote(fake / "adds") + "\n"
                              "  [ \"$(wc -l < " + shellQuote(fake / "adds") + ")\" -eq 2 ] && exit 1\n"
                              "fi\n"
                              "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");

    ToolRun run = runTool(repo.path(), fake.path() + ":" + realGitDir());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, found(250) + staging(250) + ".." + closing);
    EXPECT_EQ(logMessages(run.err), std::vector<std::string>{"Error staging batch starting at 100: exit status 1"});
    EXPECT_EQ(shell("cd " + shellQuote(repo.path()) + " && git diff --name-only --diff-filter=U | wc -l").output,
              "100\n");
    for (const std::string& path : paths) EXPECT_EQ(readFile(repo / path), conflict("x = head;")) << path;

    // The unstaged hundred now have no markers: they are settled with our side.
    run = runTool(repo.path());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, found(100) + staging(100) + "." + closing);
    EXPECT_EQ(gitIn(repo.path(), "ls-files -u"), "");
    for (const std::string& path : paths) EXPECT_EQ(readFile(repo / path), conflict("x = head;")) << path;
}

// Every staging batch fails while another process holds git's index lock;
// each failure is logged, later batches are still tried, and the resolved
// text stays in the working tree.
TEST(Run, HeldIndexLockFailsEachBatchButKeepsTheWork) {
    TempDir repo;
    const std::vector<std::string> paths = numberedPaths("net/f", 150);
    mergeWithConflicts(repo.path(), paths, "x = vmbus_open();");
    writeFile(repo / ".git/index.lock", "");

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, found(150) + staging(150) + closing);
    EXPECT_EQ(logMessages(run.err), (std::vector<std::string>{"Error staging batch starting at 0: exit status 128",
                                                              "Error staging batch starting at 100: exit status 128"}));
    for (const std::string& path : paths) EXPECT_EQ(readFile(repo / path), conflict("x = vmbus_open();")) << path;
    std::filesystem::remove(repo / ".git/index.lock");
    EXPECT_EQ(shell("cd " + shellQuote(repo.path()) + " && git diff --name-only --diff-filter=U | wc -l").output,
              "150\n");
}

// Paths git lists that are awkward for a shell or for git's option parser
// are passed on unchanged. Three cannot be found as listed: git quotes a path
// holding a tab, and white space at the very start and end of the whole
// listing is trimmed, so the first and last paths lose theirs. Those fail
// their staging batch and lose nothing: they keep their conflicts, unmerged.
TEST(Run, UnusualPathsArePassedOnUnchanged) {
    TempDir repo;
    const std::vector<std::string> resolvable = {"-dash.c", "mid dle.c"};
    const std::vector<std::string> notFoundAsListed = {" lead.c", "tab\tinside.c", "zz trail.c "};
    std::vector<std::string> paths = resolvable;
    paths.insert(paths.end(), notFoundAsListed.begin(), notFoundAsListed.end());
    mergeWithConflicts(repo.path(), paths, "x = azure;");
    std::map<std::string, std::string> before;
    for (const std::string& path : notFoundAsListed) before[path] = readFile(repo / path);

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, found(5) + staging(5) + closing);
    EXPECT_EQ(logMessages(run.err), std::vector<std::string>{"Error staging batch starting at 0: exit status 128"});
    for (const std::string& path : resolvable) EXPECT_EQ(readFile(repo / path), conflict("x = azure;")) << path;
    for (const std::string& path : notFoundAsListed) EXPECT_EQ(readFile(repo / path), before[path]) << path;
}

TEST(Run, ListedPathThatIsADirectoryLosesNothing) {
    TempDir repo;
    makeStoppedMerge(repo.path(), {{"mm/a.c", conflict("a = 0;")}, {"mm/b.c", conflict("b = 0;")}},
                     {{"mm/a.c", conflict("a = head;")}, {"mm/b.c", conflict("b = head;")}},
                     {{"mm/a.c", conflict("a = incoming;")}, {"mm/b.c", conflict("b = incoming;")}});
    std::filesystem::remove(repo / "mm/a.c");
    writeFile(repo / "mm/a.c/notes.txt", "my notes\n");

    ToolRun run = runTool(repo.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, found(2) + staging(2) + "." + closing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(repo / "mm/a.c/notes.txt"), "my notes\n");
    EXPECT_EQ(readFile(repo / "mm/b.c"), conflict("b = head;"));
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
    EXPECT_EQ(run.out, found(1) + staging(1) + "." + closing);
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
    EXPECT_EQ(run.out, found(5000) + staging(5000) + std::string(50, '.') + closing);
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
    writeFakeGit(fake.path(), "if [ \"$1\" = diff ]; then i=0; while [ $i -lt 45 ]; do echo fifo$i; i=$((i+1)); done; fi");

    // A plain "cmd &" so that $! is the program itself, not a subshell.
    const std::string pidFile = fake / "pid";
    CommandResult run;
    std::thread runner([&] {
        run = shell("cd " + shellQuote(repo) + " || exit 1; PATH=" + shellQuote(fake.path() + ":" + realGitDir()) +
                    " " + shellQuote(RESOLVE_HEURISTIC_BIN) + " & echo $! > " + shellQuote(pidFile) + "; wait $!");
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
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, found(fileCount) + staging(fileCount) + "." + closing);
}

}  // namespace
