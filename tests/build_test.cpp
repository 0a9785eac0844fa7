// --build on a tiny kbuild-shaped tree: a top-level Makefile that takes O=
// and single-object targets, reads the configuration it is given
// (KCONFIG_CONFIG), and a Kconfig parser standing in for kbuild's
// olddefconfig. Real make and a real compiler judge every choice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "text_compile.h"
#include "support.h"

namespace {

// Sources are compiled by absolute path, as kbuild does for an output
// directory outside the tree.
constexpr std::string_view makefile = R"(# kbuild's shape: O=, single-object targets, the configuration it is given.
O ?= .
KCONFIG_CONFIG ?= $(O)/.config
CC = $(CROSS_COMPILE)gcc
include $(KCONFIG_CONFIG)
obj-y :=
obj-$(CONFIG_ALPHA) += drivers/alpha.o
obj-$(CONFIG_BETA) += drivers/beta.o
all: $(obj-y)
%.o: %.c FORCE
	@mkdir -p $(O)/$(dir $@)
	@echo "  CC      $@"
	@$(CC) $(KCFLAGS) -Wall -Werror -Iinclude -c -MD -MF $(O)/$(dir $@).$(notdir $@).cmd -o $(O)/$@ $(abspath $<)
olddefconfig syncconfig: FORCE
	@echo $@ >> $(O)/configured-by
	sh scripts/kconfig.sh $(KCONFIG_CONFIG)
FORCE:
.PHONY: FORCE all olddefconfig syncconfig
)";

// Parses Kconfig and what it sources, reporting as kconfig does, then
// writes the configuration again (with its .old beside it), as conf does.
constexpr std::string_view kconfigParser = R"(config=$1
todo=Kconfig
while set -- $todo; [ $# -gt 0 ]; do
  file=$1; shift; todo="$*"
  next=$(awk -v file="$file" '
    /^[ \t]*(#.*)?$/ { next }
    /^source "[^"]*"( #.*)?$/ { name = $2; gsub(/"/, "", name)
      if ((getline line < name) < 0) { printf "%s:%d: can'"'"'t open file \"%s\"\n", file, FNR, name > "/dev/stderr"; bad = 1 }
      else print name
      next }
    /^(config|menuconfig) [A-Z0-9_]+$/ || /^(choice|endchoice|endmenu|endif)$/ || /^(if|menu) / { next }
    /^\t(bool|tristate|default|depends on|select|help|prompt)( |$)/ { next }
    { printf "%s:%d: syntax error\n", file, FNR > "/dev/stderr"; bad = 1 }
    END { exit bad }' "$file") || exit 1
  todo="$todo $next"
done
cp "$config" "$config.old" && cat "$config.old" > "$config"
)";

constexpr std::string_view personsConfig = "CONFIG_ALPHA=y\nCONFIG_BETA=y\nCONFIG_GAMMA=y\n";

// The tree every merge starts from.
FileChanges kbuildTree() {
    return {
        {"Makefile", std::string(makefile)},
        {"scripts/kconfig.sh", std::string(kconfigParser)},
        {"Kconfig", "config ALPHA\n\tbool \"alpha\"\n\nsource \"drivers/Kconfig.old\"\n"},
        {"drivers/Kconfig.old", "config BETA\n\tbool \"beta\"\n"},
        {"include/common.h", "#define ALPHA_BASE 1\n\nint alpha(void);\nint beta(void);\n"},
        {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE;\n}\n"},
        {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 0;\n\t/* one */\n\t/* two */\n"
                           "\t/* three */\n\treturn x;\n}\n"},
    };
}

// DIR as the person's earlier build left it: the configuration, and a
// dependency file for each object it built.
void writeEarlierBuild(const std::string& dir, const std::vector<std::string>& objects) {
    writeFile(dir + "/.config", personsConfig);
    for (const std::string& object : objects) {
        size_t slash = object.rfind('/');
        std::string source = object.substr(0, object.size() - 2) + ".c";
        writeFile(dir + "/" + object.substr(0, slash + 1) + "." + object.substr(slash + 1) + ".cmd",
                  object + ": " + source + " include/common.h\n");
    }
}

std::string fullPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

struct BuiltMerge {
    TempDir repo;
    TempDir output;  // DIR
};

// Runs the tool with --build=DIR and the whole PATH (make and the compiler).
ToolRun runBuild(const BuiltMerge& merge, const std::string& extraArgs = "", const std::string& setup = "") {
    return runTool(merge.repo.path(), fullPath(), "--build=" + shellQuote(merge.output.path()) + " " + extraArgs,
                   setup);
}

