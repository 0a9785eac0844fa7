// The tool as git's merge driver, end to end: real merges, rebases,
// cherry-picks and am -3 run by real git with the driver installed, the
// post-stop run after them, and the driver's own failures. Installing and
// uninstalling leave a repository byte for byte as it was.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "support.h"

namespace {

std::string in(const std::string& dir) { return "cd " + shellQuote(dir) + " && "; }

// The built program, as the test starts it.
std::string tool() { return shellQuote(RESOLVE_HEURISTIC_BIN); }

// Runs a git command in dir that may fail; returns its exit code.
int gitStatus(const std::string& dir, const std::string& args) {
    return shell(in(dir) + "git " + args + " >/dev/null 2>&1", true).exitCode;
}

std::string unmerged(const std::string& dir) { return gitIn(dir, "diff --name-only --diff-filter=U"); }

// A repository with a base commit, a branch "wsl" and main, each made by
// shell commands; merge.conflictStyle as given.
void makeBranches(const std::string& dir, const std::string& base, const std::string& wsl, const std::string& head,
                  const std::string& style = "merge") {
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && git config merge.conflictStyle " + style + " && " +
          base + " && git add -A && git commit -q -m base && git checkout -q -b wsl && " + wsl +
          " && git add -A && git commit -q -m wsl && git checkout -q main && " + head + " && git add -A && git commit -q -m head");
}

void installDriver(const std::string& dir) {
    CommandResult install = shell(in(dir) + tool() + " --install-driver");
    ASSERT_EQ(install.exitCode, 0) << install.output;
}

// Three files both sides changed: a critical path, a keyword, a plain one.
const std::string threeFilesBase = "mkdir -p drivers/hv lib && printf 'a\\nb\\nc\\n' | tee drivers/hv/x.c lib/k.c > lib/p.c";
const std::string threeFilesWsl = "printf 'a\\nW\\nc\\n' | tee drivers/hv/x.c > lib/p.c && printf 'a\\nhyperv()\\nc\\n' > lib/k.c";
const std::string threeFilesHead = "printf 'a\\nH\\nc\\n' | tee drivers/hv/x.c lib/k.c > lib/p.c";

void expectThreeFilesResolved(const std::string& dir, const std::string& rev) {
    EXPECT_EQ(gitIn(dir, "show " + rev + ":drivers/hv/x.c"), "a\nW\nc\n");
    EXPECT_EQ(gitIn(dir, "show " + rev + ":lib/k.c"), "a\nhyperv()\nc\n");
    EXPECT_EQ(gitIn(dir, "show " + rev + ":lib/p.c"), "a\nH\nc\n");
}

// A merge with the driver installed, then a post-stop run for what is left,
// stages exactly the index that the post-stop run alone stages.
struct MergeRow {
    std::string name;
    std::string base, wsl, head;
    std::string style = "merge";
    std::string configure = "true";     // before the merge
    bool stops = false;                  // git stops even with the driver
    std::function<void(const std::string&)> check = [](const std::string&) {};
};

std::vector<MergeRow> mergeRows() {
    std::vector<MergeRow> rows;
    for (const char* style : {"merge", "diff3", "zdiff3"}) {
        rows.push_back({std::string("ThreeRulesIn_") + style, threeFilesBase, threeFilesWsl, threeFilesHead, style, "true",
                        false, [](const std::string& d) { expectThreeFilesResolved(d, "HEAD"); }});
    }
    const std::string binary = "mkdir -p Microsoft lib && printf '\\0b' | tee Microsoft/fw.bin > lib/fw.bin";
    rows.push_back({"BinarySides", binary, "printf '\\0w' | tee Microsoft/fw.bin > lib/fw.bin",
                    "printf '\\0h' | tee Microsoft/fw.bin > lib/fw.bin", "merge", "true", false, [](const std::string& d) {
                        EXPECT_EQ(gitIn(d, "show HEAD:Microsoft/fw.bin"), std::string("\0w", 2));
                        EXPECT_EQ(gitIn(d, "show HEAD:lib/fw.bin"), std::string("\0h", 2));
                    }});
    rows.push_back({"DownstreamSideOurs", threeFilesBase, threeFilesWsl, threeFilesHead, "merge",
                    "git config resolveHeuristic.downstreamSide ours", false, [](const std::string& d) {
                        EXPECT_EQ(gitIn(d, "show HEAD:drivers/hv/x.c"), "a\nH\nc\n");
                        EXPECT_EQ(gitIn(d, "show HEAD:lib/p.c"), "a\nW\nc\n");
                    }});
    // At size 9 the underline of exactly seven is text, in either side.
    rows.push_back({"MarkerSizeAttribute",
                    "echo '*.rst conflict-marker-size=9' > .gitattributes && printf 'T\\n\\nbase\\n' > a.rst",
                    "printf 'Summary\\n=======\\n\\nvmbus\\n' > a.rst", "printf 'Example\\n=======\\n\\nhead\\n' > a.rst",
                    "merge", "true", false,
                    [](const std::string& d) { EXPECT_EQ(gitIn(d, "show HEAD:a.rst"), "Summary\n=======\n\nvmbus\n"); }});
    rows.push_back({"PathWithSpacesAndQuotes", "mkdir lib && printf 'a\\nb\\nc\\n' > \"lib/it's a \\\"file\\\".c\"",
                    "printf 'a\\nmsft\\nc\\n' > \"lib/it's a \\\"file\\\".c\"", "printf 'a\\nH\\nc\\n' > \"lib/it's a \\\"file\\\".c\"",
                    "merge", "true", false, [](const std::string& d) {
                        EXPECT_EQ(gitIn(d, "show HEAD:" + shellQuote("lib/it's a \"file\".c")), "a\nmsft\nc\n");
                    }});
    // A conflict that ends the file: only the chosen version tells whether
    // the file ends with a newline, so the driver reads the versions then.
    rows.push_back({"ConflictEndsTheFile", "mkdir -p drivers/hv lib && printf 'a\\nb\\n' | tee drivers/hv/e.c > lib/e.c",
                    "printf 'a\\nW' | tee drivers/hv/e.c > lib/e.c", "printf 'a\\nH\\n' | tee drivers/hv/e.c > lib/e.c",
                    "merge", "true", false, [](const std::string& d) {
                        EXPECT_EQ(gitIn(d, "show HEAD:drivers/hv/e.c"), "a\nW");
                        EXPECT_EQ(gitIn(d, "show HEAD:lib/e.c"), "a\nH\n");
                    }});
    // A fixture that looks like git's markers, in every version, is content.
    const std::string fixture = "mkdir -p t && printf '<<<<<<< HEAD\\nmine\\n=======\\nyours\\n>>>>>>> topic\\n";
    rows.push_back({"MarkerLikeContent", fixture + "x\\n' > t/f.txt", fixture + "vmbus\\n' > t/f.txt",
                    fixture + "H\\n' > t/f.txt", "diff3", "true", false, [](const std::string& d) {
                        EXPECT_EQ(gitIn(d, "show HEAD:t/f.txt"), "<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> topic\nvmbus\n");
                    }});
    // No driver is asked about a deletion: git stops, the run settles it.
    rows.push_back({"ModifyDeleteStillStops", threeFilesBase + " && cp lib/p.c lib/gone.c",
                    threeFilesWsl + " && echo more >> lib/gone.c", threeFilesHead + " && git rm -q lib/gone.c", "merge",
                    "true", true, [](const std::string& d) { EXPECT_EQ(gitIn(d, "ls-files lib/gone.c"), ""); }});
    return rows;
}

