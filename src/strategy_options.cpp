// Reads git's strategy options as git 2.39 reads them: its word splitting
// of configured command lines, its option parser (clusters of short
// options, options that take the next word, abbreviations), the order in
// which git merge applies the branch's options and the command line's, and
// the sequencer's own files.
#include "strategy_options.h"

#include <algorithm>
#include <array>
#include <span>

#include "text.h"

namespace {

// Gathers the values given to git's strategy-option from command lines, branch settings and the
// state files of a stopped pick or rebase into one ordered list, then judges that list. Text from
// a setting is first split into words by splitLikeGit, and parseArgs then walks such words, or a
// command's own arguments, against the option table of the command. Order matters throughout:
// values are appended as they are met, and judgeStrategyOptions lets a later side or diff
// algorithm replace an earlier one. Problems travel as text in a failure member, which has to be
// looked at before the words or options beside it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Value may use up the following word, while OptionalValue takes a value only when it is attached,
// as in "-Sid" or "--log=5", so the word after it is parsed in its own right.
enum class Takes { Nothing, Value, OptionalValue };

// One row of a command's table. Options of no interest here still need a row, because parseArgs
// must know whether the next word is their value: in "-m -Xours" the second word is a message, not
// a strategy option.
struct GitOption {
    std::string_view longName;  // "" for a short option only
    char shortName;             // 0 for a long option only
    Takes takes;
    bool isNegatable;
};

// Both tables use this constant as the long name, so parseArgs recognises the option by it whether
// it was written in full, abbreviated or as -X.
constexpr std::string_view strategyOption = "strategy-option";

// git merge's options (builtin/merge.c).
constexpr std::array mergeOptions{
    GitOption{"", 'n', Takes::Nothing, false},
    GitOption{"stat", 0, Takes::Nothing, true},
    GitOption{"summary", 0, Takes::Nothing, true},
    GitOption{"log", 0, Takes::OptionalValue, true},
    GitOption{"squash", 0, Takes::Nothing, true},
    GitOption{"commit", 0, Takes::Nothing, true},
    GitOption{"edit", 'e', Takes::Nothing, true},
    GitOption{"cleanup", 0, Takes::Value, true},
    GitOption{"ff", 0, Takes::Nothing, true},
    GitOption{"ff-only", 0, Takes::Nothing, false},
    GitOption{"rerere-autoupdate", 0, Takes::Nothing, true},
    GitOption{"verify-signatures", 0, Takes::Nothing, true},
    GitOption{"strategy", 's', Takes::Value, true},
    GitOption{strategyOption, 'X', Takes::Value, true},
    GitOption{"message", 'm', Takes::Value, true},
    GitOption{"file", 'F', Takes::Value, false},
    GitOption{"into-name", 0, Takes::Value, true},
    GitOption{"verbose", 'v', Takes::Nothing, true},
    GitOption{"quiet", 'q', Takes::Nothing, true},
    GitOption{"abort", 0, Takes::Nothing, true},
    GitOption{"quit", 0, Takes::Nothing, true},
    GitOption{"continue", 0, Takes::Nothing, true},
    GitOption{"allow-unrelated-histories", 0, Takes::Nothing, true},
    GitOption{"progress", 0, Takes::Nothing, true},
    GitOption{"gpg-sign", 'S', Takes::OptionalValue, true},
    GitOption{"autostash", 0, Takes::Nothing, true},
    GitOption{"overwrite-ignore", 0, Takes::Nothing, true},
    GitOption{"signoff", 0, Takes::Nothing, true},
    GitOption{"no-verify", 0, Takes::Nothing, true},
};

// git cherry-pick's and git revert's options (builtin/revert.c), together.
constexpr std::array pickOptions{
    GitOption{"quit", 0, Takes::Nothing, false},
    GitOption{"continue", 0, Takes::Nothing, false},
    GitOption{"abort", 0, Takes::Nothing, false},
    GitOption{"skip", 0, Takes::Nothing, false},
    GitOption{"cleanup", 0, Takes::Value, true},
    GitOption{"no-commit", 'n', Takes::Nothing, true},
    GitOption{"edit", 'e', Takes::Nothing, true},
    GitOption{"signoff", 's', Takes::Nothing, true},
    GitOption{"mainline", 'm', Takes::Value, true},
    GitOption{"rerere-autoupdate", 0, Takes::Nothing, true},
    GitOption{"strategy", 0, Takes::Value, true},
    GitOption{strategyOption, 'X', Takes::Value, true},
    GitOption{"gpg-sign", 'S', Takes::OptionalValue, true},
    GitOption{"", 'x', Takes::Nothing, false},
    GitOption{"ff", 0, Takes::Nothing, true},
    GitOption{"allow-empty", 0, Takes::Nothing, true},
    GitOption{"allow-empty-message", 0, Takes::Nothing, true},
    GitOption{"keep-redundant-commits", 0, Takes::Nothing, true},
    GitOption{"reference", 0, Takes::Nothing, true},
};

// Pairs a table with the way its parser treats unknown words. The span owns nothing, so the table
// must outlive it; the two tables here are constants of static duration.
struct CommandOptions {
    std::span<const GitOption> options;
    // git cherry-pick hands options it does not know on to its revision
    // walk, so its parser takes no abbreviation and skips what it does not know.
    bool keepsUnknown;
};

// A long option as git's parser finds it: the exact name, else the one
// option that the word abbreviates (negated or not).
struct LongMatch {
    // Points into the command's table; nullptr means that nothing matched.
    const GitOption* option = nullptr;
    bool isNegated = false;
    // Once set it stays set, and option then names merely the last candidate, so this has to be
    // checked before option is used.
    bool isAmbiguous = false;
};

// Searches the table once, returning at an exact match and otherwise remembering abbreviations.
// For git merge, "strategy-o" finds strategy-option, while "strat" fits both strategy and
// strategy-option and is ambiguous.
LongMatch findLongOption(const CommandOptions& command, std::string_view name) {
    LongMatch abbreviated;
    for (const GitOption& option : command.options) {
        if (option.longName.empty()) continue;
        std::string_view positive = option.longName;
        // A name that is itself a negation (no-verify) has its positive form.
        const bool isNegativeName = positive.starts_with("no-");
        // An exact name, plain or negated, wins even after an earlier row was noted as
        // abbreviated. "verify" first abbreviates verify-signatures, but the later no-verify row
        // matches it exactly as its negation, and the noted candidate is dropped.
        if (name == positive) return {&option, false, false};
        if (option.isNegatable && name.starts_with("no-") && name.substr(3) == positive) return {&option, true, false};
        if (isNegativeName && option.isNegatable && name == positive.substr(3)) return {&option, true, false};
        if (command.keepsUnknown) continue;
        bool isNegated = false;
        bool abbreviates = positive.starts_with(name);
        if (!abbreviates && option.isNegatable) {
            // "no-strategy-o" is cut to "strategy-o" and so abbreviates the negated
            // strategy-option.
            if (name.starts_with("no-") && positive.starts_with(name.substr(3))) {
                abbreviates = isNegated = true;
            } else if (isNegativeName && positive.substr(3).starts_with(name)) {
                // The positive form of a "no-" name can be shortened too: "verif" fits no-verify
                // here as well as verify-signatures, which makes it ambiguous.
                abbreviates = isNegated = true;
            } else if (std::string_view("no-").starts_with(name)) {
                // A bare "n" or "no" could begin the negation of any negatable option, so in a
                // table with several of them it ends up ambiguous.
                abbreviates = isNegated = true;
            }
        }
        if (!abbreviates) continue;
        if (abbreviated.option != nullptr && abbreviated.option != &option) abbreviated.isAmbiguous = true;
        abbreviated.option = &option;
        abbreviated.isNegated = isNegated;
    }
    return abbreviated;
}

// Walks args as git's parser does, adding each strategy option's value to
// options. --no-strategy-option changes nothing: git merge and git
// cherry-pick ignore it.
std::string parseArgs(const CommandOptions& command, std::span<const std::string> args, std::vector<std::string>& options) {
    // Values of other options come through here as well and are dropped; reading them matters only
    // for finding where the next option starts.
    auto take = [&](const GitOption& option, std::string value) {
        if (option.longName == strategyOption) options.push_back(std::move(value));
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // What follows is operands, even where it begins with a dash.
        if (arg == "--" || arg == "--end-of-options") break;
        if (arg.size() < 2 || arg[0] != '-') continue;  // a commit, or "-" for the previous branch
        if (arg[1] == '-') {
            std::string_view word = arg.substr(2);
            size_t equals = word.find('=');
            std::string_view name = word.substr(0, equals);
            LongMatch match = findLongOption(command, name);
            if (match.option == nullptr) {
                // Only the word itself is skipped. A separate value after it is looked at next as
                // an ordinary argument.
                if (command.keepsUnknown) continue;
                return "git does not know the option --" + std::string(name);
            }
            if (match.isAmbiguous) return "--" + std::string(name) + " is ambiguous";
            const GitOption& option = *match.option;
            if (match.isNegated) {
                // A negated option never uses up the next word, so the walk goes on right behind
                // it.
                if (equals != std::string_view::npos) return "--" + std::string(name) + " takes no value";
                continue;
            }
            if (equals != std::string_view::npos) {
                if (option.takes == Takes::Nothing) return "--" + std::string(name) + " takes no value";
                take(option, std::string(word.substr(equals + 1)));
            } else if (option.takes == Takes::Value) {
                if (i + 1 >= args.size()) return "--" + std::string(name) + " needs a value";
                // The increment steps over the value, so a value beginning with "-" is not parsed
                // as an option of its own.
                take(option, args[++i]);
            }
            continue;
        }
        // A cluster of short options: one that takes a value takes the rest.
        for (size_t at = 1; at < arg.size(); ++at) {
            auto known = std::find_if(command.options.begin(), command.options.end(),
                                      [&](const GitOption& option) { return option.shortName == arg[at]; });
            if (known == command.options.end()) {
                // The rest of the cluster is left alone, since an unknown letter may take it as
                // its value.
                if (command.keepsUnknown) break;
                return "git does not know the option -" + std::string(1, arg[at]);
            }
            if (known->takes == Takes::Nothing) continue;
            // In "-nXours", n takes nothing and the loop moves on to X, whose rest is "ours". In
            // "-X ours" the rest is empty and the next word is taken instead.
            std::string rest(arg.substr(at + 1));
            if (rest.empty() && known->takes == Takes::Value) {
                if (i + 1 >= args.size()) return "-" + std::string(1, arg[at]) + " needs a value";
                rest = args[++i];
            }
            take(*known, std::move(rest));
            // The letters behind the option were its value and must not be read as further
            // options.
            break;
        }
    }
    return {};
}

// A value of a git config file (sequencer/opts): quotes joined, escapes
// read, a comment dropped, blanks around it trimmed.
std::string configValue(std::string_view raw) {
    std::string value;
    bool inQuotes = false;
    // Blanks are appended before it is known whether more text follows; the final resize to this
    // length removes those at the end. For "ours ; note" the value grows to "ours " but kept stays
    // 4, giving "ours".
    size_t kept = 0;  // value's length up to its last character that is not a blank outside quotes
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (!inQuotes && (c == '#' || c == ';')) break;
        if (c == '"') {
            inQuotes = !inQuotes;
            // A quote counts as content even when nothing is inside it, so a blank standing before
            // it survives the trimming.
            kept = value.size();
            continue;
        }
        // Tested after the comment check but before blanks are handled: an escaped '#' or blank is
        // consumed here as plain text. A backslash at the very end has nothing to escape and is
        // kept as it is.
        if (c == '\\' && i + 1 < raw.size()) {
            char escaped = raw[++i];
            value.push_back(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'b' ? '\b' : escaped);
            kept = value.size();
            continue;
        }
        if (!inQuotes && isBlank(c)) {
            // Blanks before the value's first character are dropped, and a tab within it becomes a
            // space.
            if (!value.empty()) value.push_back(' ');  // as git reads a blank outside quotes
            continue;
        }
        value.push_back(c);
        kept = value.size();
    }
    value.resize(kept);
    return value;
}

}  // namespace