TEST(BuildProof, EachDecidedFileIsProvenRetakenOrLeftByTheBuild) {
    BuiltMerge merge;
    FileChanges base = kbuildTree();
    // alpha.c: HEAD's side (the rules' choice) uses a name only the dropped side defines.
    // beta.c: neither choice builds with the other side's clean hunk; HEAD's version whole does.
    // Kconfig: HEAD's side sources a file the incoming side renamed.
    // common.h: a decided header both choices of which build.
    FileChanges head = {
        {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n"},
        {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint y = 0;\n\t/* one */\n\t/* two */\n"
                           "\t/* three */\n\treturn y;\n}\n"},
        {"Kconfig", "config ALPHA\n\tbool \"alpha driver\"\n\nsource \"drivers/Kconfig.old\" # kept\n"},
        {"include/common.h", "#define ALPHA_BASE 2\n\nint alpha(void);\nint beta(void);\n"},
    };
    FileChanges wsl = {
        {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n"},
        {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint z = 0;\n\t/* one */\n\tz++;\n"
                           "\t/* two */\n\t/* three */\n\treturn x;\n}\n"},
        {"Kconfig", "config ALPHA\n\tbool \"alpha\"\n\nsource \"drivers/Kconfig.beta\"\n"},
        {"drivers/Kconfig.old", std::nullopt},
        {"drivers/Kconfig.beta", "config BETA\n\tbool \"beta\"\n"},
        {"include/common.h", "#define ALPHA_BASE 3\n\nint alpha(void);\nint beta(void);\n"},
    };
    makeStoppedMerge(merge.repo.path(), base, head, wsl);
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o", "drivers/beta.o"});
    struct stat before;
    ASSERT_EQ(::stat((merge.output / ".config").c_str(), &before), 0);
    const std::string conflictedBeta = readFile(merge.repo / "drivers/beta.c");

    ToolRun run = runBuild(merge, "--explain");
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // alpha.c takes the side that builds, said where and why.
    EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"),
              "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n");
    EXPECT_NE(run.out.find("drivers/alpha.c:5: took the incoming side (the rules' choice does not build: "
                           "drivers/alpha.c:5:"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("'ALPHA_HEAD' undeclared"), std::string::npos) << run.out;
    // beta.c is left as the merge left it, with the compiler's line and the side that builds whole.
    EXPECT_EQ(readFile(merge.repo / "drivers/beta.c"), conflictedBeta);
    EXPECT_NE(run.err.find("drivers/beta.c: left unmerged: no choice builds (drivers/beta.c:"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("git checkout --ours -- drivers/beta.c"), std::string::npos) << run.err;
    // The configuration is retaken too, and the header is proven.
    EXPECT_EQ(readFile(merge.repo / "Kconfig"), "config ALPHA\n\tbool \"alpha driver\"\n\nsource \"drivers/Kconfig.beta\"\n");
    EXPECT_NE(run.out.find("Kconfig:4: took the incoming side (the rules' choice does not build: Kconfig:4: can't open "
                           "file \"drivers/Kconfig.old\")"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(readFile(merge.repo / "include/common.h"), "#define ALPHA_BASE 2\n\nint alpha(void);\nint beta(void);\n");
    EXPECT_NE(run.out.find("include/common.h: proven by the build\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Build: 1 decided file proven, 2 retaken, 1 left."), std::string::npos) << run.out;
    // The conflicts the build took against the rules are counted with the rules'.
    EXPECT_NE(run.out.find("; conflicts: 0 to WSL by critical path, 0 to WSL by keyword, 1 to HEAD, "
                           "2 to the side that builds; "),
              std::string::npos)
        << run.out;
    // Staged: what was proven and retaken; beta.c stays unmerged.
    EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "drivers/beta.c\n");
    // The person's configuration is as it was, byte for byte and in time.
    EXPECT_EQ(readFile(merge.output / ".config"), personsConfig);
    struct stat after;
    ASSERT_EQ(::stat((merge.output / ".config").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(fileExists(merge.output / "drivers/alpha.o"));
    // Nothing of the proof is left in the git directory.
    EXPECT_EQ(shell("cd " + shellQuote(merge.repo.path()) + " && ls .git | grep -c resolve_heuristic-build", true).output,
              "0\n");
    EXPECT_FALSE(fileExists(merge.repo / ".git/resolve_heuristic-proof"));

    // The review ranks the retaken files first and says what was taken.
    ToolRun review = runTool(merge.repo.path(), fullPath(), "--review");
    EXPECT_EQ(review.exitCode, 0) << review.err;
    size_t alphaAt = review.out.find("drivers/alpha.c:5: took the incoming side");
    EXPECT_NE(alphaAt, std::string::npos) << review.out;
    EXPECT_LT(review.out.find("+++ b/Kconfig"), review.out.find("+++ b/include/common.h")) << review.out;
    EXPECT_NE(review.out.find("drivers/beta.c: left unmerged: no choice builds"), std::string::npos) << review.out;
}

// Files settled whole give the proof nothing: the list of choices a run
// keeps while it may leave one unproven goes all the same.
TEST(BuildProof, ARunWithNothingToProveLeavesNoJournal) {
    BuiltMerge merge;
    makeStoppedMerge(merge.repo.path(), kbuildTree(), {{"drivers/beta.c", std::nullopt}},
                     {{"drivers/beta.c", "int beta(void) { return 2; }\n"}});
    writeEarlierBuild(merge.output.path(), {"drivers/beta.o"});
    ToolRun run = runBuild(merge);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Build: 0 decided files proven, 0 retaken, 0 left."), std::string::npos) << run.out;
    EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
    EXPECT_FALSE(fileExists(merge.repo / ".git/resolve_heuristic-proof"));
}

TEST(BuildProof, AFailureNoChoiceOfTheFileChangesLeavesTheRulesChoiceAndEndsWithStatusThree) {
    BuiltMerge merge;
    FileChanges base = kbuildTree();
    base["drivers/alpha.c"] = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE;\n}\n";
    // The incoming side's clean hunk includes a generated header no rule makes.
    // Its header is decided too: it is staged unproven, and said so with the failure.
    FileChanges head = {{"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE * 2;\n}\n"},
                        {"include/common.h", "#define ALPHA_BASE 1 /* downstream */\n\nint alpha(void);\nint beta(void);\n"}};
    FileChanges wsl = {{"drivers/alpha.c", "#include \"generated/alpha.h\"\n#include \"common.h\"\n\nint alpha(void)\n{\n"
                                           "\treturn ALPHA_BASE * 3;\n}\n"},
                       {"include/common.h", "#define ALPHA_BASE 1 /* upstream */\n\nint alpha(void);\nint beta(void);\n"}};
    makeStoppedMerge(merge.repo.path(), base, head, wsl);
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});

    ToolRun run = runBuild(merge);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"),
              "#include \"generated/alpha.h\"\n#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE * 2;\n}\n");
    EXPECT_NE(run.out.find("finish it by hand:\n  drivers/alpha.c:1:10: fatal error: generated/alpha.h: No such file "
                           "or directory (building drivers/alpha.c)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("include/common.h: not proven by the build: its objects fail for another file (drivers/alpha.c:1:10: "
                           "fatal error: generated/alpha.h: No such file or directory); staged unproven"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
}

// Where a failure is blamed, in the shapes real merges take.
TEST(BuildProof, AFailureIsBlamedOnTheDecisionsThatCauseIt) {
    const std::string reasmBase = "int queue(int a);\n\nint alpha(void)\n{\n\tint a = 1, ret;\n\n\tret = queue(a);\n"
                                  "\tif (ret == 1) {\n\t\ta = 2;\n\t\tret = 0;\n\t}\n\n\treturn ret + a;\n}\n";
    // A header of many conflicts, the first of which drops the name.
    auto manyConflicts = [](int first, int rest, bool holdsFatal) {
        std::string text = "enum ev {\n";
        for (int k = 0; k < 10; ++k) {
            text += "\tEV_" + std::to_string(k) + " = " + std::to_string(k + (k == 0 ? first : rest)) + ",\n";
            if (k == 0 && holdsFatal) text += "\tEV_FATAL = 40,\n";
            for (char line : std::string("abcd")) text += "\t/* " + std::string(1, line) + std::to_string(k) + " */\n";
        }
        return text + "};\n";
    };
    const std::string alphaBase = "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0;\n\tif (e == EV_0)\n"
                                  "\t\tr = 1;\n\treturn r;\n}\n";
    struct Case {
        const char* name;
        FileChanges base, head, wsl;
        int exitCode;
        std::vector<std::string> saying;  // in the output and the errors
        std::string unmerged;
        std::string staged;  // "PATH\nTEXT": what the index holds for PATH
    };
    const Case cases[] = {
        // HEAD dropped an if's braces; upstream changed the call on the same
        // lines and the callee's arity in a clean hunk. The incoming choice
        // breaks the braces (refused, never compiled): the error on the
        // conflict's own line is no failure elsewhere.
        {"a refused candidate is no failure elsewhere",
         {{"drivers/alpha.c", reasmBase}},
         {{"drivers/alpha.c", "int queue(int a);\n\nint alpha(void)\n{\n\tint a = 1, ret;\n\n\tret = queue(a);\n"
                              "\tif (ret == 1)\n\t\tret = 0;\n\n\treturn ret + a;\n}\n"}},
         {{"drivers/alpha.c", "int queue(int a, int *refs);\n\nint alpha(void)\n{\n\tint a = 1, ret, refs = 0;\n\n"
                              "\tret = queue(a, &refs);\n\tif (ret == 1) {\n\t\ta = 2;\n\t\tret = 0;\n\t}\n\n"
                              "\treturn ret + a + refs;\n}\n"}},
         3,
         {"drivers/alpha.c: left unmerged: no choice builds (drivers/alpha.c:7:",
          "error: too few arguments to function", "git checkout --ours -- drivers/alpha.c"},
         "drivers/alpha.c\n",
         ""},
        // HEAD's side of the header drops a name the incoming side of
        // alpha.c uses in a clean hunk: no choice of alpha.c mends it, the
        // header's does, and beta.o, which built with either, builds still.
        // zeta.h, which alpha.o includes too, is proven as it is.
        {"a decided header's choice mends an object that includes it",
         {{"include/common.h", "enum ev {\n\tEV_INIT = 1,\n};\n"},
          {"include/zeta.h", "#define ZETA 1\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n#include \"zeta.h\"\n"
                              "int alpha(int e)\n{\n\tint r = 0;\n\tif (e == EV_INIT)\n"
                              "\t\tr = 1;\n\treturn r;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 2, /* downstream */\n};\n"},
          {"include/zeta.h", "#define ZETA 2\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n#include \"zeta.h\"\n"
                              "int alpha(int e)\n{\n\tint r = 0; /* downstream */\n"
                              "\tif (e == EV_INIT)\n\t\tr = 1;\n\treturn r;\n}\n"},
          {"drivers/beta.c", "int beta(void)\n{\n\treturn 1;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 3,\n\tEV_FATAL = 4,\n};\n"},
          {"include/zeta.h", "#define ZETA 3\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n#include \"zeta.h\"\n"
                              "int alpha(int e)\n{\n\tint r = -1;\n\tif (e == EV_INIT)\n"
                              "\t\tr = 1;\n\tif (e == EV_FATAL)\n\t\tr = 2;\n\treturn r;\n}\n"},
          {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\treturn 2;\n}\n"}},
         0,
         {"include/common.h:2: took the incoming side (the rules' choice does not build: drivers/alpha.c:8:",
          "'EV_FATAL' undeclared", "drivers/alpha.c: proven by the build\n",
          "include/zeta.h: proven by the build\n", "Build: 3 decided files proven, 1 retaken, 0 left.\n"},
         "",
         "include/common.h\nenum ev {\n\tEV_INIT = 3,\n\tEV_FATAL = 4,\n};\n"},
        // The header's first candidate mends alpha.o but drops the name
        // beta.c uses: it is passed over for the one that keeps both.
        {"a header's choice that breaks an object that built is passed over",
         {{"include/common.h", "enum ev {\n\tEV_INIT = 1,\n};\n\nint common_a(void);\nint common_b(void);\n"
                               "int common_c(void);\n#define EV_MAX 1\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0;\n\tif (e == EV_INIT)\n"
                              "\t\tr = 1;\n\treturn r;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 2,\n\tEV_OLD = 5,\n};\n\nint common_a(void);\n"
                               "int common_b(void);\nint common_c(void);\n#define EV_MAX 2\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0; /* downstream */\n"
                              "\tif (e == EV_INIT)\n\t\tr = 1;\n\treturn r;\n}\n"},
          {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\treturn EV_OLD;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 3,\n\tEV_FATAL = 4,\n};\n\nint common_a(void);\n"
                               "int common_b(void);\nint common_c(void);\n#define EV_MAX 3\n#define EV_OLD 5\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = -1;\n\tif (e == EV_INIT)\n"
                              "\t\tr = 1;\n\tif (e == EV_FATAL)\n\t\tr = 2;\n\treturn r;\n}\n"},
          {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\treturn 2;\n}\n"}},
         0,
         {"include/common.h:2: took the incoming side (the rules' choice does not build: drivers/alpha.c:8:",
          "include/common.h:9: took the incoming side", "drivers/alpha.c: proven by the build\n",
          "drivers/beta.c: proven by the build\n"},
         "",
         "include/common.h\nenum ev {\n\tEV_INIT = 3,\n\tEV_FATAL = 4,\n};\n\nint common_a(void);\n"
         "int common_b(void);\nint common_c(void);\n#define EV_MAX 3\n#define EV_OLD 5\n"},
        // Of a header's many conflicts, the one whose dropped side holds the
        // name the error quotes is flipped first, and alone.
        {"the conflict holding the name is flipped first",
         {{"include/common.h", manyConflicts(0, 0, false)}, {"drivers/alpha.c", alphaBase}},
         {{"include/common.h", manyConflicts(100, 100, false)},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0; /* downstream */\n"
                              "\tif (e == EV_0)\n\t\tr = 1;\n\treturn r;\n}\n"}},
         {{"include/common.h", manyConflicts(200, 200, true)},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = -1;\n\tif (e == EV_0)\n"
                              "\t\tr = 1;\n\tif (e == EV_FATAL)\n\t\tr = 2;\n\treturn r;\n}\n"}},
         0,
         {"include/common.h:2: took the incoming side (the rules' choice does not build: drivers/alpha.c:8:",
          "Build: 1 decided file proven, 1 retaken, 0 left.\n"},
         "",
         "include/common.h\n" + manyConflicts(200, 100, true)},
        // As above, but alpha.c's own conflict uses a name of the header's
        // dropped side too: alpha.c alone would be left (HEAD's version whole
        // builds); the header's choice mends it with the rules' choice.
        {"a file otherwise left is mended by its header",
         {{"include/common.h", "enum ev {\n\tEV_INIT = 1,\n};\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0;\n\tif (e == EV_INIT)\n"
                              "\t\tr = 1;\n\treturn r;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 2, /* downstream */\n};\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0; /* downstream */\n"
                              "\tif (e == EV_INIT)\n\t\tr = 1;\n\treturn r;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 3,\n\tEV_NONE = 0,\n\tEV_FATAL = 4,\n};\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = EV_NONE;\n\tif (e == EV_INIT)\n"
                              "\t\tr = 1;\n\tif (e == EV_FATAL)\n\t\tr = 2;\n\treturn r;\n}\n"}},
         0,
         {"include/common.h:2: took the incoming side (the rules' choice does not build: drivers/alpha.c:8:",
          "drivers/alpha.c: proven by the build\n", "Build: 1 decided file proven, 1 retaken, 0 left.\n"},
         "",
         "drivers/alpha.c\n#include \"common.h\"\n\nint alpha(int e)\n{\n\tint r = 0; /* downstream */\n"
         "\tif (e == EV_INIT)\n\t\tr = 1;\n\tif (e == EV_FATAL)\n\t\tr = 2;\n\treturn r;\n}\n"},
        // The header's incoming side (its keyword wins) drops the name HEAD's
        // side of alpha.c's own conflict uses; alpha.c builds with neither of
        // its versions, until the header takes HEAD's side.
        {"a file that builds with neither side is mended by its header",
         {{"include/common.h", "enum ev {\n\tEV_INIT = 1,\n\tEV_OLD = 5,\n};\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\tint r = 0;\n\treturn r;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 2,\n\tEV_OLD = 5,\n};\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\tint r = EV_OLD;\n\treturn r;\n}\n"}},
         {{"include/common.h", "enum ev {\n\tEV_INIT = 3, /* Hyper-V */\n};\n"},
          {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\tint r = EV_NEW;\n\treturn r;\n}\n"}},
         0,
         {"include/common.h:2: took HEAD side (the rules' choice does not build: drivers/alpha.c:5:",
          "drivers/alpha.c: proven by the build\n", "Build: 1 decided file proven, 1 retaken, 0 left.\n"},
         "",
         "include/common.h\nenum ev {\n\tEV_INIT = 2,\n\tEV_OLD = 5,\n};\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        FileChanges base = kbuildTree();
        for (const auto& [path, content] : c.base) base[path] = content;
        makeStoppedMerge(merge.repo.path(), base, c.head, c.wsl);
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o", "drivers/beta.o"});
        writeFile(merge.output / "drivers/.alpha.o.cmd",
                  "drivers/alpha.o: drivers/alpha.c include/common.h include/zeta.h\n");
        ToolRun run = runBuild(merge, "--explain");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const std::string& words : c.saying) {
            EXPECT_NE((run.out + run.err).find(words), std::string::npos) << words << "\n" << run.out << run.err;
        }
        EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), c.unmerged);
        if (!c.staged.empty()) {
            size_t newline = c.staged.find('\n');
            EXPECT_EQ(gitIn(merge.repo.path(), "show :" + c.staged.substr(0, newline)), c.staged.substr(newline + 1));
        }
    }
}

// kconfig stops at the first file it cannot read: each Kconfig file it
// points at is retaken in turn until the result configures.
// kbuild's syncconfig configures as olddefconfig does and writes what the
// build reads besides, where the tree has it and the person lets kbuild
// update the configuration silently.
TEST(BuildProof, EachKconfigFileThatFailsIsRetakenInTurn) {
    struct Case {
        const char* name;
        bool treeHasSyncconfig;
        const char* environment;
        const char* configuredBy;  // each of the five times it configures
    } cases[] = {
        {"a tree without syncconfig", false, "", "olddefconfig\n"},
        {"a tree with it", true, "", "syncconfig\n"},
        {"no silent update asked", true, "export KCONFIG_NOSILENTUPDATE=1; ", "olddefconfig\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        FileChanges base = kbuildTree();
        if (c.treeHasSyncconfig) base["scripts/kconfig/Makefile"] = "simple-targets := oldconfig olddefconfig syncconfig\n";
        base["Kconfig"] = "source \"drivers/Kconfig.a\"\nsource \"drivers/Kconfig.b\"\n";
        FileChanges head, wsl;
        for (std::string name : {"a", "b"}) {
            const std::string file = "drivers/Kconfig." + name, symbol = name == "a" ? "A" : "B";
            const std::string kept = "config " + symbol + "\n\tbool \"" + name + "\"\n";
            base[file] = kept + "source \"" + file + "1\"\n";
            base[file + "1"] = "config X" + symbol + "\n\tbool \"x\"\n";
            head[file] = kept + "source \"" + file + "1\" # kept\n";
            wsl[file] = kept + "source \"" + file + "2\"\n";
            wsl[file + "1"] = std::nullopt;
            wsl[file + "2"] = "config X" + symbol + "\n\tbool \"x\"\n";
        }
        makeStoppedMerge(merge.repo.path(), base, head, wsl);
        writeEarlierBuild(merge.output.path(), {});
        ToolRun run = runBuild(merge, "--explain", c.environment);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        for (std::string name : {"a", "b"}) {
            EXPECT_NE(readFile(merge.repo / ("drivers/Kconfig." + name)).find("source \"drivers/Kconfig." + name + "2\""),
                      std::string::npos);
        }
        EXPECT_NE(run.out.find("Build: 0 decided files proven, 2 retaken, 0 left."), std::string::npos) << run.out << run.err;
        std::string configuredBy;
        for (int i = 0; i < 5; ++i) configuredBy += c.configuredBy;
        EXPECT_EQ(readFile(merge.output / "configured-by"), configuredBy);
        EXPECT_EQ(readFile(merge.output / ".config"), personsConfig);
    }
}

// make's own parser blames its file as the compiler does.
TEST(BuildProof, AMakeFileBrokenByAResolutionIsRetaken) {
    BuiltMerge merge;
    FileChanges base = kbuildTree();
    std::string makefileText = *base["Makefile"];
    auto withLine = [&](const std::string& line) {
        std::string text = makefileText;
        return text.insert(text.find("obj-y :="), line + "\n");
    };
    base["Makefile"] = withLine("EXTRA = 0");
    // HEAD's line lost its closing parenthesis to the other side's: make refuses the file.
    FileChanges head = {{"Makefile", withLine("EXTRA := $(patsubst %.c,%.o,$(SRCS)")}};
    FileChanges wsl = {{"Makefile", withLine("EXTRA = 2")}};
    makeStoppedMerge(merge.repo.path(), base, head, wsl);
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});

    ToolRun run = runBuild(merge, "--explain");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(readFile(merge.repo / "Makefile"), withLine("EXTRA = 2"));
    EXPECT_NE(run.out.find("Makefile:6: took the incoming side (the rules' choice does not build: Makefile:6: *** unterminated "
                           "call to function 'patsubst'"),
              std::string::npos)
        << run.out;
}

// A decided make file the top make reads for every goal it builds (not for
// configuring), refused by make's parser: make stops before it builds any
// object, naming no target, and the file's choices are tried by that parse
// as any failing file's are.
TEST(BuildProof, AMakeFileTheTopMakeReadsIsRetakenOrLeftByItsParse) {
    struct Case {
        const char* name;
        std::string base, head, wsl;
        int exitCode;
        std::string saying;
        bool isLeft;
    };
    const Case cases[] = {
        // HEAD's line lost its closing parenthesis on the conflict's own line.
        {"on the conflict", "extra-y := 0\n", "extra-y := $(patsubst %.c,%.o,$(SRCS)\n", "extra-y := 2\n", 0,
         "drivers/Makefile:1: took the incoming side (the rules' choice does not build: drivers/Makefile:1: *** "
         "unterminated call to function 'patsubst'",
         false},
        // The incoming side's clean hunk breaks it; HEAD's version whole parses.
        {"in the other side's clean hunk", "extra-y := 0\n\n# one\n# two\n# three\n\nmore-y := 0\n",
         "extra-y := 1\n\n# one\n# two\n# three\n\nmore-y := 0\n",
         "extra-y := 2\n\n# one\n# two\n# three\n\nmore-y := $(patsubst %.c,%.o,$(SRCS)\n", 3,
         "drivers/Makefile: left unmerged: no choice builds (drivers/Makefile:7: *** unterminated call to function "
         "'patsubst'",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        FileChanges base = kbuildTree();
        std::string& top = *base["Makefile"];
        top.insert(top.find("obj-y :="), "ifeq ($(filter %config,$(MAKECMDGOALS)),)\ninclude drivers/Makefile\nendif\n");
        base["drivers/Makefile"] = c.base;
        makeStoppedMerge(merge.repo.path(), base, {{"drivers/Makefile", c.head}}, {{"drivers/Makefile", c.wsl}});
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
        const std::string conflicted = readFile(merge.repo / "drivers/Makefile");
        ToolRun run = runBuild(merge, "--explain");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.saying), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.err.find("could not be run"), std::string::npos) << run.err;
        if (c.isLeft) {
            EXPECT_NE(run.err.find("git checkout --ours -- drivers/Makefile"), std::string::npos) << run.err;
            EXPECT_EQ(readFile(merge.repo / "drivers/Makefile"), conflicted);
            EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "drivers/Makefile\n");
        } else {
            EXPECT_EQ(gitIn(merge.repo.path(), "show :drivers/Makefile"), c.wsl);
            EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
        }
    }
}

