// The review of what the rules dropped, end to end: real merges and a real
// rebase, the review's patch applied back with git apply, and the record
// that both the post-stop run and the merge driver write.
#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>

#include "decision_record.h"
#include "review.h"
#include "support.h"

namespace {

std::string in(const std::string& dir) { return "cd " + shellQuote(dir) + " && "; }
std::string tool() { return shellQuote(RESOLVE_HEURISTIC_BIN); }

// Ten numbered lines with lines 3 and 9 replaced, as printf's argument.
std::string tenLines(const std::string& three, const std::string& nine) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += (i == 3 ? three : i == 9 ? nine : std::to_string(i)) + "\\n";
    return "'" + text + "'";
}

// A merge stopped in style: a critical path and a plain file with two
// conflicts each, a keyword file with one, and a file the nesting gate leaves.
// beforeMerge runs on main just before it merges wsl.
void mergeForReview(const std::string& dir, const std::string& style, const std::string& beforeMerge = "true") {
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && git config merge.conflictStyle " + style +
          " && mkdir -p drivers/hv lib && printf " + tenLines("3", "9") + " | tee drivers/hv/x.c lib/k.c > lib/p.c && "
          "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n' > lib/gate.c && git add -A && git commit -q -m base && "
          "git checkout -q -b wsl && printf " + tenLines("W3", "W9") + " | tee drivers/hv/x.c > lib/p.c && printf " +
          tenLines("hyperv3", "9") + " > lib/k.c && printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n' > lib/gate.c && "
          "git commit -q -am wsl && git checkout -q main && printf " + tenLines("H3", "H9") +
          " | tee drivers/hv/x.c lib/k.c > lib/p.c && printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n' > lib/gate.c && "
          "git commit -q -am head && " + beforeMerge + " && (git merge wsl >/dev/null 2>&1; true)");
}

TEST(Review, PutsBackWhatTheRulesDroppedRiskiestFirst) {
    for (const char* style : {"merge", "diff3"}) {
        SCOPED_TRACE(style);
        TempDir repo;
        const std::string dir = repo.path();
        mergeForReview(dir, style);
        ToolRun run = runTool(dir);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_NE(run.out.find("\nDropped 3 HEAD lines in 3 conflicts and 2 incoming lines in 2; review them with "
                               "'git resolve-heuristic --review'\n"),
                  std::string::npos)
            << run.out;

        CommandResult review = shell(in(dir) + tool() + " --review > .git/review.patch", true);
        EXPECT_EQ(review.exitCode, 0) << review.output;
        const std::string patch = readFile(dir + "/.git/review.patch");
        EXPECT_NE(patch.find(" kept incoming (keyword)       | 1 conflict, 1 HEAD line dropped\n"), std::string::npos) << patch;
        EXPECT_NE(patch.find(" kept incoming (critical path) | 2 conflicts, 2 HEAD lines dropped\n"), std::string::npos);
        EXPECT_NE(patch.find(" kept HEAD (default)           | 2 conflicts, 2 incoming lines dropped\n"), std::string::npos);
        // Every row's counts in one column.
        EXPECT_NE(patch.find("\n left for review               | 1 path\n"), std::string::npos) << patch;
        EXPECT_NE(patch.find(std::string("   lib/gate.c: keeping the incoming side at line ") +
                             (style == std::string("merge") ? "11" : "13") + " keeps #if/#endif balanced\n"),
                  std::string::npos)
            << patch;
        EXPECT_NE(patch.find("@@ -1,5 +1,5 @@ kept HEAD (default): dropped 1 incoming line\n 1\n 2\n-H3\n+W3\n"),
                  std::string::npos);
        // Two lines at risk each for the critical path and the plain file;
        // the keyword file's one: the critical path before the default.
        size_t critical = patch.find("diff --git a/drivers/hv/x.c"), plain = patch.find("diff --git a/lib/p.c"),
               keyword = patch.find("diff --git a/lib/k.c");
        EXPECT_TRUE(critical < plain && plain < keyword) << patch;

        // One file back, then all.
        shell(in(dir) + "git apply --include=lib/p.c .git/review.patch");
        EXPECT_EQ(readFile(dir + "/lib/p.c"), "1\n2\nW3\n4\n5\n6\n7\n8\nW9\n10\n");
        EXPECT_EQ(readFile(dir + "/lib/k.c"), "1\n2\nhyperv3\n4\n5\n6\n7\n8\nH9\n10\n");
        shell(in(dir) + "git checkout -q -- lib/p.c && git apply .git/review.patch");
        EXPECT_EQ(readFile(dir + "/drivers/hv/x.c"), "1\n2\nH3\n4\n5\n6\n7\n8\nH9\n10\n");
        EXPECT_EQ(readFile(dir + "/lib/k.c"), "1\n2\nH3\n4\n5\n6\n7\n8\nH9\n10\n");

        // Edited since: named, and its hunks still shown.
        CommandResult edited = shell(in(dir) + tool() + " --review lib/k.c");
        EXPECT_NE(edited.output.find(" lib/k.c: changed since it was resolved; its hunks may not apply\n"), std::string::npos)
            << edited.output;
        EXPECT_EQ(edited.output.find("drivers/hv/x.c"), std::string::npos) << "a path not asked for";
    }
}

