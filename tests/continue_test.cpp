// Carrying an operation to its end with --continue: real rebases,
// cherry-picks, reverts and am series stopped by real git, resolved stop
// after stop, stopping only where the rules leave work.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "support.h"

namespace {

// The && keeps the command that follows from running in the wrong directory when cd fails.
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

// Holds only once the whole series has landed on main, since it reads the files from the tip of
// ds.
void expectSeriesFinished(const std::string& dir) {
    // D1 has no keyword and lib/ is not a critical path, so upstream's U1 wins. The hyperv line
    // was added after the unchanged c, outside the conflict, so it merges by itself and does not
    // sway the choice.
    EXPECT_EQ(gitIn(dir, "show ds:lib/f1.c"), "a\nU1\nc\nhyperv\n");
    // The keyword vmbus inside the conflict picks the downstream side over U3.
    EXPECT_EQ(gitIn(dir, "show ds:lib/f3.c"), "a\nvmbus3\nc\n");
    // D5 has no keyword; the drivers/hv/ path alone decides for downstream.
    EXPECT_EQ(gitIn(dir, "show ds:drivers/hv/f5.c"), "a\nD5\nc\n");
    // ls-tree prints nothing for a path the tree lacks, so an empty answer means upstream's
    // deletion stood against d2's edit.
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
        // Without a stop here --continue would have nothing to carry on, so the test ends at once.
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
        // The stops before d4 were resolved and passed within this same run.
        EXPECT_NE(first.out.find("Resolved the stop at "), std::string::npos);

        // During a rebase "theirs" is the commit being replayed, so this takes d4's whole file,
        // with neither #ifdef nor #endif. The git add clears the unmerged entries, which marks the
        // stop as settled by hand.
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
    // One line per patch, naming the commit it was made from.
    for (const char* commit : {"ds~4", "ds~2"}) {
        EXPECT_NE(am.out.find("\nResolved the stop at " + gitIn(dir, std::string("log -1 --format=%h%x20%s ") + commit)),
                  std::string::npos)
            << am.out;
    }
    EXPECT_EQ(gitIn(dir, "show HEAD:lib/f3.c"), "a\nvmbus3\nc\n");
    // One attempt across both stops: the review holds what each patch dropped.
    const std::string review = shell(in(dir) + tool() + " --review --all").output;
    size_t first = review.find("commit " + gitIn(dir, "log -1 --format=%h%x20%s ds~4"));
    size_t second = review.find("commit " + gitIn(dir, "log -1 --format=%h%x20%s ds~2"));
    EXPECT_TRUE(first < second && second != std::string::npos) << review;
    EXPECT_NE(review.find("-U1\n+D1\n", first), std::string::npos) << review;
    EXPECT_NE(review.find("-vmbus3\n+U3\n", second), std::string::npos) << review;
}

// Three commits on "ds" over an upstream "main": c1 conflicts with it and is
// resolved to its own side (a keyword), c2 and c3 apply cleanly.
void makeShortSeries(const std::string& dir) {
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && printf 'a\\nb\\nc\\n' > f && echo g > g && "
                    "echo h > h && git add -A && git commit -q -m base && git checkout -q -b ds && "
                    "printf 'a\\nhyperv\\nc\\n' > f && git commit -q -am c1 && echo g2 > g && git commit -q -am c2 && "
                    "echo h2 > h && git commit -q -am c3 && git checkout -q main && printf 'a\\nU\\nc\\n' > f && "
                    "git commit -q -am up && git checkout -q ds");
}