// Each stop of a carried series is proven before git goes on: the series
// stops at the commit whose result does not build, with status 3.
TEST(BuildProof, ContinueStopsAtTheCommitThatDoesNotBuild) {
    BuiltMerge merge;
    const std::string dir = merge.repo.path();
    const std::string in = "cd " + shellQuote(dir) + " && ";
    shell(in + "git init -q -b main . && git config gc.auto 0");
    for (const auto& [path, content] : kbuildTree()) writeFile(dir + "/" + path, *content);
    shell(in + "git add -A && git commit -q -m base && git checkout -q -b ds");
    auto commit = [&](const std::string& path, const std::string& content, const std::string& subject) {
        writeFile(dir + "/" + path, content);
        shell(in + "git commit -q -am " + shellQuote(subject));
    };
    commit("drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n", "d1 alpha");
    // Its clean hunk includes a header no rule generates.
    commit("drivers/beta.c", "#include \"generated/beta.h\"\n#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 7;\n"
                             "\t/* one */\n\t/* two */\n\t/* three */\n\treturn x;\n}\n", "d2 beta");
    commit("include/common.h", "#define ALPHA_BASE 4\n\nint alpha(void);\nint beta(void);\n", "d3 common");
    shell(in + "git checkout -q main");
    writeFile(dir + "/drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE * 2;\n}\n");
    writeFile(dir + "/drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 5;\n\t/* one */\n"
                                       "\t/* two */\n\t/* three */\n\treturn x;\n}\n");
    writeFile(dir + "/include/common.h", "#define ALPHA_BASE 2\n\nint alpha(void);\nint beta(void);\n");
    shell(in + "git commit -q -am up");
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o", "drivers/beta.o"});
    ASSERT_NE(shell(in + "git rebase main ds", true).exitCode, 0);

    ToolRun run = runBuild(merge, "--continue --explain");
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("Resolved the stop at "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" d2 beta: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("drivers/beta.c:1:10: fatal error: generated/beta.h"), std::string::npos) << run.out;
    // d1 is carried (emptied: upstream's line builds), d2 is the stop, d3 is still to come.
    // Nothing is left unmerged: the stop says it is the build's, and what to do.
    EXPECT_NE(run.out.find(" d2 beta: the build fails at this commit where the rules decided (the error is named "
                           "above); fix it and build, 'git add' the fix, and run 'git resolve-heuristic --continue' "
                           "again.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("resolve the paths named above"), std::string::npos) << run.out;
    EXPECT_LT(run.out.find("d1 alpha"), run.out.find("Stopped at ")) << run.out;
    EXPECT_EQ(readFile(dir + "/.git/rebase-merge/git-rebase-todo").find("d3 common") != std::string::npos, true);
    EXPECT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), "");
}

// With the driver installed, git would decide d2's conflict in flight and
// commit a choice that does not build; carried with --build, git merges
// without the driver, stops there, and the stop is merged again from its
// versions as the driver would have merged it (a -X option the rebase
// keeps still chooses the side of notes.txt) and proven.
TEST(BuildProof, ContinueProvesTheCommitsTheDriverWouldHaveDecidedInFlight) {
    const std::string downstream = "#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 7, extra = 1;\n\t/* one */\n"
                                   "\t/* two */\n\t/* three */\n\treturn x + extra;\n}\n";
    struct Case {
        const char* options;
        const char* betaSaying;
        const char* notes;  // ds:notes.txt
    };
    for (const Case& c : {Case{"", "drivers/beta.c:5: took the incoming side (the rules' choice does not build: drivers/beta.c:9:",
                               "a\nU\nc\n"},
                          Case{"-X theirs ", "drivers/beta.c: merged again from its stages", "a\nD\nc\n"}}) {
        SCOPED_TRACE(c.options);
        BuiltMerge merge;
        const std::string dir = merge.repo.path();
        const std::string in = "cd " + shellQuote(dir) + " && ";
        shell(in + "git init -q -b main . && git config gc.auto 0");
        FileChanges tree = kbuildTree();
        tree["notes.txt"] = "a\nb\nc\n";
        for (const auto& [path, content] : tree) writeFile(dir + "/" + path, *content);
        shell(in + "git add -A && git commit -q -m base && git checkout -q -b ds && git rm -q drivers/alpha.c && "
                   "git commit -q -m 'd1 alpha gone'");
        writeFile(dir + "/drivers/beta.c", downstream);
        writeFile(dir + "/notes.txt", "a\nD\nc\n");
        shell(in + "git commit -q -am 'd2 beta' && git checkout -q main");
        // Upstream changes what d1 removes (a stop git makes itself) and the lines d2 changes.
        writeFile(dir + "/drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE * 2;\n}\n");
        writeFile(dir + "/drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 5;\n\t/* one */\n"
                                           "\t/* two */\n\t/* three */\n\treturn x;\n}\n");
        writeFile(dir + "/notes.txt", "a\nU\nc\n");
        shell(in + "git commit -q -am up && " + shellQuote(RESOLVE_HEURISTIC_BIN) + " --install-driver >/dev/null");
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o", "drivers/beta.o"});
        ASSERT_NE(shell(in + "git rebase " + c.options + "main ds", true).exitCode, 0);
        ASSERT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), "drivers/alpha.c\n");

        ToolRun run = runBuild(merge, "--continue --explain");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(" d2 beta\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.betaSaying), std::string::npos) << run.out;
        EXPECT_EQ(gitIn(dir, "show ds:drivers/beta.c"), downstream);
        EXPECT_EQ(gitIn(dir, "show ds:notes.txt"), c.notes);
        EXPECT_EQ(gitIn(dir, "config merge.resolve-heuristic.driver").find(RESOLVE_HEURISTIC_BIN), 0u);
    }
}