// A rerun after a failed staging batch adds nothing twice; a new merge
// starts a new record; a damaged record shows what it can, and says why.
TEST(Review, TheRecordBelongsToOneOperationAndSurvivesARerun) {
    TempDir repo, fake;
    const std::string dir = repo.path();
    mergeForReview(dir, "merge");
    writeFakeGit(fake.path(), "[ \"$2\" = add ] && exit 1\nexec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    ToolRun failing = runTool(dir, fake.path() + ":" + realGitDir());
    EXPECT_EQ(failing.exitCode, 3);
    ToolRun rerun = runTool(dir);
    EXPECT_EQ(rerun.exitCode, 3) << rerun.err;
    CommandResult review = shell(in(dir) + tool() + " --review");
    EXPECT_NE(review.output.find(" kept HEAD (default)           | 2 conflicts, 2 incoming lines dropped\n"),
              std::string::npos)
        << review.output;

    shell(in(dir) + "git checkout -q --theirs lib/gate.c && git add lib/gate.c && git commit -q --no-edit && "
                    "git checkout -q -b next && printf " + tenLines("N3", "H9") + " > lib/p.c && git commit -q -am next && "
                    "git checkout -q main && printf " + tenLines("M3", "H9") + " > lib/p.c && git commit -q -am m && "
                    "(git merge next >/dev/null 2>&1; true)");
    EXPECT_EQ(runTool(dir).exitCode, 0);
    review = shell(in(dir) + tool() + " --review");
    EXPECT_NE(review.output.find(" kept HEAD (default)           | 1 conflict, 1 incoming line dropped\n"),
              std::string::npos)
        << review.output;
    EXPECT_EQ(review.output.find("drivers/hv/x.c"), std::string::npos) << "the last merge's record stayed";

    const std::string record = dir + "/.git/resolve_heuristic-record";
    std::filesystem::resize_file(record, std::filesystem::file_size(record) - 5);
    CommandResult damaged = shell(in(dir) + tool() + " --review", true);
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.output.find("the record of decisions cannot be read whole: "), std::string::npos) << damaged.output;
    EXPECT_NE(damaged.output.find("cut short"), std::string::npos) << damaged.output;

    std::filesystem::remove(record);
    EXPECT_EQ(shell(in(dir) + tool() + " --review").output, "No decisions recorded in this repository.\n");
}