class DriverMerge : public ::testing::TestWithParam<MergeRow> {};

TEST_P(DriverMerge, EndsWhereThePostStopRunAloneEnds) {
    const MergeRow& row = GetParam();
    TempDir withDriver, without;
    for (const std::string& dir : {withDriver.path(), without.path()}) {
        makeBranches(dir, row.base, row.wsl, row.head, row.style);
        shell(in(dir) + row.configure);
    }
    installDriver(withDriver.path());
    if (HasFatalFailure()) return;

    int merged = gitStatus(withDriver.path(), "merge --no-edit wsl");
    EXPECT_EQ(merged != 0, row.stops);
    if (merged != 0) {
        ToolRun finish = runTool(withDriver.path());
        EXPECT_EQ(finish.exitCode, 0) << finish.out << finish.err;
        shell(in(withDriver.path()) + "git commit -q --no-edit");
    }
    row.check(withDriver.path());

    ASSERT_NE(gitStatus(without.path(), "merge --no-edit wsl"), 0);
    ToolRun alone = runTool(without.path());
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(gitIn(withDriver.path(), "ls-files -s"), gitIn(without.path(), "ls-files -s"));
    EXPECT_EQ(gitIn(withDriver.path(), "status --porcelain"), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, DriverMerge, ::testing::ValuesIn(mergeRows()),
                         [](const ::testing::TestParamInfo<MergeRow>& info) { return info.param.name; });

// A downstream series replayed onto an upstream that changed the lines it
// touches: plain lines go upstream's way, critical paths and keywords the
// downstream commit's, and the rebase never stops.
TEST(DriverInFlight, RebaseOfADownstreamSeriesNeverStops) {
    TempDir repo;
    const std::string dir = repo.path();
    shell(in(dir) + "git init -q -b main . && mkdir -p drivers/hv lib && for i in 1 2 3 4; do printf 'a\\nb\\nc\\n' | "
                    "tee lib/f$i.c > drivers/hv/g$i.c; done && git add -A && git commit -q -m base && "
                    "git checkout -q -b downstream && for i in 1 2 3 4; do printf 'a\\nD%s\\nc\\n' $i | tee lib/f$i.c > "
                    "drivers/hv/g$i.c; git commit -q -am d$i; done && git checkout -q main && for i in 1 2 3 4; do "
                    "printf 'a\\nU%s\\nc\\n' $i | tee lib/f$i.c > drivers/hv/g$i.c; done && git commit -q -am up");
    installDriver(dir);
    EXPECT_EQ(gitStatus(dir, "rebase main downstream"), 0);
    EXPECT_EQ(gitIn(dir, "rev-list --count main..downstream"), "4\n");
    EXPECT_EQ(gitIn(dir, "show downstream:lib/f4.c"), "a\nU4\nc\n");
    EXPECT_EQ(gitIn(dir, "show downstream:drivers/hv/g4.c"), "a\nD4\nc\n");
}

TEST(DriverInFlight, CherryPickAndAmThreeWay) {
    TempDir repo;
    const std::string dir = repo.path();
    makeBranches(dir, threeFilesBase, threeFilesWsl, threeFilesHead);
    installDriver(dir);
    EXPECT_EQ(gitStatus(dir, "cherry-pick wsl"), 0);
    expectThreeFilesResolved(dir, "HEAD");

    shell(in(dir) + "git reset -q --hard HEAD~1 && git format-patch -q -1 wsl -o .git/patches");
    EXPECT_EQ(gitStatus(dir, "am -3 .git/patches/*.patch"), 0);
    expectThreeFilesResolved(dir, "HEAD");
}

// A stash or a checkout -m merges a person's own uncommitted work: the
// driver leaves those conflicts as git would, and the stash stays.
TEST(DriverInFlight, YourOwnWorkIsLeftToGit) {
    TempDir repo;
    const std::string dir = repo.path();
    makeBranches(dir, threeFilesBase, threeFilesWsl, threeFilesHead);
    installDriver(dir);
    shell(in(dir) + "printf 'a\\nmine\\nc\\n' > lib/p.c && git stash -q && printf 'a\\nH2\\nc\\n' > lib/p.c && "
                    "git commit -q -am h2");
    CommandResult pop = shell(in(dir) + "git stash pop", true);
    EXPECT_NE(pop.exitCode, 0) << pop.output;
    EXPECT_NE(pop.output.find("left to 'git stash', whose merges hold your own work"), std::string::npos) << pop.output;
    EXPECT_EQ(readFile(dir + "/lib/p.c"), "a\n<<<<<<< ours\nH2\n=======\nmine\n>>>>>>> theirs\nc\n");
    EXPECT_EQ(gitIn(dir, "stash list").empty(), false) << "the stash was dropped";

    ToolRun after = runTool(dir);
    EXPECT_EQ(after.exitCode, 3);
    EXPECT_NE(after.err.find("lib/p.c:2: conflict labelled 'ours' left unmerged for review"), std::string::npos) << after.err;

    shell(in(dir) + "git reset -q --hard && git stash drop -q && printf 'a\\nlocal\\nc\\n' > lib/p.c");
    CommandResult checkout = shell(in(dir) + "git checkout -m wsl", true);
    EXPECT_NE(readFile(dir + "/lib/p.c").find("<<<<<<< ours\n"), std::string::npos) << checkout.output;
}

// git started through a link of another name is still git; a cherry-pick
// that commits nothing merges into the person's staged work; the person's
// -X outranks the rules, or, where git merge-file cannot honour it, leaves
// the conflicts to git (and the post-stop run leaves them too).
TEST(DriverInFlight, ThePersonsOwnWorkAndOptionsComeFirst) {
    TempDir repo, links;
    const std::string dir = repo.path();
    makeBranches(dir, threeFilesBase, threeFilesWsl, threeFilesHead);
    installDriver(dir);
    shell("ln -s " + shellQuote(realGitDir() + "/git") + " " + shellQuote(links / "g"));
    shell(in(dir) + "printf 'a\\nmine\\nc\\n' > lib/p.c && git stash -q && printf 'a\\nH2\\nc\\n' > lib/p.c && "
                    "git commit -q -am h2");
    CommandResult pop = shell(in(dir) + shellQuote(links / "g") + " stash pop", true);
    EXPECT_NE(pop.exitCode, 0) << pop.output;
    EXPECT_EQ(readFile(dir + "/lib/p.c"), "a\n<<<<<<< ours\nH2\n=======\nmine\n>>>>>>> theirs\nc\n");
    EXPECT_FALSE(gitIn(dir, "stash list").empty()) << "the stash was dropped";
    shell(in(dir) + "git reset -q --hard && git stash drop -q");

    shell(in(dir) + "echo staged > lib/new.c && git add lib/new.c");
    CommandResult pick = shell(in(dir) + "git cherry-pick -n wsl", true);
    EXPECT_NE(pick.output.find("lib/p.c: left to 'git cherry-pick --no-commit'"), std::string::npos) << pick.output;
    EXPECT_NE(readFile(dir + "/lib/p.c").find("<<<<<<< ours\n"), std::string::npos);
    EXPECT_EQ(gitIn(dir, "show :lib/new.c"), "staged\n");
    shell(in(dir) + "git reset -q --hard");

    EXPECT_EQ(gitStatus(dir, "merge --no-edit -X theirs wsl"), 0);
    EXPECT_EQ(gitIn(dir, "show HEAD:lib/p.c"), "a\nW\nc\n") << "-X theirs took the incoming side";
    shell(in(dir) + "git reset -q --hard HEAD~1 && git config branch.main.mergeOptions -Xignore-space-change");
    CommandResult spaced = shell(in(dir) + "git merge --no-edit wsl", true);
    EXPECT_NE(spaced.exitCode, 0);
    EXPECT_NE(spaced.output.find("lib/p.c: its conflicts are left to git: git merge-file cannot honour -X "
                                 "ignore-space-change"),
              std::string::npos)
        << spaced.output;
    ToolRun after = runTool(dir);
    EXPECT_EQ(after.exitCode, 3);
    EXPECT_NE(after.err.find("lib/p.c:2: conflict labelled 'ours' left unmerged for review"), std::string::npos) << after.err;
}

// The person's strategy options as git reads them: the branch's
// mergeOptions in each of git's spellings, then the command line's, which
// overrides them; the driver takes the side they choose, or, for an option
// git merge-file cannot honour, leaves the conflicts to git with the
// downstream line in them.
TEST(DriverInFlight, TakesTheStrategyOptionsAsGitReadsThem) {
    struct Row {
        std::string mergeOptions;
        std::string commandLine;
        std::string plain, critical;  // what lib/p.c and drivers/hv/x.c end with
    };
    for (const Row& row : {
             Row{"-Xtheirs", "", "a\nW\nc\n", "a\nW\nc\n"},
             Row{"-X theirs", "", "a\nW\nc\n", "a\nW\nc\n"},
             Row{"--strategy-option=theirs", "", "a\nW\nc\n", "a\nW\nc\n"},
             Row{"--strategy-option theirs", "", "a\nW\nc\n", "a\nW\nc\n"},
             Row{"'--strategy-opt=theirs'", "", "a\nW\nc\n", "a\nW\nc\n"},
             Row{"-Xtheirs", "-X ours", "a\nH\nc\n", "a\nH\nc\n"},
         }) {
        SCOPED_TRACE(row.mergeOptions + " then " + row.commandLine);
        TempDir repo;
        const std::string dir = repo.path();
        makeBranches(dir, threeFilesBase, threeFilesWsl, threeFilesHead);
        installDriver(dir);
        shell(in(dir) + "git config branch.main.mergeOptions " + shellQuote(row.mergeOptions));
        EXPECT_EQ(gitStatus(dir, "merge --no-edit " + row.commandLine + " wsl"), 0);
        EXPECT_EQ(gitIn(dir, "show HEAD:lib/p.c"), row.plain);
        EXPECT_EQ(gitIn(dir, "show HEAD:drivers/hv/x.c"), row.critical);
    }

    // Upstream only re-spaced the line the downstream changed: git alone,
    // ignoring the change of spaces, keeps the downstream line.
    TempDir repo;
    const std::string dir = repo.path();
    makeBranches(dir, "printf 'int a;\\nint b;\\nint c;\\n' > s.c",
                 "printf 'int a;\\nint b = 42; /* downstream fix */\\nint c;\\n' > s.c",
                 "printf 'int a;\\nint  b;\\nint c;\\n' > s.c");
    installDriver(dir);
    shell(in(dir) + "git config branch.main.mergeOptions '-X ignore-space-change'");
    CommandResult spaced = shell(in(dir) + "git merge --no-edit wsl", true);
    EXPECT_NE(spaced.exitCode, 0);
    EXPECT_NE(spaced.output.find("s.c: its conflicts are left to git: git merge-file cannot honour -X ignore-space-change"),
              std::string::npos)
        << spaced.output;
    EXPECT_NE(readFile(dir + "/s.c").find("=======\nint b = 42; /* downstream fix */\n>>>>>>> theirs\n"),
              std::string::npos);
    ToolRun after = runTool(dir);
    EXPECT_EQ(after.exitCode, 3) << after.err;
    EXPECT_EQ(unmerged(dir), "s.c\n");
}

// A binary version is no text to merge, but -X still names its side.
TEST(DriverInFlight, BinaryVersionsTakeTheSideThatStrategyOptionsName) {
    for (const std::string side : {"theirs", "ours"}) {
        SCOPED_TRACE(side);
        TempDir repo;
        const std::string dir = repo.path();
        const std::string files = " | tee firmware/blob.bin > drivers/hv/fw.bin";
        makeBranches(dir, "mkdir -p firmware drivers/hv && printf '\\0b'" + files, "printf '\\0w'" + files,
                     "printf '\\0h'" + files);
        installDriver(dir);
        EXPECT_EQ(gitStatus(dir, "merge --no-edit -X " + side + " wsl"), 0);
        const std::string taken = side == "theirs" ? std::string("\0w", 2) : std::string("\0h", 2);
        EXPECT_EQ(gitIn(dir, "show HEAD:firmware/blob.bin"), taken);
        EXPECT_EQ(gitIn(dir, "show HEAD:drivers/hv/fw.bin"), taken);
    }
}

// A driver that cannot run leaves HEAD's file without markers; git records
// a conflict. That file is no resolution: the post-stop run merges it again
// from its stages, and a rebase keeps every downstream line.
TEST(DriverInFlight, ADriverThatCannotRunLosesNoLine) {
    TempDir repo, programs;
    const std::string dir = repo.path();
    const std::string copy = programs / "resolve_heuristic";
    std::filesystem::copy_file(RESOLVE_HEURISTIC_BIN, copy);
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir -p drivers/hv lib && for i in 1 2 3; do "
                    "printf 'a\\nb\\nc\\nd\\ne\\nf\\ng\\n' | tee lib/f$i.c > drivers/hv/g$i.c; done && git add -A && "
                    "git commit -q -m base && git checkout -q -b downstream && for i in 1 2 3; do "
                    "printf 'a\\nD%s\\nc\\nd\\ne\\nf\\nhyperv%s\\n' $i $i | tee lib/f$i.c > drivers/hv/g$i.c; "
                    "git commit -q -am d$i; done && git checkout -q main && for i in 1 2 3; do "
                    "printf 'a\\nU%s\\nc\\nd\\ne\\nf\\ng\\n' $i | "
                    "tee lib/f$i.c > drivers/hv/g$i.c; done && git commit -q -am up");
    ASSERT_EQ(shell(in(dir) + shellQuote(copy) + " --install-driver").exitCode, 0);
    std::filesystem::remove(copy);
    EXPECT_NE(shell(in(dir) + tool() + " --show-policy").output.find("driver\tinstalled, but " + copy +
                                                                      " cannot be run: no such file or directory\t"),
              std::string::npos);

    for (int stop = 0; stop <= 3; ++stop) {
        CommandResult step = shell(in(dir) + "git -c core.editor=true " + (stop == 0 ? "rebase main downstream" : "rebase --continue"), true);
        if (step.exitCode == 0) break;
        ASSERT_LT(stop, 3) << step.output;
        EXPECT_EQ(readFile(dir + "/lib/f" + std::to_string(stop + 1) + ".c"), "a\nU" + std::to_string(stop + 1) + "\nc\nd\ne\nf\ng\n")
            << "git left HEAD's file";
        ToolRun finish = runTool(dir);
        EXPECT_EQ(finish.exitCode, 0) << finish.err;
        if (stop == 0) {
            EXPECT_NE(finish.err.find("The merge driver is installed, but " + copy + " cannot be run"), std::string::npos)
                << finish.err;
        }
    }
    EXPECT_EQ(gitIn(dir, "rev-list --count main..downstream"), "3\n");
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        // Upstream's line where the rules keep HEAD; the downstream keyword line stays.
        EXPECT_EQ(gitIn(dir, "show downstream:lib/f" + n + ".c"), "a\nU" + n + "\nc\nd\ne\nf\nhyperv" + n + "\n");
        EXPECT_EQ(gitIn(dir, "show downstream:drivers/hv/g" + n + ".c"), "a\nD" + n + "\nc\nd\ne\nf\nhyperv" + n + "\n");
    }
}