// The tree on main and wsl, each changing drivers/alpha.c (HEAD's choice
// does not build), with the driver installed; main checked out.
void makeBranchesWithTheDriver(const std::string& dir) {
    const std::string in = "cd " + shellQuote(dir) + " && ";
    shell(in + "git init -q -b main . && git config gc.auto 0");
    for (const auto& [path, content] : kbuildTree()) writeFile(dir + "/" + path, *content);
    shell(in + "git add -A && git commit -q -m base && git checkout -q -b wsl");
    writeFile(dir + "/drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n");
    shell(in + "git commit -q -am wsl && git checkout -q main");
    writeFile(dir + "/drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n");
    shell(in + "git commit -q -am head && " + shellQuote(RESOLVE_HEURISTIC_BIN) + " --install-driver >/dev/null");
}

// The driver decided in flight; a run with --build afterwards proves what
// the record says it decided, and stages a choice it retakes.
TEST(BuildProof, WhatTheDriverDecidedIsProvenAfterTheMerge) {
    BuiltMerge merge;
    const std::string dir = merge.repo.path();
    const std::string in = "cd " + shellQuote(dir) + " && ";
    makeBranchesWithTheDriver(dir);
    // Alone, and beside a path the merge leaves unmerged (HEAD changed what the other side removed).
    for (bool isBeside : {false, true}) {
        SCOPED_TRACE(isBeside ? "beside an unmerged path" : "alone");
        if (isBeside) {
            shell(in + "git checkout -q wsl && git rm -q drivers/beta.c && git commit -q -m gone && git checkout -q main && "
                       "echo '/* changed */' >> drivers/beta.c && git commit -q -am changed");
        }
        shell(in + "git merge -q --no-commit wsl", isBeside);
        ASSERT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), isBeside ? "drivers/beta.c\n" : "");
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});

        ToolRun run = runBuild(merge, "--explain");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("\nProving what the merge driver decided in 1 file"), std::string::npos) << run.out;
        // Explained on lines of their own, before staging's progress.
        EXPECT_NE(run.out.find("\ndrivers/alpha.c:5: took the incoming side (the rules' choice does not build: "),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("Build: 0 decided files proven, 1 retaken, 0 left."), std::string::npos) << run.out;
        // One summary, the driver's files counted with the run's.
        EXPECT_EQ(run.out.find(" retaken, ", run.out.find(" retaken, ") + 1), std::string::npos) << run.out;
        const std::string retaken = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n";
        EXPECT_EQ(readFile(dir + "/drivers/alpha.c"), retaken);
        EXPECT_EQ(gitIn(dir, "show :drivers/alpha.c"), retaken);
        // Proven once, it is not proven again.
        ToolRun again = runBuild(merge);
        EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
        EXPECT_EQ(again.out.find("Proving what"), std::string::npos) << again.out;
        shell(in + "git merge --abort");
    }
}

// The proof writes its choices into the work tree: a file the driver
// decided and the person has changed there since is theirs, and is neither
// overwritten nor staged.
TEST(BuildProof, ADriverDecisionThePersonChangedSinceIsKept) {
    BuiltMerge merge;
    const std::string dir = merge.repo.path();
    const std::string in = "cd " + shellQuote(dir) + " && ";
    shell(in + "git init -q -b main . && git config gc.auto 0");
    for (const auto& [path, content] : kbuildTree()) writeFile(dir + "/" + path, *content);
    shell(in + "git add -A && git commit -q -m base && git checkout -q -b wsl");
    writeFile(dir + "/drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n");
    shell(in + "git commit -q -am wsl && git checkout -q main");
    const std::string rulesChoice = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n";
    writeFile(dir + "/drivers/alpha.c", rulesChoice);
    shell(in + "git commit -q -am head && " + shellQuote(RESOLVE_HEURISTIC_BIN) + " --install-driver >/dev/null");
    shell(in + "git merge -q --no-commit wsl");
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
    const std::string mine = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn 42; /* mine */\n}\n";
    writeFile(dir + "/drivers/alpha.c", mine);

    ToolRun run = runBuild(merge);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("drivers/alpha.c: changed since the merge driver wrote it; kept as it is, not proven by the build"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(dir + "/drivers/alpha.c"), mine);
    EXPECT_EQ(gitIn(dir, "show :drivers/alpha.c"), rulesChoice);
}

// git commits what the driver decided where nothing is left to stop on: a
// --build afterwards has nothing to prove, and says that no run proved the
// driver's files rather than pass for a proof. Once HEAD moves on, the run
// is as it was.
TEST(BuildProof, WhatTheDriverDecidedInAnOperationGitFinishedIsSaidUnproven) {
    struct Case {
        const char* name;
        const char* operation;  // run on main, with the other branch named wsl
        const char* saying;
    };
    for (const Case& c : {Case{"a merge git committed", "git merge -q wsl",
                               "The merge driver decided 1 file in the merge git has finished ("},
                          Case{"a rebase git finished", "git checkout -q wsl && git rebase -q main",
                               "The merge driver decided 1 file in the rebase git has finished ("}}) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        const std::string dir = merge.repo.path();
        const std::string in = "cd " + shellQuote(dir) + " && ";
        makeBranchesWithTheDriver(dir);
        shell(in + c.operation);
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
        const std::string state = repositoryState(dir);

        ToolRun run = runBuild(merge);
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_NE(run.out.find(c.saying), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("and no run proved them by the build: drivers/alpha.c. Build the result yourself"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(repositoryState(dir), state);
        shell(in + "git commit -q --allow-empty -m later");
        ToolRun later = runBuild(merge);
        EXPECT_EQ(later.exitCode, 0) << later.out << later.err;
        EXPECT_EQ(later.out, "No conflicts found.\n");
    }
}

// A configuration that fails in a file nobody decided proves nothing of the
// decided files: the error is named and the run ends with status 3.
TEST(BuildProof, AConfigurationBrokenElsewhereIsNamed) {
    BuiltMerge merge;
    FileChanges head = {{"drivers/alpha.c", "int alpha(void) { return 1; }\n"}};
    FileChanges wsl = {{"drivers/alpha.c", "int alpha(void) { return 2; }\n"},
                       {"drivers/Kconfig.old", "config BETA\n\tbool \"beta\"\n\tdepend on ALPHA\n"}};
    makeStoppedMerge(merge.repo.path(), kbuildTree(), head, wsl);
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
    ToolRun run = runBuild(merge);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.out.find("finish it by hand:\n  drivers/Kconfig.old:3: syntax error\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 not proven (1 its configuration does not configure)"), std::string::npos) << run.out;
    EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
}