// Reads the sequencer's options file line by line, collecting strategy-option entries of the
// [options] section in file order. A line such as "strategy-option = ours" adds "ours"; repeated
// keys add up rather than replace one another.
StrategyOptions keptBySequencer(std::string_view opts) {
    StrategyOptions kept;
    std::vector<std::string>& options = kept.options;
    bool inOptions = false;
    forEachLine(opts, [&](std::string_view line) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return;
        line.remove_prefix(start);
        if (line.front() == '[') {
            size_t end = line.find(']');
            // A header without its "]" yields an empty section name, so the lines below it are
            // ignored until the next header. A subsection's name stays part of the text and does
            // not equal "options" either.
            std::string section(line.substr(1, end == std::string_view::npos ? 0 : end - 1));
            std::transform(section.begin(), section.end(), section.begin(), [](unsigned char c) { return std::tolower(c); });
            inOptions = section == "options";
            return;
        }
        if (!inOptions) return;
        size_t equals = line.find('=');
        std::string key(line.substr(0, equals));
        while (!key.empty() && isBlank(key.back())) key.pop_back();
        // Section and key names are matched in lower case, as git config treats them without
        // regard to case; the value keeps its case.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // A key without "=" carries no value and is passed over.
        if (key != strategyOption || equals == std::string_view::npos) return;
        options.push_back(configValue(line.substr(equals + 1)));
    });
    return kept;
}