// The person's todo is carried as they wrote it: their editor opens where
// git's would (a reword, a squash, the reword of the very commit that
// stopped), but not to commit a stop resolved by the rules; without a
// terminal the run stops where the editor would open; an edit or a break
// stops the rebase where they asked.
TEST(Continue, CarriesThePersonsTodo) {
    struct Case {
        const char* name;
        std::vector<std::string> todo;  // "pick c1": the command and a subject of the series
        bool onTerminal;
        int exitCode;
        std::string said;       // a line of the output; $c1, $c2: that commit's abbreviated id
        std::string edited;     // the first line of each message the editor was given
        std::string messages;   // the series' subjects afterwards, newest first, when it finished
    };
    const std::vector<Case> cases = {
        {"only picks", {"pick c1", "pick c2", "pick c3"}, true, 0,
         "Finished the rebase: resolved 1 stop and carried 3 commits.\n", "", "c3\nc2\nc1\n"},
        {"a reword after the stop", {"pick c1", "reword c2", "pick c3"}, true, 0,
         "Finished the rebase: resolved 1 stop and carried 3 commits.\n", "c2\n", "c3\nedited: c2\nc1\n"},
        {"a reword of the stop", {"reword c1", "pick c2", "pick c3"}, true, 0,
         "Finished the rebase: resolved 1 stop and carried 3 commits.\n", "c1\n", "c3\nc2\nedited: c1\n"},
        {"a squash", {"pick c1", "squash c2", "pick c3"}, true, 0,
         "Finished the rebase: resolved 1 stop and carried 2 commits.\n", "# This is a combination of 2 commits.\n",
         "c3\nedited: c1\n"},
        {"a fixup stopped at, ending a chain with a squash", {"pick c2", "squash c3", "fixup c1"}, true, 0,
         "Finished the rebase: resolved 1 stop and carried 1 commit.\n", "# This is a combination of 3 commits.\n",
         "edited: c2\n"},
        {"a reword without a terminal", {"pick c1", "reword c2", "pick c3"}, false, 1,
         "Stopped at $c2 c2: git opens your editor here (reword), and there is no terminal to open it on. In a "
         "terminal, edit the message with 'git commit --amend', then run 'git resolve-heuristic --continue'.\n",
         "", ""},
        {"an edit", {"pick c1", "edit c2", "pick c3"}, false, 0,
         "Stopped at $c2 c2, as the todo asks (edit): run 'git resolve-heuristic --continue' when you want the "
         "rebase to go on.\n",
         "", ""},
        {"a break", {"pick c1", "break", "pick c2", "pick c3"}, false, 0,
         "Stopped after $c1 c1, as the todo asks (break): run 'git resolve-heuristic --continue' when you want the "
         "rebase to go on.\n",
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir repo, tools;
        const std::string dir = repo.path();
        makeShortSeries(dir);
        std::string todo;
        for (const std::string& line : c.todo) {
            size_t space = line.find(' ');
            if (space == std::string::npos) {
                todo += line + "\n";
                continue;
            }
            std::string subject = line.substr(space + 1);
            todo += line.substr(0, space) + " " + gitIn(dir, "rev-parse ds~" + std::to_string(3 - (subject[1] - '0'))).substr(0, 40) + "\n";
        }
        writeFile(tools / "todo", todo);
        // The editor records the first line it was given and edits the subject.
        writeFile(tools / "editor", "#!/bin/sh\nhead -n 1 \"$1\" >> " + shellQuote(tools / "edited") +
                                        "\nawk 'done || /^#/ || /^$/ { print; next } { print \"edited: \" $0; done = 1 }' "
                                        "\"$1\" > \"$1.new\" && mv \"$1.new\" \"$1\"\n",
                  0755);
        shell(in(dir) + "GIT_SEQUENCE_EDITOR='cp " + tools / "todo" + "' git rebase -q -i main", true);
        ASSERT_TRUE(fileExists(dir + "/.git/rebase-merge")) << "the rebase did not stop";
        writeFile(tools / "edited", "");

        const std::string setup = "GIT_EDITOR=" + shellQuote(tools / "editor") + "; export GIT_EDITOR; ";
        ToolRun run = c.onTerminal ? runToolOnTerminal(dir, "--continue", setup)
                                   : runTool(dir, realGitDir(), "--continue", setup);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        std::string said = c.said;
        if (size_t at = said.find("$c"); at != std::string::npos) {
            // A commit named as it was in the series, or, after a break, as it was applied.
            std::string commit = said.substr(at + 1, 2);
            std::string where = c.todo[1] == "break" ? "HEAD" : "ds";
            said.replace(at, 3, gitIn(dir, "log -1 --format=%h --grep=^" + commit + "$ " + where).substr(0, 7));
        }
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out << run.err;
        EXPECT_EQ(readFile(tools / "edited"), c.edited);
        if (!c.messages.empty()) {
            EXPECT_EQ(gitIn(dir, "log --format=%s main..ds"), c.messages);
        }
    }
}

// What git did at the end is what the run says: a commit the resolution
// emptied is dropped by git and named, and changes stashed for the rebase
// that conflict on their way back are left to the person, in the stash.
TEST(Continue, SaysWhatGitDidAtTheEnd) {
    TempDir repo;
    const std::string dir = repo.path();
    makeShortSeries(dir);
    // c4 adds a file upstream added too: HEAD's side is kept and nothing is
    // left of c4; the person's own edit of that file is stashed.
    shell(in(dir) + "git checkout -q main && echo U > k && git add k && git commit -q -m up2 && git checkout -q ds && "
                    "echo D4 > k && git add k && git commit -q -m c4 && echo mine > k");
    const std::string c4 = gitIn(dir, "rev-parse ds").substr(0, 7);
    ASSERT_NE(shell(in(dir) + "git rebase -q --autostash main", true).exitCode, 0);

    ToolRun run = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("Finished the rebase: resolved 2 stops and carried 3 commits; dropped " + c4 +
                           " c4, emptied by the resolution.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Applying autostash resulted in conflicts.\nYour changes are safe in the stash."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("Your changes stashed for the rebase conflict with it: they are kept in stash@{0} ("),
              std::string::npos)
        << run.out;
    EXPECT_EQ(gitIn(dir, "log -g --format=%s refs/stash"), "On ds: autostash\n");
    EXPECT_NE(gitIn(dir, "ls-files -u k"), "") << "the person's conflicts were resolved by the rules";
    EXPECT_EQ(gitIn(dir, "log --format=%s main..ds"), "c3\nc2\nc1\n");
}

// A commit the resolution emptied is named even where the run stops before
// the end (the todo's break, the editor without a terminal): the run that
// finishes the rebase cannot tell.
TEST(Continue, NamesACommitEmptiedOnTheWayToAStop) {
    for (const char* step : {"break", "reword"}) {
        SCOPED_TRACE(step);
        TempDir repo;
        const std::string dir = repo.path();
        shell(in(dir) + "git init -q -b main . && git config user.name t && git config user.email t@x && "
                        "printf 'a\\nb\\nc\\n' > f && git add f && git commit -q -m base && git checkout -q -b ds && "
                        "printf 'a\\nD\\nc\\n' > f && git commit -q -am c1 && echo 2 > g && git add g && "
                        "git commit -q -m c2 && git checkout -q main && printf 'a\\nU\\nc\\n' > f && "
                        "git commit -q -am up && git checkout -q ds");
        const std::string c1 = gitIn(dir, "rev-parse ds~1").substr(0, 7), c2 = gitIn(dir, "rev-parse ds").substr(0, 7);
        const std::string todo = std::string("pick ") + c1 + "\n" + (std::string(step) == "break" ? "break\npick " : "reword ") +
                                 c2 + "\n";
        writeFile(dir + "/../todo-" + step, todo);
        shell(in(dir) + "GIT_SEQUENCE_EDITOR='cp ../todo-" + step + "' git rebase -q -i main", true);
        ASSERT_TRUE(fileExists(dir + "/.git/rebase-merge")) << "the rebase did not stop";

        // An editor that edits: one that changes nothing needs no terminal.
        ToolRun run = runTool(dir, realGitDir(), "--continue", "GIT_EDITOR='sed -i s/c/c/'; export GIT_EDITOR; ");
        EXPECT_EQ(run.exitCode, std::string(step) == "break" ? 0 : 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Dropped " + c1 + " c1, emptied by the resolution.\nStopped a"), std::string::npos)
            << run.out << run.err;
    }
}

// A stop resolved before the run (by hand, here to HEAD's text) is no stop
// the run resolves, but git drops its commit all the same when the run goes
// on: named. A commit git has made (an edit) or will apply again (a pick it
// rescheduled: a file of the person's was in its way) is not dropped.
TEST(Continue, NamesACommitEmptiedByAResolutionBeforeTheRun) {
    struct Case {
        const char* name;
        const char* todo;     // the todo's command for c1 ("" none: a plain rebase)
        const char* byHand;   // what the person did at the stop
        bool isDropped;
    };
    for (const Case& c : {Case{"resolved by hand to HEAD's text", "", "git checkout -q --ours f && git add f", true},
                          Case{"an edit stop", "edit", ":", false},
                          Case{"a pick git rescheduled", "break", "echo mine > g && git rebase --continue; rm g", false}}) {
        SCOPED_TRACE(c.name);
        TempDir repo;
        const std::string dir = repo.path();
        const bool isPlain = *c.todo == '\0';
        // c1 conflicts with upstream (plain) or adds g (else); c2 adds h.
        shell(in(dir) + "git init -q -b main . && printf 'a\\nb\\nc\\n' > f && git add f && git commit -q -m base && "
                        "git checkout -q -b ds && " +
              (isPlain ? std::string("printf 'a\\nD\\nc\\n' > f && git commit -q -am c1")
                       : std::string("echo g > g && git add g && git commit -q -m c1")) +
              " && echo h > h && git add h && git commit -q -m c2 && git checkout -q main && "
              "printf 'a\\nU\\nc\\n' > f && git commit -q -am up && git checkout -q ds");
        const std::string c1 = gitIn(dir, "rev-parse ds~1").substr(0, 7);
        if (isPlain) {
            shell(in(dir) + "git rebase -q main", true);
        } else {
            writeFile(dir + "/../todo", std::string(c.todo) == "edit" ? "edit " + c1 + "\npick ds\n"
                                                                      : "break\npick " + c1 + "\npick ds\n");
            shell(in(dir) + "GIT_SEQUENCE_EDITOR='cp ../todo' git rebase -q -i main", true);
        }
        shell(in(dir) + c.byHand, true);
        ASSERT_TRUE(fileExists(dir + "/.git/rebase-merge")) << "the rebase did not stop";

        ToolRun run = runTool(dir, realGitDir(), "--continue");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Finished the rebase: "), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find("dropped " + c1 + " c1, emptied by the resolution") != std::string::npos, c.isDropped)
            << run.out;
        EXPECT_EQ(gitIn(dir, "log --format=%s main..ds"), c.isDropped ? "c2\n" : "c2\nc1\n");
    }
}

// A run stopped by Ctrl-C after git went on names what git dropped so far,
// as a run that stops anywhere else before the end does.
TEST(Continue, ARunStoppedByCtrlCNamesWhatGitDropped) {
    TempDir repo, spy;
    const std::string dir = repo.path();
    // c1's resolution (HEAD's side) empties it; c2 stops again.
    shell(in(dir) + "git init -q -b main . && printf 'a\\nb\\nc\\n' > f && printf 'x\\ny\\nz\\n' > g && git add -A && "
                    "git commit -q -m base && git checkout -q -b ds && printf 'a\\nD\\nc\\n' > f && git commit -q -am c1 && "
                    "printf 'x\\nD2\\nz\\n' > g && git commit -q -am c2 && git checkout -q main && "
                    "printf 'a\\nU\\nc\\n' > f && printf 'x\\nU2\\nz\\n' > g && git commit -q -am up && git checkout -q ds");
    const std::string c1 = gitIn(dir, "rev-parse ds~1").substr(0, 7);
    ASSERT_NE(shell(in(dir) + "git rebase -q main", true).exitCode, 0);
    // After git's first continue, the run is asked to stop.
    writeFakeGit(spy.path(), shellQuote(realGitDir() + "/git") + " \"$@\"; status=$?\n"
                             "[ \"$2\" = --continue ] && kill -INT $PPID\nexit $status");

    ToolRun stopped = runTool(dir, spy.path() + ":" + realGitDir(), "--continue");
    EXPECT_EQ(stopped.exitCode, 128 + SIGINT) << stopped.out << stopped.err;
    EXPECT_NE(stopped.out.find("Dropped " + c1 + " c1, emptied by the resolution.\n"), std::string::npos) << stopped.out;
    EXPECT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), "g\n");
}