// A driver's decision no choice builds is left unmerged again: its stages
// back in the index, the merge's conflicted text in the file.
TEST(BuildProof, ADriverDecisionThatDoesNotBuildIsUnmergedAgain) {
    BuiltMerge merge;
    const std::string dir = merge.repo.path();
    const std::string in = "cd " + shellQuote(dir) + " && ";
    shell(in + "git init -q -b main . && git config gc.auto 0");
    for (const auto& [path, content] : kbuildTree()) writeFile(dir + "/" + path, *content);
    shell(in + "git add -A && git commit -q -m base && git checkout -q -b wsl");
    writeFile(dir + "/drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint z = 0;\n\t/* one */\n\tz++;\n"
                                       "\t/* two */\n\t/* three */\n\treturn x;\n}\n");
    shell(in + "git commit -q -am wsl && git checkout -q main");
    writeFile(dir + "/drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint y = 0;\n\t/* one */\n\t/* two */\n"
                                       "\t/* three */\n\treturn y;\n}\n");
    shell(in + "git commit -q -am head && " + shellQuote(RESOLVE_HEURISTIC_BIN) + " --install-driver >/dev/null");
    shell(in + "git merge -q --no-commit wsl");
    ASSERT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), "");
    writeEarlierBuild(merge.output.path(), {"drivers/beta.o"});

    ToolRun run = runBuild(merge);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_NE(run.err.find("git checkout --ours -- drivers/beta.c"), std::string::npos) << run.err;
    EXPECT_EQ(gitIn(dir, "diff --name-only --diff-filter=U"), "drivers/beta.c\n");
    EXPECT_NE(readFile(dir + "/drivers/beta.c").find("<<<<<<< HEAD\n\tint y = 0;\n=======\n\tint z = 0;\n>>>>>>> "),
              std::string::npos)
        << readFile(dir + "/drivers/beta.c");
}

TEST(BuildProof, WithoutAConfigurationOrACompilerNothingChanges) {
    struct Case {
        const char* name;
        bool hasConfig;
        std::vector<std::string> built;
        std::string setup;
        std::string message;
    };
    for (const Case& c : {
             Case{"no configuration", false, {}, "", "no kernel configuration in "},
             Case{"no compiler", true, {"drivers/alpha.o"}, "CC='no-such-cc -O2'; export CC; ",
                  "no compiler to build with: 'no-such-cc' is not on PATH"},
             // Then nothing tells which objects the configuration builds.
             Case{"no object built yet", true, {}, "", "no object is built in "},
             Case{"the configuration kbuild is told to read missing", true, {"drivers/alpha.o"},
                  "export KCONFIG_CONFIG=alt.config; ", "no kernel configuration at alt.config (KCONFIG_CONFIG) in "},
         }) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        FileChanges head = {{"drivers/alpha.c", "int alpha(void) { return 1; }\n"}};
        FileChanges wsl = {{"drivers/alpha.c", "int alpha(void) { return 2; }\n"}};
        makeStoppedMerge(merge.repo.path(), kbuildTree(), head, wsl);
        if (c.hasConfig) writeEarlierBuild(merge.output.path(), c.built);
        std::string state = repositoryState(merge.repo.path());
        ToolRun run = runBuild(merge, "", c.setup);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(repositoryState(merge.repo.path()), state);
    }
    {
        // The configuration kbuild is told to read is the one proven against.
        SCOPED_TRACE("KCONFIG_CONFIG");
        BuiltMerge merge;
        FileChanges head = {{"drivers/alpha.c", "int alpha(void) { return ALPHA_HEAD; }\n"}};
        FileChanges wsl = {{"drivers/alpha.c", "int alpha(void) { return 2; }\n"}};
        makeStoppedMerge(merge.repo.path(), kbuildTree(), head, wsl);
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
        shell("mv " + shellQuote(merge.output / ".config") + " " + shellQuote(merge.output / "alt.config"));
        ToolRun run = runBuild(merge, "--explain", "export KCONFIG_CONFIG=alt.config; ");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("Build: 0 decided files proven, 1 retaken, 0 left."), std::string::npos) << run.out;
        EXPECT_EQ(readFile(merge.output / "alt.config"), personsConfig);
        EXPECT_FALSE(fileExists(merge.output / ".config"));
    }
    // The setting asks for it as the option does; in the work tree, the
    // configuration is looked for there.
    BuiltMerge merge;
    FileChanges head = {{"drivers/alpha.c", "int alpha(void) { return 1; }\n"}};
    FileChanges wsl = {{"drivers/alpha.c", "int alpha(void) { return 2; }\n"}};
    makeStoppedMerge(merge.repo.path(), kbuildTree(), head, wsl);
    gitIn(merge.repo.path(), "config resolveHeuristic.build true");
    ToolRun run = runTool(merge.repo.path(), fullPath(), "", "unset KBUILD_OUTPUT; ");
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("no kernel configuration in the work tree: run 'make olddefconfig' with your .config first"),
              std::string::npos)
        << run.err;
}

// An object DIR holds no dependency file for is one this configuration
// does not build, unless the configuration is newer than DIR's last build:
// then it is compiled all the same.
TEST(BuildProof, AnObjectDirHasNotBuiltIsCompiledWhereTheConfigurationChangedSince) {
    for (bool configuredSince : {false, true}) {
        SCOPED_TRACE(configuredSince ? "configured since the last build" : "built since the last configuration");
        BuiltMerge merge;
        FileChanges head = {{"drivers/beta.c", "int beta(void) { return BETA_HEAD; }\n"}};
        FileChanges wsl = {{"drivers/beta.c", "int beta(void) { return 2; }\n"}};
        makeStoppedMerge(merge.repo.path(), kbuildTree(), head, wsl);
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
        writeFile(merge.output / "include/config/auto.conf", personsConfig);
        shell("touch -d '2020-01-01 00:00' " + shellQuote(merge.output / (configuredSince ? "include/config/auto.conf" : ".config")));
        ToolRun run = runBuild(merge, "--explain");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        if (configuredSince) {
            EXPECT_EQ(readFile(merge.repo / "drivers/beta.c"), *wsl["drivers/beta.c"]);
            EXPECT_NE(run.out.find("Build: 0 decided files proven, 1 retaken, 0 left."), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.out.find("drivers/beta.c: not proven by the build: not built in this configuration"),
                      std::string::npos)
                << run.out;
        }
    }
}

TEST(BuildProof, CtrlCEndsMakeAndEverythingItStartedAndStagesNothing) {
    BuiltMerge merge;
    FileChanges head = {{"drivers/alpha.c", "int alpha(void) { return 1; }\n"}};
    FileChanges wsl = {{"drivers/alpha.c", "int alpha(void) { return 2; }\n"}};
    makeStoppedMerge(merge.repo.path(), kbuildTree(), head, wsl);
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
    const std::string conflicted = readFile(merge.repo / "drivers/alpha.c");
    // A compiler that says where it runs, then takes its time.
    TempDir tools;
    std::string started = tools / "started";
    writeFile(tools / "slowcc", "#!/bin/sh\necho $$ >" + shellQuote(started) + ".tmp\nmv " + shellQuote(started) +
                                    ".tmp " + shellQuote(started) + "\nexec sleep 60\n",
              0755);
    gitIn(merge.repo.path(), "config resolveHeuristic.build " + merge.output.path());
    std::string state = repositoryState(merge.repo.path());
    ::setenv("CC", (tools / "slowcc").c_str(), 1);
    BackgroundTool tool(merge.repo.path(), fullPath());
    ::unsetenv("CC");
    for (int i = 0; i < 600 && !fileExists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fileExists(started)) << tool.out() << tool.err();
    std::string compilerPid = readFile(started);
    compilerPid.pop_back();
    ::kill(tool.pid(), SIGINT);
    int status = tool.waitForStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << tool.out() << tool.err();
    // The compiler make started is gone (or a zombie waiting for init).
    std::string compilerState =
        shell("awk '{print $3}' /proc/" + compilerPid + "/stat 2>/dev/null || echo gone", true).output;
    EXPECT_TRUE(compilerState == "gone\n" || compilerState == "Z\n" || compilerState.empty()) << compilerState;
    // Nothing is staged and the file holds the merge's text: a rerun finishes the job.
    EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"), conflicted);
    EXPECT_EQ(repositoryState(merge.repo.path()), state);
    ToolRun rerun = runBuild(merge);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
    EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
}

}  // namespace

// Runs the tool with resolveHeuristic.build set and a compiler that fails
// the rules' choice of drivers/alpha.c (ALPHA_HEAD is nowhere defined) and
// blocks on the other one; kills the tool at once (SIGKILL) while it
// compiles that, then make and its compiler, left behind.
void killWhileCompilingTheOtherChoice(const BuiltMerge& merge) {
    TempDir tools;
    std::string started = tools / "started";
    writeFile(tools / "cc",
              "#!/bin/sh\nfor source; do :; done\nif grep -q 'ALPHA_BASE + 1' \"$source\"; then\n  echo $$ >" +
                  shellQuote(started) + ".tmp\n  mv " + shellQuote(started) + ".tmp " + shellQuote(started) +
                  "\n  exec sleep 60\nfi\nexec gcc \"$@\"\n",
              0755);
    gitIn(merge.repo.path(), "config resolveHeuristic.build " + merge.output.path());
    ::setenv("CC", (tools / "cc").c_str(), 1);
    BackgroundTool tool(merge.repo.path(), fullPath());
    ::unsetenv("CC");
    for (int i = 0; i < 600 && !fileExists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fileExists(started)) << tool.out() << tool.err();
    ::kill(tool.pid(), SIGKILL);
    tool.waitForStatus();
    std::string compilerPid = readFile(started);
    std::string group = shell("awk '{print $5}' /proc/" + compilerPid.substr(0, compilerPid.size() - 1) + "/stat", true).output;
    if (!group.empty()) ::kill(-static_cast<pid_t>(std::stol(group)), SIGKILL);
    gitIn(merge.repo.path(), "config --unset resolveHeuristic.build");
}