// Uses the first line alone, whose words are the options written with leading dashes: "--ours
// --diff-algorithm=patience" gives "ours" and "diff-algorithm=patience", the form
// judgeStrategyOptions expects.
StrategyOptions keptByRebase(std::string_view strategyOpts) {
    StrategyOptions kept;
    std::string_view line = strategyOpts.substr(0, strategyOpts.find('\n'));
    if (line.starts_with(' ')) line.remove_prefix(1);
    SplitWords split = splitLikeGit(line);
    if (!split.failure.empty()) {
        kept.failure = "rebase-merge/strategy_opts cannot be split into words: " + split.failure;
        return kept;
    }
    for (std::string& word : split.words) kept.options.push_back(word.starts_with("--") ? word.substr(2) : std::move(word));
    return kept;
}

namespace {

// The sizes are compared first, which keeps std::equal from reading past the end of b. The
// unsigned char parameters matter because std::tolower is undefined for negative values other than
// EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

// Splits at unquoted blanks, with quotes and backslashes removed: "-X 'a b'" gives "-X" and "a b".
// On failure, words holds what was completed before the problem, so failure is to be checked
// first.
SplitWords splitLikeGit(std::string_view text) {
    SplitWords split;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote == 0 && isBlank(c)) {
            if (inWord) split.words.push_back(std::move(word));
            // The word was moved from and its content is unspecified; clearing it makes it a valid
            // empty start for the next one.
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the character is examined, so that a pair of quotes with nothing between them
        // still yields an empty word.
        inWord = true;
        if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'') {
            if (++i == text.size()) {
                split.failure = "it ends in a backslash";
                return split;
            }
            word.push_back(text[i]);
        } else {
            word.push_back(c);
        }
    }
    if (quote != 0) {
        split.failure = std::string("its ") + (quote == '"' ? "double" : "single") + " quote is not closed";
        return split;
    }
    if (inWord) split.words.push_back(std::move(word));
    return split;
}

