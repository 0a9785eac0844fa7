// Carrying an operation to its end with --continue: real rebases,
// cherry-picks, reverts and am series stopped by real git, resolved stop
// after stop, stopping only where the rules leave work.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "support.h"

namespace {

std::string in(const std::string& dir) { return "cd " + shellQuote(dir) + " && "; }
std::string tool() { return shellQuote(RESOLVE_HEURISTIC_BIN); }

// A downstream series of five commits on "ds" over an upstream "main" that
// changed their lines: d1 and d3 plain conflicts, d2 changes a file upstream
// deleted, d4 splits an #ifdef the nesting gate refuses, d5 a critical path.
void makeSeries(const std::string& dir) {
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir -p lib drivers/hv && "
                    "for i in 1 3; do printf 'a\\nb\\nc\\n' > lib/f$i.c; done && printf 'a\\nb\\nc\\n' > drivers/hv/f5.c && "
                    "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n' > lib/gate.c && printf 'k\\n' > lib/gone.c && git add -A && "
                    "git commit -q -m base && git checkout -q -b ds && "
                    "printf 'a\\nD1\\nc\\nhyperv\\n' > lib/f1.c && git commit -q -am 'd1 plain' && "
                    "printf 'k\\nmore\\n' > lib/gone.c && git commit -q -am 'd2 deleted upstream' && "
                    "printf 'a\\nvmbus3\\nc\\n' > lib/f3.c && git commit -q -am 'd3 keyword' && "
                    "printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n' > lib/gate.c && git commit -q -am 'd4 gate' && "
                    "printf 'a\\nD5\\nc\\n' > drivers/hv/f5.c && git commit -q -am 'd5 critical' && git checkout -q main && "
                    "for i in 1 3; do printf 'a\\nU%s\\nc\\n' $i > lib/f$i.c; done && printf 'a\\nU5\\nc\\n' > drivers/hv/f5.c && "
                    "printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n' > lib/gate.c && git rm -q lib/gone.c && "
                    "git commit -q -am up");
}

void expectSeriesFinished(const std::string& dir) {
    EXPECT_EQ(gitIn(dir, "show ds:lib/f1.c"), "a\nU1\nc\nhyperv\n");
    EXPECT_EQ(gitIn(dir, "show ds:lib/f3.c"), "a\nvmbus3\nc\n");
    EXPECT_EQ(gitIn(dir, "show ds:drivers/hv/f5.c"), "a\nD5\nc\n");
    EXPECT_EQ(gitIn(dir, "ls-tree --name-only ds lib/gone.c"), "");
    EXPECT_EQ(gitIn(dir, "log -1 --format=%s ds"), "d5 critical\n");
    EXPECT_EQ(gitIn(dir, "status --porcelain"), "");
}

TEST(Continue, CarriesARebaseToTheStopThatLeavesWorkThenToItsEnd) {
    for (bool withDriver : {false, true}) {
        SCOPED_TRACE(withDriver ? "with the driver" : "without the driver");
        TempDir repo;
        const std::string dir = repo.path();
        makeSeries(dir);
        if (withDriver) shell(in(dir) + tool() + " --install-driver >/dev/null");
        ASSERT_NE(shell(in(dir) + "git rebase main ds", true).exitCode, 0);

        ToolRun first = runTool(dir, realGitDir(), "--continue");
        EXPECT_EQ(first.exitCode, 3) << first.out << first.err;
        EXPECT_NE(first.err.find("lib/gate.c: taking sides per conflict breaks the nesting of #if/#endif (7)"),
                  std::string::npos)
            << first.err;
        EXPECT_NE(first.out.find(" d4 gate: resolve the paths named above, 'git add' them, and run "
                                 "'git resolve-heuristic --continue' again.\n"),
                  std::string::npos)
            << first.out;
        EXPECT_NE(first.out.find("Resolved the stop at "), std::string::npos);

        shell(in(dir) + "git checkout -q --theirs lib/gate.c && git add lib/gate.c");
        ToolRun second = runTool(dir, realGitDir(), "--continue");
        EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
        EXPECT_NE(second.out.find("No conflicts found.\n"), std::string::npos) << "the staged path was resolved again";
        EXPECT_NE(second.out.find("Finished the rebase: resolved "), std::string::npos) << second.out;
        expectSeriesFinished(dir);
    }
}