// The post-stop run merges what the driver did not as the driver would
// have: with the rebase's own strategy options, which git keeps in its
// state, for text and binary files alike.
TEST(DriverInFlight, ARebaseWhoseDriverCannotRunKeepsItsStrategyOptions) {
    struct Row {
        std::string option;
        int exitCode;
        std::string text;  // what lib/s.c ends with, or holds when left
        std::string blob;  // what lib/fw.bin ends with, where nothing is left
    };
    const std::string downstreamLine = "int b = 42; /* downstream fix */\n";
    for (const Row& row : {
             Row{"theirs", 0, "int a;\n" + downstreamLine + "int c;\n", std::string("\0d", 2)},
             Row{"ignore-space-change", 3, downstreamLine, {}},
         }) {
        SCOPED_TRACE(row.option);
        TempDir repo, programs;
        const std::string dir = repo.path();
        const std::string copy = programs / "resolve_heuristic";
        std::filesystem::copy_file(RESOLVE_HEURISTIC_BIN, copy);
        shell(in(dir) + "git init -q -b master . && git config gc.auto 0 && mkdir lib && "
                        "printf 'int a;\\nint b;\\nint c;\\n' > lib/s.c && printf '\\0b' > lib/fw.bin && git add -A && "
                        "git commit -q -m base && git checkout -q -b downstream && "
                        "printf 'int a;\\nint b = 42; /* downstream fix */\\nint c;\\n' > lib/s.c && "
                        "printf '\\0d' > lib/fw.bin && git commit -q -am fix && git checkout -q master && "
                        "printf 'int a;\\nint  b;\\nint c;\\n' > lib/s.c && printf '\\0u' > lib/fw.bin && "
                        "git commit -q -am respace && git checkout -q downstream");
        ASSERT_EQ(shell(in(dir) + shellQuote(copy) + " --install-driver").exitCode, 0);
        std::filesystem::remove(copy);
        EXPECT_NE(gitStatus(dir, "rebase -X " + row.option + " master"), 0);

        ToolRun finish = runTool(dir, realGitDir(), "--explain");
        EXPECT_EQ(finish.exitCode, row.exitCode) << finish.out << finish.err;
        if (row.exitCode == 0) {
            EXPECT_EQ(gitIn(dir, "show :lib/s.c"), row.text);
            EXPECT_EQ(gitIn(dir, "show :lib/fw.bin"), row.blob);
            // Said as what chose the side: the option, not a rule.
            EXPECT_NE(finish.out.find("lib/fw.bin: taken whole from WSL (-X theirs)\n"), std::string::npos) << finish.out;
            EXPECT_NE(finish.out.find("lib/s.c: merged again from its stages, as the merge driver did not run on it: "
                                      "git took WSL's side of every conflict (-X theirs)\n"),
                      std::string::npos)
                << finish.out;
        } else {
            EXPECT_NE(finish.err.find("lib/s.c: the merge driver did not run on it (git merge-file cannot honour -X "
                                      "ignore-space-change); left unmerged for review"),
                      std::string::npos)
                << finish.err;
            EXPECT_NE(readFile(dir + "/lib/s.c").find(row.text), std::string::npos);
            EXPECT_EQ(unmerged(dir), "lib/s.c\n");
        }
    }
}

