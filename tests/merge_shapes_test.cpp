// End to end on the shapes conflicts take beyond a plain merge: other git
// commands' labels, marker sizes, criss-cross bases, resolutions made before
// the run, links, modes, kinds of entry, sparse checkouts, a relocated
// repository and a second run at once. Every row is a real repository in the
// state real git left it; after the run, a second run must change nothing.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

// Messages of the log lines, without their time stamps, sorted.
std::vector<std::string> messagesOf(const std::string& err) {
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        std::string line = err.substr(start, end - start);
        messages.push_back(line.size() > 20 ? line.substr(20) : line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::string in(const std::string& dir) { return "cd " + shellQuote(dir) + " && "; }

// A repository in dir with conflicts shown in the zdiff3 style, a base
// commit made by setup, and gc kept from running in the background.
void initRepository(const std::string& dir, const std::string& setup) {
    shell(in(dir) + "git init -q -b main . && git config merge.conflictStyle zdiff3 && git config gc.auto 0 && " +
          setup + " && git add -A && git commit -q -m base");
}

// Commits wslChange on a branch "wsl" and headChange on main, then merges wsl
// into main, which must stop on conflicts.
void mergeBranches(const std::string& dir, const std::string& wslChange, const std::string& headChange) {
    shell(in(dir) + "git checkout -q -b wsl && " + wslChange + " && git add -A && git commit -q -m wsl && "
          "git checkout -q main && " + headChange + " && git add -A && git commit -q -m head");
    CommandResult merge = shell(in(dir) + "git merge wsl", true);
    ASSERT_NE(merge.exitCode, 0) << merge.output;
}

std::string staged(const std::string& dir, const std::string& path) { return gitIn(dir, "show :" + shellQuote(path)); }
std::string stagedMode(const std::string& dir, const std::string& path) {
    return gitIn(dir, "ls-files -s -- " + shellQuote(path)).substr(0, 6);
}
std::string unmerged(const std::string& dir) { return gitIn(dir, "diff --name-only --diff-filter=U"); }

struct Shape {
    std::string name;
    std::function<void(const std::string&)> make;
    int exitCode;
    std::vector<std::string> log;  // sorted
    std::function<void(const std::string&)> check;
    std::string env = "";          // shell assignments for the run
    std::string from = "";         // subdirectory to run in
};

const std::string abc = "printf 'a\\nb\\nc\\n' > f.c";

std::vector<Shape> shapes() {
    return {
        {"StashPopIsLeftAsItIs",
         [](const std::string& d) {
             initRepository(d, abc);
             shell(in(d) + "printf 'a\\nSTASH\\nc\\n' > f.c && git stash -q && printf 'a\\nHEAD\\nc\\n' > f.c && "
                           "git commit -q -am head && (git stash pop >/dev/null 2>&1; true)");
         },
         3, {"f.c:2: conflict labelled 'Updated upstream' left unmerged for review"},
         [](const std::string& d) {
             EXPECT_NE(readFile(d + "/f.c").find("<<<<<<< Updated upstream\nHEAD\n"), std::string::npos);
             EXPECT_EQ(unmerged(d), "f.c\n");
         }},
        {"RecreatedConflictIsLeftAsItIs",
         [](const std::string& d) {
             initRepository(d, abc + " && cp f.c g.c");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee f.c > g.c", "printf 'a\\nH\\nc\\n' | tee f.c > g.c");
             shell(in(d) + "git checkout --conflict=zdiff3 -- f.c");
         },
         3, {"f.c:2: conflict labelled 'ours' left unmerged for review"},
         [](const std::string& d) {
             EXPECT_EQ(readFile(d + "/f.c"), "a\n<<<<<<< ours\nH\n||||||| base\nb\n=======\nW\n>>>>>>> theirs\nc\n");
             EXPECT_EQ(unmerged(d), "f.c\n");
             EXPECT_EQ(staged(d, "g.c"), "a\nH\nc\n");
         }},
        {"MarkerSizeAttributeIsHonoured",
         [](const std::string& d) {
             initRepository(d, "echo '*.rst conflict-marker-size=32' > .gitattributes && printf 'T\\n=======\\nb\\n' > doc.rst");
             mergeBranches(d, "printf 'T\\n=======\\nHyper-V\\n' > doc.rst", "printf 'T\\n=======\\nhead\\n' > doc.rst");
             ASSERT_NE(readFile(d + "/doc.rst").find(std::string(32, '<') + " HEAD\n"), std::string::npos);
         },
         0, {},
         [](const std::string& d) { EXPECT_EQ(staged(d, "doc.rst"), "T\n=======\nHyper-V\n"); }},
        {"CrissCrossBaseIsDroppedWhole",
         [](const std::string& d) {
             initRepository(d, "printf '1\\n2\\nx\\n4\\n5\\n' > f.c");
             shell(in(d) + "git checkout -q -b wsl && printf '1\\n2\\nxw\\n4\\n5\\n' > f.c && git commit -q -am w1 && "
                           "git checkout -q main && printf '1\\n2\\nxh\\n4\\n5\\n' > f.c && git commit -q -am h1 && "
                           "(git merge -q wsl >/dev/null; printf '1\\n2\\nxh\\n4\\n5\\n' > f.c; git commit -q -am m1) && "
                           "git checkout -q wsl && (git merge -q main~1 >/dev/null; printf '1\\n2\\nxw\\n4\\n5\\n' > f.c; "
                           "git commit -q -am m2) && printf '1\\n2\\nxw2\\n4\\n5\\n' > f.c && git commit -q -am w2 && "
                           "git checkout -q main && printf '1\\n2\\nxh2\\n4\\n5\\n' > f.c && git commit -q -am h2 && "
                           "(git merge wsl >/dev/null; true)");
             ASSERT_NE(readFile(d + "/f.c").find("\n=========\n"), std::string::npos) << "no virtual merge base";
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "f.c"), "1\n2\nxh2\n4\n5\n"); }},
        {"UnderlinesInsideBothSidesAreText",
         [](const std::string& d) {
             initRepository(d, "mkdir -p Documentation && printf 'Title\\n=====\\nbase\\n' > Documentation/a.rst");
             mergeBranches(d, "printf 'Theirs\\n========\\nincoming text\\n' > Documentation/a.rst",
                           "printf 'Head\\n========\\nhead text\\n' > Documentation/a.rst");
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "Documentation/a.rst"), "Head\n========\nhead text\n"); }},
        {"ResolutionsMadeBeforeTheRunAreKept",
         [](const std::string& d) {
             initRepository(d, "mkdir -p drivers/hv fs/9p && " + abc + " && cp f.c drivers/hv/rr.c && cp f.c fs/9p/ours.c");
             // rerere learns HEAD's version as the resolution, then replays it.
             shell(in(d) + "git config rerere.enabled true");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee drivers/hv/rr.c > fs/9p/ours.c",
                           "printf 'a\\nH\\nc\\n' | tee drivers/hv/rr.c > fs/9p/ours.c");
             shell(in(d) + "git checkout -q --ours -- drivers/hv/rr.c && git add drivers/hv/rr.c && "
                           "git checkout -q --ours -- fs/9p/ours.c && git add fs/9p/ours.c && git commit -q -m m && "
                           "git reset -q --hard HEAD~1 && (git merge wsl >/dev/null 2>&1; true) && "
                           "git checkout -q --conflict=merge -- fs/9p/ours.c && git checkout -q --ours -- fs/9p/ours.c");
             ASSERT_EQ(readFile(d + "/drivers/hv/rr.c"), "a\nH\nc\n") << "rerere did not replay";
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "drivers/hv/rr.c"), "a\nH\nc\n");
             EXPECT_EQ(staged(d, "fs/9p/ours.c"), "a\nH\nc\n");
         }},
        {"LinksAreSettledAsLinks",
         [](const std::string& d) {
             initRepository(d, "mkdir -p drivers/hv lib && ln -s t0 drivers/hv/l && ln -s t0 lib/l");
             mergeBranches(d, "ln -sfn t2 drivers/hv/l && ln -sfn t2 lib/l", "ln -sfn t1 drivers/hv/l && ln -sfn t1 lib/l");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(std::filesystem::read_symlink(d + "/drivers/hv/l"), "t2");
             EXPECT_EQ(stagedMode(d, "drivers/hv/l"), "120000");
             EXPECT_EQ(staged(d, "drivers/hv/l"), "t2");
             EXPECT_EQ(std::filesystem::read_symlink(d + "/lib/l"), "t1");
             EXPECT_EQ(staged(d, "lib/l"), "t1");
         }},
        {"LinkOutOfTheTreeIsNeverFollowed",
         [](const std::string& d) {
             initRepository(d, abc);
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
             writeFile(d + "-outside", "<<<<<<< HEAD\nmine\n=======\nvmbus\n>>>>>>> wsl\n");
             shell(in(d) + "rm f.c && ln -s " + shellQuote(d + "-outside") + " f.c");
         },
         3, {"Cannot read f.c: it is a symbolic link; left unstaged for review"},
         [](const std::string& d) {
             EXPECT_EQ(readFile(d + "-outside"), "<<<<<<< HEAD\nmine\n=======\nvmbus\n>>>>>>> wsl\n");
             std::filesystem::remove(d + "-outside");
             EXPECT_EQ(unmerged(d), "f.c\n");
         }},
        {"ModesCount",
         [](const std::string& d) {
             initRepository(d, "mkdir -p Microsoft scripts && echo k > keep");
             mergeBranches(d, "echo same | tee Microsoft/x.sh > scripts/x.sh && chmod +x Microsoft/x.sh scripts/x.sh",
                           "mkdir -p Microsoft scripts && echo same | tee Microsoft/x.sh > scripts/x.sh");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(stagedMode(d, "Microsoft/x.sh"), "100755");
             EXPECT_NE(std::filesystem::status(d + "/Microsoft/x.sh").permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
             EXPECT_EQ(stagedMode(d, "scripts/x.sh"), "100644");
         }},
        {"KindsOfEntryAreLeftToAPerson",
         [](const std::string& d) {
             initRepository(d, "echo a | tee dh dw fl > keep");
             mergeBranches(d, "rm dh && mkdir dh && echo x > dh/x && echo w > dw && rm fl && ln -s target fl",
                           "echo h > dh && rm dw && mkdir dw && echo x > dw/x && echo h > fl");
         },
         3,
         {"Left dh~HEAD unmerged: the sides hold a file and a directory at dh",
          "Left dw~wsl unmerged: the sides hold a directory and a file at dw",
          "Left fl unmerged: the sides hold a file and a link at fl",
          "Left fl~HEAD unmerged: the sides hold a file and a link at fl"},
         [](const std::string& d) {
             EXPECT_EQ(unmerged(d), "dh~HEAD\ndw~wsl\nfl\nfl~HEAD\n");
             EXPECT_EQ(gitIn(d, "ls-files -s -- 'dh~HEAD' 'dw~wsl' 'fl~HEAD'").find(" 0\t"), std::string::npos);
         }},
        {"SparseCheckoutsAreSettledToo",
         [](const std::string& d) {
             initRepository(d, "mkdir in out && echo a > in/a && printf 'a\\nb\\n' > out/b && echo x > out/c");
             shell(in(d) + "git sparse-checkout set in");
             mergeBranches(d, "git sparse-checkout disable && printf 'a\\nW\\n' > out/b && rm out/c",
                           "git sparse-checkout set in && git sparse-checkout disable && printf 'a\\nH\\n' > out/b && "
                           "echo y > out/c");
             shell(in(d) + "git merge --abort && git sparse-checkout set in && (git merge wsl >/dev/null 2>&1; true)");
             ASSERT_EQ(unmerged(d), "out/b\nout/c\n");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "out/b"), "a\nH\n");
             EXPECT_EQ(staged(d, "out/c"), "y\n");
         }},
        {"RelativeGitDirStillFindsTheRepository",
         [](const std::string& d) {
             initRepository(d, "mkdir sub && " + abc);
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "f.c"), "a\nH\nc\n"); },
         "GIT_DIR=../.git GIT_WORK_TREE=.. GIT_INDEX_FILE=../.git/index; export GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE; ",
         "sub"},
    };
}

class MergeShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(MergeShapes, EndAsAPersonWouldWantAndStayThere) {
    const Shape& shape = GetParam();
    TempDir scratch;
    const std::string repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    shape.make(repo);
    if (HasFatalFailure()) return;

    ToolRun run = runTool(repo + "/" + shape.from, realGitDir(), "", shape.env);
    EXPECT_EQ(run.exitCode, shape.exitCode) << run.out << run.err;
    EXPECT_EQ(messagesOf(run.err), shape.log);
    shape.check(repo);
    // Nothing staged holds a conflict.
    EXPECT_EQ(gitIn(repo, "grep --cached -l -E '^<{7}( |$)' -- ':!*.rst'; true"), "");

    const std::string after = repositoryState(repo);
    ToolRun again = runTool(repo + "/" + shape.from, realGitDir(), "", shape.env);
    EXPECT_EQ(again.exitCode, shape.exitCode);
    EXPECT_EQ(repositoryState(repo), after) << "a second run changed something";
}

INSTANTIATE_TEST_SUITE_P(Rows, MergeShapes, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// A #ifdef opened in one conflict and closed in the next, the two decided
// differently: the file stays as the merge left it, unmerged, and the dry
// run and the explanation say why before anything changes.
TEST(NestingGate, FileThatTakingSidesBrokeIsLeftUntouched) {
    TempDir scratch;
    const std::string repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    initRepository(repo, "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n' > x.c && cp x.c y.c");
    mergeBranches(repo, "printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n' | tee x.c > y.c",
                  "printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n' | tee x.c > y.c && "
                  "printf 'a\\n{\\nb\\nc\\nd\\ne\\n}\\nf\\n' > y.c");
    const std::string merged = readFile(repo + "/x.c");
    const std::string verdict = "x.c: taking sides per conflict breaks the nesting of #if/#endif (7); left unmerged for review";

    ToolRun dry = runTool(repo, realGitDir(), "--dry-run");
    EXPECT_EQ(dry.exitCode, 3);
    EXPECT_NE(dry.out.find("\n" + verdict + "\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("y.c: taking sides per conflict breaks the nesting of braces (7)"), std::string::npos);

    ToolRun run = runTool(repo, realGitDir(), "--explain");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(messagesOf(run.err),
              (std::vector<std::string>{verdict, "y.c: taking sides per conflict breaks the nesting of braces (7); "
                                                 "left unmerged for review"}));
    EXPECT_NE(run.out.find(" 2 left for review\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(repo + "/x.c"), merged);
    EXPECT_EQ(unmerged(repo), "x.c\ny.c\n");
}

// A first run is held inside its listing by a wrapper around git. A second
// run meanwhile changes nothing, names the first, and exits 1; a dry run
// takes no lock and goes on. Once released, the first run finishes.
TEST(OneRunAtATime, ASecondRunWaitsItsTurn) {
    TempDir scratch, fake;
    const std::string repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    initRepository(repo, abc);
    mergeBranches(repo, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
    writeFakeGit(fake.path(), "if [ \"$1\" = ls-files ]; then\n"
                              "  touch " + shellQuote(fake / "listing") + "\n"
                              "  while [ ! -e " + shellQuote(fake / "release") + " ]; do sleep 0.05; done\n"
                              "fi\n"
                              "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    BackgroundTool first(repo, fake.path() + ":" + realGitDir());
    for (int i = 0; i < 400 && !fileExists(fake / "listing"); ++i) ::usleep(25'000);
    ASSERT_TRUE(fileExists(fake / "listing"));

    const std::string before = repositoryState(repo);
    ToolRun second = runTool(repo);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(messagesOf(second.err), std::vector<std::string>{"Another run is working in this repository (pid " +
                                                               std::to_string(first.pid()) + "); wait for it to finish"});
    EXPECT_EQ(repositoryState(repo), before);
    EXPECT_EQ(runTool(repo, realGitDir(), "--dry-run").exitCode, 0);

    writeFile(fake / "release", "");
    int status = first.waitForStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.err();
    EXPECT_EQ(staged(repo, "f.c"), "a\nH\nc\n");
    EXPECT_EQ(runTool(repo).out, "No conflicts found.\n");
}

}  // namespace