// Killed at once while make compiles another choice, the tool leaves that
// choice in the file without markers: the rerun must merge the file again
// rather than stage it as resolved, unless the person has changed it since.
TEST(BuildProof, AChoiceAProofKilledAtOnceLeftIsMergedAgainUnlessThePersonChangedIt) {
    const std::string rulesChoice = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n";
    const std::string candidate = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n";
    for (bool isEditedSince : {false, true}) {
        SCOPED_TRACE(isEditedSince ? "edited since" : "as the proof left it");
        BuiltMerge merge;
        makeStoppedMerge(merge.repo.path(), kbuildTree(), {{"drivers/alpha.c", rulesChoice}},
                         {{"drivers/alpha.c", candidate}});
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
        killWhileCompilingTheOtherChoice(merge);
        ASSERT_EQ(readFile(merge.repo / "drivers/alpha.c"), candidate);

        const std::string edited = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn 7;\n}\n";
        if (isEditedSince) writeFile(merge.repo / "drivers/alpha.c", edited);
        ToolRun rerun = runTool(merge.repo.path(), fullPath(), "");
        EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
        EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
        EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"), isEditedSince ? edited : rulesChoice);
        EXPECT_EQ(gitIn(merge.repo.path(), "show :drivers/alpha.c"), isEditedSince ? edited : rulesChoice);
        EXPECT_EQ(rerun.err.find("drivers/alpha.c: holds a choice a stopped proof by the build left there; merged again") !=
                      std::string::npos,
                  !isEditedSince)
            << rerun.err;
        // Nothing of the stopped proof is left for a later run.
        EXPECT_FALSE(fileExists(merge.repo / ".git/resolve_heuristic-proof"));
    }
}

// A choice a proof killed at once left, in a file that cannot be merged
// again from its versions (a filter stands between them and the file), is
// left unmerged, and stays listed: no later run takes it as resolved,
// whether it proves the files beside it or not.
TEST(BuildProof, AChoiceAProofKilledAtOnceLeftStaysListedWhileItCannotBeMergedAgain) {
    const std::string rulesChoice = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n";
    const std::string candidate = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n";
    BuiltMerge merge;
    FileChanges base = kbuildTree();
    base[".gitattributes"] = "drivers/alpha.c filter=kept\n";
    makeStoppedMerge(merge.repo.path(), base,
                     {{"drivers/alpha.c", rulesChoice}, {"drivers/beta.c", "int beta(void) { return 1; }\n"}},
                     {{"drivers/alpha.c", candidate}, {"drivers/beta.c", "int beta(void) { return 2; }\n"}});
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o", "drivers/beta.o"});
    killWhileCompilingTheOtherChoice(merge);
    ASSERT_EQ(readFile(merge.repo / "drivers/alpha.c"), candidate);
    for (const char* args : {"--build", ""}) {
        SCOPED_TRACE(args);
        ToolRun rerun = runTool(merge.repo.path(), fullPath(), *args != '\0' ? "--build=" + merge.output.path() : "");
        EXPECT_EQ(rerun.exitCode, 3) << rerun.out << rerun.err;
        EXPECT_NE(rerun.err.find("drivers/alpha.c: holds a choice a stopped proof by the build left there"),
                  std::string::npos)
            << rerun.err;
        EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "drivers/alpha.c\n") << rerun.err;
        EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"), candidate);
        EXPECT_TRUE(fileExists(merge.repo / ".git/resolve_heuristic-proof"));
    }
    EXPECT_EQ(gitIn(merge.repo.path(), "show :drivers/beta.c"), "int beta(void) { return 1; }\n");
}

// A file the driver decided and staged, left holding another choice by a
// proof after the merge killed at once, gets its staged text back.
TEST(BuildProof, AChoiceAProofOfTheDriversDecisionLeftGivesWayToTheStagedText) {
    BuiltMerge merge;
    const std::string dir = merge.repo.path();
    const std::string in = "cd " + shellQuote(dir) + " && ";
    const std::string rulesChoice = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n";
    shell(in + "git init -q -b main . && git config gc.auto 0");
    for (const auto& [path, content] : kbuildTree()) writeFile(dir + "/" + path, *content);
    shell(in + "git add -A && git commit -q -m base && git checkout -q -b wsl");
    writeFile(dir + "/drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n");
    shell(in + "git commit -q -am wsl && git checkout -q main");
    writeFile(dir + "/drivers/alpha.c", rulesChoice);
    shell(in + "git commit -q -am head && " + shellQuote(RESOLVE_HEURISTIC_BIN) + " --install-driver >/dev/null");
    shell(in + "git merge -q --no-commit wsl");
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
    killWhileCompilingTheOtherChoice(merge);
    ASSERT_NE(readFile(dir + "/drivers/alpha.c"), rulesChoice);

    ToolRun rerun = runTool(dir, fullPath(), "");
    EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
    EXPECT_EQ(readFile(dir + "/drivers/alpha.c"), rulesChoice);
    EXPECT_EQ(gitIn(dir, "show :drivers/alpha.c"), rulesChoice);
    EXPECT_NE(rerun.err.find("drivers/alpha.c: holds a choice a stopped proof by the build left there; its staged text is put back"),
              std::string::npos)
        << rerun.err;
    EXPECT_FALSE(fileExists(dir + "/.git/resolve_heuristic-proof"));
}

// Writes name into dir, a program that runs the one of that name on PATH
// but, when its arguments hold word, first says so (its pid in dir/started)
// and waits for dir/go (half a minute at most): the tool is stopped at that
// moment.
void writeProgramThatWaits(const std::string& dir, const std::string& name, const std::string& word) {
    std::string real = shell("command -v " + name).output;
    real.pop_back();
    const std::string started = dir + "/started";
    writeFile(dir + "/" + name,
              "#!/bin/sh\ncase \" $* \" in *\" " + word + " \"*)\n  echo $$ >" + shellQuote(started) + ".tmp\n  mv " +
                  shellQuote(started) + ".tmp " + shellQuote(started) + "\n  i=0; while [ ! -e " + shellQuote(dir + "/go") +
                  " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done;;\nesac\nexec " + shellQuote(real) + " \"$@\"\n",
              0755);
}