// pull counts as a merge, so the branch's options apply to it, though strategyOptionsOf reads no
// arguments of the pull itself.
MergingOperation operationOfCommand(std::string_view command) {
    if (command == "merge" || command == "pull") return MergingOperation::Merge;
    if (command == "rebase") return MergingOperation::Rebase;
    if (command == "cherry-pick" || command == "revert") return MergingOperation::PickOrRevert;
    return MergingOperation::Other;
}

// Commands other than these three, rebase and pull among them, give an empty result without a
// failure.
StrategyOptions strategyOptionsOnCommandLine(std::string_view command, const std::vector<std::string>& args) {
    StrategyOptions result;
    if (command == "merge") {
        result.failure = parseArgs({mergeOptions, false}, args, result.options);
    } else if (command == "cherry-pick" || command == "revert") {
        result.failure = parseArgs({pickOptions, true}, args, result.options);
    }
    // Drops the values parseArgs had gathered before it met the error, so a failed result never
    // carries a partial list.
    if (!result.failure.empty()) result.options.clear();
    return result;
}

// Picks the source that governs the operation. For a merge the list is the branch's options
// followed by the command line's; with "-Xours" set on the branch and "-Xtheirs" given to git
// merge, it is "ours", "theirs", and the judgement goes to theirs.
StrategyOptions strategyOptionsOf(const StrategyOptionSources& sources) {
    StrategyOptions result;
    switch (sources.operation) {
    case MergingOperation::Merge:
        // git merge parses the branch's options first, as if given before
        // its own: an option on the command line overrides the branch's.
        if (sources.branchMergeOptions) {
            SplitWords split = splitLikeGit(*sources.branchMergeOptions);
            if (!split.failure.empty()) {
                result.failure = "branch.NAME.mergeOptions cannot be split into words: " + split.failure;
                return result;
            }
            if (std::string failure = parseArgs({mergeOptions, false}, split.words, result.options); !failure.empty()) {
                result.failure = "branch.NAME.mergeOptions: " + failure;
                result.options.clear();
                return result;
            }
        }
        // git pull passes its options on to the git merge it starts.
        if (sources.command == "merge") {
            StrategyOptions onCommandLine = strategyOptionsOnCommandLine(sources.command, sources.args);
            // Returns the failure alone: the branch's options already in result are abandoned
            // rather than judged without those that might override them.
            if (!onCommandLine.failure.empty()) return onCommandLine;
            result.options.insert(result.options.end(), onCommandLine.options.begin(), onCommandLine.options.end());
        }
        return result;
    case MergingOperation::Rebase:
        return sources.kept ? *sources.kept : result;
    case MergingOperation::PickOrRevert:
        // Options kept from the stopped operation take precedence over the arguments, which are
        // parsed only when there are none kept.
        if (sources.kept) return *sources.kept;
        return strategyOptionsOnCommandLine(sources.command, sources.args);
    case MergingOperation::Other:
        return result;
    }
    return result;
}

