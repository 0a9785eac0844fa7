// git passes no strategy option (-X) to a merge driver, and keeps none of a
// merge that stopped; the tool reads them where git keeps them and must read
// them as git does: in git's spellings, in git's order, with git's
// precedence. A side taken on a misread option is a side the person did not
// choose. Pure: the caller reads git's state and hands over its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A command line of git's configuration (branch.NAME.mergeOptions,
// rebase-merge/strategy_opts) split into words as git splits it: blanks
// separate words; single quotes keep everything up to the next one; double
// quotes keep blanks; a backslash, outside single quotes, keeps the next
// character. failure: a quote left open or a backslash at the end, which
// git refuses.
struct SplitWords {
    std::vector<std::string> words;
    std::string failure;
};
SplitWords splitLikeGit(std::string_view text);

// The operation whose merges the options shape.
enum class MergingOperation {
    Merge,       // git merge (git pull starts one)
    Rebase,      // git rebase with the merge backend
    PickOrRevert,  // git cherry-pick or git revert, one commit or a sequence
    Other,       // git am, git rebase --apply: three-way merges without options
};

// The operation a git command runs (see the driver's invoking git).
MergingOperation operationOfCommand(std::string_view command);

// A list of strategy options, or why it cannot be read as git reads it
// (git refuses such a command line).
struct StrategyOptions {
    std::vector<std::string> options;  // "theirs", "ignore-space-change", ...
    std::string failure;
};

// What a rebase keeps in rebase-merge/strategy_opts (" --theirs
// --find-renames=50%"), read back as git reads it.
StrategyOptions keptByRebase(std::string_view strategyOpts);

// The strategy-option values of a cherry-pick or revert sequence's
// sequencer/opts (a git config file), in order.
StrategyOptions keptBySequencer(std::string_view opts);

// Where git has one operation's options.
struct StrategyOptionSources {
    MergingOperation operation = MergingOperation::Other;
    // The git command merging now and its own arguments (after the command
    // name); no command where none runs (after a stop).
    std::string command;
    std::vector<std::string> args;
    // branch.NAME.mergeOptions of the branch HEAD names.
    std::optional<std::string> branchMergeOptions;
    // What the operation's state keeps (see GitState), if it keeps any.
    std::optional<StrategyOptions> kept;
};

// The strategy options of the operation, in the order git applies them:
// for a merge, the branch's mergeOptions, then the command line's; for a
// rebase, what it keeps; for a cherry-pick or revert, what the sequence
// keeps, or the command line's where no sequence is kept.
StrategyOptions strategyOptionsOf(const StrategyOptionSources& sources);

// The strategy options on the arguments of a git command ("merge",
// "cherry-pick" or "revert"), as git's option parser reads them: -Xtheirs,
// -X theirs, --strategy-option=theirs, --strategy-option theirs, and for git
// merge an unambiguous abbreviation of the long option; a value that
// belongs to another option (-m -Xtheirs) is no strategy option.
StrategyOptions strategyOptionsOnCommandLine(std::string_view command, const std::vector<std::string>& args);

// What the options ask of a file's merge, as git applies them.
struct StrategyVerdict {
    enum class Side { None, Ours, Theirs };
    // -X ours or -X theirs, the later winning: the side of every conflict
    // and of every binary file.
    Side favoured = Side::None;
    // An option that changes how lines compare or align, which git
    // merge-file cannot be given (-X ignore-space-change, -X patience...);
    // "" when there is none.
    std::string unhonoured;
};
StrategyVerdict judgeStrategyOptions(const std::vector<std::string>& options);