// A run that finds the record damaged does what it says: the record is
// replaced, with what could be read of this attempt's, and the review that
// follows reads it whole.
TEST(Review, ARunReplacesADamagedRecordAsItSays) {
    struct Case {
        const char* name;
        std::function<void(const std::string& record)> damage;
        const char* said;
    };
    const Case cases[] = {
        {"cut short", [](const std::string& record) { std::filesystem::resize_file(record, std::filesystem::file_size(record) - 5); },
         "cut short (a run was stopped while writing it)); a new one is started with the 3 entries that could be read\n"},
        {"not a record", [](const std::string& record) { writeFile(record, "garbage\n"); },
         "not a frame of this record); a new one is started\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir repo;
        const std::string dir = repo.path();
        mergeForReview(dir, "merge");
        EXPECT_EQ(runTool(dir).exitCode, 3);
        c.damage(dir + "/.git/resolve_heuristic-record");
        ToolRun rerun = runTool(dir);
        EXPECT_EQ(rerun.exitCode, 3);
        EXPECT_NE(rerun.err.find("The record of decisions cannot be read whole (bytes from byte "), std::string::npos)
            << rerun.err;
        EXPECT_NE(rerun.err.find(c.said), std::string::npos) << rerun.err;
        CommandResult review = shell(in(dir) + tool() + " --review", true);
        EXPECT_EQ(review.exitCode, 0) << review.output;
        EXPECT_NE(review.output.find("lib/gate.c: taking sides per conflict breaks the nesting"), std::string::npos)
            << review.output;
    }
}

// Paths are taken as git diff takes them: from where the review runs, a
// directory naming what is under it, wildcards and pathspec magic.
TEST(Review, TakesPathsAsGitTakesPathspecs) {
    TempDir repo;
    const std::string dir = repo.path();
    mergeForReview(dir, "merge");
    runTool(dir);
    struct Case {
        const char* where;
        const char* paths;
        const char* shown;  // the files whose hunks are shown, in the order of risk
    };
    const Case cases[] = {
        {"", "drivers/hv", "drivers/hv/x.c"},
        {"", "drivers", "drivers/hv/x.c"},
        {"", "drivers/", "drivers/hv/x.c"},
        {"drivers/hv", ".", "drivers/hv/x.c"},
        {"drivers/hv", "x.c ../../lib/k.c", "drivers/hv/x.c lib/k.c"},
        {"drivers", "../lib/p.c", "lib/p.c"},
        {"drivers", "..", "drivers/hv/x.c lib/p.c lib/k.c"},
        {"lib", "'*.c'", "lib/p.c lib/k.c"},
        {"", "'lib/[k]*'", "lib/k.c"},
        {"", "'*/x.c'", "drivers/hv/x.c"},
        {"drivers", ":/lib/k.c", "lib/k.c"},
        {"lib", "':!k.c'", "drivers/hv/x.c lib/p.c"},
        {"", "lib ':(exclude)lib/p.c'", "lib/k.c"},
        {"", "':(glob)*.c'", ""},
        {"", "':(glob)**/p.c'", "lib/p.c"},
        {"", "':(icase)LIB/K.C'", "lib/k.c"},
        {"", "':(literal)lib/*'", ""},
        {"", "lib/k", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + ": " + c.paths);
        CommandResult review = shell(in(dir + "/" + c.where) + tool() + " --review " + c.paths);
        std::string shown;
        for (size_t at = review.output.find("diff --git a/"); at != std::string::npos;
             at = review.output.find("diff --git a/", at + 1)) {
            size_t start = at + 13;
            shown += (shown.empty() ? "" : " ") + review.output.substr(start, review.output.find(' ', start) - start);
        }
        EXPECT_EQ(shown, c.shown) << review.output;
        if (*c.shown == 0) {
            EXPECT_EQ(review.output, "No decisions recorded for these paths.\n");
        }
    }
    CommandResult outside = shell(in(dir + "/lib") + tool() + " --review ../..", true);
    EXPECT_EQ(outside.exitCode, 2);
    EXPECT_NE(outside.output.find("'../..' is outside the repository"), std::string::npos) << outside.output;
}

// Each attempt is its own: a merge aborted and another branch merged at the
// same HEAD, and a merge attempted twice (first with the driver) after a
// rebase that stopped and ended, leaving REBASE_HEAD behind. The review
// shows the attempt in progress only, each file once, and git apply takes it.
TEST(Review, ShowsOnlyTheAttemptInProgress) {
    {
        SCOPED_TRACE("another branch merged at the same HEAD");
        TempDir repo;
        const std::string dir = repo.path();
        mergeForReview(dir, "merge");
        EXPECT_EQ(runTool(dir).exitCode, 3);
        shell(in(dir) + "git merge --abort && git checkout -q -b other main~1 && printf " + tenLines("O3", "9") +
              " > lib/p.c && git commit -q -am other && git checkout -q main && (git merge other >/dev/null 2>&1; true)");
        EXPECT_EQ(shell(in(dir) + tool() + " --review").output, "No decisions recorded for the merge in progress.\n");
        ToolRun run = runTool(dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        CommandResult review = shell(in(dir) + tool() + " --review > .git/review.patch");
        const std::string patch = readFile(dir + "/.git/review.patch");
        EXPECT_EQ(patch.find("drivers/hv/x.c"), std::string::npos) << patch;
        EXPECT_EQ(patch.find("W3"), std::string::npos) << patch;
        shell(in(dir) + "git apply .git/review.patch");
        EXPECT_EQ(readFile(dir + "/lib/p.c"), "1\n2\nO3\n4\n5\n6\n7\n8\nH9\n10\n");
    }
    {
        SCOPED_TRACE("a merge attempted twice after a rebase");
        TempDir repo;
        const std::string dir = repo.path();
        // A topic rebased onto main stops on notes, is finished by hand, and ends.
        const std::string rebase = "git checkout -q -b topic main~1 && echo topic > notes && git add notes && "
                                   "git commit -q -m topic && git checkout -q main && echo main > notes && git add notes && "
                                   "git commit -q -m notes && (git rebase main topic >/dev/null 2>&1; true) && "
                                   "echo both > notes && git add notes && GIT_EDITOR=true git rebase --continue >/dev/null && "
                                   "git checkout -q main && " + tool() + " --install-driver >/dev/null";
        mergeForReview(dir, "merge", rebase);
        ASSERT_TRUE(fileExists(dir + "/.git/REBASE_HEAD")) << "git no longer leaves REBASE_HEAD behind";
        EXPECT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), "lib/gate.c\n") << "the driver decided the rest";
        shell(in(dir) + "git merge --abort && " + tool() + " --uninstall-driver >/dev/null && "
                        "(git merge wsl >/dev/null 2>&1; true)");
        EXPECT_EQ(runTool(dir).exitCode, 3);
        CommandResult review = shell(in(dir) + tool() + " --review > .git/review.patch");
        const std::string patch = readFile(dir + "/.git/review.patch");
        for (const char* file : {"drivers/hv/x.c", "lib/p.c", "lib/k.c"}) {
            const std::string header = std::string("diff --git a/") + file + " ";
            size_t first = patch.find(header);
            EXPECT_NE(first, std::string::npos) << file << "\n" << patch;
            EXPECT_EQ(patch.find(header, first + 1), std::string::npos) << file << " shown twice\n" << patch;
        }
        EXPECT_EQ(patch.find("\ncommit "), std::string::npos) << "a merge is headed by a commit\n" << patch;
        shell(in(dir) + "git apply .git/review.patch");
        EXPECT_EQ(readFile(dir + "/lib/p.c"), "1\n2\nW3\n4\n5\n6\n7\n8\nW9\n10\n");
        EXPECT_EQ(readFile(dir + "/drivers/hv/x.c"), "1\n2\nH3\n4\n5\n6\n7\n8\nH9\n10\n");
    }
}

