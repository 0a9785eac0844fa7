// The policy: its keyword search, its reading from git's configuration, and
// real merges resolved by a configured policy in both directions.
#include <filesystem>
#include <gtest/gtest.h>

#include "policy.h"
#include "support.h"

namespace {

using namespace std::string_literals;

// Each row builds its own matcher, so nothing carries over between rows. Matching ignores ASCII
// case, but the result is the text's own spelling: keyword "hyper-v" found in "Hyper-V" must come
// back as "Hyper-V". An empty result means no match, which is also what an empty keyword list must
// give.
TEST(KeywordMatcher, FindsTheEarliestMatchInOnePass) {
    struct Case {
        std::vector<std::string> keywords;
        std::string text;
        std::string match;
    };
    for (const Case& c : {
             // "Hyper-V" starts at offset 5 and "MSFT" at 17, so the earlier start wins although
             // "msft" is listed before "hyper-v".
             Case{{"wsl", "msft", "hyper-v"}, "uses Hyper-V and MSFT", "Hyper-V"},
             Case{{"wsl"}, "bowsle", "wsl"},
             Case{{"hyperv"}, "hyp\nerv", ""},
             // Ties at one start go to the keyword listed first; an earlier
             // start beats any listing order.
             Case{{"hyper-v", "hyper"}, "a hyper-v", "hyper-v"},
             Case{{"hyper", "hyper-v"}, "a hyper-v", "hyper"},
             Case{{"erv", "hyperv"}, "hyperv", "hyperv"},
             // Keywords inside other keywords, found through the automaton's
             // suffix links.
             Case{{"abcd", "bc"}, "xabcx", "bc"},
             Case{{"she", "he", "hers"}, "ushers", "she"},
             Case{{"a b", "[x]"}, "Q [X] A B", "[X]"},
             Case{{}, "anything", ""},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KeywordMatcher(c.keywords).findFirst(c.text), c.match);
    }
    // Sixty-four keywords share one long prefix, and some are prefixes of others: hv_feature_6
    // begins hv_feature_60 to hv_feature_63. This exercises shared paths through the automaton
    // that the short lists above barely touch.
    std::vector<std::string> many;
    for (int i = 0; i < 64; ++i) many.push_back("hv_feature_" + std::to_string(i));
    // At offset 2 the text spells HV_FEATURE_6 and then a space, so no longer keyword can match
    // there. The HV_FEATURE_63 at offset 15 starts later and must not displace it.
    EXPECT_EQ(KeywordMatcher(many).findFirst("x HV_FEATURE_6 HV_FEATURE_63"), "HV_FEATURE_6");
}

// Builds one entry as "git config --null --show-origin --list" prints it: origin, NUL, key,
// newline, value, NUL. A key set with no value at all has no newline, which keeps nullopt distinct
// from an empty string. Keys are passed in lower case because git lists section and variable names
// that way.
std::string record(const std::string& origin, const std::string& key, const std::optional<std::string>& value) {
    // The NULs are added as single chars; written as the literal "\0" they would append nothing,
    // since a C string ends at its first NUL.
    return origin + '\0' + key + (value ? "\n" + *value : "") + '\0';
}

TEST(ParsePolicy, ConfiguredValuesReplaceTheBuiltInOnes) {
    // No records at all stands for a repository that configures nothing. That is no refusal: the
    // built-in policy applies and isConfigured stays false.
    PolicyLookup none = parsePolicy("");
    EXPECT_FALSE(none.policy.isConfigured);
    EXPECT_EQ(none.policy.incomingName(), "WSL");
    // The description has one line per value, with name, value and origin separated by tabs, so
    // this pins the built-in values and their order as well as the format.
    EXPECT_EQ(describePolicy(none.policy),
              "criticalPrefix\tMicrosoft/\tbuilt in\ncriticalPrefix\tdrivers/hv/\tbuilt in\n"
              "criticalPrefix\tdrivers/gpu/drm/dxg\tbuilt in\ncriticalPrefix\tfs/9p/\tbuilt in\n"
              "keyword\twsl\tbuilt in\nkeyword\tmsft\tbuilt in\nkeyword\tmshv\tbuilt in\nkeyword\thyperv\tbuilt in\n"
              "keyword\tdxg\tbuilt in\nkeyword\tvmbus\tbuilt in\nkeyword\tazure\tbuilt in\nkeyword\thyper-v\tbuilt in\n"
              "downstreamSide\ttheirs\tbuilt in\n");

    // Three records with three different origins, so a value credited to the wrong source shows up
    // in the description below.
    PolicyLookup set = parsePolicy(record("file:.git/config", "resolveheuristic.keyword", "Board") +
                                   record("file:.git/../policy", "resolveheuristic.criticalprefix", "arch/arm64/boot/") +
                                   record("command line:", "resolveheuristic.downstreamside", "ours"));
    // Stops the test here on a refusal, since the checks that follow mean something only for an
    // accepted policy.
    ASSERT_EQ(set.refusal, "");
    // One configured keyword replaces all eight built-in ones, and one prefix replaces all four;
    // they are not added to the lists. The prefix is printed first although its record came
    // second, so the output order does not follow the input.
    EXPECT_EQ(describePolicy(set.policy),
              "criticalPrefix\tarch/arm64/boot/\tfile:.git/../policy\nkeyword\tBoard\tfile:.git/config\n"
              "downstreamSide\tours\tcommand line:\n");
    EXPECT_EQ(set.policy.findKeyword("a BOARD b"), "BOARD");
    // With downstreamSide set to "ours" the two names swap roles: downstream is HEAD and upstream
    // is the incoming side.
    EXPECT_EQ(set.policy.downstreamName(), "HEAD");
    EXPECT_EQ(set.policy.upstreamName(), "incoming");
}

// Each row holds a single bad record, and the whole message is compared. Known keys are reported
// in their documented camelCase although the record has them in lower case; an unknown key is
// repeated as it was given.
TEST(ParsePolicy, RefusesWhatCannotBeRight) {
    const std::string origin = "file:.git/config";
    struct Case {
        std::string records;
        std::string refusal;
    };
    // The rows cover both ways a value can be empty: the first prefix has an empty value, while
    // the keyword with nullopt has no value at all and must still be refused as an empty keyword.
    for (const Case& c : {
             Case{record(origin, "resolveheuristic.criticalprefix", ""),
                  "resolveHeuristic.criticalPrefix in file:.git/config: an empty prefix would make every path critical"},
             Case{record(origin, "resolveheuristic.criticalprefix", "/drivers/"),
                  "resolveHeuristic.criticalPrefix in file:.git/config: prefixes are compared with paths from the top "
                  "of the work tree, so none starts with '/'"},
             // Prefixes no path that git lists can begin with.
             Case{record(origin, "resolveheuristic.criticalprefix", "./drivers/hv/"),
                  "resolveHeuristic.criticalPrefix in file:.git/config: paths git lists hold no '.' or '..' component"},
             Case{record(origin, "resolveheuristic.criticalprefix", "drivers/../fs/9p/"),
                  "resolveHeuristic.criticalPrefix in file:.git/config: paths git lists hold no '.' or '..' component"},
             Case{record(origin, "resolveheuristic.criticalprefix", "drivers//hv/"),
                  "resolveHeuristic.criticalPrefix in file:.git/config: paths git lists never hold '//'"},
             Case{record(origin, "resolveheuristic.criticalprefix", "drivers/hv\n/"),
                  "resolveHeuristic.criticalPrefix in file:.git/config: a prefix must not hold control characters"},
             Case{record(origin, "resolveheuristic.keyword", std::nullopt),
                  "resolveHeuristic.keyword in file:.git/config: an empty keyword would match every conflict"},
             Case{record(origin, "resolveheuristic.keyword", "caf\xC3\xA9"),
                  "resolveHeuristic.keyword in file:.git/config: a keyword must be printable ASCII"},
             Case{record(origin, "resolveheuristic.keyword", "tab\there"),
                  "resolveHeuristic.keyword in file:.git/config: a keyword must be printable ASCII"},
             Case{record(origin, "resolveheuristic.downstreamside", "mine"),
                  "resolveHeuristic.downstreamSide in file:.git/config: must be 'ours' or 'theirs', not 'mine'"},
             Case{record(origin, "resolveheuristic.keywords", "typo"),
                  "resolveheuristic.keywords in file:.git/config: unknown key; the known ones are criticalPrefix, "
                  "keyword, downstreamSide and build"},
         }) {
        EXPECT_EQ(parsePolicy(c.records).refusal, c.refusal);
    }
    // A prefix that only looks like one of those still begins real paths.
    for (const char* prefix : {"drivers/.", "drivers/..hidden/", ".github/", "drivers/hv."}) {
        // The last component of a prefix may be just the start of a name when no '/' closes it. So
        // "drivers/." is accepted because it begins "drivers/.gitignore", and "drivers/hv."
        // because it begins "drivers/hv.c", while "./drivers/hv/" above holds a complete '.'
        // component.
        EXPECT_EQ(parsePolicy(record(origin, "resolveheuristic.criticalprefix", prefix)).refusal, "") << prefix;
    }
}

// Real merges resolved by a configured policy. Each row sets the policy in
// its own way and stops a merge on the same kinds of path.
struct PolicyRow {
    // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    std::string name;
    std::string configure;  // shell commands in the repository, before the merge
    std::string command;    // how the tool is started, after PATH is set
    std::map<std::string, std::optional<std::string>> expected;  // nullopt: removed
    // Given without newlines. The test adds one on both sides, so it must equal a complete line
    // and cannot be the first line of the output.
    std::string explainLine;  // a line the explanation must hold
};

const std::string top = "top\n";
std::string conflictText(const std::string& middle) { return top + middle + "\nbottom\n"; }

// Three kinds of conflict (text, deleted by HEAD but changed by the incoming side, binary) each
// occur once under arch/board/ and once under lib/. The prefix therefore decides one of each pair,
// and the keyword or the default decides the other. HEAD's lib/b.c is the one text that names
// BOARD.
void mergeForPolicy(const std::string& dir) {
    // The lengths are spelled out because each content starts with a NUL: built from the bare
    // literal, the strings would be empty. The NUL is also what makes git treat the files as
    // binary and leave them unmerged.
    const std::string binaryBase("\0base\n", 6), binaryHead("\0head\n", 6), binaryIncoming("\0new\n", 5);
    makeStoppedMerge(dir,
                     {{"arch/board/a.c", conflictText("a = 0;")}, {"lib/b.c", conflictText("b = 0;")},
                      {"arch/board/gone.c", "keep\n"}, {"lib/gone.c", "keep\n"},
                      {"arch/board/fw.bin", binaryBase}, {"lib/fw.bin", binaryBase}},
                     {{"arch/board/a.c", conflictText("a = head;")}, {"lib/b.c", conflictText("b = head_BOARD;")},
                      {"arch/board/gone.c", std::nullopt}, {"lib/gone.c", std::nullopt},
                      {"arch/board/fw.bin", binaryHead}, {"lib/fw.bin", binaryHead}},
                     {{"arch/board/a.c", conflictText("a = new;")}, {"lib/b.c", conflictText("b = new;")},
                      {"arch/board/gone.c", "keep\nmore\n"}, {"lib/gone.c", "keep\nmore\n"},
                      {"arch/board/fw.bin", binaryIncoming}, {"lib/fw.bin", binaryIncoming}},
                     "zdiff3");
}

std::vector<PolicyRow> policyRows() {
    // These must stay byte for byte what mergeForPolicy commits, since the final files are
    // compared with them.
    const std::string binaryHead("\0head\n", 6), binaryIncoming("\0new\n", 5);
    // HEAD carries the board code: it wins on its prefix and where it names
    // its keyword; the new upstream release wins elsewhere.
    const std::map<std::string, std::optional<std::string>> ours = {
        {"arch/board/a.c", conflictText("a = head;")}, {"lib/b.c", conflictText("b = head_BOARD;")},
        {"arch/board/gone.c", std::nullopt},           {"lib/gone.c", "keep\nmore\n"},
        {"arch/board/fw.bin", binaryHead},             {"lib/fw.bin", binaryIncoming}};
    const std::string oursConfig = "git config --add resolveHeuristic.criticalPrefix arch/board/ && "
                                   "git config resolveHeuristic.keyword board && "
                                   "git config resolveHeuristic.downstreamSide ours";
    // The first three rows reach the same policy by different routes and share one expected tree.
    // In the second, git resolves the include path against the directory of .git/config, so
    // ../policy/resolve lies in the work tree. In the third, "true" configures nothing because the
    // settings travel on git's own command line. The last sets just the prefix and relies on the
    // built-in keywords and side.
    return {
        {"FromTheRepositoryConfig", oursConfig, "resolve_heuristic --explain", ours,
         "lib/b.c:2: took HEAD side (keyword \"BOARD\"), dropped 1 incoming line"},
        {"FromAnIncludedFileInTheTree",
         "mkdir -p policy && printf '[resolveHeuristic]\\n\\tcriticalPrefix = arch/board/\\n\\tkeyword = board\\n"
         "\\tdownstreamSide = ours\\n' > policy/resolve && git config include.path ../policy/resolve",
         "resolve_heuristic --explain", ours, "arch/board/gone.c: removed: HEAD deleted it (critical path \"arch/board/\")"},
        {"FromGitDashC", "true",
         "git -c resolveHeuristic.criticalPrefix=arch/board/ -c resolveHeuristic.keyword=board "
         "-c resolveHeuristic.downstreamSide=ours resolve-heuristic --explain",
         ours, "lib/fw.bin: taken whole from incoming (not a critical path)"},
        // The incoming side carries it, as built in, with this tree's prefix.
        {"TheirsWithOwnPrefix", "git config resolveHeuristic.criticalPrefix arch/board/", "resolve_heuristic --explain",
         {{"arch/board/a.c", conflictText("a = new;")}, {"lib/b.c", conflictText("b = head_BOARD;")},
          {"arch/board/gone.c", "keep\nmore\n"}, {"lib/gone.c", std::nullopt},
          {"arch/board/fw.bin", binaryIncoming}, {"lib/fw.bin", binaryHead}},
         "lib/b.c:2: took HEAD side (no keyword in the incoming side), dropped 1 incoming line"},
    };
}

// Holds no state. The instantiated suite is named Rows/ConfiguredPolicy, which lets the plain TEST
// further down use the name ConfiguredPolicy without sharing this fixture.
class ConfiguredPolicy : public ::testing::TestWithParam<PolicyRow> {};

TEST_P(ConfiguredPolicy, DecidesEveryKindOfPath) {
    const PolicyRow& row = GetParam();
    TempDir repo, bin;
    mergeForPolicy(repo.path());
    // Runs once the merge has stopped and before the tool starts, so the policy is in place when
    // the tool reads it.
    shell("cd " + shellQuote(repo.path()) + " && " + row.configure);
    // "git resolve-heuristic" runs git-resolve-heuristic from PATH.
    std::filesystem::create_symlink(RESOLVE_HEURISTIC_BIN, bin / "git-resolve-heuristic");
    std::filesystem::create_symlink(RESOLVE_HEURISTIC_BIN, bin / "resolve_heuristic");
    // The changed PATH holds for this one command, so row.command has to be a single command. Both
    // names it may use resolve to the links just made in bin.
    CommandResult run = shell("cd " + shellQuote(repo.path()) + " && PATH=" + shellQuote(bin.path() + ":" + realGitDir()) +
                              " " + row.command, true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\n" + row.explainLine + "\n"), std::string::npos) << run.output;
    // Nothing unmerged in the index means that every conflicted path was staged, the deletions
    // included.
    EXPECT_EQ(gitIn(repo.path(), "ls-files -u"), "");
    for (const auto& [path, content] : row.expected) {
        SCOPED_TRACE(path);
        if (content) {
            EXPECT_TRUE(readFile(repo / path) == *content) << readFile(repo / path);
        } else {
            EXPECT_FALSE(fileExists(repo / path));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfiguredPolicy, ::testing::ValuesIn(policyRows()),
                         [](const ::testing::TestParamInfo<PolicyRow>& info) { return info.param.name; });

// A refused policy ends the run before anything is touched; --show-policy
// says what is in force and where it came from, and changes nothing.
TEST(ConfiguredPolicy, IsRefusedOrShownWithoutChangingAnything) {
    TempDir repo;
    mergeForPolicy(repo.path());
    // Taken after the merge has stopped, as the reference for every comparison below.
    const std::string state = repositoryState(repo.path());
    struct Case {
        std::string config;
        std::string refusal;
    };
    // The refusal is searched for as a part of the message here, so a row may give just the
    // telling piece of it.
    for (const Case& c : {
             Case{"git config resolveHeuristic.criticalPrefix ''", "resolveHeuristic.criticalPrefix in file:.git/config: "
                                                                   "an empty prefix would make every path critical"},
             Case{"git config resolveHeuristic.criticalPrefix /abs", "resolveHeuristic.criticalPrefix in file:.git/config"},
             Case{"git config resolveHeuristic.criticalPrefix ./drivers/hv/", "no '.' or '..' component"},
             Case{"git config resolveHeuristic.keyword ''", "resolveHeuristic.keyword in file:.git/config"},
             Case{"git config resolveHeuristic.keyword 'caf\xC3\xA9'", "a keyword must be printable ASCII"},
             Case{"git config resolveHeuristic.downstreamSide both", "must be 'ours' or 'theirs', not 'both'"},
             Case{"git config resolveHeuristic.keywrod x", "resolveheuristic.keywrod in file:.git/config: unknown key"},
         }) {
        SCOPED_TRACE(c.config);
        shell("cd " + shellQuote(repo.path()) + " && " + c.config);
        ToolRun run = runTool(repo.path());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("resolve_heuristic: ")) << run.err;
        EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
        // Showing a policy must fail in the same way as applying it; a bad value is not printed as
        // if it were in force.
        EXPECT_EQ(runTool(repo.path(), realGitDir(), "--show-policy").exitCode, 2);
        // The rows share one repository. Without this, a bad key from one row would still be set
        // in the next and could be the one reported there.
        shell("cd " + shellQuote(repo.path()) + " && git config --remove-section resolveHeuristic");
        EXPECT_EQ(repositoryState(repo.path()), state);
    }

    ToolRun builtIn = runTool(repo.path(), realGitDir(), "--show-policy");
    EXPECT_EQ(builtIn.exitCode, 0);
    EXPECT_TRUE(builtIn.out.starts_with("criticalPrefix\tMicrosoft/\tbuilt in\n")) << builtIn.out;
    shell("cd " + shellQuote(repo.path()) + " && git config resolveHeuristic.keyword Board");
    ToolRun configured = runTool(repo.path(), realGitDir(), "--show-policy");
    EXPECT_EQ(configured.exitCode, 0);
    EXPECT_EQ(configured.err, "");
    // Keyword and side stand on adjacent lines with different origins: setting one key leaves the
    // others at their built-in values.
    EXPECT_NE(configured.out.find("\nkeyword\tBoard\tfile:.git/config\ndownstreamSide\ttheirs\tbuilt in\n"),
              std::string::npos)
        << configured.out;
    // The keyword is still configured at this point, so the state compared here must not depend on
    // that setting.
    EXPECT_EQ(repositoryState(repo.path()), state);
}

}  // namespace