// git's own continue refusing (a hook) ends the run with git's words and
// undoes nothing; there is nothing to continue outside an operation, and a
// merge is the person's to commit.
TEST(Continue, EndsWhereGitWillNotGoOn) {
    TempDir repo;
    const std::string dir = repo.path();
    makeSeries(dir);
    // The hook goes in after the series is committed, and the pick stops on its conflict before
    // committing, so the hook first bites when the pick is continued.
    shell(in(dir) + "git checkout -q -b picked main && printf '#!/bin/sh\\necho refused by the hook >&2\\nexit 1\\n' > "
                    ".git/hooks/pre-commit && chmod +x .git/hooks/pre-commit");
    ASSERT_NE(shell(in(dir) + "git cherry-pick ds~4", true).exitCode, 0);
    ToolRun hooked = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(hooked.exitCode, 1) << hooked.out << hooked.err;
    EXPECT_NE(hooked.err.find("refused by the hook"), std::string::npos) << hooked.err;
    // ":lib/f1.c" reads the merged index entry, which exists only while the path stays resolved
    // and staged.
    EXPECT_EQ(gitIn(dir, "show :lib/f1.c"), "a\nU1\nc\nhyperv\n") << "the resolution was undone";
    // The hook must go too, or the next pick would fail because of it rather than for being empty.
    shell(in(dir) + "rm .git/hooks/pre-commit && git cherry-pick --abort");

    // A pick whose resolution leaves nothing to commit: as git's own continue.
    ASSERT_NE(shell(in(dir) + "git cherry-pick ds~3", true).exitCode, 0);
    ToolRun emptied = runTool(dir, realGitDir(), "--continue");
    EXPECT_EQ(emptied.exitCode, 1) << emptied.out << emptied.err;
    EXPECT_NE(emptied.err.find("'git cherry-pick --continue' did not go on:"), std::string::npos) << emptied.err;
    EXPECT_NE(emptied.err.find("empty"), std::string::npos) << emptied.err;
    // Ends the emptied pick, so that the next run finds no operation in progress.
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
    // git removes MERGE_HEAD when the merge is committed, so its presence shows the commit is
    // still to be made.
    EXPECT_TRUE(fileExists(dir + "/.git/MERGE_HEAD"));
}