TEST(Continue, CherryPickRevertAndAmRanges) {
    TempDir repo;
    const std::string dir = repo.path();
    makeSeries(dir);
    shell(in(dir) + "git checkout -q -b picked main");
    ASSERT_NE(shell(in(dir) + "git cherry-pick ds~4 ds", true).exitCode, 0);
    ToolRun pick = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(pick.exitCode, 0) << pick.out << pick.err;
    EXPECT_NE(pick.out.find("Finished the cherry-pick: resolved 2 stops and carried 2 commits"), std::string::npos)
        << pick.out;
    EXPECT_EQ(gitIn(dir, "show HEAD:drivers/hv/f5.c"), "a\nD5\nc\n");

    shell(in(dir) + "printf 'a\\nlater5\\nc\\n' > drivers/hv/f5.c && git commit -q -am later");
    ASSERT_NE(shell(in(dir) + "git revert --no-edit HEAD~1 HEAD~2", true).exitCode, 0);
    ToolRun revert = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(revert.exitCode, 0) << revert.out << revert.err;
    EXPECT_NE(revert.out.find("Finished the revert: resolved 1 stop and carried 2 commits"), std::string::npos) << revert.out;
    EXPECT_EQ(gitIn(dir, "show HEAD:drivers/hv/f5.c"), "a\nU5\nc\n");

    shell(in(dir) + "git checkout -q -b applied main && git format-patch -q -1 --start-number 1 -o .git/patches ds~4 && "
                    "git format-patch -q -1 --start-number 2 -o .git/patches ds~2");
    ASSERT_NE(shell(in(dir) + "git am -3 .git/patches/*.patch", true).exitCode, 0);
    ToolRun am = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(am.exitCode, 0) << am.out << am.err;
    EXPECT_NE(am.out.find("Finished the am: resolved 2 stops and carried 2 commits"), std::string::npos) << am.out;
    EXPECT_EQ(gitIn(dir, "show HEAD:lib/f3.c"), "a\nvmbus3\nc\n");
}

// git's own continue refusing (a hook) ends the run with git's words and
// undoes nothing; there is nothing to continue outside an operation, and a
// merge is the person's to commit.
TEST(Continue, EndsWhereGitWillNotGoOn) {
    TempDir repo;
    const std::string dir = repo.path();
    makeSeries(dir);
    shell(in(dir) + "git checkout -q -b picked main && printf '#!/bin/sh\\necho refused by the hook >&2\\nexit 1\\n' > "
                    ".git/hooks/pre-commit && chmod +x .git/hooks/pre-commit");
    ASSERT_NE(shell(in(dir) + "git cherry-pick ds~4", true).exitCode, 0);
    ToolRun hooked = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(hooked.exitCode, 1) << hooked.out << hooked.err;
    EXPECT_NE(hooked.err.find("refused by the hook"), std::string::npos) << hooked.err;
    EXPECT_EQ(gitIn(dir, "show :lib/f1.c"), "a\nU1\nc\nhyperv\n") << "the resolution was undone";
    shell(in(dir) + "rm .git/hooks/pre-commit && git cherry-pick --abort");

    // A pick whose resolution leaves nothing to commit: as git's own continue.
    ASSERT_NE(shell(in(dir) + "git cherry-pick ds~3", true).exitCode, 0);
    ToolRun emptied = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(emptied.exitCode, 1) << emptied.out << emptied.err;
    EXPECT_NE(emptied.err.find("'git cherry-pick --continue' did not go on:"), std::string::npos) << emptied.err;
    EXPECT_NE(emptied.err.find("empty"), std::string::npos) << emptied.err;
    shell(in(dir) + "git cherry-pick --skip");

    ToolRun nothing = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_EQ(nothing.err, "Nothing to continue: no rebase, cherry-pick, revert or am is in progress.\n");
    ToolRun dryRun = runTool(dir, realGitDir(), "--dry-run --continue");
    EXPECT_EQ(dryRun.exitCode, 2);

    ASSERT_NE(shell(in(dir) + "git merge ds~4", true).exitCode, 0);
    ToolRun merge = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(merge.exitCode, 0) << merge.err;
    EXPECT_NE(merge.out.find("A merge is not continued: once you have reviewed it, finish it with your own 'git commit'."),
              std::string::npos);
    EXPECT_TRUE(fileExists(dir + "/.git/MERGE_HEAD"));
}

// Ctrl-C between two stops leaves the rebase stopped where it is; a rerun
// goes on and ends where one run does.
TEST(Continue, AStopRequestedBetweenStopsLeavesTheRebaseWhereItIs) {
    TempDir repo, once, spy;
    const std::string dir = repo.path();
    makeSeries(dir);
    shell("cp -a " + shellQuote(dir + "/.") + " " + shellQuote(once.path()));
    // After git's first continue, the run is asked to stop.
    writeFakeGit(spy.path(), shellQuote(realGitDir() + "/git") + " \"$@\"; status=$?\n"
                             "[ \"$2\" = --continue ] && kill -INT $PPID\nexit $status");
    for (const std::string& d : {dir, once.path()}) ASSERT_NE(shell(in(d) + "git rebase main ds", true).exitCode, 0);

    ToolRun stopped = runTool(dir, spy.path() + ":" + realGitDir(), "--continue");
    EXPECT_EQ(stopped.exitCode, 128 + SIGINT) << stopped.out << stopped.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/.git/rebase-merge")) << "the rebase went on or was undone";
    ToolRun rerun = runTool(dir, realGitDir(), "--continue");
    ToolRun whole = runTool(once.path(), realGitDir(), "--continue");
    EXPECT_EQ(rerun.exitCode, whole.exitCode);
    EXPECT_EQ(gitIn(dir, "ls-files -s"), gitIn(once.path(), "ls-files -s"));
    EXPECT_EQ(gitIn(dir, "log --format=%s"), gitIn(once.path(), "log --format=%s"));
}

}  // namespace