// A merge that stopped keeps no command line: the branch's -Xtheirs may
// have been overridden there, so what the driver should have merged is left
// for a person, text and binary alike, rather than given a guessed side.
TEST(DriverInFlight, AStoppedMergeCannotTellTheSideItsBranchOptionsChose) {
    TempDir repo, programs;
    const std::string dir = repo.path();
    const std::string copy = programs / "resolve_heuristic";
    std::filesystem::copy_file(RESOLVE_HEURISTIC_BIN, copy);
    makeBranches(dir, threeFilesBase + " && printf '\\0b' > lib/fw.bin", threeFilesWsl + " && printf '\\0w' > lib/fw.bin",
                 threeFilesHead + " && printf '\\0h' > lib/fw.bin");
    ASSERT_EQ(shell(in(dir) + shellQuote(copy) + " --install-driver").exitCode, 0);
    std::filesystem::remove(copy);
    shell(in(dir) + "git config branch.main.mergeOptions -Xtheirs");
    EXPECT_NE(gitStatus(dir, "merge --no-edit wsl"), 0);

    ToolRun run = runTool(dir);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::string why = "the branch's mergeOptions choose -X theirs, and a merge that stopped keeps no command line "
                            "that may have chosen otherwise";
    EXPECT_NE(run.err.find("lib/p.c: the merge driver did not run on it (" + why + "); left unmerged for review"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("lib/fw.bin: " + why + "; left unmerged for review"), std::string::npos) << run.err;
    EXPECT_EQ(unmerged(dir), "drivers/hv/x.c\nlib/fw.bin\nlib/k.c\nlib/p.c\n");
    EXPECT_EQ(readFile(dir + "/lib/p.c"), "a\n<<<<<<< HEAD\nH\n=======\nW\n>>>>>>> incoming\nc\n");
}

// A file the driver did not run on is merged again from its stages; where
// the gate refuses that merge, git's conflicts are written to the file, and
// nothing of the run's is left beside it.
TEST(DriverInFlight, AFileMergedAgainThatTheGateRefusesLeavesNothingBeside) {
    TempDir repo, programs;
    const std::string dir = repo.path();
    const std::string copy = programs / "resolve_heuristic";
    std::filesystem::copy_file(RESOLVE_HEURISTIC_BIN, copy);
    makeBranches(dir, "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n' > x.c",
                 "printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n' > x.c",
                 "printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n' > x.c");
    ASSERT_EQ(shell(in(dir) + shellQuote(copy) + " --install-driver").exitCode, 0);
    std::filesystem::remove(copy);
    EXPECT_NE(gitStatus(dir, "merge --no-edit wsl"), 0);

    ToolRun run = runTool(dir);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find(" x.c: taking sides per conflict breaks the nesting of #if/#endif (7); left unmerged for review\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(readFile(dir + "/x.c").find("\n<<<<<<< HEAD\n#ifdef CONFIG_FOO\n=======\nhyperv_init();\n>>>>>>> incoming\n"),
              std::string::npos);
    EXPECT_EQ(unmerged(dir), "x.c\n");
    EXPECT_EQ(gitIn(dir, "status --porcelain --untracked-files=all"), "UU x.c\n");
}

// What the driver ran in an aborted attempt proves nothing in the next one:
// a rebase aborted and started again with the driver's program gone leaves
// HEAD's file without markers, and that is merged again, not taken as
// resolved, so the downstream fix on the critical path survives.
TEST(DriverInFlight, AnAbortedAttemptVouchesForNoOtherAttempt) {
    TempDir repo, programs;
    const std::string dir = repo.path();
    const std::string copy = programs / "resolve_heuristic";
    std::filesystem::copy_file(RESOLVE_HEURISTIC_BIN, copy);
    // The downstream commit fixes vmbus.c and changes a file upstream deleted.
    shell(in(dir) + "git init -q -b main . && git config gc.auto 0 && mkdir -p drivers/hv lib && "
                    "printf 'a\\nb\\nc\\n' > drivers/hv/vmbus.c && echo k > lib/gone.c && git add -A && "
                    "git commit -q -m base && git checkout -q -b downstream && printf 'a\\nb fix\\nc\\n' > drivers/hv/vmbus.c && "
                    "echo more >> lib/gone.c && git commit -q -am fix && git checkout -q main && "
                    "printf 'a\\nup b\\nc\\n' > drivers/hv/vmbus.c && git rm -q lib/gone.c && git commit -q -am up");
    ASSERT_EQ(shell(in(dir) + shellQuote(copy) + " --install-driver").exitCode, 0);
    ASSERT_NE(gitStatus(dir, "rebase main downstream"), 0) << "the deletion stops the first attempt";
    EXPECT_EQ(readFile(dir + "/drivers/hv/vmbus.c"), "a\nb fix\nc\n") << "the driver did not run";
    shell(in(dir) + "git rebase --abort");

    std::filesystem::remove(copy);
    ASSERT_NE(gitStatus(dir, "rebase main downstream"), 0);
    EXPECT_EQ(readFile(dir + "/drivers/hv/vmbus.c"), "a\nup b\nc\n") << "git left HEAD's file";
    ToolRun finish = runTool(dir);
    EXPECT_EQ(finish.exitCode, 0) << finish.err;
    EXPECT_EQ(gitIn(dir, "show :drivers/hv/vmbus.c"), "a\nb fix\nc\n") << finish.err;
}

// The inner merges of a criss-cross history stay git's own; the outer one
// is the driver's.
TEST(DriverInFlight, CrissCrossMerge) {
    TempDir repo;
    const std::string dir = repo.path();
    shell(in(dir) + "git init -q -b main . && mkdir -p drivers/hv && printf '1\\n2\\nx\\n4\\n5\\n' > drivers/hv/f.c && "
                    "git add -A && git commit -q -m base && git checkout -q -b wsl && printf '1\\n2\\nxw\\n4\\n5\\n' > drivers/hv/f.c && "
                    "git commit -q -am w1 && git checkout -q main && printf '1\\n2\\nxh\\n4\\n5\\n' > drivers/hv/f.c && "
                    "git commit -q -am h1 && (git merge -q wsl >/dev/null; printf '1\\n2\\nxh\\n4\\n5\\n' > drivers/hv/f.c; "
                    "git commit -q -am m1) && git checkout -q wsl && (git merge -q main~1 >/dev/null; "
                    "printf '1\\n2\\nxw\\n4\\n5\\n' > drivers/hv/f.c; git commit -q -am m2) && "
                    "printf '1\\n2\\nxw2\\n4\\n5\\n' > drivers/hv/f.c && git commit -q -am w2 && git checkout -q main && "
                    "printf '1\\n2\\nxh2\\n4\\n5\\n' > drivers/hv/f.c && git commit -q -am h2");
    installDriver(dir);
    EXPECT_EQ(gitStatus(dir, "merge --no-edit wsl"), 0);
    EXPECT_EQ(gitIn(dir, "show HEAD:drivers/hv/f.c"), "1\n2\nxw2\n4\n5\n");
}

// The driver keeps the settings from one of its runs to the next under one
// git command; a person who changes the policy while the merge runs (here:
// as soon as the first file is merged) has the files after it decided by
// the new one.
TEST(DriverInFlight, APolicyChangedDuringTheMergeDecidesTheFilesAfterIt) {
    TempDir repo;
    const std::string dir = repo.path();
    makeBranches(dir, "mkdir lib && printf 'a\\nb\\nc\\n' | tee lib/one.c > lib/two.c",
                 "printf 'a\\nW\\nc\\n' | tee lib/one.c > lib/two.c", "printf 'a\\nH\\nc\\n' | tee lib/one.c > lib/two.c");
    installDriver(dir);
    const std::string line = gitIn(dir, "config merge.resolve-heuristic.driver");
    shell(in(dir) + "git config merge.resolve-heuristic.driver " +
          shellQuote(line.substr(0, line.size() - 1) +
                     "; status=$?; [ -e .git/changed ] || { git config resolveHeuristic.criticalPrefix lib/ && "
                     "touch .git/changed; }; exit $status"));
    EXPECT_EQ(gitStatus(dir, "merge --no-edit wsl"), 0);
    EXPECT_TRUE(fileExists(dir + "/.git/resolve_heuristic-settings"));
    const std::string one = gitIn(dir, "show HEAD:lib/one.c"), two = gitIn(dir, "show HEAD:lib/two.c");
    EXPECT_NE(one, two) << "the second file was decided by the policy the first one was";
    for (const std::string& result : {one, two}) {
        EXPECT_TRUE(result == "a\nH\nc\n" || result == "a\nW\nc\n") << result;
    }
}

// Where the rules leave work, git stops with git's kind of conflict in the
// file, and the post-stop run leaves it for the same reason.
TEST(DriverInFlight, AFileTheGateRefusesStopsGit) {
    TempDir repo;
    const std::string dir = repo.path();
    makeBranches(dir, "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n' > x.c && echo '*.c conflict-marker-size=9' > .gitattributes",
                 "printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n' > x.c",
                 "printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n' > x.c");
    installDriver(dir);
    CommandResult merge = shell(in(dir) + "git merge --no-edit wsl", true);
    EXPECT_NE(merge.exitCode, 0);
    const std::string reason = "x.c: taking sides per conflict breaks the nesting of #if/#endif (7); left unmerged for review";
    EXPECT_NE(merge.output.find(reason + "\n"), std::string::npos) << merge.output;
    EXPECT_EQ(unmerged(dir), "x.c\n");
    const std::string text = readFile(dir + "/x.c");
    EXPECT_NE(text.find("\n<<<<<<<<< HEAD\n#ifdef CONFIG_FOO\n=========\nhyperv_init();\n>>>>>>>>> incoming\n"),
              std::string::npos)
        << text;

    ToolRun after = runTool(dir);
    EXPECT_EQ(after.exitCode, 3);
    EXPECT_NE(after.err.find(" " + reason + "\n"), std::string::npos) << after.err;
    EXPECT_EQ(readFile(dir + "/x.c"), text);

    // The driver is recorded to have run here: HEAD's version, taken by the
    // person, is their resolution, not a driver that failed to run.
    shell(in(dir) + "git checkout -q --ours x.c");
    ToolRun taken = runTool(dir);
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_EQ(gitIn(dir, "show :x.c"), "a\n#ifdef CONFIG_FOO\nb\nc\nd\ne\n#endif\nf\n");
}

// A clean hunk of the incoming side opens a choice, and a block, that the
// conflicts HEAD wins close: every version nests, the result would not, and
// git stops on both with the gate's words.
TEST(DriverInFlight, WhatEveryVersionNestsStopsGitWhereTheResultWouldNot) {
    TempDir repo;
    const std::string dir = repo.path();
    const std::string kconfig = "drivers/iommu/intel/Kconfig", c = "drivers/iommu/intel/iommu.c";
    makeBranches(dir,
                 "mkdir -p drivers/iommu/intel && printf 'config A\\n\\tbool \"a\"\\n\\thelp\\n\\t  Say Y.\\n\\n"
                 "config B\\n\\tbool \"b\"\\n\\tdepends on X86\\n\\tdefault y\\n\\nconfig C\\n\\tbool \"c\"\\n' > " +
                     kconfig + " && printf 'static int f(struct device *dev)\\n{\\n\\ta(dev);\\n\\tb(dev);\\n"
                               "\\tc(dev);\\n\\treturn 0;\\n}\\n' > " + c,
                 "sed -i 's/^config B$/choice\\n\\tprompt \"Mode\"\\n\\nconfig B/; s/default y/default n\\nendchoice/' " + kconfig +
                     " && sed -i 's/^\\tb(dev);$/\\tif (dev->quirk) {\\n&/; s/^\\tc(dev);$/&\\n\\t}/' " + c,
                 "sed -i 's/default y/default m/' " + kconfig + " && sed -i 's/c(dev);/c(dev, 0);/' " + c);
    installDriver(dir);
    CommandResult merge = shell(in(dir) + "git merge --no-edit wsl", true);
    EXPECT_NE(merge.exitCode, 0);
    const std::string choice = kconfig + ": taking sides per conflict breaks the nesting of choice/endchoice (15); left unmerged for review";
    const std::string braces = c + ": taking sides per conflict breaks the nesting of braces (8); left unmerged for review";
    EXPECT_NE(merge.output.find(choice + "\n"), std::string::npos) << merge.output;
    EXPECT_NE(merge.output.find(braces + "\n"), std::string::npos) << merge.output;
    EXPECT_EQ(unmerged(dir), kconfig + "\n" + c + "\n");
    EXPECT_NE(readFile(dir + "/" + c).find("\n<<<<<<< HEAD\n\tc(dev, 0);\n=======\n\tc(dev);\n\t}\n>>>>>>> incoming\n"),
              std::string::npos)
        << readFile(dir + "/" + c);

    ToolRun after = runTool(dir);
    EXPECT_EQ(after.exitCode, 3);
    EXPECT_NE(after.err.find(" " + choice + "\n"), std::string::npos) << after.err;
    EXPECT_NE(after.err.find(" " + braces + "\n"), std::string::npos) << after.err;
    CommandResult review = shell(in(dir) + tool() + " --review");
    EXPECT_NE(review.output.find(kconfig + ": keeping the incoming side at line 12 keeps choice/endchoice balanced\n"),
              std::string::npos)
        << review.output;
}

// The configuration and the attributes file end as they began.
std::string configAndAttributes(const std::string& commonDir) {
    return readFile(commonDir + "/config") + "--\n" +
           (fileExists(commonDir + "/info/attributes") ? readFile(commonDir + "/info/attributes") : "(none)") + "--\n" +
           (fileExists(commonDir + "/info") ? "info\n" : "no info\n");
}

TEST(DriverInstall, InstallsOnceAndUninstallsByteForByte) {
    struct Case {
        std::string name;
        std::string prepare;  // in the repository
        bool isLinkedWorktree = false;
    };
    for (const Case& c : {
             Case{"NoAttributesFile", "true"},
             Case{"NoInfoDirectory", "rm -r .git/info"},
             Case{"OtherLinesWithoutFinalNewline", "printf '*.bin binary\\n*.c diff=cpp' > .git/info/attributes"},
             Case{"MergeSectionOfItsOwn", "git config merge.conflictStyle zdiff3"},
             Case{"LinkedWorktree", "git worktree add -q ../linked", true},
         }) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string repo = scratch / "repo";
        std::filesystem::create_directories(repo);
        shell(in(repo) + "git init -q -b main . && git commit -q --allow-empty -m base && " + c.prepare);
        const std::string before = configAndAttributes(repo + "/.git");
        const std::string where = c.isLinkedWorktree ? scratch / "linked" : repo;
        const std::string tree = repositoryState(where);

        CommandResult install = shell(in(where) + tool() + " --install-driver");
        EXPECT_EQ(install.exitCode, 0) << install.output;
        EXPECT_NE(install.output.find("set merge.default = resolve-heuristic in "), std::string::npos) << install.output;
        EXPECT_EQ(gitIn(where, "config merge.default"), "resolve-heuristic\n");
        EXPECT_EQ(gitIn(where, "config merge.resolve-heuristic.driver"),
                  std::string(RESOLVE_HEURISTIC_BIN) + " --merge-driver %O %A %B %L %P\n");
        EXPECT_EQ(gitIn(where, "config merge.resolve-heuristic.recursive"), "text\n");
        const std::string installed = configAndAttributes(repo + "/.git");

        CommandResult again = shell(in(where) + tool() + " --install-driver");
        EXPECT_EQ(again.output, "The merge driver is installed already; nothing changed.\n");
        EXPECT_EQ(configAndAttributes(repo + "/.git"), installed);
        EXPECT_NE(shell(in(where) + tool() + " --show-policy").output.find("\ndriver\tinstalled\tfile:"), std::string::npos);

        CommandResult uninstall = shell(in(where) + tool() + " --uninstall-driver");
        EXPECT_EQ(uninstall.exitCode, 0) << uninstall.output;
        EXPECT_EQ(configAndAttributes(repo + "/.git"), before);
        EXPECT_EQ(shell(in(where) + tool() + " --uninstall-driver").output, "The merge driver is not installed; nothing changed.\n");
        EXPECT_NE(shell(in(where) + tool() + " --show-policy").output.find("\ndriver\tnot installed\t-\n"), std::string::npos);
        EXPECT_EQ(repositoryState(where), tree) << "the work tree or the index changed";
    }
}