// Ctrl-C between two stops leaves the rebase stopped where it is; a rerun
// goes on and ends where one run does.
TEST(Continue, AStopRequestedBetweenStopsLeavesTheRebaseWhereItIs) {
    TempDir repo, once, spy;
    const std::string dir = repo.path();
    makeSeries(dir);
    // The trailing "/." brings .git along, so both repositories start from identical commits.
    shell("cp -a " + shellQuote(dir + "/.") + " " + shellQuote(once.path()));
    // After git's first continue, the run is asked to stop.
    writeFakeGit(spy.path(), shellQuote(realGitDir() + "/git") + " \"$@\"; status=$?\n"
                             "[ \"$2\" = --continue ] && kill -INT $PPID\nexit $status");
    for (const std::string& d : {dir, once.path()}) ASSERT_NE(shell(in(d) + "git rebase main ds", true).exitCode, 0);

    ToolRun stopped = runTool(dir, spy.path() + ":" + realGitDir(), "--continue");
    EXPECT_EQ(stopped.exitCode, 128 + SIGINT) << stopped.out << stopped.err;
    // git keeps this directory while a rebase is under way and deletes it on finishing or
    // aborting.
    EXPECT_TRUE(std::filesystem::exists(dir + "/.git/rebase-merge")) << "the rebase went on or was undone";
    ToolRun rerun = runTool(dir, realGitDir(), "--continue");
    ToolRun whole = runTool(once.path(), realGitDir(), "--continue");
    EXPECT_EQ(rerun.exitCode, whole.exitCode);
    // The -s listing includes blob ids and stage numbers, so the unmerged entries of the stop at
    // d4 are compared as well.
    EXPECT_EQ(gitIn(dir, "ls-files -s"), gitIn(once.path(), "ls-files -s"));
    // Subjects are compared, not commit ids, because the ids depend on commit times that may
    // differ between the two runs.
    EXPECT_EQ(gitIn(dir, "log --format=%s"), gitIn(once.path(), "log --format=%s"));
}

}  // namespace