// A merge commit that a rebase re-makes in flight is headed as git log
// --oneline shows the commit, not by its todo line.
TEST(Review, HeadsAReMadeMergeByItsCommit) {
    TempDir repo;
    const std::string dir = repo.path();
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir lib && printf 'a\\nb\\nc\\n' > lib/f.c && "
                    "git add -A && git commit -q -m base && git checkout -q -b side && printf 'a\\nS\\nc\\n' > lib/f.c && "
                    "git commit -q -am side && git checkout -q -b downstream main && printf 'a\\nD\\nc\\n' > lib/f.c && "
                    "git commit -q -am d && (git merge -q side >/dev/null 2>&1; true) && printf 'a\\nD\\nc\\n' > lib/f.c && "
                    "git commit -q -am 'M: merge side' && git checkout -q main && echo up > up && git add up && "
                    "git commit -q -m up && " + tool() + " --install-driver >/dev/null && "
                    "git rebase -q --rebase-merges main downstream");
    const std::string merge = gitIn(dir, "log -1 --format=%h%x20%s downstream@{1}");  // before the rebase
    CommandResult review = shell(in(dir) + tool() + " --review");
    EXPECT_NE(review.output.find("commit " + merge), std::string::npos) << merge << review.output;
    EXPECT_EQ(review.output.find("-C "), std::string::npos) << review.output;
    EXPECT_NE(review.output.find("-D\n+S\n"), std::string::npos) << review.output;
}