// git expands '%' in a driver line before its shell sees it; a tree's own
// merge attribute (a union changelog) stays the tree's; uninstall keeps what
// the person changed since install.
TEST(DriverInstall, HonoursThePathTheTreeAndThePerson) {
    TempDir repo, programs;
    const std::string dir = repo.path();
    const std::string copy = programs / "100%Linux/resolve_heuristic";
    std::filesystem::create_directories(programs / "100%Linux");
    std::filesystem::copy_file(RESOLVE_HEURISTIC_BIN, copy);
    makeBranches(dir, threeFilesBase + " && echo 'CHANGES merge=union' > .gitattributes && echo base > CHANGES",
                 threeFilesWsl + " && echo wsl >> CHANGES", threeFilesHead + " && echo head >> CHANGES");
    CommandResult install = shell(in(dir) + shellQuote(copy) + " --install-driver");
    ASSERT_EQ(install.exitCode, 0) << install.output;
    EXPECT_EQ(gitIn(dir, "config merge.resolve-heuristic.driver"),
              "'" + copy.substr(0, copy.find('%')) + "%%Linux/resolve_heuristic' --merge-driver %O %A %B %L %P\n");
    EXPECT_EQ(gitStatus(dir, "merge --no-edit wsl"), 0);
    expectThreeFilesResolved(dir, "HEAD");
    EXPECT_EQ(gitIn(dir, "show HEAD:CHANGES"), "base\nhead\nwsl\n") << "the tree's union merge was overridden";

    EXPECT_TRUE(fileExists(dir + "/.git/resolve_heuristic-settings"));
    shell(in(dir) + "git config merge.resolve-heuristic.name 'our own words'");
    CommandResult uninstall = shell(in(dir) + tool() + " --uninstall-driver");
    EXPECT_FALSE(fileExists(dir + "/.git/resolve_heuristic-settings")) << "what the driver kept outlived it";
    EXPECT_NE(uninstall.output.find("merge.resolve-heuristic.name was changed since --install-driver ('our own words'); "
                                    "left as it is"),
              std::string::npos)
        << uninstall.output;
    EXPECT_EQ(gitIn(dir, "config merge.resolve-heuristic.name"), "our own words\n");
    EXPECT_EQ(gitStatus(dir, "config merge.resolve-heuristic.driver"), 1);
    EXPECT_EQ(gitStatus(dir, "config merge.default"), 1);
}