// The rules write their choices into the work tree before the proof judges
// them, and a file whose versions hold lines like markers (a heading's
// underline) is merged again by git after the others are written: a run
// stopped at once there, or once the proof has begun, leaves the rules'
// choice without markers, which the next run must merge again and prove
// rather than stage. A run interrupted there puts the merge's text back
// and leaves no journal to mislead the next.
TEST(BuildProof, ARunStoppedBetweenTheRulesChoiceAndItsProofLeavesNothingThatLooksResolved) {
    const std::string rulesChoice = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n";
    const std::string candidate = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n";
    const std::string heading = "Alpha\n=======\n\n";
    struct Case {
        const char* name;
        const char* program;  // the one that waits
        const char* word;
        int signal;
    };
    const Case cases[] = {
        {"killed while git merges a file beside, before the proof", "git", "merge-file", SIGKILL},
        {"killed at the proof's first make", "make", "olddefconfig", SIGKILL},
        {"interrupted while git merges a file beside", "git", "merge-file", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        FileChanges base = kbuildTree();
        base["Documentation/alpha.rst"] = heading + "Text.\n";
        makeStoppedMerge(merge.repo.path(), base,
                         {{"drivers/alpha.c", rulesChoice}, {"Documentation/alpha.rst", heading + "Text of HEAD.\n"}},
                         {{"drivers/alpha.c", candidate}, {"Documentation/alpha.rst", heading + "Text incoming.\n"}});
        writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
        const std::string conflicted = readFile(merge.repo / "drivers/alpha.c");
        TempDir tools;
        writeProgramThatWaits(tools.path(), c.program, c.word);
        gitIn(merge.repo.path(), "config resolveHeuristic.build " + merge.output.path());
        {
            BackgroundTool tool(merge.repo.path(), tools.path() + ":" + fullPath());
            for (int i = 0; i < 600 && !fileExists(tools / "started"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_TRUE(fileExists(tools / "started")) << tool.out() << tool.err();
            ASSERT_EQ(readFile(merge.repo / "drivers/alpha.c"), rulesChoice);
            ::kill(tool.pid(), c.signal);
            if (c.signal == SIGKILL) {
                tool.waitForStatus();
                std::string waiting = readFile(tools / "started");
                ::kill(static_cast<pid_t>(std::stol(waiting)), SIGKILL);
            } else {
                writeFile(tools / "go", "");
                int status = tool.waitForStatus();
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << tool.out() << tool.err();
                EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"), conflicted);
                EXPECT_FALSE(fileExists(merge.repo / ".git/resolve_heuristic-proof"));
            }
        }
        gitIn(merge.repo.path(), "config --unset resolveHeuristic.build");

        ToolRun rerun = runBuild(merge, "--explain");
        EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
        EXPECT_EQ(rerun.err.find("drivers/alpha.c: holds a choice a stopped proof by the build left there; merged again") !=
                      std::string::npos,
                  c.signal == SIGKILL)
            << rerun.err;
        EXPECT_NE(rerun.out.find("drivers/alpha.c:5: took the incoming side (the rules' choice does not build"),
                  std::string::npos)
            << rerun.out;
        EXPECT_EQ(gitIn(merge.repo.path(), "show :drivers/alpha.c"), candidate);
        EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
        EXPECT_FALSE(fileExists(merge.repo / ".git/resolve_heuristic-proof"));
    }
}

// kbuild's shape where it matters to a saved command: the compiler's
// dependencies go to a .d file, and the dependency file is written with the
// command once the object builds; LC_ALL is not passed on.
FileChanges kbuildTreeSavingCommands() {
    FileChanges base = kbuildTree();
    std::string makefile = *base["Makefile"];
    const std::string compile =
        "\t@$(CC) $(KCFLAGS) -Wall -Werror -Iinclude -c -MD -MF $(O)/$(dir $@).$(notdir $@).cmd -o $(O)/$@ $(abspath $<)\n";
    makefile.replace(makefile.find(compile), compile.size(),
                     "\t@$(CC) -Wall -Werror -Iinclude -c -MD -MF $(O)/$(dir $@).$(notdir $@).d -o $(O)/$@ $(abspath $<)\n"
                     "\t@{ cat $(O)/$(dir $@).$(notdir $@).d; echo 'savedcmd_$@ := $(CC) -Wall -Werror -I$(CURDIR)/include -c "
                     "-o $@ $(abspath $<)'; } >$(O)/$(dir $@).$(notdir $@).cmd\n");
    base["Makefile"] = "unexport LC_ALL\n" + makefile;
    return base;
}

// DIR as the earlier build left it, with each object's saved command (run
// from DIR), and after the compiler's run what kbuild runs on the object.
void writeEarlierBuildSavingCommands(const BuiltMerge& merge, const std::vector<std::string>& names,
                                     const std::string& after = "") {
    std::vector<std::string> objects;
    for (const std::string& name : names) objects.push_back("drivers/" + name + ".o");
    writeEarlierBuild(merge.output.path(), objects);
    for (const std::string& name : names) {
        std::string cmd = merge.output / ("drivers/." + name + ".o.cmd");
        writeFile(cmd, readFile(cmd) + "\nsavedcmd_drivers/" + name + ".o := gcc -Wp,-MMD,drivers/." + name +
                           ".o.d -Wall -Werror -I" + (merge.repo / "include") + " -c -o drivers/" + name + ".o " +
                           (merge.repo / ("drivers/" + name + ".c")) + after + "\n");
    }
}

// The other side's clean hunk breaks the file, on none of its conflicts'
// lines, and no choice of a conflict mends it. Kconfig's parser refusing a
// line of the file itself puts the failure in its own text: each side
// whole is tried, and HEAD's configures, so the file is left unmerged with
// the command that takes it. A compiler's error there may lie in what the
// line names (here a name no header declares): the rules' choice stands,
// also where a compile apart quotes the name in a UTF-8 locale's quotes.
TEST(BuildProof, AParserRefusingTheFilesOwnTextLeavesItWhereOneSideWholeBuilds) {
    struct Case {
        const char* path;
        std::string base, head, wsl;
        std::string error;
        enum { Left, Stands, Unproven } outcome;
    };
    const Case cases[] = {
        {"drivers/Kconfig.old", "config BETA\n\tbool \"beta\"\n\tdefault y\n\n# one\n# two\n# three\n",
         "config BETA\n\tbool \"beta\"\n\tdefault m\n\n# one\n# two\n# three\n",
         "config BETA\n\tbool \"beta\"\n\tdefault n\n\n# one\n# two\n# three\n\tdependz on ALPHA\n",
         "drivers/Kconfig.old:8: syntax error", Case::Left},
        // HEAD's own clean hunk breaks it too: it configures with neither side.
        {"drivers/Kconfig.old", "config BETA\n\tbool \"beta\"\n\tdefault y\n\n# one\n# two\n# three\n\n# four\n# five\n",
         "config BETA\n\tbool \"beta\"\n\tdefault m\n\n# one\n# two\n# three\n\n# four\n# five\n\tselectz ALPHA\n",
         "config BETA\n\tbool \"beta\"\n\tdefault n\n\n# one\n# two\n# three\n\tdependz on ALPHA\n# four\n# five\n",
         "drivers/Kconfig.old:8: syntax error", Case::Unproven},
        {"drivers/beta.c", *kbuildTree()["drivers/beta.c"],
         "#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 2;\n\t/* one */\n\t/* two */\n\t/* three */\n"
         "\treturn x;\n}\n",
         "#include \"common.h\"\n\nint beta(void)\n{\n\tint x = 1;\n\t/* one */\n\t/* two */\n\t/* three */\n"
         "\treturn x + beta_base;\n}\n",
         "drivers/beta.c:9:", Case::Stands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.outcome == Case::Unproven ? ", neither side" : ""));
        BuiltMerge merge;
        // make's run says the compiler's words in LC_ALL=C; a compile apart by
        // the saved command, in LANG's.
        FileChanges base = kbuildTreeSavingCommands();
        base["Makefile"]->erase(0, std::string_view("unexport LC_ALL\n").size());
        base[c.path] = c.base;
        makeStoppedMerge(merge.repo.path(), base, {{c.path, c.head}}, {{c.path, c.wsl}});
        writeEarlierBuildSavingCommands(merge, {"beta"});
        const std::string conflicted = readFile(merge.repo / c.path);
        ToolRun run = runBuild(merge, "--explain", "export LANG=C.UTF-8; ");
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        const std::string path = c.path;
        if (c.outcome == Case::Left) {
            EXPECT_NE(run.err.find(path + ": left unmerged: no choice builds (" + c.error), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("HEAD's version whole builds: git checkout --ours -- " + path), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("fails elsewhere"), std::string::npos) << run.out;
            EXPECT_EQ(readFile(merge.repo / c.path), conflicted);
            EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), path + "\n");
        } else {
            if (c.outcome == Case::Stands) {
                EXPECT_NE(run.out.find(path + ": the rules' choice stands; the build fails elsewhere: " + c.error),
                          std::string::npos)
                    << run.out;
            } else {
                EXPECT_NE(run.err.find(path + ": not proven by the build: builds with neither side's version (" +
                                       c.error + "); staged unproven"),
                          std::string::npos)
                    << run.err;
                EXPECT_NE(run.out.find("finish it by hand:\n  " + c.error + "\n"), std::string::npos) << run.out;
            }
            EXPECT_EQ(readFile(merge.repo / c.path).find("<<<<<<<"), std::string::npos);
            EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
        }
    }
}