// A rebase resolved in flight by the driver: the review groups what each
// commit dropped, in the order git picked them.
TEST(Review, GroupsARebaseByTheCommitPicked) {
    TempDir repo;
    const std::string dir = repo.path();
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir lib && for i in 1 2 3; do "
                    "printf 'a\\nb\\nc\\n' > lib/f$i.c; done && git add -A && git commit -q -m base && "
                    "git checkout -q -b downstream && for i in 1 2 3; do printf 'a\\nD%s\\nc\\n' $i > lib/f$i.c; "
                    "git commit -q -am \"downstream $i\"; done && git checkout -q main && for i in 1 2 3; do "
                    "printf 'a\\nU%s\\nc\\n' $i > lib/f$i.c; done && git commit -q -am up && " +
          tool() + " --install-driver >/dev/null && git rebase -q main downstream");
    CommandResult review = shell(in(dir) + tool() + " --review");
    size_t at = 0;
    for (int i = 1; i <= 3; ++i) {
        size_t commit = review.output.find(" downstream " + std::to_string(i) + "\n", at);
        ASSERT_NE(commit, std::string::npos) << review.output;
        size_t hunk = review.output.find("-U" + std::to_string(i) + "\n+D" + std::to_string(i) + "\n", commit);
        EXPECT_NE(hunk, std::string::npos) << review.output;
        at = hunk;
    }
}

// Numbered lines "l1".."lN", each replaced where changes names it, as
// printf's argument; a change to "" drops the line.
std::string numbered(int count, const std::map<int, std::string>& changes = {}, bool endsWithNewline = true) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        auto change = changes.find(i);
        if (change != changes.end() && change->second.empty()) continue;
        text += (change != changes.end() ? change->second : "l" + std::to_string(i)) + "\\n";
    }
    if (!endsWithNewline && text.ends_with("\\n")) text.resize(text.size() - 2);
    return "'" + text + "'";
}

// The review saved and applied back with git apply, whole; its exit status.
int applyReview(const std::string& dir) {
    return shell(in(dir) + tool() + " --review > .git/review.patch && git apply .git/review.patch", true).exitCode;
}

// Upstream deleted a line that the incoming side changed, and HEAD's empty
// side was kept: its hunk finds the place by its context, after lines were
// added above, and never applies where that context is gone.
TEST(Review, PutsAnEmptyKeptSideBackWhereItStood) {
    TempDir repo;
    const std::string dir = repo.path();
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir lib && printf " + numbered(12) +
          " > lib/b.c && git add -A && git commit -q -m base && git checkout -q -b wsl && printf " +
          numbered(12, {{6, "l6 incoming"}}) + " > lib/b.c && git commit -q -am wsl && git checkout -q main && printf " +
          numbered(12, {{6, ""}}) + " > lib/b.c && git commit -q -am head && (git merge wsl >/dev/null 2>&1; true)");
    ASSERT_EQ(runTool(dir).exitCode, 0);
    ASSERT_EQ(readFile(dir + "/lib/b.c"), "l1\nl2\nl3\nl4\nl5\nl7\nl8\nl9\nl10\nl11\nl12\n");
    shell(in(dir) + "printf '#include <a.h>\\n#include <b.h>\\n#include <c.h>\\n' | cat - lib/b.c > .git/b && mv .git/b lib/b.c");
    CommandResult review = shell(in(dir) + tool() + " --review");
    EXPECT_EQ(review.output.find("changed since"), std::string::npos) << review.output;
    ASSERT_EQ(applyReview(dir), 0);
    EXPECT_EQ(readFile(dir + "/lib/b.c"),
              "#include <a.h>\n#include <b.h>\n#include <c.h>\nl1\nl2\nl3\nl4\nl5\nl6 incoming\nl7\nl8\nl9\nl10\nl11\nl12\n");

    // Where the lines around it are gone, it is named, and git apply refuses it.
    shell(in(dir) + "git checkout -q -- lib/b.c 2>/dev/null; printf " + numbered(12, {{4, ""}, {5, ""}, {6, ""}, {7, ""}}) +
          " > lib/b.c");
    review = shell(in(dir) + tool() + " --review");
    EXPECT_NE(review.output.find(" lib/b.c: changed since it was resolved; its hunks may not apply\n"), std::string::npos)
        << review.output;
    EXPECT_NE(applyReview(dir), 0);
    EXPECT_EQ(readFile(dir + "/lib/b.c"), "l1\nl2\nl3\nl8\nl9\nl10\nl11\nl12\n");
}

