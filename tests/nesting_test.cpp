/*
 * Tests the check that reports when a conflict resolution taking different sides in different
 * hunks breaks paired constructs such as #if/#endif, braces or Kconfig menus. The parameterized
 * cases build a conflicted text, rewrite it with the check attached as observer, then ask the
 * check for its verdict. One longer test repeats that flow without and then with the three whole
 * versions of the file, and also covers the suggestion derived from the recorded decisions. The
 * last two tests call the parts underneath directly: choosing a syntax from a path, and finding
 * the first fault in plain text.
 */
#include <gtest/gtest.h>

#include "nesting.h"
#include "resolve_text.h"
#include "string_sink.h"

namespace {

struct GateCase {
    // Becomes the gtest test name through the generator at the end of the suite, so it must be
    // unique and purely alphanumeric.
    const char* name;
    const char* path;
    std::string text;
    // The opener named here need not occur in the rewritten text. In MakeNamesTheDirectiveLost the
    // result keeps only "else ifeq" and "endif", yet the kind is "ifneq/endif", after the
    // directive on the dropped HEAD side.
    std::string kind;  // empty: no verdict
    size_t line = 0;
};

// Both sides must end in a newline, or the marker after them would not start its own line. With
// one-line sides a conflict takes five lines of input and leaves one in the result, which is how
// the expected line numbers below are worked out.
std::string conflictOf(const std::string& head, const std::string& wsl) {
    return "<<<<<<< HEAD\n" + head + "=======\n" + wsl + ">>>>>>> wsl\n";
}

// The rewrite has to run before verdict(), because the check learns through rules.observer which
// sides were taken. The rewritten text in the sink is not examined, and the null argument means no
// list of decisions is collected.
NestingFault verdictOn(const GateCase& c) {
    TakingSidesCheck check(nestingSyntaxOf(c.path));
    ConflictRules rules{.observer = &check};
    StringSink sink;
    size_t first = findFirstConflict(c.text);
    rewriteConflictText(c.path, c.text, first, sink, nullptr, rules);
    return check.verdict(c.path, c.text, first, rules);
}

// The plain TEST further down shares this suite name but not the fixture. The two don't clash,
// since the parameterized tests are registered under the "Cases/" prefix.
class TakingSides : public ::testing::TestWithParam<GateCase> {};

TEST_P(TakingSides, IsCheckedAgainstBothUniformResolutions) {
    const GateCase& c = GetParam();
    NestingFault fault = verdictOn(c);
    EXPECT_EQ(fault.kind, c.kind);
    EXPECT_EQ(fault.line, c.line);
}

// In each split, the first conflict goes to WSL by its keyword and the second
// to HEAD, unless both sides say otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakingSides,
    ::testing::Values(
        GateCase{"IfdefSplitDecidedDifferently", "mm/a.c",
                 "a\n" + conflictOf("#ifdef CONFIG_FOO\n", "x = hyperv;\n") + "b\n" + conflictOf("#endif\n", "y;\n"),
                 "#if/#endif", 4},
        GateCase{"IfdefSplitDecidedAlike", "mm/a.c",
                 "a\n" + conflictOf("#ifdef CONFIG_FOO\n", "x;\n") + "b\n" + conflictOf("# endif\n", "y;\n"), "", 0},
        GateCase{"BracesSplit", "drivers/net/b.h",
                 conflictOf("if (x) {\n", "vmbus();\n") + "mid();\n" + conflictOf("}\n", "w();\n"), "braces", 3},
        GateCase{"LevelLeftOpenNamesTheLastLine", "mm/a.c",
                 conflictOf("a();\n", "vmbus {\n") + "mid();\n" + conflictOf("b();\n", "}\n") + "end();\n", "braces", 4},
        GateCase{"BracesInLiteralsAndCommentsDoNotCount", "mm/a.c",
                 conflictOf("s = \"{\";\n", "azure();\n") + conflictOf("c = '}'; /* } */ // {\n", "w();\n"), "", 0},
        GateCase{"CommentSpanningSidesIsCountedWhole", "mm/a.c",
                 conflictOf("/* {\n", "msft();\n") + "} */\n" + conflictOf("x();\n", "y();\n"), "", 0},
        GateCase{"KconfigIfSplit", "drivers/Kconfig",
                 conflictOf("if HYPERV_FOO\n", "config WSL_X\n") + "config Y\n" + conflictOf("endif\n", "# end\n"),
                 "if/endif", 3},
        GateCase{"MakefileIfeqSplit", "drivers/x/Makefile",
                 conflictOf("ifeq ($(A),y)\n", "obj-y += vmbus.o\n") + "obj-y += b.o\n" + conflictOf("endif\n", "\n"),
                 "ifeq/endif", 3},
        // Help text is not Kconfig: an "if" in it opens nothing.
        GateCase{"KconfigHelpTextIsNotCounted", "arch/x86/Kconfig",
                 "config A\n\tbool\n\thelp\n\t  if unsure, say Y.\n\n\t  menu entries follow\n\n" +
                     conflictOf("if HYPERV_FOO\n", "config WSL_X\n") + "config Y\n" + conflictOf("endif\n", "# end\n"),
                 "if/endif", 10},
        GateCase{"KconfigContinuedLineIsNotCounted", "mm/Kconfig",
                 "config A\n\tdepends on B || \\\nif\n" + conflictOf("menu \"x\"\n", "config MSFT\n") + "config Y\n" +
                     conflictOf("endmenu\n", "# end\n"),
                 "menu/endmenu", 6},
        GateCase{"MakeNamesTheDirectiveLeftOpen", "scripts/Makefile.build",
                 conflictOf("x := 1\n", "ifdef CONFIG_HYPERV\n") + "obj-y += b.o\n" + conflictOf("y := 2\n", "endif\n") +
                     "obj-y += c.o\n",
                 "ifdef/endif", 4},
        GateCase{"MakeNamesTheDirectiveLost", "scripts/Kbuild.include",
                 conflictOf("ifneq ($(A),)\n", "x := vmbus\n") + "else ifeq ($(B),)\nobj-y += b.o\n" +
                     conflictOf("endif\n", "y := 2\n"),
                 "ifneq/endif", 4},
        GateCase{"SideThatNeverNestedGivesNoVerdict", "mm/a.c",
                 conflictOf("#define OPEN {\n", "dxg();\n") + conflictOf("x();\n", "}\n"), "", 0},
        GateCase{"OtherFilesAreNotChecked", "Documentation/a.txt",
                 conflictOf("#ifdef X\n", "hyperv\n") + conflictOf("#endif\n", "y\n"), "", 0}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// A clean hunk of the incoming side opens a choice whose endchoice sits in
// a conflict HEAD wins: taking HEAD's side throughout breaks too, so the
// uniform resolutions give no verdict; the versions, which all nest, do.
// Taking the incoming side there balances it.
TEST(TakingSides, IsCheckedAgainstTheVersionsWhereTheyAllNest) {
    const std::string path = "drivers/iommu/intel/Kconfig";
    const std::string text = "choice\n\tprompt \"Mode\"\nconfig B\n\tbool \"b\"\n" +
                             conflictOf("\tdefault m\n", "\tdefault n\nendchoice\n") + "config C\n";
    // Neither this version nor the base has a choice at all, and the incoming one closes its own,
    // so each of the three nests by itself.
    const std::string head = "config B\n\tbool \"b\"\n\tdefault m\nconfig C\n";
    const std::string incoming = "choice\n\tprompt \"Mode\"\nconfig B\n\tbool \"b\"\n\tdefault n\nendchoice\nconfig C\n";
    const std::string base = "config B\n\tbool \"b\"\n\tdefault y\nconfig C\n";
    // Each pass builds a fresh check, so nothing observed without the versions carries over into
    // the pass that has them.
    for (bool givesVersions : {false, true}) {
        SCOPED_TRACE(givesVersions);
        // The order is positional: HEAD, incoming, base. Rules keep only a pointer to this object,
        // so it has to outlive both the rewrite and the verdict.
        const StageTexts stages{head, incoming, base};
        TakingSidesCheck check(nestingSyntaxOf(path));
        ConflictRules rules{.observer = &check};
        if (givesVersions) rules.stages = &stages;
        StringSink result;
        const size_t first = findFirstConflict(text);
        std::vector<ConflictDecision> decisions;
        rewriteConflictText(path, text, first, check.countingInto(result), &decisions, rules);
        NestingFault fault = check.verdict(path, text, first, rules);
        // Without the versions the fault has an empty kind but is flagged as awaiting them, which
        // sets it apart from a plain "no verdict".
        EXPECT_EQ(fault.awaitsVersions, !givesVersions);
        EXPECT_EQ(fault.kind, givesVersions ? "choice/endchoice" : "");
        if (!givesVersions) continue;
        // The result is the four clean lines, "default m" and "config C". The choice is never
        // closed, so its last line, 6, is reported.
        EXPECT_EQ(fault.line, 6u);
        // The fault's line refers to the result, while the suggestion refers to the conflict's
        // place in the input, which comes from the decisions.
        EXPECT_EQ(balancingSuggestion(path, decisions, fault),
                  path + ": keeping the incoming side at line 5 keeps choice/endchoice balanced");
    }
}

TEST(NestingSyntaxOf, KnowsTheKernelsFiles) {
    EXPECT_EQ(nestingSyntaxOf("arch/x86/boot/a.S"), NestingSyntax::C);
    EXPECT_EQ(nestingSyntaxOf("arch/arm64/boot/dts/x.dtsi"), NestingSyntax::C);
    EXPECT_EQ(nestingSyntaxOf("arch/arm64/boot/dts/overlay.dtso"), NestingSyntax::C);
    // A suffix after a dot still counts as Kconfig, as it does for Makefile and Kbuild below.
    EXPECT_EQ(nestingSyntaxOf("drivers/hv/Kconfig.debug"), NestingSyntax::Kconfig);
    EXPECT_EQ(nestingSyntaxOf("Kbuild"), NestingSyntax::Makefile);
    EXPECT_EQ(nestingSyntaxOf("scripts/x.mk"), NestingSyntax::Makefile);
    EXPECT_EQ(nestingSyntaxOf("scripts/Makefile.build"), NestingSyntax::Makefile);
    EXPECT_EQ(nestingSyntaxOf("scripts/Kbuild.include"), NestingSyntax::Makefile);
    // Only the file name decides: the ".c" here belongs to a directory.
    EXPECT_EQ(nestingSyntaxOf("drivers/.c/README"), NestingSyntax::None);
    // Starting with "Kconfig" is not enough without a dot after it.
    EXPECT_EQ(nestingSyntaxOf("lib/Kconfigure"), NestingSyntax::None);
}

// The kernel's own shapes that a count by first words alone gets wrong.
TEST(FindNestingFault, CountsStatementsOnly) {
    struct Case {
        NestingSyntax syntax;
        std::string text;
        std::string kind;
        size_t line = 0;
    };
    for (const Case& c : {
             // Help text ends at the first line indented less than its own.
             Case{NestingSyntax::Kconfig, "config A\n\thelp\n\t  if unsure, say N.\n\n\t    menu deeper\nif B\nendif\n", ""},
             Case{NestingSyntax::Kconfig, "config A\n\thelp\n\t  text\nif B\n", "if/endif", 4},
             Case{NestingSyntax::Kconfig, "menuconfig A\n\tbool \"a\"\nchoice\nendchoice\n", ""},
             Case{NestingSyntax::Makefile, "ifeq ($(A),y)\nx := 1\nelse ifeq ($(B),y)\nx := 2\nendif\n", ""},
             Case{NestingSyntax::Makefile, "x := a \\\n  endif\nifdef B\n", "ifdef/endif", 3},
             Case{NestingSyntax::Makefile, "define body\n  ifneq ($(1),)\n  endif\nendef\nendif\n", "ifeq/endif", 5},
         }) {
        NestingFault fault = findNestingFault(c.syntax, c.text);
        // These cases have no names, so the text is printed to tell which one failed.
        EXPECT_EQ(fault.kind, c.kind) << c.text;
        EXPECT_EQ(fault.line, c.line) << c.text;
    }
}

}  // namespace
