/*
 * Pins down how conflict text is rewritten, first on lists of lines and then on whole texts. The
 * table's rows go through splitLines and resolveConflictLines, and the joined result and its flags
 * are compared with the row. The tests after it call rewriteConflictText, which writes to a sink
 * and reports a summary, and on request one decision per conflict, with or without the stage
 * versions. The rest cover what surrounds the rewriting: recognising marker-like lines, collecting
 * the sizes of marker runs and matching critical paths. The tests share constants and small
 * helpers but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "conflict.h"
#include "string_sink.h"
#include "text.h"

namespace {

using Lines = std::vector<std::string_view>;

// Rows are filled by position and stop at the last field they need, so a new field belongs at the
// end, with a default. The defaults are checked too: a row that sets no flag asserts that its
// input has no unterminated and no foreign conflict and needs no stages.
struct ResolveCase {
    const char* name;
    std::string_view path;
    std::string_view input;     // file text, split at '\n'
    std::string_view expected;  // output lines joined with '\n'
    bool hasUnterminatedConflict = false;
    size_t markerSize = 7;
    size_t foreignLine = 0;  // where a conflict with another label starts
    bool needsStages = false;
};

// Undoes splitLines: n lines get n - 1 separators, so a last empty line brings back the final
// newline. An empty list and a list of one empty line both give "", so a row expecting "" cannot
// tell them apart.
std::string join(const Lines& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

class ResolveConflictLines : public ::testing::TestWithParam<ResolveCase> {};

// Runs once per row of the table below. The flags are compared even where the text comes out
// unchanged, because passing a conflict through is correct only if the caller is also told why.
TEST_P(ResolveConflictLines, RewritesBlocks) {
    const ResolveCase& c = GetParam();
    Lines lines = splitLines(c.input);
    ResolvedLines resolved = resolveConflictLines(c.path, lines, {.markerSize = c.markerSize});
    EXPECT_EQ(join(resolved.lines), c.expected);
    EXPECT_EQ(resolved.hasUnterminatedConflict, c.hasUnterminatedConflict);
    // Counted from 1 in the input: StashConflictIsReported has its start marker on the second line
    // and expects 2. 0 means there is no such conflict.
    EXPECT_EQ(resolved.foreign.line, c.foreignLine);
    EXPECT_EQ(resolved.needsStages, c.needsStages);
    // Output lines are views into the input, never copies.
    for (std::string_view line : resolved.lines) {
        // An empty view covers no bytes, so where it points says nothing about copying.
        if (line.empty()) continue;
        EXPECT_TRUE(line.data() >= c.input.data() && line.data() + line.size() <= c.input.data() + c.input.size());
    }
}

// Neither side holds a keyword, so at marker size 7 the path alone decides. The final newline
// makes a last empty line: eight lines go in and four come out, "top", the chosen side's line,
// "bottom" and "".
constexpr std::string_view plainConflict = "top\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> wsl\nbottom\n";

// Paths are picked so that a wrong reading shows in the output. Under mm/ the HEAD side is kept
// unless a keyword turns up, so LongerRunIsText has its long run there; under Microsoft/ the
// incoming side is kept, so ShorterRunIsText has its short runs in that one.
// InterruptedThenResolved meets a second start marker while a conflict is open: the first block is
// copied as read and flagged, the second still resolves to "vmbus". The lambda at the end names
// each test after its row, so names must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveConflictLines,
    ::testing::Values(
        ResolveCase{"HeadWinsWithoutKeyword", "mm/x.c", plainConflict, "top\nours\nbottom\n"},
        ResolveCase{"CriticalPathTakesWsl", "drivers/hv/x.c", plainConflict, "top\ntheirs\nbottom\n"},
        ResolveCase{"DxgPrefixHasNoSlash", "drivers/gpu/drm/dxgkrnl/dxgmodule.c", plainConflict,
                    "top\ntheirs\nbottom\n"},
        ResolveCase{"PrefixIsCaseSensitive", "microsoft/config-wsl", plainConflict, "top\nours\nbottom\n"},
        ResolveCase{"PrefixNeedsItsSlash", "fs/9p", plainConflict, "top\nours\nbottom\n"},
        ResolveCase{"KeywordAnyCase", "mm/x.c", "<<<<<<< HEAD\nours\n=======\nif (Hyper-V)\n>>>>>>> wsl",
                    "if (Hyper-V)"},
        ResolveCase{"KeywordIfdef", "mm/x.c", "<<<<<<< HEAD\no\n=======\n#ifdef CONFIG_HYPERV\n>>>>>>> wsl",
                    "#ifdef CONFIG_HYPERV"},
        ResolveCase{"KeywordInsideWord", "mm/x.c", "<<<<<<< HEAD\no\n=======\nbowsle\n>>>>>>> wsl", "bowsle"},
        ResolveCase{"KeywordSplitOverLines", "mm/x.c", "<<<<<<< HEAD\no\n=======\nhyp\nerv\n>>>>>>> wsl", "o"},
        ResolveCase{"HeadSideIsNeverSearched", "mm/x.c", "<<<<<<< HEAD\nVMBus\n=======\nplain\n>>>>>>> x",
                    "VMBus"},
        // git always writes a separator: without one, nothing can be decided.
        ResolveCase{"LostSeparatorIsUnterminated", "fs/9p/a.c", "a\n<<<<<<< HEAD\nh\n>>>>>>> x\nb",
                    "a\n<<<<<<< HEAD\nh\n>>>>>>> x\nb", true},
        // Which of two separators is real only the stage versions can tell.
        ResolveCase{"SecondSeparatorNeedsTheStages", "Microsoft/a", "<<<<<<< HEAD\nh\n=======\nw1\n=======\nw2\n>>>>>>> x\nz",
                    "<<<<<<< HEAD\nh\n=======\nw1\n=======\nw2\n>>>>>>> x\nz", false, 7, 0, true},
        // Markers are exact runs of the path's marker size.
        ResolveCase{"LongerRunIsText", "mm/a.c", "<<<<<<< HEAD\nh1\n========\nh2\n=======\nw\n>>>>>>>> x\n>>>>>>> x",
                    "h1\n========\nh2"},
        ResolveCase{"ShorterRunIsText", "Microsoft/a", "<<<<<<< HEAD\nh\n=======\n======\n>>>>>> x\n>>>>>>> x", "======\n>>>>>> x"},
        ResolveCase{"MarkerNeedsASpaceOrTheEnd", "mm/a.c", "<<<<<<<HEAD\n<<<<<<< HEAD\nh\n=======x\n=======\r\nw\n>>>>>>>x\n>>>>>>>\r",
                    "<<<<<<<HEAD\nh\n=======x"},
        // As git reads them: any white space after a separator or base marker.
        ResolveCase{"SeparatorFollowedByATab", "Microsoft/a", "<<<<<<< HEAD\nh\n=======\t\nw\n>>>>>>> x", "w"},
        ResolveCase{"SeparatorFollowedByASpace", "mm/a.c", "<<<<<<< HEAD\nh\n||||||| b\nb\n======= \nw\n>>>>>>> x", "h"},
        ResolveCase{"BaseMarkerFollowedByATab", "Microsoft/a", "<<<<<<< HEAD\nh\n|||||||\tb\nb\n=======\nw\n>>>>>>> x", "w"},
        ResolveCase{"VirtualMergeBaseIsDroppedWhole", "mm/a.c",
                    "<<<<<<< HEAD\nxh2\n||||||| merged common ancestors\n<<<<<<<<< Temporary merge branch 1\nxw\n"
                    "||||||||| bcf516b\nx\n=========\nxh\n>>>>>>>>> Temporary merge branch 2\n=======\nxw2\n>>>>>>> wsl\n",
                    "xh2\n"},
        ResolveCase{"MarkerSize32", "mm/a.c",
                    "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<< HEAD\n=======\n================================\nazure\n"
                    ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> wsl",
                    "azure", false, 32},
        ResolveCase{"DefaultMarkersAreTextAtSize32", "mm/a.c", plainConflict, plainConflict, false, 32},
        // Another label: passed through, and reported where it starts.
        ResolveCase{"StashConflictIsReported", "mm/a.c",
                    "a\n<<<<<<< Updated upstream\nh\n=======\ns\n>>>>>>> Stashed changes\n",
                    "a\n<<<<<<< Updated upstream\nh\n=======\ns\n>>>>>>> Stashed changes\n", false, 7, 2},
        ResolveCase{"UnlabelledStartIsForeign", "mm/a.c", "<<<<<<<\nh\n=======\nw\n>>>>>>>", "<<<<<<<\nh\n=======\nw\n>>>>>>>",
                    false, 7, 1},
        ResolveCase{"ForeignStartWithoutEndIsText", "mm/a.c", "<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x\n<<<<<<< ours\nz",
                    "h\n<<<<<<< ours\nz"},
        ResolveCase{"MarkersOutsideConflictAreText", "mm/a.c", "=======\n>>>>>>> x\n<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x",
                    "=======\n>>>>>>> x\nh"},
        ResolveCase{"OtherStartLabelIsCopied", "mm/a.c",
                    "<<<<<<< ours\na\n=======\nb\n>>>>>>> x\n<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x",
                    "<<<<<<< ours\na\n=======\nb\n>>>>>>> x\nh", false, 7, 1},
        ResolveCase{"StartLabelMayContinue", "mm/a.c", "<<<<<<< HEAD~1\nh\n=======\nw\n>>>>>>> x", "h"},
        // diff3 and zdiff3 styles: the base section never reaches the output.
        ResolveCase{"BaseSectionDroppedWhenHeadWins", "mm/a.c",
                    "<<<<<<< HEAD\nh\n||||||| base\nb\n=======\nw\n>>>>>>> x", "h"},
        ResolveCase{"BaseSectionDroppedWhenWslWins", "fs/9p/a.c",
                    "<<<<<<< HEAD\nh\n||||||| 3776e55\nb\n=======\nw\n>>>>>>> x\n", "w\n"},
        // A keyword in the base never decides: only the WSL side is searched.
        ResolveCase{"BaseSectionIsNotSearched", "mm/a.c",
                    "<<<<<<< HEAD\nh\n||||||| base\nvmbus\n=======\nw\n>>>>>>> x", "h"},
        ResolveCase{"EndMarkerInBaseIsUnterminated", "Microsoft/a",
                    "a\n<<<<<<< HEAD\nh\n||||||| base\nb\n>>>>>>> x\nz", "a\n<<<<<<< HEAD\nh\n||||||| base\nb\n>>>>>>> x\nz", true},
        ResolveCase{"BaseMarkerInWslSideIsText", "Microsoft/a", "<<<<<<< HEAD\nh\n=======\n||||||| x\n>>>>>>> x",
                    "||||||| x"},
        ResolveCase{"BaseMarkerOutsideConflictIsText", "mm/a.c", "||||||| x\n<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x",
                    "||||||| x\nh"},
        ResolveCase{"UnterminatedKeepsItsBase", "mm/a.c", "<<<<<<< HEAD\nh\n||||||| base\nb\n=======\nw",
                    "<<<<<<< HEAD\nh\n||||||| base\nb\n=======\nw", true},
        ResolveCase{"RenameLabelsStillStartAConflict", "mm/new.c",
                    "<<<<<<< HEAD:mm/new.c\nh\n=======\nmsft\n>>>>>>> wsl:mm/old.c", "msft"},
        ResolveCase{"CarriageReturnsKept", "mm/a.c", "x\r\n<<<<<<< HEAD\r\nh\r\n=======\r\nazure\r\n>>>>>>> y\r\nz\r\n",
                    "x\r\nazure\r\nz\r\n"},
        ResolveCase{"ConflictsDecidedIndependently", "mm/a.c",
                    "<<<<<<< HEAD\nh1\n=======\nmsft\n>>>>>>> x\nmid\n<<<<<<< HEAD\nh2\n=======\nw2\n>>>>>>> x\n",
                    "msft\nmid\nh2\n"},
        ResolveCase{"OnlyEmptyLineLeft", "Microsoft/a", "<<<<<<< HEAD\nh\n=======\n>>>>>>> x\n", ""},
        ResolveCase{"NoNewlineAtEndStaysSo", "mm/a.c", "<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x\nlast", "h\nlast"},
        ResolveCase{"NoStartMarkerUnchanged", "mm/a.c", "a\n=======\nb\n", "a\n=======\nb\n"},
        // An unterminated conflict loses nothing: it is passed through as read.
        ResolveCase{"OpenAtEnd", "mm/a.c", "a\n<<<<<<< HEAD\nh\n=======\nw\n", "a\n<<<<<<< HEAD\nh\n=======\nw\n",
                    true},
        ResolveCase{"OpenAtEndWithoutNewline", "Microsoft/a", "<<<<<<< HEAD\nh", "<<<<<<< HEAD\nh", true},
        ResolveCase{"CarriageReturnOnlyFileIsOneOpenLine", "mm/a.c", "<<<<<<< HEAD\rh\r=======\rw\r>>>>>>> x\r",
                    "<<<<<<< HEAD\rh\r=======\rw\r>>>>>>> x\r", true},
        ResolveCase{"InterruptedThenResolved", "mm/a.c",
                    "a\n<<<<<<< HEAD\nh1\n=======\nw1\n<<<<<<< HEAD\nh2\n=======\nvmbus\n>>>>>>> x\nb",
                    "a\n<<<<<<< HEAD\nh1\n=======\nw1\nvmbus\nb", true}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

// Three conflicts with different outcomes share one text, so each outputLine depends on how many
// lines the earlier ones left behind.
TEST(RewriteConflictText, ReportsEachDecisionWhereItsLinesBegin) {
    using Kind = ConflictDecision::Kind;
    const std::string text =
        "one\ntwo\n"
        "<<<<<<< HEAD\nh1\nh2\n||||||| base\nb\n=======\nw1\n>>>>>>> wsl\n"       // no keyword: HEAD, 2 lines
        "mid\n"
        "<<<<<<< HEAD\nh3\n=======\nplain\nuses Hyper-V\nmsft\n>>>>>>> wsl\n"  // earliest match, as written
        "<<<<<<< HEAD\nh4\n=======\nw4\n";                                        // left open
    StringSink sink;
    std::vector<ConflictDecision> decisions;
    RewriteSummary summary = rewriteConflictText("mm/a.c", text, findFirstConflict(text), sink, &decisions);
    EXPECT_EQ(sink.text, "one\ntwo\nh1\nh2\nmid\nplain\nuses Hyper-V\nmsft\n<<<<<<< HEAD\nh4\n=======\nw4\n");
    EXPECT_TRUE(summary.hasUnterminatedConflict);
    // The block left open is not counted here, yet it gets a decision of its own: two conflicts,
    // three decisions.
    EXPECT_EQ(summary.conflicts, 2u);
    // ASSERT rather than EXPECT, as the indexing below would run past the end of a shorter list.
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(decisions[0].kind, Kind::NoKeyword);
    EXPECT_EQ(decisions[0].outputLine, 3u);
    // This is w1, the losing side's line. The base section's "b" is gone too but is not counted.
    EXPECT_EQ(decisions[0].droppedLines, 1u);
    EXPECT_EQ(decisions[1].kind, Kind::Keyword);
    // The keyword is reported as the text spells it, and "msft" on the following line loses to the
    // earlier match.
    EXPECT_EQ(decisions[1].because, "Hyper-V");
    EXPECT_EQ(decisions[1].outputLine, 6u);
    EXPECT_EQ(decisions[1].droppedLines, 1u);
    EXPECT_EQ(decisions[2].kind, Kind::Unterminated);
    EXPECT_EQ(decisions[2].outputLine, 9u);

    // Emptied so that the entry checked below can come only from the second call.
    decisions.clear();
    StringSink critical;
    // The text opens with its start marker, hence the 0 where the call above passes what
    // findFirstConflict returned. The incoming side wins here although it has no lines, so nothing
    // at all is written.
    rewriteConflictText("drivers/gpu/drm/dxgkrnl/ioctl.c", "<<<<<<< HEAD\nh\n=======\n>>>>>>> x", 0, critical, &decisions);
    EXPECT_EQ(critical.text, "");
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].kind, Kind::CriticalPath);
    // The reason given is the prefix that matched, not the whole path.
    EXPECT_EQ(decisions[0].because, "drivers/gpu/drm/dxg");
    // A block that leaves no lines still reports the output line where they would have begun.
    EXPECT_EQ(decisions[0].outputLine, 1u);
}

// With the stage versions, a conflict holding separator look-alikes is
// split where each side is its version's own lines, and a conflict that
// ends the file ends as the chosen version does.
TEST(RewriteConflictText, TheStageVersionsSplitAndEndWhatTheMarkersCannot) {
    // head and wsl are the two sides' whole files, not just their part of the conflict.
    // ambiguousLine stays 0 where a split was found; otherwise it is the input line of the
    // conflict's start marker.
    struct Case {
        const char* name;
        std::string_view path;
        std::string text;
        std::string head, wsl;  // the versions
        std::string expected;
        size_t ambiguousLine = 0;
    };
    const std::string underlinedHead = "Intro\n\nExample\n=======\n\nhead text\n\nEnd\n";
    const std::string plainWsl = "Intro\n\nnew text\n\nEnd\n";
    const std::string mergeStyle =
        "Intro\n\n<<<<<<< HEAD\nExample\n=======\n\nhead text\n=======\nnew text\n>>>>>>> w\n\nEnd\n";
    const std::string diff3Style =
        "Intro\n\n<<<<<<< HEAD\nExample\n=======\n\nhead text\n||||||| a000282\nSummary\n=======\n\nbase text\n"
        "=======\nnew text\n>>>>>>> w\n\nEnd\n";
    // Under Documentation/ HEAD is kept unless the incoming side has a keyword, while fs/9p/ and
    // drivers/hv/ take the incoming side, so the path picks which half of the split is checked. In
    // the last two rows the markers end in a newline, but the incoming version does not: the
    // output drops its newline when that version wins and keeps it when HEAD does.
    for (const Case& c : {
             Case{"UnderlineInHeadSide", "Documentation/a.rst", mergeStyle, underlinedHead, plainWsl, underlinedHead},
             Case{"UnderlineInHeadSideAndBase", "Documentation/a.rst", diff3Style, underlinedHead, plainWsl, underlinedHead},
             Case{"IncomingWinsWithTheRightLines", "fs/9p/a.rst", diff3Style, underlinedHead, plainWsl, plainWsl},
             Case{"UnderlineInIncomingSide", "Documentation/a.rst",
                  "<<<<<<< HEAD\nhead\n=======\nHyper-V\n=======\n>>>>>>> w\n", "head\n", "Hyper-V\n=======\n",
                  "Hyper-V\n=======\n"},
             // Versions that match no split (a file edited since the merge).
             Case{"NoSplitFits", "Documentation/a.rst", mergeStyle, "other\n", "text\n", mergeStyle, 3},
             Case{"ChosenVersionWithoutFinalNewline", "drivers/hv/a.c", "a\n<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x\n",
                  "a\nh\n", "a\nw", "a\nw"},
             Case{"OtherVersionWithoutFinalNewline", "mm/a.c", "a\n<<<<<<< HEAD\nh\n=======\nw\n>>>>>>> x\n", "a\nh\n",
                  "a\nw", "a\nh\n"},
         }) {
        // Names the row in a failure message, since all rows share the checks below.
        SCOPED_TRACE(c.name);
        const StageTexts stages{c.head, c.wsl};
        StringSink sink;
        RewriteSummary summary =
            rewriteConflictText(c.path, c.text, findFirstConflict(c.text), sink, nullptr, {.stages = &stages});
        EXPECT_EQ(sink.text, c.expected);
        EXPECT_EQ(summary.ambiguousLine, c.ambiguousLine);
        EXPECT_FALSE(summary.needsStages);
    }
}

TEST(MarkerLikeLines, AnySizeOfEveryKindAndOnlyThose) {
    // What git diff --check calls a leftover marker, at any size.
    for (std::string_view line : {"<<<<<<< HEAD", "<<<<<<<<<", ">>>>>>> x\r", "|||||||", "=======", "==========\r",
                                  "======= x", "=======\t", "<<<<<<<\tx"}) {
        EXPECT_TRUE(isMarkerLikeLine(line)) << line;
    }
    // Near misses, each failing for one reason: a run of six, a label with no white space before
    // it, the same for a separator, six again despite the space, and a run that does not start the
    // line.
    for (std::string_view line : {"<<<<<<", "<<<<<<<HEAD", "=======x", "====== ", " <<<<<<< HEAD"}) {
        EXPECT_FALSE(isMarkerLikeLine(line)) << line;
    }
    const std::vector<MarkerLikeLine> found = findMarkerLikeLines("a\n=======\r\nb\n<<<<<<< HEAD\n=======\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].line, 2u);
    EXPECT_EQ(found[0].text, "=======");
    EXPECT_EQ(found[1].line, 4u);
    // A line a version holds is content; one none holds is a conflict left.
    const std::vector<std::string_view> versions = {"Title\n=======\n"};
    // "=======" underlines a title in the version, so it is passed over, and the start marker,
    // which no version holds, is the one returned.
    const MarkerLikeLine* foreign = firstForeignMarkerLine(found, versions);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(foreign->text, "<<<<<<< HEAD");
}

// The sizes a version holds, whole or fed a byte at a time alike.
TEST(MarkerRunSizes, SameWholeOrPieceByPiece) {
    // Runs of 7, 9, 3 and 4 characters stand at line starts, followed by a tab, a space, a line
    // end or a carriage return. The run after "plain" is in mid-line, and the text ends without a
    // newline.
    const std::string text = "x\n=======\t\n<<<<<<<<< HEAD\n|||\n>>>>>>>x\n====\r\nplain <<<<<<<\n=======";
    MarkerRunScanner pieces;
    // Every run is cut between calls, so the scanner has to carry its place in the line from one
    // to the next. The view covers the loop's own variable and is valid for that call only.
    for (char c : text) pieces.feed(std::string_view(&c, 1));
    EXPECT_EQ(pieces.sizes(), markerRunSizes(text));
    EXPECT_TRUE(holdsMarkerSize(markerRunSizes(text), 7));
    EXPECT_TRUE(holdsMarkerSize(markerRunSizes(text), 9));
    EXPECT_TRUE(holdsMarkerSize(markerRunSizes(text), 3));
    EXPECT_TRUE(holdsMarkerSize(markerRunSizes(text), 4));
    EXPECT_FALSE(holdsMarkerSize(markerRunSizes(text), 8));
    // 7 is taken by the text and 8 is not, so the search upwards from 7 stops at 8.
    EXPECT_EQ(freeMarkerSize(markerRunSizes(text), 7), 8u);
}

// Paths are compared as written. "drivers/gpu/drm/dxg" matches although it is the bare prefix,
// because that prefix ends without a slash; "Microsoft" fails for want of its slash, and
// "./drivers/hv/x.c" because a leading "./" is not removed.
TEST(IsCriticalPath, MatchesTheFourBuiltInPrefixesByteForByte) {
    const Policy policy = Policy::builtIn();
    EXPECT_TRUE(policy.isCriticalPath("Microsoft/config-wsl"));
    EXPECT_TRUE(policy.isCriticalPath("drivers/hv/vmbus_drv.c"));
    EXPECT_TRUE(policy.isCriticalPath("drivers/gpu/drm/dxg"));
    EXPECT_TRUE(policy.isCriticalPath("fs/9p/vfs_inode.c"));
    EXPECT_FALSE(policy.isCriticalPath("Microsoft"));
    EXPECT_FALSE(policy.isCriticalPath("drivers/gpu/drm/amd/x.c"));
    EXPECT_FALSE(policy.isCriticalPath("./drivers/hv/x.c"));
    EXPECT_FALSE(policy.isCriticalPath(""));
}

}  // namespace