// In a rebase the driver resolved, a later commit of the series shifts the
// file: each stop's hunks still apply, by offset, with their own context.
TEST(Review, HunksOfAnEarlierCommitApplyAfterLaterOnesMovedTheFile) {
    TempDir repo;
    const std::string dir = repo.path();
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir lib && printf " + numbered(20) +
          " > lib/f.c && git add -A && git commit -q -m base && git checkout -q -b downstream && printf " +
          numbered(20, {{6, "D6"}}) + " > lib/f.c && git commit -q -am 'downstream 1' && printf " +
          numbered(20, {{6, "D6"}, {15, "D15"}}) + " > lib/f.c && git commit -q -am 'downstream 2' && "
          "(echo '// SPDX' && cat lib/f.c) > .git/f && mv .git/f lib/f.c && git commit -q -am 'downstream 3' && "
          "git checkout -q main && printf " + numbered(20, {{6, "U6"}, {15, "U15"}}) + " > lib/f.c && "
          "git commit -q -am up && " + tool() + " --install-driver >/dev/null && git rebase -q main downstream");
    ASSERT_EQ(readFile(dir + "/lib/f.c").substr(0, 9), "// SPDX\nl");
    CommandResult review = shell(in(dir) + tool() + " --review");
    EXPECT_EQ(review.output.find("changed since"), std::string::npos) << review.output;
    EXPECT_NE(review.output.find("-U6\n+D6\n"), std::string::npos) << review.output;
    EXPECT_NE(review.output.find("-U15\n+D15\n"), std::string::npos) << review.output;
    ASSERT_EQ(applyReview(dir), 0);
    std::string expected = "// SPDX\n";
    for (int i = 1; i <= 20; ++i) expected += (i == 6 ? "D6" : i == 15 ? "D15" : "l" + std::to_string(i)) + "\n";
    EXPECT_EQ(readFile(dir + "/lib/f.c"), expected);
}

// A conflict that ends the file, its sides differing in the final newline:
// each dropped side comes back with its own ending.
TEST(Review, EachSideKeepsItsOwnFinalNewline) {
    TempDir repo;
    const std::string dir = repo.path();
    // lib/ keeps HEAD's "H" without a newline; drivers/hv/ keeps the
    // incoming "W" with one, and drops HEAD's without.
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir -p lib drivers/hv && "
                    "printf 'a\\nb\\nc\\nd\\nbase\\n' | tee lib/e.c > drivers/hv/e.c && git add -A && git commit -q -m base && "
                    "git checkout -q -b wsl && printf 'a\\nb\\nc\\nd\\nW\\n' | tee lib/e.c > drivers/hv/e.c && "
                    "git commit -q -am wsl && git checkout -q main && printf 'a\\nb\\nc\\nd\\nH' | tee lib/e.c > drivers/hv/e.c && "
                    "git commit -q -am head && (git merge wsl >/dev/null 2>&1; true)");
    ASSERT_EQ(runTool(dir).exitCode, 0);
    ASSERT_EQ(readFile(dir + "/lib/e.c"), "a\nb\nc\nd\nH");
    ASSERT_EQ(readFile(dir + "/drivers/hv/e.c"), "a\nb\nc\nd\nW\n");
    ASSERT_EQ(applyReview(dir), 0) << readFile(dir + "/.git/review.patch");
    EXPECT_EQ(readFile(dir + "/lib/e.c"), "a\nb\nc\nd\nW\n");
    EXPECT_EQ(readFile(dir + "/drivers/hv/e.c"), "a\nb\nc\nd\nH");
}

// Under core.autocrlf the work tree holds CRLF where git stores LF: the
// files are compared as git stores them, for the driver's results and the
// post-stop run's alike, and the review applies.
TEST(Review, ComparesInTheFormGitStoresUnderAutocrlf) {
    for (bool byDriver : {true, false}) {
        SCOPED_TRACE(byDriver ? "driver" : "post-stop run");
        TempDir repo;
        const std::string dir = repo.path();
        shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && git config core.autocrlf true && mkdir lib && "
                        "printf " + numbered(10) + " > lib/p.c && git add -A && git commit -q -m base && git checkout -q -b wsl && "
                        "printf " + numbered(10, {{5, "W5"}}) + " > lib/p.c && git commit -q -am wsl && git checkout -q main && "
                        "printf " + numbered(10, {{5, "H5"}}) + " > lib/p.c && git commit -q -am head && rm lib/p.c && "
                        "git checkout -q -- lib/p.c" + (byDriver ? " && " + tool() + " --install-driver >/dev/null" : "") +
              " && (git merge wsl >/dev/null 2>&1; true)");
        if (!byDriver) {
            ASSERT_EQ(runTool(dir).exitCode, 0);
        }
        ASSERT_EQ(readFile(dir + "/lib/p.c"), "l1\r\nl2\r\nl3\r\nl4\r\nH5\r\nl6\r\nl7\r\nl8\r\nl9\r\nl10\r\n");
        CommandResult review = shell(in(dir) + tool() + " --review");
        EXPECT_EQ(review.output.find("changed since"), std::string::npos) << review.output;
        EXPECT_NE(review.output.find(" l4\n-H5\n+W5\n l6\n"), std::string::npos) << review.output;
        ASSERT_EQ(applyReview(dir), 0);
        EXPECT_EQ(readFile(dir + "/lib/p.c"), "l1\r\nl2\r\nl3\r\nl4\r\nW5\r\nl6\r\nl7\r\nl8\r\nl9\r\nl10\r\n");
    }
}

