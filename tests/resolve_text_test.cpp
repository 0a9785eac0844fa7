// The resolution step with the choice per conflict given: what a candidate
// that weighs another side against the rules' choice relies on.
#include <gtest/gtest.h>

#include <vector>

#include "resolve_text.h"

namespace {

using Choice = ConflictChoice;

// Three conflicts in a C file: the first goes to the incoming side by its
// keyword, the second and third (an empty incoming side) to HEAD.
const std::string threeConflicts =
    "int a;\n"
    "<<<<<<< HEAD\nint h1;\n=======\nint vmbus_w1;\nint w1b;\n>>>>>>> wsl\n"  // lines 2-7
    "int b;\n"
    "<<<<<<< HEAD\nint h2;\n=======\nint w2;\n>>>>>>> wsl\n"  // lines 9-13
    "<<<<<<< HEAD\nint h3a;\nint h3b;\n=======\n>>>>>>> wsl\n"  // lines 14-18
    "int c;\n";

// What one conflict should report about its place in the result. A conflict whose chosen side is
// empty has zero lines, and first is then the line that follows it.
struct Placed {
    size_t first;  // 1-based line of the result
    size_t lines;
    bool takesIncoming;
    bool isGiven;
};

// Choices are matched to conflicts by position. The list may be shorter than the number of
// conflicts; those beyond its end are decided by the rules.
struct ChoiceCase {
    const char* name;
    std::vector<Choice> choices;
    std::string result;
    std::vector<Placed> placed;
};

class GivenChoices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(GivenChoices, WriteTheChosenSidesAndSayWhereEachStands) {
    const ChoiceCase& c = GetParam();
    // The digest is asked for explicitly so that it can be checked against the expected bytes
    // below.
    const TextToResolve request{.path = "mm/a.c", .text = threeConflicts, .rules = {.choices = c.choices},
                                .digestsResult = true};
    ResolvedText resolved = resolveTextToBytes(request);
    const TextResolution& resolution = resolved.resolution;
    EXPECT_EQ(resolution.verdict, TextVerdict::Resolved);
    EXPECT_EQ(resolved.bytes, c.result);
    EXPECT_EQ(resolution.resultDigest, contentDigest(c.result));
    // Must stop the test on a mismatch, because the loop indexes decisions by the expected count.
    ASSERT_EQ(resolution.decisions.size(), c.placed.size());
    // Line numbers in threeConflicts, markers included. They refer to the input and so are the
    // same for every row, unlike outputLine, which shifts with the sides kept before it.
    const std::vector<size_t> startMarkers = {2, 9, 14}, endMarkers = {7, 13, 18};
    // What the rules alone would pick. A decision keeps this even when a given choice overrides
    // it: in AllHead the first conflict takes HEAD and still reports that the rules wanted the
    // incoming side.
    const std::vector<bool> rulesTakeIncoming = {true, false, false};
    for (size_t i = 0; i < c.placed.size(); ++i) {
        SCOPED_TRACE("conflict " + std::to_string(i + 1));
        const ConflictDecision& decision = resolution.decisions[i];
        EXPECT_EQ(decision.outputLine, c.placed[i].first);
        EXPECT_EQ(decision.keptLines(), c.placed[i].lines);
        EXPECT_EQ(decision.takesWsl, c.placed[i].takesIncoming);
        EXPECT_EQ(decision.isGiven, c.placed[i].isGiven);
        EXPECT_EQ(decision.rulesTakeWsl, rulesTakeIncoming[i]);
        EXPECT_EQ(decision.inputLine, startMarkers[i]);
        EXPECT_EQ(decision.inputEndLine, endMarkers[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenChoices,
    ::testing::Values(
        ChoiceCase{"NoneGivenIsTheRules", {},
                   "int a;\nint vmbus_w1;\nint w1b;\nint b;\nint h2;\nint h3a;\nint h3b;\nint c;\n",
                   {{2, 2, true, false}, {5, 1, false, false}, {6, 2, false, false}}},
        ChoiceCase{"AllByTheRules", {Choice::ByRules, Choice::ByRules, Choice::ByRules},
                   "int a;\nint vmbus_w1;\nint w1b;\nint b;\nint h2;\nint h3a;\nint h3b;\nint c;\n",
                   {{2, 2, true, false}, {5, 1, false, false}, {6, 2, false, false}}},
        ChoiceCase{"OneFlipped", {Choice::ByRules, Choice::Incoming},
                   "int a;\nint vmbus_w1;\nint w1b;\nint b;\nint w2;\nint h3a;\nint h3b;\nint c;\n",
                   {{2, 2, true, false}, {5, 1, true, true}, {6, 2, false, false}}},
        ChoiceCase{"AllHead", {Choice::Head, Choice::Head, Choice::Head},
                   "int a;\nint h1;\nint b;\nint h2;\nint h3a;\nint h3b;\nint c;\n",
                   {{2, 1, false, true}, {4, 1, false, true}, {5, 2, false, true}}},
        ChoiceCase{"AllIncoming", {Choice::Incoming, Choice::Incoming, Choice::Incoming},
                   "int a;\nint vmbus_w1;\nint w1b;\nint b;\nint w2;\nint c;\n",
                   {{2, 2, true, true}, {5, 1, true, true}, {6, 0, true, true}}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// A given choice passes the same nesting gate as the rules': an #ifdef kept
// from one conflict with its #endif dropped from another is no result.
TEST(GivenChoices, PassTheNestingGate) {
    // HEAD's sides hold the #ifdef and its #endif, and both incoming sides are empty, so the
    // result is balanced only when both conflicts go the same way.
    const std::string text = "a();\n<<<<<<< HEAD\n#ifdef CONFIG_X\n=======\n>>>>>>> wsl\nb();\n"
                             "<<<<<<< HEAD\n#endif\n=======\n>>>>>>> wsl\nc();\n";
    // Keeps the #ifdef from the first conflict and drops the #endif with the second, which would
    // leave "#ifdef CONFIG_X" open to the end of the text.
    const std::vector<Choice> mixed = {Choice::Head, Choice::Incoming};
    const TextToResolve broken{.path = "mm/a.c", .text = text, .rules = {.choices = mixed}};
    ResolvedText left = resolveTextToBytes(broken);
    EXPECT_EQ(left.resolution.verdict, TextVerdict::NestingBroken);
    EXPECT_EQ(left.resolution.nestingFault.kind, "#if/#endif");
    EXPECT_NE(describeLeftText("mm/a.c", left.resolution).find("breaks the nesting of #if/#endif"), std::string::npos);

    // The same text with both HEAD sides kept resolves, which shows that the fault above came from
    // the combination of choices and not from the input.
    const std::vector<Choice> head = {Choice::Head, Choice::Head};
    ResolvedText kept = resolveTextToBytes({.path = "mm/a.c", .text = text, .rules = {.choices = head}});
    EXPECT_EQ(kept.resolution.verdict, TextVerdict::Resolved);
    EXPECT_EQ(kept.bytes, "a();\n#ifdef CONFIG_X\nb();\n#endif\nc();\n");
}

// What a text that is no result comes to, told apart in one place.
TEST(ResolveText, TellsEachTextThatIsNoResultApart) {
    struct Case {
        std::string text;
        TextVerdict verdict;
    };
    // The second and last rows differ just in the "x" line after the end marker: a conflict that
    // ends the text needs the stages, one with text after it does not. A second separator line
    // also needs them, since the text alone cannot say which one divides the sides. A complete
    // conflict does not save a text whose next one is left open.
    const Case cases[] = {
        {"no conflict\n", TextVerdict::NoConflict},
        {"<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> wsl\n", TextVerdict::NeedsStages},  // ends the text
        {"<<<<<<< HEAD\nh\n=======\n=======\nw\n>>>>>>> wsl\nx\n", TextVerdict::NeedsStages},
        {"<<<<<<< Updated upstream\nh\n=======\nw\n>>>>>>> Stashed changes\nx\n", TextVerdict::Foreign},
        {"<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> wsl\nx\n<<<<<<< HEAD\nopen\n", TextVerdict::Unterminated},
        {"<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> wsl\nx\n", TextVerdict::Resolved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No choices are given, so the verdict follows from the text and the default rules.
        EXPECT_EQ(resolveTextToBytes({.path = "README", .text = c.text}).resolution.verdict, c.verdict);
    }
}

}  // namespace