TEST(DriverInstall, IsRefusedOutsideARepository) {
    TempDir outside;
    for (const char* option : {"--install-driver", "--uninstall-driver"}) {
        CommandResult run = shell("cd " + shellQuote(outside.path()) + " && GIT_CEILING_DIRECTORIES=" +
                                      shellQuote(std::filesystem::path(outside.path()).parent_path().string()) + " " + tool() +
                                      " " + option,
                                  true);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("resolve_heuristic: " + std::string(option) + " works inside a git repository: "),
                  std::string::npos)
            << run.output;
    }
}

// The driver started as git starts it, on three files of a repository.
struct DriverRun {
    int exitCode;
    std::string output;
    std::string ours;  // OURS afterwards
};

DriverRun runDriver(const std::string& dir, const std::string& args, const std::string& path = "PATH=$PATH") {
    CommandResult run = shell(in(dir) + path + " " + tool() + " --merge-driver " + args, true);
    return {run.exitCode, run.output, readFile(dir + "/ours")};
}

TEST(DriverFailure, WrongArgumentsLeaveOursUntouched) {
    TempDir repo;
    shell(in(repo.path()) + "git init -q . && printf 'b\\n' > base && printf 'h\\n' > ours && printf 'w\\n' > theirs");
    for (const char* args : {"base ours theirs 7", "base ours theirs 7 a.c extra"}) {
        DriverRun run = runDriver(repo.path(), args);
        EXPECT_EQ(run.exitCode, 2) << args;
        EXPECT_TRUE(run.output.starts_with("resolve_heuristic: --merge-driver")) << run.output;
        EXPECT_EQ(run.ours, "h\n") << args;
    }
    // Any other exit leaves markers. Started by no git, the driver cannot
    // tell whose merge it is, and leaves the file to git.
    for (const char* args : {"base ours theirs 0 a.c", "base ours theirs seven a.c", "base ours theirs '' a.c"}) {
        shell(in(repo.path()) + "printf 'h\\n' > ours");
        DriverRun run = runDriver(repo.path(), args);
        EXPECT_EQ(run.exitCode, 1) << args;
        EXPECT_NE(run.output.find("a.c: the git command that runs the merge driver cannot be told"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.ours, "<<<<<<< ours\nh\n=======\nw\n>>>>>>> theirs\n") << args;
    }
}

// Without git's conflicted text, OURS still gets a conflict: a marker-less
// file would pass for a resolution. git puts its exec path first on the
// driver's PATH, so a broken git there is the one the driver meets.
TEST(DriverFailure, MergeFileThatCannotRunLeavesBothSidesWhole) {
    TempDir repo, fake;
    const std::string dir = repo.path();
    makeBranches(dir, "mkdir mm && printf 'a\\nb\\n' > mm/a.c", "printf 'a\\nW' > mm/a.c", "printf 'a\\nH\\n' > mm/a.c");
    installDriver(dir);
    writeFakeGit(fake.path(), "[ \"$1\" = merge-file ] && { echo 'fatal: broken' >&2; exit 128; }\n"
                              "GIT_EXEC_PATH=" + shellQuote(gitExecPath()) + " exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    CommandResult merge = shell(in(dir) + "GIT_EXEC_PATH=" + shellQuote(fake.path()) + " git merge wsl", true);
    EXPECT_NE(merge.exitCode, 0);
    EXPECT_NE(merge.output.find("git merge-file failed for mm/a.c: exit status 128: fatal: broken"), std::string::npos)
        << merge.output;
    EXPECT_EQ(readFile(dir + "/mm/a.c"), "<<<<<<< HEAD\na\nH\n=======\na\nW\n>>>>>>> incoming\n");
    ToolRun finish = runTool(dir);
    EXPECT_EQ(finish.exitCode, 0) << finish.err;
    EXPECT_EQ(gitIn(dir, "show :mm/a.c"), "a\nH\n");

    TempDir alone;
    shell(in(alone.path()) + "git init -q . && printf 'a\\nb\\n' > base && printf 'a\\nH\\n' > ours");
    DriverRun run = runDriver(alone.path(), "base ours theirs 7 mm/a.c");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.ours, "<<<<<<< HEAD\na\nH\n") << "an open conflict is never resolved by rule";
}

}  // namespace