// Where DIR's dependency files hold the command kbuild saved for each object,
// the other choices compile by that command, without a make run each
// round, and come to the verdicts make gives: apart, from files of their
// own, as make goes on, and in the work tree where kbuild's rule runs more
// than the compiler on the object.
TEST(BuildProof, OtherChoicesCompileByTheSavedCommandWithTheVerdictsOfMake) {
    // make through a shim that counts its runs.
    TempDir tools;
    std::string runs = tools / "runs";
    std::string make = shell("command -v make", true).output;
    make.pop_back();
    writeFile(tools / "make", "#!/bin/sh\necho run >>" + shellQuote(runs) + "\nexec " + make + " \"$@\"\n", 0755);
    for (std::string after : {"", "  ; true drivers/alpha.o"}) {
        SCOPED_TRACE("retaken and left" + after);
        writeFile(runs, "");
        BuiltMerge merge;
        FileChanges head = {
            {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_HEAD;\n}\n"},
            {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint y = 0;\n\t/* one */\n\t/* two */\n"
                               "\t/* three */\n\treturn y;\n}\n"},
        };
        FileChanges wsl = {
            {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE + 1;\n}\n"},
            {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\tint z = 0;\n\t/* one */\n\tz++;\n"
                               "\t/* two */\n\t/* three */\n\treturn x;\n}\n"},
        };
        makeStoppedMerge(merge.repo.path(), kbuildTreeSavingCommands(), head, wsl);
        writeEarlierBuildSavingCommands(merge, {"alpha", "beta"}, after);
        // kbuild's fixdep, which writes an object's dependency file once it builds.
        writeFile(merge.output / "scripts/basic/fixdep", "#!/bin/sh\nprintf 'savedcmd_%s := %s\\n' \"$2\" \"$3\"\n", 0755);
        const std::string conflictedBeta = readFile(merge.repo / "drivers/beta.c");

        ToolRun run = runTool(merge.repo.path(), tools.path() + ":" + fullPath(),
                              "--build=" + shellQuote(merge.output.path()) + " --explain");
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_EQ(readFile(merge.repo / "drivers/alpha.c"), *wsl["drivers/alpha.c"]);
        EXPECT_NE(run.out.find("drivers/alpha.c:5: took the incoming side (the rules' choice does not build: "
                               "drivers/alpha.c:5:"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(readFile(merge.repo / "drivers/beta.c"), conflictedBeta);
        EXPECT_NE(run.err.find("drivers/beta.c: left unmerged: no choice builds (drivers/beta.c:"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("git checkout --ours -- drivers/beta.c"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("Build: 0 decided files proven, 1 retaken, 1 left."), std::string::npos) << run.out;
        // kbuild ran twice: to configure and to compile the rules' choices.
        EXPECT_EQ(readFile(runs), "run\nrun\n");
        // Compiled apart, the choice leaves no object: kbuild's next make builds it.
        EXPECT_EQ(fileExists(merge.output / "drivers/alpha.o"), !after.empty());
        // kbuild's dependency file written again keeps the mode kbuild gave it.
        struct stat info{};
        ASSERT_EQ(::stat((merge.output / "drivers/.alpha.o.cmd").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644U);
        EXPECT_EQ(shell("ls -a " + shellQuote(merge.repo / ".git") + " | grep resolve_heuristic-build", true).output, "");
    }
    {
        // The other side's clean hunk uses a name nothing defines: every
        // choice fails with the error the rules' choice met under make, in
        // the compiler's words of make's locale.
        SCOPED_TRACE("the failure lies elsewhere");
        BuiltMerge merge;
        FileChanges base = kbuildTreeSavingCommands();
        base["drivers/alpha.c"] = "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE;\n}\n\nint one(void);\n";
        FileChanges head = {{"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE * 2;\n}\n"
                                                "\nint one(void);\n"}};
        FileChanges wsl = {{"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\treturn ALPHA_BASE * 3;\n}\n"
                                               "\nint one(void) { return ALPHA_MISSING; }\n"}};
        makeStoppedMerge(merge.repo.path(), base, head, wsl);
        writeEarlierBuildSavingCommands(merge, {"alpha"});
        ToolRun run = runTool(merge.repo.path(), tools.path() + ":" + fullPath(),
                              "--build=" + shellQuote(merge.output.path()), "export LC_ALL=C LANG=C.UTF-8; ");
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_NE(run.out.find("finish it by hand:\n  drivers/alpha.c:8:24: error: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Build: 0 decided files proven, 0 retaken, 0 left, 1 standing with a failure elsewhere."),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(gitIn(merge.repo.path(), "diff --name-only --diff-filter=U"), "");
    }
}

// A header's choice is tried while a large file's choices still compile
// apart: a compile that may have read the header's trial text (here a
// choice that includes a header its object did not) is not trusted, and its
// text is compiled again against the header the proof settled on.
TEST(BuildProof, ACompileApartThatMayHaveReadATrialTextIsCompiledAgain) {
    BuiltMerge merge;
    TempDir tools;
    // alpha's compiles in the work tree are slow: a header's trial lasts;
    // beta's compiles apart are late: they read the header during it.
    writeFile(tools / "slow-in-tree", "case \"$*\" in *resolve_heuristic-build*) ;; *) sleep 2 ;; esac\nexec \"$@\"\n");
    writeFile(tools / "late-apart", "case \"$*\" in *resolve_heuristic-build*) sleep 1 ;; esac\nexec \"$@\"\n");
    FileChanges base = kbuildTreeSavingCommands();
    base["include/common.h"] = "#define ALPHA_BASE 1\n\nint alpha(void);\nint beta(void);\n";
    base["drivers/alpha.c"] = "#include \"common.h\"\n\nint alpha(void)\n{\n\t/* one */\n\treturn ALPHA_BASE;\n}\n\n"
                              "\n\n\n\nint one(void);\n";
    base["drivers/beta.c"] = "int beta(void)\n{\n\treturn 1;\n}\n";
    FileChanges head = {
        {"include/common.h", "#define ALPHA_BASE 1 /* the base */\n\nint alpha(void);\nint beta(void);\n"},
        {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\t/* one, here */\n\treturn ALPHA_BASE;\n}\n\n"
                            "\n\n\n\nint one(void);\n"},
        {"drivers/beta.c", "int beta(void)\n{\n\treturn BETA_GONE;\n}\n"},
    };
    FileChanges wsl = {
        // Its dropped side names what alpha misses, but only in an #error.
        {"include/common.h", "#define ALPHA_BASE 1\n#error ALPHA_NEW is not here\n\nint alpha(void);\nint beta(void);\n"},
        {"drivers/alpha.c", "#include \"common.h\"\n\nint alpha(void)\n{\n\t/* one, there */\n\treturn ALPHA_BASE;\n}\n\n"
                            "\n\n\n\nint one(void) { return ALPHA_NEW; }\n"},
        {"drivers/beta.c", "#include \"common.h\"\n\nint beta(void)\n{\n\treturn ALPHA_BASE;\n}\n"},
    };
    makeStoppedMerge(merge.repo.path(), base, head, wsl);
    writeEarlierBuild(merge.output.path(), {"drivers/alpha.o"});
    writeFile(merge.output / "drivers/.beta.o.cmd", "drivers/beta.o: drivers/beta.c\n");
    for (std::string name : {"alpha", "beta"}) {
        std::string cmd = merge.output / ("drivers/." + name + ".o.cmd");
        writeFile(cmd, readFile(cmd) + "\nsavedcmd_drivers/" + name + ".o := sh " +
                           (tools / (name == "alpha" ? "slow-in-tree" : "late-apart")) + " gcc -Wall -Werror -I" +
                           (merge.repo / "include") + " -c -o drivers/" + name + ".o " +
                           (merge.repo / ("drivers/" + name + ".c")) + "\n");
    }
    ToolRun run = runBuild(merge, "--explain");
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_EQ(readFile(merge.repo / "drivers/beta.c"), *wsl["drivers/beta.c"]) << run.out << run.err;
    EXPECT_NE(run.out.find("drivers/beta.c:5: took the incoming side (the rules' choice does not build"), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(readFile(merge.repo / "include/common.h"), *head["include/common.h"]);
    EXPECT_NE(run.out.find("drivers/alpha.c: the rules' choice stands; the build fails elsewhere"), std::string::npos)
        << run.out;
}

// An assembler source's other choices compile as assembler, as the source
// does, and the assembler's own errors are blamed as the compiler's are.
TEST(BuildProof, AnAssemblerSourcesOtherChoiceCompilesApartAsTheSourceDoes) {
    struct Case {
        const char* name;
        std::string headBody, wslBody, said;
    } cases[] = {
        {"a header gone", "#include \"gamma_regs.h\" /* the return */\n\t.text\n\t.globl gamma\ngamma:\n\tGAMMA_RETURN\n",
         "#include \"gamma_defs.h\"\n\t.text\n\t.globl gamma\ngamma:\n\tGAMMA_RETURN\n",
         "drivers/gamma.S:1: took the incoming side (the rules' choice does not build: drivers/gamma.S:1:10: fatal error: "
         "gamma_regs.h"},
        {"an instruction the assembler refuses",
         "#include \"gamma_regs.h\"\n\t.text\n\t.globl gamma\ngamma:\n\tgamma_return_here\n",
         "#include \"gamma_regs.h\"\n\t.text\n\t.globl gamma\ngamma:\n\tret\n",
         "drivers/gamma.S:5: took the incoming side (the rules' choice does not build: drivers/gamma.S:5: Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltMerge merge;
        FileChanges base = kbuildTreeSavingCommands();
        std::string& makefile = *base["Makefile"];
        const size_t rule = makefile.find("%.o: %.c FORCE\n");
        const size_t end = makefile.find("olddefconfig syncconfig:");
        std::string assemblerRule = makefile.substr(rule, end - rule);
        assemblerRule.replace(0, std::string_view("%.o: %.c").size(), "%.o: %.S");
        makefile.insert(end, assemblerRule);
        makefile.insert(makefile.find("all:"), "obj-$(CONFIG_GAMMA) += drivers/gamma.o\n");
        base["drivers/gamma_regs.h"] = "#define GAMMA_RETURN ret\n";
        base["drivers/gamma.S"] = "#include \"gamma_regs.h\"\n\t.text\n\t.globl gamma\ngamma:\n\tGAMMA_RETURN\n";
        FileChanges head = {{"drivers/gamma.S", c.headBody}};
        FileChanges wsl = {{"drivers/gamma.S", c.wslBody}};
        if (c.wslBody.find("gamma_defs.h") != std::string::npos) {
            wsl["drivers/gamma_regs.h"] = std::nullopt;
            wsl["drivers/gamma_defs.h"] = "#define GAMMA_RETURN ret\n";
        }
        makeStoppedMerge(merge.repo.path(), base, head, wsl);
        writeEarlierBuild(merge.output.path(), {});
        writeFile(merge.output / "drivers/.gamma.o.cmd", "savedcmd_drivers/gamma.o := gcc -Wall -Werror -I" +
                                                             (merge.repo / "include") + " -c -o drivers/gamma.o " +
                                                             (merge.repo / "drivers/gamma.S") + "\n");
        ToolRun run = runBuild(merge, "--explain");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(readFile(merge.repo / "drivers/gamma.S"), c.wslBody);
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out << run.err;
    }
}

// Another text compiles by kbuild's own command for the object: the same
// flags, the text from a file of its own, quoted includes from the source's
// directory first, the object and its dependencies elsewhere. A command of
// any other shape gives none, so that the proof compiles every choice in
// the work tree.
TEST(BuildProof, AnotherTextCompilesByTheSavedCommandForItsObject) {
    auto isSource = [](std::string_view word) {
        return word == "/src/drivers/x.c" || word == "../drivers/x.c" || word == "/src/arch/x.S";
    };
    struct Case {
        const char* name;
        std::string command;
        std::optional<TextCompile> compile;
    };
    const std::string tail = " -iquote \"$2\" -c -o \"$5\" \"$3\"";
    const std::vector<Case> cases = {
        {"kbuild's rule, with objtool after it",
         "gcc -Wp,-MMD,drivers/.x.o.d -nostdinc -I/src/include -DKBUILD_MODFILE='\"drivers/x\"' -DKBUILD_BASENAME='\"x\"' "
         "-c -o drivers/x.o /src/drivers/x.c  ; ./tools/objtool/objtool --hacks=jump_label drivers/x.o",
         TextCompile{"gcc -Wp,-MMD,\"$4\" -nostdinc -I/src/include -DKBUILD_MODFILE='\"drivers/x\"' -DKBUILD_BASENAME='\"x\"'" +
                         tail,
                     false}},
        {"kbuild's rule alone", "gcc -Wp,-MMD,drivers/.x.o.d -O2 -c -o drivers/x.o /src/drivers/x.c  ",
         TextCompile{"gcc -Wp,-MMD,\"$4\" -O2" + tail, true}},
        {"an assembler source", "gcc -Wp,-MD,drivers/.x.o.d -D__ASSEMBLY__ -c -o drivers/x.o /src/arch/x.S",
         TextCompile{"gcc -Wp,-MD,\"$4\" -D__ASSEMBLY__" + tail, true}},
        {"a source named from an output directory beside it", "distcc gcc -O2 -c -o drivers/x.o ../drivers/x.c",
         TextCompile{"distcc gcc -O2" + tail, true}},
        {"another object", "gcc -O2 -c -o drivers/y.o /src/drivers/x.c", std::nullopt},
        {"another source", "gcc -O2 -c -o drivers/x.o /src/drivers/y.c", std::nullopt},
        {"words after the source", "gcc -c -o drivers/x.o /src/drivers/x.c -O2", std::nullopt},
        {"an -iquote of its own would be searched first", "gcc -iquote /src/inc -c -o drivers/x.o /src/drivers/x.c",
         std::nullopt},
        {"a language named", "gcc -x c -c -o drivers/x.o /src/drivers/x.c", std::nullopt},
        {"a command before the compiler's", "cd /src && gcc -c -o drivers/x.o /src/drivers/x.c", std::nullopt},
        {"a substitution in the flags", "gcc $(cat flags) -c -o drivers/x.o /src/drivers/x.c", std::nullopt},
        {"a quote left open", "gcc -D'X -c -o drivers/x.o /src/drivers/x.c", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textCompileOf(c.command, "drivers/x.o", isSource), c.compile);
    }
}