// Colour as git colours a diff: for a terminal or git's pager, not a pipe.
TEST(Review, ColoursOnlyWhereGitWould) {
    TempDir repo;
    const std::string dir = repo.path();
    mergeForReview(dir, "merge");
    runTool(dir);
    EXPECT_EQ(shell(in(dir) + tool() + " --review").output.find("\033["), std::string::npos);
    EXPECT_NE(shell(in(dir) + "GIT_PAGER_IN_USE=true " + tool() + " --review").output.find("\033[31m-H3\033[m"),
              std::string::npos);
    EXPECT_EQ(shell(in(dir) + "GIT_PAGER_IN_USE=true NO_COLOR=1 " + tool() + " --review").output.find("\033["),
              std::string::npos);
    shell(in(dir) + "git config color.diff never");
    EXPECT_EQ(shell(in(dir) + "GIT_PAGER_IN_USE=true " + tool() + " --review").output.find("\033["), std::string::npos);
}

TEST(ReviewRisk, CountsWhatTheDroppedSideChangedAgainstTheBase) {
    RecordedConflict noBase;
    noBase.kept = "a\nb";
    noBase.keptLines = 2;
    noBase.dropped = "a\nc\nd";
    noBase.droppedLines = 3;
    EXPECT_EQ(linesAtRisk(noBase), 2u);

    RecordedConflict withBase = noBase;
    withBase.hasBase = true;
    withBase.base = "a\nb\nc";
    withBase.baseLines = 3;
    // d added by the dropped side; b removed by it and still kept.
    EXPECT_EQ(linesAtRisk(withBase), 2u);
}

TEST(RecordFormat, AnEntryComesBackAsWrittenAndACutOneIsNamed) {
    RecordEntry entry;
    entry.writer = "run";
    entry.path = std::string("odd\npath\0with nul", 17);
    entry.outcome = "rewritten";
    RecordedConflict conflict;
    conflict.line = 4;
    conflict.rule = "keyword";
    conflict.because = "Hyper-V";
    conflict.kept = "x\r";
    conflict.keptLines = 1;
    entry.conflicts.push_back(conflict);
    const std::string bytes = encodeHeader("rebase a onto b") + encodeEntry(entry) + encodeEntry(entry);
    Record whole = decodeRecord(bytes);
    EXPECT_EQ(whole.damage, "");
    EXPECT_EQ(whole.attempt, "rebase a onto b");
    ASSERT_EQ(whole.entries.size(), 2u);
    EXPECT_EQ(whole.entries[0].path, entry.path);
    ASSERT_EQ(whole.entries[0].conflicts.size(), 1u);
    EXPECT_EQ(whole.entries[0].conflicts[0].kept, "x\r");
    EXPECT_EQ(whole.entries[0].conflicts[0].because, "Hyper-V");

    // A run cut off while writing: the entries before the cut stand.
    Record cut = decodeRecord(bytes.substr(0, bytes.size() - 3));
    EXPECT_EQ(cut.entries.size(), 1u);
    EXPECT_NE(cut.damage.find("cut short"), std::string::npos) << cut.damage;
    EXPECT_NE(decodeRecord("RHR1 x\n").damage.find("not a frame"), std::string::npos);
    // A later run appends behind the cut frame: its entries are read again.
    const std::string entryBytes = encodeEntry(entry);
    Record resumed = decodeRecord(bytes.substr(0, bytes.size() - 3) + entryBytes);
    EXPECT_EQ(resumed.entries.size(), 2u);
    EXPECT_FALSE(resumed.damage.empty());
}

}  // namespace