// Reduces the ordered list to a favoured side and one option reported as unhonoured. For
// "patience", "ours", "ignore-all-space" the side is Ours and unhonoured is "ignore-all-space".
StrategyVerdict judgeStrategyOptions(const std::vector<std::string>& options) {
    StrategyVerdict verdict;
    // As git's merge applies them: a side and the renormalizing flag are
    // the last given; a diff algorithm the last given; whitespace flags add up.
    std::string whitespace, algorithm, renormalize;
    for (const std::string& option : options) {
        std::string_view value;
        if (option == "ours") {
            verdict.favoured = StrategyVerdict::Side::Ours;
        } else if (option == "theirs") {
            verdict.favoured = StrategyVerdict::Side::Theirs;
        } else if (option == "ignore-space-change" || option == "ignore-all-space" || option == "ignore-space-at-eol" ||
                   option == "ignore-cr-at-eol") {
            // The first whitespace flag is the one remembered; nothing later clears it, since
            // these flags do not cancel each other.
            if (whitespace.empty()) whitespace = option;
        } else if (option == "patience" || option == "histogram") {
            algorithm = option;
        } else if (option.starts_with("diff-algorithm=")) {
            // 15 is the length of "diff-algorithm=", so value is the text behind the equals sign.
            value = std::string_view(option).substr(15);
            if (equalsIgnoringCase(value, "myers") || equalsIgnoringCase(value, "default")) {
                // Naming the default algorithm cancels an earlier choice: "patience" followed by
                // "diff-algorithm=myers" leaves nothing to report.
                algorithm.clear();
            } else if (equalsIgnoringCase(value, "minimal") || equalsIgnoringCase(value, "patience") ||
                       equalsIgnoringCase(value, "histogram")) {
                algorithm = option;
            }
            // Any other value git refuses, or, in a rebase, passes over.
        } else if (option == "renormalize") {
            renormalize = option;
        } else if (option == "no-renormalize") {
            renormalize.clear();
        }
        // Renames and subtree shifting shape no file's lines.
    }
    // One option is reported even if several were found: whitespace before the diff algorithm, and
    // that before renormalize. The text is empty when none of them remains in force.
    verdict.unhonoured = !whitespace.empty() ? whitespace : !algorithm.empty() ? algorithm : renormalize;
    return verdict;
}
