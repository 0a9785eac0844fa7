// git's strategy options as git 2.39 reads them: its word splitting, its
// option parser's spellings, the order of the places it keeps them, and what
// the options ask of a file's merge. Each expectation was checked against
// git itself (which side a real merge, cherry-pick or rebase took).
#include <gtest/gtest.h>

#include "strategy_options.h"

namespace {

using Words = std::vector<std::string>;

// Each row is judged first on whether splitLikeGit reports a failure. The words are compared just
// for the rows that should split, so what a failed split leaves in words is not pinned down.
TEST(StrategyOptions, SplitsWordsAsGitDoes) {
    struct Case {
        std::string text;
        Words words;
        bool fails = false;
    };
    for (const Case& c : {
             Case{"-Xtheirs", {"-Xtheirs"}},
             Case{"  -X \t theirs\n", {"-X", "theirs"}},
             Case{"'-X' \"the\"irs", {"-X", "theirs"}},
             Case{"-X 'a b' \"c\\\"d\" e\\ f", {"-X", "a b", "c\"d", "e f"}},
             Case{"'a\\b' \"\" x", {"a\\b", "", "x"}},
             Case{"-X 'theirs", {}, true},
             Case{"-X theirs\\", {}, true},
         }) {
        SCOPED_TRACE(c.text);
        SplitWords split = splitLikeGit(c.text);
        EXPECT_EQ(split.failure.empty(), !c.fails) << split.failure;
        if (!c.fails) {
            EXPECT_EQ(split.words, c.words);
        }
    }
}

// The command is part of the input because the same spelling can be read differently under each:
// --strategy-opt=theirs gives theirs for merge and nothing for cherry-pick, without a failure in
// either case.
TEST(StrategyOptions, ReadsGitsSpellingsOnCommandLines) {
    struct Case {
        std::string command;
        Words args;
        Words options;
        bool fails = false;
    };
    // An argument is an option or another option's value depending on what precedes it. In -mX
    // theirs the m takes X as its value, so theirs is a plain operand; in --me=x -Xtheirs the
    // value is already joined, so -Xtheirs is read. --strat begins both --strategy and
    // --strategy-option and is refused, while --strategy-o fits just one of them.
    for (const Case& c : {
             Case{"merge", {"-Xtheirs", "side"}, {"theirs"}},
             Case{"merge", {"-X", "theirs", "side"}, {"theirs"}},
             Case{"merge", {"--strategy-option=theirs"}, {"theirs"}},
             Case{"merge", {"--strategy-option", "theirs"}, {"theirs"}},
             Case{"merge", {"--strategy-opt=theirs"}, {"theirs"}},
             Case{"merge", {"--strategy-o", "theirs"}, {"theirs"}},
             Case{"merge", {"side", "-Xours", "-X", "theirs"}, {"ours", "theirs"}},
             // Clusters: -n takes nothing, so X is read; m takes the rest.
             Case{"merge", {"-nXtheirs"}, {"theirs"}},
             Case{"merge", {"-qX", "theirs"}, {"theirs"}},
             Case{"merge", {"-mX", "theirs"}, {}},
             // A value of another option, spelt in full or abbreviated.
             Case{"merge", {"-m", "-Xtheirs"}, {}},
             Case{"merge", {"--mes", "-Xtheirs"}, {}},
             Case{"merge", {"--into", "-Xtheirs"}, {}},
             Case{"merge", {"-SXtheirs"}, {}},
             Case{"merge", {"--me=x", "-Xtheirs"}, {"theirs"}},
             // Options whose value is optional take only a joined one.
             Case{"merge", {"--log", "-Xtheirs"}, {"theirs"}},
             Case{"merge", {"--clean=strip", "-Xtheirs"}, {"theirs"}},
             Case{"merge", {"--", "-Xtheirs"}, {}},
             Case{"merge", {"--end-of-options", "-Xtheirs"}, {}},
             Case{"merge", {"-Xtheirs", "--no-strategy-option"}, {"theirs"}},
             Case{"merge", {"-Xtheirs", "--no-verify", "--verify", "--no-ff"}, {"theirs"}},
             // git refuses these: no merge runs.
             Case{"merge", {"--strat=theirs"}, {}, true},
             Case{"merge", {"--bogus", "-Xtheirs"}, {}, true},
             Case{"merge", {"-Xtheirs", "--no-strategy-option=x"}, {}, true},
             Case{"merge", {"-X"}, {}, true},
             // git cherry-pick takes no abbreviation; its -m is --mainline.
             Case{"cherry-pick", {"-X", "theirs", "A", "B"}, {"theirs"}},
             Case{"cherry-pick", {"--strategy-opt=theirs", "A"}, {}},
             Case{"cherry-pick", {"-m", "1", "-Xours", "A"}, {"ours"}},
             Case{"revert", {"--strategy-option", "ours", "A"}, {"ours"}},
         }) {
        std::string trace = c.command;
        for (const std::string& arg : c.args) trace += " " + arg;
        SCOPED_TRACE(trace);
        StrategyOptions read = strategyOptionsOnCommandLine(c.command, c.args);
        EXPECT_EQ(read.failure.empty(), !c.fails) << read.failure;
        // The options are compared for failing rows too, and those expect none: in -Xtheirs
        // --no-strategy-option=x the theirs that was read before the bad argument must not be
        // returned.
        EXPECT_EQ(read.options, c.options);
    }
}

// Three places can hold options: the branch's merge options, the command line, and what a stopped
// rebase or sequence kept. The rows check which of them count for each operation and in what order
// they are joined.
TEST(StrategyOptions, TakesThePlacesGitKeepsThemInGitsOrder) {
    struct Case {
        std::string name;
        StrategyOptionSources sources;
        Words options;
    };
    // Sets just the operation and its command line. The branch's options and the kept ones stay at
    // their defaults, so a case that needs either adds it afterwards.
    auto running = [](MergingOperation operation, std::string command, Words args) {
        StrategyOptionSources sources;
        sources.operation = operation;
        sources.command = std::move(command);
        sources.args = std::move(args);
        return sources;
    };
    auto merge = [&](std::optional<std::string> branch, Words args) {
        StrategyOptionSources sources = running(MergingOperation::Merge, "merge", std::move(args));
        sources.branchMergeOptions = std::move(branch);
        return sources;
    };
    // An empty command together with empty args stands for a merge whose command line can no
    // longer be seen. The expected ours can then come from the branch's options alone.
    auto afterStop = merge("-Xours", {});
    afterStop.command.clear();
    // The command line carries -Xours in each of these cases to show that it is not consulted. A
    // rebase that keeps nothing must give an empty list, not ours.
    auto kept = [&](MergingOperation operation, std::string command, std::optional<StrategyOptions> options) {
        StrategyOptionSources sources = running(operation, std::move(command), {"-Xours", "master"});
        sources.kept = std::move(options);
        return sources;
    };
    // The kept words have a leading blank and a -- before each option. Both must be gone from the
    // result, which is theirs and find-renames=50%.
    const StrategyOptions rebaseKept = keptByRebase(" --theirs --find-renames=50%\n");
    // This is git's config syntax, and the text tries several of its rules at once. The quoted
    // value holds an escaped quote, the ; after it starts a comment, the key matches in any letter
    // case, and the theirs under [other] does not count. That leaves subtree=a"b c and ours, in
    // file order.
    const StrategyOptions sequenceKept = keptBySequencer(
        "[options]\n\tstrategy = ort\n\tstrategy-option = \"subtree=a\\\"b c\" ; x\n"
        "\tStrategy-Option = ours\n[other]\n\tstrategy-option = theirs\n");
    // The order of the result matters, since a later side overrides an earlier one when the
    // options are judged. In the first row the branch's theirs comes before the typed ours, so
    // ours would win.
    for (const Case& c : {
             Case{"branch, then command line", merge("-Xtheirs", {"-X", "ours", "side"}), {"theirs", "ours"}},
             Case{"branch in two words", merge("-X ignore-space-change", {"side"}), {"ignore-space-change"}},
             Case{"branch's long option", merge("--no-ff --strategy-option theirs", {}), {"theirs"}},
             Case{"branch's abbreviation", merge("'--strategy-opt=theirs'", {}), {"theirs"}},
             Case{"after a stop: the branch's only", afterStop, {"ours"}},
             Case{"rebase-merge", kept(MergingOperation::Rebase, "rebase", rebaseKept), {"theirs", "find-renames=50%"}},
             Case{"a rebase that keeps none", kept(MergingOperation::Rebase, "rebase", std::nullopt), {}},
             Case{"a sequence", kept(MergingOperation::PickOrRevert, "cherry-pick", sequenceKept), {"subtree=a\"b c", "ours"}},
             Case{"one pick", running(MergingOperation::PickOrRevert, "cherry-pick", {"-Xtheirs", "A"}), {"theirs"}},
             Case{"am", running(MergingOperation::Other, "am", {"-3"}), {}},
         }) {
        SCOPED_TRACE(c.name);
        StrategyOptions read = strategyOptionsOf(c.sources);
        EXPECT_EQ(read.failure, "");
        EXPECT_EQ(read.options, c.options);
    }
    // Text that cannot be read must surface as a failure from these places as well: an open quote
    // in the branch's options or in the rebase's kept text, and an abbreviation in the branch's
    // options that is refused on a command line too.
    EXPECT_NE(strategyOptionsOf(merge("-X 'theirs", {})).failure, "");
    EXPECT_NE(keptByRebase(" --'theirs\n").failure, "");
    EXPECT_NE(strategyOptionsOf(merge("--strat=theirs", {})).failure, "");
}

// A verdict has two independent parts: the side that conflicts should go to, and the first option
// still in force that is not honoured. An empty unhonoured means there is no such option.
TEST(StrategyOptions, JudgesThemAsGitAppliesThem) {
    using Side = StrategyVerdict::Side;
    struct Case {
        Words options;
        Side favoured;
        std::string unhonoured;
    };
    // Later options can cancel earlier ones. patience alone is reported, but a following
    // diff-algorithm=Myers replaces it, whatever its letter case, and nothing is left to report.
    // With ignore-space-change and ignore-all-space both given, the first is the one named, and
    // the theirs between them still sets the side.
    for (const Case& c : {
             Case{{}, Side::None, ""},
             Case{{"theirs", "ours"}, Side::Ours, ""},
             Case{{"ours", "theirs", "find-renames=50%", "subtree", "no-renames"}, Side::Theirs, ""},
             Case{{"ignore-space-change", "theirs", "ignore-all-space"}, Side::Theirs, "ignore-space-change"},
             Case{{"patience"}, Side::None, "patience"},
             Case{{"patience", "diff-algorithm=Myers"}, Side::None, ""},
             Case{{"diff-algorithm=histogram"}, Side::None, "diff-algorithm=histogram"},
             Case{{"diff-algorithm=bogus", "minimal"}, Side::None, ""},
             Case{{"renormalize", "no-renormalize"}, Side::None, ""},
             Case{{"renormalize"}, Side::None, "renormalize"},
         }) {
        std::string trace;
        for (const std::string& option : c.options) trace += " " + option;
        SCOPED_TRACE(trace);
        StrategyVerdict verdict = judgeStrategyOptions(c.options);
        EXPECT_EQ(verdict.favoured, c.favoured);
        EXPECT_EQ(verdict.unhonoured, c.unhonoured);
    }
}

}  // namespace
