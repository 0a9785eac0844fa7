// End to end on the shapes conflicts take beyond a plain merge: other git
// commands' labels, marker sizes, criss-cross bases, resolutions made before
// the run, links, modes, kinds of entry, sparse checkouts, a relocated
// repository and a second run at once. Every row is a real repository in the
// state real git left it; after the run, a second run must change nothing.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

// Messages of the log lines, without their time stamps, sorted.
std::vector<std::string> messagesOf(const std::string& err) {
    // Walks the text newline by newline and takes the first 20 characters of a line as its stamp.
    // A line of 20 characters or fewer is kept whole, so unstamped output still shows up in a
    // comparison instead of vanishing. Empty input gives an empty list, and a final newline adds
    // no empty message, because start then equals the size and the loop ends.
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // Without a closing newline end is npos, so the count is huge and substr clamps it to the
        // rest of the text; the break below then keeps start from wrapping around.
        std::string line = err.substr(start, end - start);
        messages.push_back(line.size() > 20 ? line.substr(20) : line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Sorting lets a row list its expected messages without depending on the order in which the
    // run reports files.
    std::sort(messages.begin(), messages.end());
    return messages;
}

// A prefix for shell commands: what follows runs in dir only if the cd worked, provided it is
// joined with &&. A step that is allowed to fail is therefore wrapped in parentheses, as in "(git
// merge wsl; true)", so that its semicolon does not cut the chain.
std::string in(const std::string& dir) { return "cd " + shellQuote(dir) + " && "; }

// A repository in dir with conflicts shown in the zdiff3 style, a base
// commit made by setup, and gc kept from running in the background.
void initRepository(const std::string& dir, const std::string& setup) {
    // The directory must exist already. setup is spliced into the && chain between the
    // configuration and git add -A, so a setup that fails prevents the commit, and one that writes
    // .gitattributes or sets a filter has it in force when the files are staged. A row that wants
    // another conflict style has to set it after this call.
    shell(in(dir) + "git init -q -b main . && git config merge.conflictStyle zdiff3 && git config gc.auto 0 && " +
          setup + " && git add -A && git commit -q -m base");
}

// Commits wslChange on a branch "wsl" and headChange on main, then merges wsl
// into main, which must stop on conflicts.
void mergeBranches(const std::string& dir, const std::string& wslChange, const std::string& headChange) {
    // Both changes run at the top of the work tree and start from the same commit: the second
    // checkout puts main's files back before headChange runs. Each change must alter something
    // tracked or new, because git commit fails with nothing to commit and ends the chain.
    shell(in(dir) + "git checkout -q -b wsl && " + wslChange + " && git add -A && git commit -q -m wsl && "
          "git checkout -q main && " + headChange + " && git add -A && git commit -q -m head");
    CommandResult merge = shell(in(dir) + "git merge wsl", true);
    // A fatal assertion returns from this helper only, not from the row's make function that
    // called it. The parameterized test therefore asks HasFatalFailure() once make is back.
    ASSERT_NE(merge.exitCode, 0) << merge.output;
}

// ":path" names the stage 0 entry, which exists only once a path is resolved; an unmerged path has
// entries at stages 1 to 3 alone. The bytes are those in the index, before any line ending
// conversion, encoding or smudge filter for the work tree.
std::string staged(const std::string& dir, const std::string& path) { return gitIn(dir, "show :" + shellQuote(path)); }
std::string stagedMode(const std::string& dir, const std::string& path) {
    // A line of ls-files -s starts with the six-digit mode, for instance "100755", followed by the
    // hash, the stage and the path. With no entry the output is empty, and so is the result.
    return gitIn(dir, "ls-files -s -- " + shellQuote(path)).substr(0, 6);
}
// Gives one path per line, each with a newline, in the byte order of the index; an empty string
// means nothing is unmerged. Upper case sorts first, so "Microsoft/fw.bin" comes before
// "debian/rules" in the expected lists.
std::string unmerged(const std::string& dir) { return gitIn(dir, "diff --name-only --diff-filter=U"); }

// One row of the table: how to build the repository, what the run must report, and what it must
// leave behind. Rows are written as positional aggregates, so the order of the fields matters: a
// new field belongs at the end with a default, or the values of existing rows shift into the wrong
// members.
struct Shape {
    std::string name;
    // Receives the path of an existing, empty directory. Fatal assertions in it check that git
    // really produced the state the row is about; if one fails, the tool is not run.
    std::function<void(const std::string&)> make;
    // Expected from the first run and from the second alike. In the rows 3 goes with something
    // left for a person and 0 with everything settled.
    int exitCode;
    // The complete expected standard error, not a selection: an empty list means the run logged
    // nothing. The order is by bytes, so "Left fl unmerged" comes before "Left fl~HEAD unmerged",
    // a space sorting before a tilde.
    std::vector<std::string> log;  // sorted
    // Runs between the first and the second run, before the state is recorded for comparison. It
    // may clean up what make put beside the repository.
    std::function<void(const std::string&)> check;
    // Put in front of both runs but not in front of the git commands of make and check. The text
    // has to bring its own export and closing semicolon.
    std::string env = "";          // shell assignments for the run
    std::string from = "";         // subdirectory to run in
    // The second run gets no arguments, so a row with --explain also checks that a plain run
    // afterwards changes nothing.
    std::string args = "";         // arguments of the first run
    std::vector<std::string> out = {};  // lines its standard output must hold
    // Switches off the search of the index for leftover markers, which could not tell such content
    // from a real leftover.
    bool holdsMarkerLikeContent = false;  // the versions themselves hold marker-like lines
};

// Twelve lines a file is known by, so that git's rename detection pairs
// its copies.
std::string bodyOf(const std::string& tag) {
    // Returns a shell command that prints the text, not the text itself, so callers add a
    // redirection. The doubled backslash reaches printf as \n. Tag "a" gives the lines from
    // "static int a_1;" to "static int a_12;", and since the tag is in each line, files with
    // different tags have no line in common and are not taken for renames of each other.
    std::string text;
    for (int i = 1; i <= 12; ++i) text += "static int " + tag + "_" + std::to_string(i) + ";\\n";
    return "printf '" + text + "'";
}

// The rows for the three conflict styles: a seven-letter heading's
// underline, exactly the marker's size, in HEAD's side, in the incoming
// side (which wins by its keyword), and in the base.
Shape underlineRow(const std::string& style) {
    // These are the finished files with real newlines, to compare with the index; the same texts
    // appear below with escaped newlines, for printf. The two must be changed together.
    const std::string head = "Intro\n\nExample\n=======\n\nhead text\n\nEnd\n";
    const std::string incoming = "Intro\n\nExample\n=======\n\nHyper-V text\n\nEnd\n";
    // The style is part of the name because the test framework needs a distinct name for each
    // parameter.
    return {"UnderlinesInEachPart_" + style,
            [style](const std::string& d) {
                // Only c.rst starts out with the underlined heading, which puts the "=======" line
                // into the base part of its conflict. a.rst and b.rst start without one, so there
                // the line can come only from the side that adds it.
                initRepository(d, "mkdir Documentation && cd Documentation && printf 'Intro\\n\\nbase text\\n\\nEnd\\n' | "
                                  "tee a.rst > b.rst && printf 'Intro\\n\\nSummary\\n=======\\n\\nbase text\\n\\nEnd\\n' > c.rst");
                // Has to come after initRepository, which sets zdiff3, and before the merge, which
                // writes the markers.
                shell(in(d) + "git config merge.conflictStyle " + style);
                // The heading is added to a.rst by main and to b.rst by wsl, while both sides drop
                // it from c.rst. The parentheses confine the cd to the change itself, so that the
                // git commands after it still run at the top.
                mergeBranches(d,
                              "(cd Documentation && printf 'Intro\\n\\nnew text\\n\\nEnd\\n' | tee a.rst > c.rst && "
                              "printf 'Intro\\n\\nExample\\n=======\\n\\nHyper-V text\\n\\nEnd\\n' > b.rst)",
                              "(cd Documentation && printf 'Intro\\n\\nExample\\n=======\\n\\nhead text\\n\\nEnd\\n' > a.rst && "
                              "printf 'Intro\\n\\nhead text\\n\\nEnd\\n' | tee b.rst > c.rst)");
            },
            0,
            {},
            [head, incoming](const std::string& d) {
                EXPECT_EQ(staged(d, "Documentation/a.rst"), head);
                EXPECT_EQ(staged(d, "Documentation/b.rst"), incoming);
                // Neither side of c.rst has the heading any more, so nothing of the base part may
                // survive, neither "Summary" nor its underline.
                EXPECT_EQ(staged(d, "Documentation/c.rst"), "Intro\n\nhead text\n\nEnd\n");
            }};
}

const std::string abc = "printf 'a\\nb\\nc\\n' > f.c";

// Building the table runs nothing: each row only stores its functions, and the test calls them
// with a fresh directory. A message, path or line number in a row follows from the script beside
// it, so a change to a script usually means working out the expectations again.
std::vector<Shape> shapes() {
    return {
        {"StashPopIsLeftAsItIs",
         [](const std::string& d) {
             initRepository(d, abc);
             // The stash and the new commit change the same line, so the pop conflicts. Its labels
             // name neither HEAD nor a branch, and "Updated upstream" is what the log must quote.
             // The trailing true hides the pop's failing exit code, which would otherwise fail the
             // whole setup.
             shell(in(d) + "printf 'a\\nSTASH\\nc\\n' > f.c && git stash -q && printf 'a\\nHEAD\\nc\\n' > f.c && "
                           "git commit -q -am head && (git stash pop >/dev/null 2>&1; true)");
         },
         3, {"f.c:2: conflict labelled 'Updated upstream' left unmerged for review"},
         [](const std::string& d) {
             // The markers must still be in the file and the path still unmerged: being reported
             // is not enough if the conflict was touched as well.
             EXPECT_NE(readFile(d + "/f.c").find("<<<<<<< Updated upstream\nHEAD\n"), std::string::npos);
             EXPECT_EQ(unmerged(d), "f.c\n");
         }},
        {"RecreatedConflictIsLeftAsItIs",
         [](const std::string& d) {
             initRepository(d, abc + " && cp f.c g.c");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee f.c > g.c", "printf 'a\\nH\\nc\\n' | tee f.c > g.c");
             // Writing the conflict anew replaces the labels of the merge by "ours", "base" and
             // "theirs". Only f.c is treated so; g.c holds the same change with the labels the
             // merge gave it and has to be settled in the same run, which shows that one conflict
             // left alone does not hold up the others.
             shell(in(d) + "git checkout --conflict=zdiff3 -- f.c");
         },
         3, {"f.c:2: conflict labelled 'ours' left unmerged for review"},
         [](const std::string& d) {
             EXPECT_EQ(readFile(d + "/f.c"), "a\n<<<<<<< ours\nH\n||||||| base\nb\n=======\nW\n>>>>>>> theirs\nc\n");
             EXPECT_EQ(unmerged(d), "f.c\n");
             EXPECT_EQ(staged(d, "g.c"), "a\nH\nc\n");
         }},
        {"MarkerSizeAttributeIsHonoured",
         [](const std::string& d) {
             // With markers of 32 characters the seven-character underline is too short to be a
             // separator. Read with the default size of seven it would look like one.
             initRepository(d, "echo '*.rst conflict-marker-size=32' > .gitattributes && printf 'T\\n=======\\nb\\n' > doc.rst");
             mergeBranches(d, "printf 'T\\n=======\\nHyper-V\\n' > doc.rst", "printf 'T\\n=======\\nhead\\n' > doc.rst");
             // Makes sure that git itself applied the attribute; otherwise the row would pass
             // without testing a long marker.
             ASSERT_NE(readFile(d + "/doc.rst").find(std::string(32, '<') + " HEAD\n"), std::string::npos);
         },
         0, {},
         [](const std::string& d) { EXPECT_EQ(staged(d, "doc.rst"), "T\n=======\nHyper-V\n"); }},
        {"CrissCrossBaseIsDroppedWhole",
         [](const std::string& d) {
             initRepository(d, "printf '1\\n2\\nx\\n4\\n5\\n' > f.c");
             shell(in(d) + "git checkout -q -b wsl && printf '1\\n2\\nxw\\n4\\n5\\n' > f.c && git commit -q -am w1 && "
                           "git checkout -q main && printf '1\\n2\\nxh\\n4\\n5\\n' > f.c && git commit -q -am h1 && "
                           "(git merge -q wsl >/dev/null; printf '1\\n2\\nxh\\n4\\n5\\n' > f.c; git commit -q -am m1) && "
                           "git checkout -q wsl && (git merge -q main~1 >/dev/null; printf '1\\n2\\nxw\\n4\\n5\\n' > f.c; "
                           "git commit -q -am m2) && printf '1\\n2\\nxw2\\n4\\n5\\n' > f.c && git commit -q -am w2 && "
                           "git checkout -q main && printf '1\\n2\\nxh2\\n4\\n5\\n' > f.c && git commit -q -am h2 && "
                           "(git merge wsl >/dev/null; true)");
             // git lengthens markers by two for such an inner conflict, so a separator of 7 + 2 =
             // 9 characters proves that the base part is nested.
             ASSERT_NE(readFile(d + "/f.c").find("\n=========\n"), std::string::npos) << "no virtual merge base";
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "f.c"), "1\n2\nxh2\n4\n5\n"); }},
        {"UnderlinesInsideBothSidesAreText",
         [](const std::string& d) {
             initRepository(d, "mkdir -p Documentation && printf 'Title\\n=====\\nbase\\n' > Documentation/a.rst");
             // Both sides carry an underline of eight characters, one more than the default
             // marker. Treating seven or more as a separator would split the conflict in the wrong
             // place and lose part of the heading.
             mergeBranches(d, "printf 'Theirs\\n========\\nincoming text\\n' > Documentation/a.rst",
                           "printf 'Head\\n========\\nhead text\\n' > Documentation/a.rst");
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "Documentation/a.rst"), "Head\n========\nhead text\n"); }},
        {"ResolutionsMadeBeforeTheRunAreKept",
         [](const std::string& d) {
             // Both files lie under critical paths, where the rules would take WSL's version.
             // Finding HEAD's text in the end therefore shows that the earlier resolution was
             // respected, and not that the rules happened to agree with it.
             initRepository(d, "mkdir -p drivers/hv fs/9p && " + abc + " && cp f.c drivers/hv/rr.c && cp f.c fs/9p/ours.c");
             // rerere learns HEAD's version as the resolution, then replays it.
             shell(in(d) + "git config rerere.enabled true");
             // rerere must be enabled before this first merge, because it records the conflict
             // when the merge stops and pairs it with the resolution at the commit.
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee drivers/hv/rr.c > fs/9p/ours.c",
                           "printf 'a\\nH\\nc\\n' | tee drivers/hv/rr.c > fs/9p/ours.c");
             // The first merge is resolved with HEAD's version and committed, which teaches
             // rerere; then the commit is undone and the merge repeated. The replay fills in the
             // work tree files but leaves their index entries unmerged. For ours.c the conflict is
             // written again and HEAD's side checked out, so that this file stands for a choice
             // made by command and rr.c for the replay.
             shell(in(d) + "git checkout -q --ours -- drivers/hv/rr.c && git add drivers/hv/rr.c && "
                           "git checkout -q --ours -- fs/9p/ours.c && git add fs/9p/ours.c && git commit -q -m m && "
                           "git reset -q --hard HEAD~1 && (git merge wsl >/dev/null 2>&1; true) && "
                           "git checkout -q --conflict=merge -- fs/9p/ours.c && git checkout -q --ours -- fs/9p/ours.c");
             ASSERT_EQ(readFile(d + "/drivers/hv/rr.c"), "a\nH\nc\n") << "rerere did not replay";
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "drivers/hv/rr.c"), "a\nH\nc\n");
             EXPECT_EQ(staged(d, "fs/9p/ours.c"), "a\nH\nc\n");
         }},
        {"LinksAreSettledAsLinks",
         [](const std::string& d) {
             // A link's content is its target, so there is no text to put markers in and one side
             // has to be taken whole. The same change is made under a critical path and elsewhere,
             // so each side wins once.
             initRepository(d, "mkdir -p drivers/hv lib && ln -s t0 drivers/hv/l && ln -s t0 lib/l");
             // The n in -sfn replaces the link itself even if it points to a directory, rather
             // than creating a new link inside that directory.
             mergeBranches(d, "ln -sfn t2 drivers/hv/l && ln -sfn t2 lib/l", "ln -sfn t1 drivers/hv/l && ln -sfn t1 lib/l");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(std::filesystem::read_symlink(d + "/drivers/hv/l"), "t2");
             // Mode 120000 marks a link in the index. Checking it along with the blob rules out a
             // regular file that merely contains the target's name.
             EXPECT_EQ(stagedMode(d, "drivers/hv/l"), "120000");
             EXPECT_EQ(staged(d, "drivers/hv/l"), "t2");
             EXPECT_EQ(std::filesystem::read_symlink(d + "/lib/l"), "t1");
             EXPECT_EQ(staged(d, "lib/l"), "t1");
         }},
        {"LinkOutOfTheTreeIsNeverFollowed",
         [](const std::string& d) {
             initRepository(d, abc);
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
             // The target looks like an ordinary conflict that the rules could settle, with a
             // keyword on the incoming side. Reading or writing through the link would thus leave
             // a visible change. The file lies beside the repository, where git does not see it.
             writeFile(d + "-outside", "<<<<<<< HEAD\nmine\n=======\nvmbus\n>>>>>>> wsl\n");
             shell(in(d) + "rm f.c && ln -s " + shellQuote(d + "-outside") + " f.c");
         },
         3, {"Cannot read f.c: it is a symbolic link; left unstaged for review"},
         [](const std::string& d) {
             EXPECT_EQ(readFile(d + "-outside"), "<<<<<<< HEAD\nmine\n=======\nvmbus\n>>>>>>> wsl\n");
             std::filesystem::remove(d + "-outside");
             EXPECT_EQ(unmerged(d), "f.c\n");
         }},
        {"ModesCount",
         [](const std::string& d) {
             initRepository(d, "mkdir -p Microsoft scripts && echo k > keep");
             // Both sides add the same content, so the mode is the only thing in conflict. main
             // has to make the directories again, since git tracks no empty ones and removes those
             // it empties when it switches branches.
             mergeBranches(d, "echo same | tee Microsoft/x.sh > scripts/x.sh && chmod +x Microsoft/x.sh scripts/x.sh",
                           "mkdir -p Microsoft scripts && echo same | tee Microsoft/x.sh > scripts/x.sh");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(stagedMode(d, "Microsoft/x.sh"), "100755");
             // The work tree must agree with the index: with only the entry changed, git would
             // report the file as modified right after the run.
             EXPECT_NE(std::filesystem::status(d + "/Microsoft/x.sh").permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
             EXPECT_EQ(stagedMode(d, "scripts/x.sh"), "100644");
         }},
        {"KindsOfEntryAreLeftToAPerson",
         [](const std::string& d) {
             initRepository(d, "echo a | tee dh dw fl > keep");
             // dh is a file that wsl turns into a directory, dw the reverse, and fl becomes a link
             // on wsl only. git cannot keep a file and a directory under one name, so it moves the
             // file aside to a name ending in the side it came from, as in dh~HEAD and dw~wsl. The
             // messages name the path in the index and the path the sides disagree about.
             mergeBranches(d, "rm dh && mkdir dh && echo x > dh/x && echo w > dw && rm fl && ln -s target fl",
                           "echo h > dh && rm dw && mkdir dw && echo x > dw/x && echo h > fl");
         },
         3,
         {"Left dh~HEAD unmerged: the sides hold a file and a directory at dh",
          "Left dw~wsl unmerged: the sides hold a directory and a file at dw",
          "Left fl unmerged: the sides hold a file and a link at fl",
          "Left fl~HEAD unmerged: the sides hold a file and a link at fl"},
         [](const std::string& d) {
             EXPECT_EQ(unmerged(d), "dh~HEAD\ndw~wsl\nfl\nfl~HEAD\n");
             // In ls-files -s the stage stands right before the tab, so " 0\t" would mean that one
             // of these entries had been resolved.
             EXPECT_EQ(gitIn(d, "ls-files -s -- 'dh~HEAD' 'dw~wsl' 'fl~HEAD'").find(" 0\t"), std::string::npos);
         }},
        {"SparseCheckoutsAreSettledToo",
         [](const std::string& d) {
             initRepository(d, "mkdir in out && echo a > in/a && printf 'a\\nb\\n' > out/b && echo x > out/c");
             shell(in(d) + "git sparse-checkout set in");
             // Files outside the sparse set are not on disk, so each side switches the sparse
             // checkout off before it edits them. This first merge serves to create the two
             // branches; its conflicts are thrown away below.
             mergeBranches(d, "git sparse-checkout disable && printf 'a\\nW\\n' > out/b && rm out/c",
                           "git sparse-checkout set in && git sparse-checkout disable && printf 'a\\nH\\n' > out/b && "
                           "echo y > out/c");
             // The merge is repeated with out/ excluded again, so that the conflicts arise in
             // paths the sparse checkout leaves out. The abort has to come first, as the sparse
             // set cannot be sensibly narrowed in the middle of a merge.
             shell(in(d) + "git merge --abort && git sparse-checkout set in && (git merge wsl >/dev/null 2>&1; true)");
             ASSERT_EQ(unmerged(d), "out/b\nout/c\n");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "out/b"), "a\nH\n");
             EXPECT_EQ(staged(d, "out/c"), "y\n");
         }},
        // A packaging tree ignores its whole top level: git add stages each
        // tracked path and still fails. Whole-file settling runs under it too.
        {"DownstreamGitignoreOfEverything",
         [](const std::string& d) {
             // The setup forces its files in with git add -f, since the later git add -A skips
             // ignored files that are not yet tracked. Once tracked they are updated in spite of
             // the pattern. The zero byte makes fw.bin binary, so git writes no markers into it
             // and it has to be settled as a whole.
             initRepository(d, "mkdir -p debian lib Microsoft && printf '/*\\n!/debian/\\n' > .gitignore && " + abc +
                                   " && cp f.c lib/x.c && cp f.c debian/rules && cp f.c lib/gone.c && "
                                   "printf '\\0b' > Microsoft/fw.bin && git add -f .");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee f.c lib/x.c debian/rules > lib/gone.c && printf '\\0w' > Microsoft/fw.bin",
                           "printf 'a\\nH\\nc\\n' | tee f.c lib/x.c > debian/rules && git rm -q lib/gone.c && "
                           "printf '\\0h' > Microsoft/fw.bin");
             ASSERT_EQ(unmerged(d), "Microsoft/fw.bin\ndebian/rules\nf.c\nlib/gone.c\nlib/x.c\n");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "f.c"), "a\nH\nc\n");
             EXPECT_EQ(staged(d, "lib/x.c"), "a\nH\nc\n");
             EXPECT_EQ(staged(d, "debian/rules"), "a\nH\nc\n");
             // The length is given because a plain literal would end at the zero byte and compare
             // as an empty string.
             EXPECT_EQ(staged(d, "Microsoft/fw.bin"), std::string("\0w", 2));
             EXPECT_EQ(gitIn(d, "ls-files lib/gone.c"), "");
         },
         "", "", "", {"Processing complete. Staging 4 files...", "."}},
        {"RelativeGitDirStillFindsTheRepository",
         [](const std::string& d) {
             // The empty directory is unknown to git and stays where it is through the checkouts.
             // The paths in the row's environment are relative to it: "../.git" is the repository
             // only when seen from sub, while from the top of the work tree it would point beside
             // the repository.
             initRepository(d, "mkdir sub && " + abc);
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "f.c"), "a\nH\nc\n"); },
         "GIT_DIR=../.git GIT_WORK_TREE=.. GIT_INDEX_FILE=../.git/index; export GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE; ",
         "sub"},
        // Committed with CRLF, then checked out under autocrlf: the bytes git
        // wrote are what it merged, and a deletion is still seen as one.
        {"CrlfCommittedUnderAutocrlf",
         [](const std::string& d) {
             initRepository(d, "mkdir -p drivers/hv lib && printf 'a\\r\\nb\\r\\nc\\r\\n' | tee drivers/hv/x.c lib/m.c > lib/y.c");
             // Set after the base commit on purpose. Had it been on before, git add would have
             // stored the files with LF and the index would hold no CRLF to preserve.
             shell(in(d) + "git config core.autocrlf true");
             // Three cases in one merge: x.c is deleted by wsl under a critical path, y.c is
             // deleted by HEAD elsewhere, and m.c conflicts in its text. Both deletions must win
             // and m.c must keep its CRLF in the index.
             mergeBranches(d, "git rm -q drivers/hv/x.c && printf 'a\\r\\nW\\r\\nc\\r\\n' > lib/m.c && printf 'a\\r\\nb\\r\\nc\\r\\nw\\r\\n' > lib/y.c",
                           "printf 'a\\r\\nb\\r\\nH\\r\\n' > drivers/hv/x.c && printf 'a\\r\\nH\\r\\nc\\r\\n' > lib/m.c && git rm -q lib/y.c");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_FALSE(fileExists(d + "/drivers/hv/x.c"));
             EXPECT_FALSE(fileExists(d + "/lib/y.c"));
             EXPECT_EQ(gitIn(d, "ls-files drivers/hv/x.c lib/y.c"), "");
             EXPECT_EQ(staged(d, "lib/m.c"), "a\r\nH\r\nc\r\n");
         }},
        // autocrlf set after the checkout: the files stay as they were, and
        // git, which stores them unchanged, still sees what the merge left.
        {"AutocrlfSetAfterTheCheckout",
         [](const std::string& d) {
             initRepository(d, "mkdir -p drivers/hv && printf 'a\\nb\\nc\\n' > drivers/hv/x.c && git config core.autocrlf true");
             mergeBranches(d, "git rm -q drivers/hv/x.c", "printf 'a\\nb\\nH\\n' > drivers/hv/x.c");
             // The file on disk has LF although a checkout under this setting would write CRLF.
             // Comparing it with what a checkout would produce would make an untouched file look
             // edited by hand, and the deletion would not be applied.
             ASSERT_EQ(readFile(d + "/drivers/hv/x.c"), "a\nb\nH\n");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_FALSE(fileExists(d + "/drivers/hv/x.c"));
             EXPECT_EQ(gitIn(d, "ls-files drivers/hv/x.c"), "");
         }},
        // A Windows drive shows every file as executable, and git ignores
        // the x bit there: the staged mode is the winner's.
        {"FileModeFalseWithEveryFileExecutable",
         [](const std::string& d) {
             initRepository(d, "mkdir -p Microsoft lib fs/9p && printf '\\0base' | tee Microsoft/fw.bin > lib/data.bin && "
                               "echo keep > lib/gone.c && printf 'a\\nb\\nc\\n' > fs/9p/x.c");
             // The chmod is made while git still records modes, so that wsl's fw.bin is committed
             // as 100755 and the other files as 100644.
             mergeBranches(d, "printf '\\0wsl' | tee Microsoft/fw.bin > lib/data.bin && chmod +x Microsoft/fw.bin && "
                              "printf 'keep\\nmore\\n' > lib/gone.c && printf 'a\\nW\\nc\\n' > fs/9p/x.c",
                           "printf '\\0head' | tee Microsoft/fw.bin > lib/data.bin && git rm -q lib/gone.c && "
                           "printf 'a\\nH\\nc\\n' > fs/9p/x.c");
             // From here on the disk says nothing about modes: each file outside .git is
             // executable. Taking the mode from disk would turn data.bin and x.c into 100755, so
             // the checks below compare modes as well as contents.
             shell(in(d) + "git config core.fileMode false && find . -path ./.git -prune -o -type f -exec chmod a+x {} +");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "Microsoft/fw.bin"), std::string("\0wsl", 4));
             EXPECT_EQ(stagedMode(d, "Microsoft/fw.bin"), "100755");
             EXPECT_EQ(staged(d, "lib/data.bin"), std::string("\0head", 5));
             EXPECT_EQ(stagedMode(d, "lib/data.bin"), "100644");
             EXPECT_EQ(gitIn(d, "ls-files lib/gone.c"), "");
             EXPECT_EQ(staged(d, "fs/9p/x.c"), "a\nW\nc\n");
             EXPECT_EQ(stagedMode(d, "fs/9p/x.c"), "100644");
         }},
        // git writes UTF-16 markers into a UTF-16 file: no byte of them is
        // '<'. As git stores the file, they are there.
        {"Utf16WithWorkingTreeEncoding",
         [](const std::string& d) {
             initRepository(d, "mkdir doc && echo '*.txt working-tree-encoding=UTF-16' > .gitattributes && "
                               "printf 'a\\nb\\nc\\n' | iconv -t UTF-16 | tee doc/a.txt > doc/b.txt");
             // Each side writes its files in UTF-16, and git converts them to UTF-8 when staging.
             // It merges the UTF-8 text and encodes the result again for the disk, markers
             // included.
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | iconv -t UTF-16 | tee doc/a.txt > doc/b.txt",
                           "printf 'a\\nH\\nc\\n' | iconv -t UTF-16 | tee doc/a.txt > doc/b.txt");
             shell(in(d) + "git checkout -q --ours -- doc/b.txt");
         },
         3, {"doc/a.txt:2: conflict markers are still in the file; left unmerged for review"},
         [](const std::string& d) {
             EXPECT_EQ(unmerged(d), "doc/a.txt\n");
             // The expected text is plain because the index holds the UTF-8 form; only the work
             // tree file is in UTF-16.
             EXPECT_EQ(staged(d, "doc/b.txt"), "a\nH\nc\n");
         }},
        {"SmudgeCleanFilter",
         [](const std::string& d) {
             // Smudge puts "> " in front of each line on the way to disk and clean strips it on
             // the way back. A marker therefore reads "> <<<<<<< HEAD" on disk and becomes
             // recognizable only after the clean filter.
             initRepository(d, "git config filter.quote.clean \"sed 's/^> //'\" && git config filter.quote.smudge \"sed 's/^/> /'\" && "
                               "echo '*.c filter=quote' > .gitattributes && printf 'a\\nb\\nc\\n' > f.c");
             mergeBranches(d, "printf '> a\\n> W\\n> c\\n' > f.c", "printf '> a\\n> H\\n> c\\n' > f.c");
             ASSERT_EQ(readFile(d + "/f.c").find("\n<<<<<<<"), std::string::npos) << "the filter showed the markers";
         },
         3, {"f.c:2: conflict markers are still in the file; left unmerged for review"},
         [](const std::string& d) { EXPECT_EQ(unmerged(d), "f.c\n"); }},
        // A driver that fails leaves HEAD's version and no marker: that is
        // no resolution, and the rules still decide.
        {"FailingCustomMergeDriver",
         [](const std::string& d) {
             // The driver is the command false, which fails without touching its files. git then
             // records a conflict and leaves HEAD's text in the work tree, which looks just like a
             // resolution by hand in HEAD's favour.
             initRepository(d, "mkdir -p drivers/hv lib && echo '*.c merge=fail' > .gitattributes && "
                               "git config merge.fail.driver false && printf 'a\\nb\\nc\\n' | tee drivers/hv/x.c > lib/m.c");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee drivers/hv/x.c > lib/m.c", "printf 'a\\nH\\nc\\n' | tee drivers/hv/x.c > lib/m.c");
         },
         0, {},
         [](const std::string& d) {
             // This is where the difference shows: the work tree held "H" when the run began, yet
             // the critical path still gives the file to wsl.
             EXPECT_EQ(staged(d, "drivers/hv/x.c"), "a\nW\nc\n");
             EXPECT_EQ(staged(d, "lib/m.c"), "a\nH\nc\n");
         },
         "", "", "--explain",
         {"drivers/hv/x.c: taken whole from WSL (critical path \"drivers/hv/\")",
          "lib/m.c: kept: it holds HEAD's version already (not a critical path)"}},
        // git merged with HEAD's attributes: the size it wrote is not the one
        // the merged tree sets.
        {"MergeAddsMarkerSizeAttribute",
         [](const std::string& d) {
             initRepository(d, "printf 'a\\nb\\nc\\n' | tee doc.rst > two.rst");
             // Only wsl adds the attribute, so the work tree asks for nine characters after the
             // merge while the markers in it have seven. Trusting the attribute as it stands now
             // would miss the conflicts. two.rst adds a keyword on the incoming side, so both
             // outcomes are covered.
             mergeBranches(d, "echo '*.rst conflict-marker-size=9' > .gitattributes && printf 'a\\nW\\nc\\n' > doc.rst && "
                              "printf 'a\\nazure\\nc\\n' > two.rst",
                           "printf 'a\\nH\\nc\\n' | tee doc.rst > two.rst");
             ASSERT_NE(readFile(d + "/doc.rst").find("\n<<<<<<< HEAD\n"), std::string::npos);
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "doc.rst"), "a\nH\nc\n");
             EXPECT_EQ(staged(d, "two.rst"), "a\nazure\nc\n");
         }},
        {"MergeRemovesMarkerSizeAttribute",
         [](const std::string& d) {
             initRepository(d, "echo '*.rst conflict-marker-size=+9' > .gitattributes && printf 'a\\nb\\nc\\n' > doc.rst");
             // The reverse of the row before: the attribute is gone from the merged tree, but the
             // markers were written while HEAD still had it and are nine characters long. A reader
             // that assumed seven would not match them.
             mergeBranches(d, "git rm -q .gitattributes && printf 'a\\nmsft\\nc\\n' > doc.rst", "printf 'a\\nH\\nc\\n' > doc.rst");
             ASSERT_NE(readFile(d + "/doc.rst").find("\n<<<<<<<<< HEAD\n"), std::string::npos);
         },
         0, {}, [](const std::string& d) { EXPECT_EQ(staged(d, "doc.rst"), "a\nmsft\nc\n"); }},
        underlineRow("merge"),
        underlineRow("diff3"),
        underlineRow("zdiff3"),
        // A file one side added where the other renamed its directory: the
        // other side never deleted it. Rename/rename names still go by the
        // winner.
        {"AdditionsBesideRenamedDirectories",
         [](const std::string& d) {
             // Four groups of files, each with a tag of its own, so that git pairs each rename
             // with the right file and nothing else.
             initRepository(d, "mkdir -p olddir drivers/hv/old lib && " + bodyOf("a") + " > olddir/x.c && " + bodyOf("b") +
                                   " > drivers/hv/old/y.c && " + bodyOf("r") + " > lib/old.c");
             // wsl adds a file to olddir, which main renames, and main adds one to drivers/hv/old,
             // which wsl renames. git moves each addition into the renamed directory and marks it
             // as a conflict. Only one side has an entry for such a path, which looks much like a
             // modify/delete. lib/old.c is renamed by both sides, to different names.
             mergeBranches(d, bodyOf("n") + " > olddir/new_driver.c && git mv drivers/hv/old drivers/hv/new && "
                              "git mv lib/old.c lib/wsl-name.c",
                           "git mv olddir newdir && " + bodyOf("e") + " > drivers/hv/old/extra.c && git mv lib/old.c lib/head-name.c");
             // The rename/rename conflict takes three entries, one for the old name and one for
             // each new name, so the five paths stand for three conflicts.
             ASSERT_EQ(unmerged(d), "drivers/hv/new/extra.c\nlib/head-name.c\nlib/old.c\nlib/wsl-name.c\nnewdir/new_driver.c\n");
         },
         0, {},
         [](const std::string& d) {
             // Both additions survive, whichever side they came from, and of the two new names of
             // lib/old.c only HEAD's remains, lib being no critical path.
             EXPECT_EQ(gitIn(d, "ls-files drivers/hv/new lib newdir"),
                       "drivers/hv/new/extra.c\ndrivers/hv/new/y.c\nlib/head-name.c\nnewdir/new_driver.c\nnewdir/x.c\n");
             EXPECT_TRUE(fileExists(d + "/newdir/new_driver.c"));
             EXPECT_TRUE(fileExists(d + "/drivers/hv/new/extra.c"));
             EXPECT_FALSE(fileExists(d + "/lib/wsl-name.c"));
         }},
        {"RemovedSinceTheMerge",
         [](const std::string& d) {
             initRepository(d, "mkdir -p mm fs/9p lib && " + abc + " && cp f.c mm/a.c && cp f.c lib/c.c && printf '\\0b' > fs/9p/b.bin");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > mm/a.c && printf '\\0w' > fs/9p/b.bin && git rm -q lib/c.c",
                           "printf 'a\\nH\\nc\\n' > mm/a.c && printf '\\0h' > fs/9p/b.bin && echo more >> lib/c.c");
             // A plain rm leaves the unmerged entries in the index, so the run sees conflicts
             // whose files are missing. One is a text conflict, one a binary and one a
             // modify/delete, and the same answer is expected for all three: the file is not
             // brought back, and the path leaves the index.
             shell(in(d) + "rm mm/a.c fs/9p/b.bin lib/c.c");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(gitIn(d, "ls-files mm fs lib"), "");
             EXPECT_FALSE(fileExists(d + "/mm/a.c") || fileExists(d + "/fs/9p/b.bin") || fileExists(d + "/lib/c.c"));
         },
         "", "", "--explain",
         {"mm/a.c: removed since the merge: the removal is staged", "fs/9p/b.bin: removed since the merge: the removal is staged",
          "lib/c.c: removed since the merge: the removal is staged"}},
        // A modify/delete each way: the side that changed the file wins
        // where the rules give it the file, and the message says the other
        // side deleted it.
        {"ModifiedOnOneSideDeletedOnTheOther",
         [](const std::string& d) {
             initRepository(d, "mkdir -p arch/ia64 fs/9p && printf 'a\\nb\\n' | tee arch/ia64/Makefile > fs/9p/v.c");
             // The two files are mirror images: wsl deletes the Makefile that main extends, and
             // main deletes v.c that wsl extends. fs/9p/ is a critical path and arch/ia64/ is not,
             // so in both cases the rules pick the side that still has the file.
             mergeBranches(d, "git rm -q arch/ia64/Makefile && echo downstream >> fs/9p/v.c",
                           "echo head >> arch/ia64/Makefile && git rm -q fs/9p/v.c");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "arch/ia64/Makefile"), "a\nb\nhead\n");
             EXPECT_EQ(staged(d, "fs/9p/v.c"), "a\nb\ndownstream\n");
         },
         "", "", "--explain",
         {"arch/ia64/Makefile: kept: it holds HEAD's version already; WSL deleted it (not a critical path)",
          "fs/9p/v.c: kept: it holds WSL's version already; HEAD deleted it (critical path \"fs/9p/\")"}},
        {"SymlinkedDirectoryOnTheWay",
         [](const std::string& d) {
             initRepository(d, "mkdir lib && printf 'a\\nb\\nc\\n' > lib/x.c");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > lib/x.c", "printf 'a\\nH\\nc\\n' > lib/x.c");
             writeFile(d + "-outside/x.c", "outside\n");
             // lib/x.c still opens as a regular file, only one outside the repository. Looking at
             // the last part of the path is thus not enough; each directory on the way has to be
             // checked before anything is read or written.
             shell(in(d) + "rm -r lib && ln -s " + shellQuote(d + "-outside") + " lib");
         },
         3, {"Cannot read lib/x.c: a directory on its way is a symbolic link; left unstaged for review"},
         [](const std::string& d) {
             EXPECT_TRUE(std::filesystem::is_symlink(d + "/lib"));
             EXPECT_EQ(readFile(d + "-outside/x.c"), "outside\n");
             std::filesystem::remove_all(d + "-outside");
             EXPECT_EQ(unmerged(d), "lib/x.c\n");
         }},
        // A C file whose versions hold a line of the marker size is merged
        // again from its stages; the gate refuses what taking sides makes.
        {"GateRefusesBesideMarkerLikeContent",
         [](const std::string& d) {
             initRepository(d, "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n=======\\n' > x.c");
             mergeBranches(d, "printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n=======\\n' > x.c",
                           "printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n=======\\n' > x.c");
         },
         3, {"x.c: taking sides per conflict breaks the nesting of #if/#endif (7); left unmerged for review"},
         [](const std::string& d) { EXPECT_EQ(unmerged(d), "x.c\n"); },
         "", "", "", {}, true},
        // The help text's "if unsure" is text; the if/endif the sides split
        // between two conflicts is not, and taking sides broke it.
        {"KconfigHelpLineStartingWithIf",
         [](const std::string& d) {
             const std::string kconfig = "config FOO\\n\\tbool \"foo\"\\n\\thelp\\n\\t  if unsure, say N.\\n\\n%s\\n"
                                         "config BAR\\n\\tbool \"bar\"\\n\\tdefault y\\n\\tdepends on FOO\\n%s\\n";
             initRepository(d, "mkdir drivers && printf '" + kconfig + "' x1 x2 > drivers/Kconfig");
             mergeBranches(d, "printf '" + kconfig + "' 'config HYPERV_X' '# end' > drivers/Kconfig",
                           "printf '" + kconfig + "' 'if FOO' endif > drivers/Kconfig");
         },
         3, {"drivers/Kconfig: taking sides per conflict breaks the nesting of if/endif (11); left unmerged for review"},
         [](const std::string& d) { EXPECT_EQ(unmerged(d), "drivers/Kconfig\n"); }},
        // A clean hunk of the downstream side opens a choice, and a block,
        // that the conflicts HEAD wins close: taking HEAD's side throughout
        // breaks them too, but every version nests.
        {"OpenedInACleanHunkClosedInAConflictHeadWins",
         [](const std::string& d) {
             const std::string kconfig = "drivers/iommu/intel/Kconfig", c = "drivers/iommu/intel/iommu.c";
             initRepository(d, "mkdir -p drivers/iommu/intel && printf 'config A\\n\\tbool \"a\"\\n\\thelp\\n\\t  Say Y.\\n\\n"
                               "config B\\n\\tbool \"b\"\\n\\tdepends on X86\\n\\tdefault y\\n\\nconfig C\\n\\tbool \"c\"\\n' > " +
                                   kconfig + " && printf 'static int f(struct device *dev)\\n{\\n\\ta(dev);\\n\\tb(dev);\\n"
                                             "\\tc(dev);\\n\\treturn 0;\\n}\\n' > " + c);
             // wsl inserts the opening lines well before the line main changes, and the closing
             // line right at it. Only the latter conflicts, and HEAD's side has no closing line.
             // The merged Kconfig would be 15 lines long with its choice still open at the end,
             // and iommu.c 8 lines long with a brace open, which gives the 15 and the 8 in the
             // messages. In sed's replacement & stands for the matched line.
             mergeBranches(d, "sed -i 's/^config B$/choice\\n\\tprompt \"Mode\"\\n\\nconfig B/; s/default y/default n\\nendchoice/' " +
                                  kconfig + " && sed -i 's/^\\tb(dev);$/\\tif (dev->quirk) {\\n&/; s/^\\tc(dev);$/&\\n\\t}/' " + c,
                           "sed -i 's/default y/default m/' " + kconfig + " && sed -i 's/c(dev);/c(dev, 0);/' " + c);
             ASSERT_EQ(unmerged(d), kconfig + "\n" + c + "\n");
             // Without this check the row could pass for another reason, such as git placing the
             // whole change in one conflict.
             ASSERT_NE(readFile(d + "/" + kconfig).find("\nchoice\n"), std::string::npos) << "no clean hunk opened the choice";
         },
         3,
         {"drivers/iommu/intel/Kconfig: taking sides per conflict breaks the nesting of choice/endchoice (15); left unmerged for review",
          "drivers/iommu/intel/iommu.c: taking sides per conflict breaks the nesting of braces (8); left unmerged for review"},
         [](const std::string& d) {
             EXPECT_NE(readFile(d + "/drivers/iommu/intel/Kconfig").find("\n<<<<<<< HEAD\n\tdefault m\n"), std::string::npos)
                 << readFile(d + "/drivers/iommu/intel/Kconfig");
         }},
        {"MakefileBuildIfdef",
         [](const std::string& d) {
             const std::string make = "%s\\nobj-y += a.o\\nobj-y += b.o\\nobj-y += c.o\\nobj-y += d.o\\n%s\\n";
             initRepository(d, "mkdir scripts && printf '" + make + "' x1 x2 > scripts/Makefile.build");
             mergeBranches(d, "printf '" + make + "' 'obj-y += vmbus.o' 'obj-y += e.o' > scripts/Makefile.build",
                           "printf '" + make + "' 'ifdef CONFIG_FOO' endif > scripts/Makefile.build");
         },
         3, {"scripts/Makefile.build: taking sides per conflict breaks the nesting of ifdef/endif (6); left unmerged for review"},
         [](const std::string& d) { EXPECT_EQ(unmerged(d), "scripts/Makefile.build\n"); }},
        // git ends both sides of a conflict with a newline; the winner's own
        // version says whether the file has one.
        {"ConflictAtEndWithoutFinalNewline",
         [](const std::string& d) {
             initRepository(d, "mkdir -p drivers/hv mm && printf 'a\\nb\\n' | tee drivers/hv/a.c > mm/b.c");
             // In each file it is the winning side that lacks the final newline, wsl for the
             // critical path and HEAD for mm/. Joining the chosen lines as they stand between the
             // markers would add a newline neither winner has.
             mergeBranches(d, "printf 'a\\nW' > drivers/hv/a.c && printf 'a\\nW\\n' > mm/b.c",
                           "printf 'a\\nH\\n' > drivers/hv/a.c && printf 'a\\nH' > mm/b.c");
         },
         0, {},
         [](const std::string& d) {
             // Both disk and index are checked, since a newline added to only one of them would
             // leave the file modified after the run.
             EXPECT_EQ(readFile(d + "/drivers/hv/a.c"), "a\nW");
             EXPECT_EQ(staged(d, "drivers/hv/a.c"), "a\nW");
             EXPECT_EQ(readFile(d + "/mm/b.c"), "a\nH");
             EXPECT_EQ(staged(d, "mm/b.c"), "a\nH");
         }},
        {"NewlineInPathIsQuotedInTheLog",
         [](const std::string& d) {
             initRepository(d, "mkdir lib && printf 'a\\nb\\nc\\n' > \"$(printf 'lib/odd\\nname.c')\"");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > \"$(printf 'lib/odd\\nname.c')\"",
                           "printf 'a\\nH\\nc\\n' > \"$(printf 'lib/odd\\nname.c')\"");
             // Overwrites the conflict with one that has no end marker, so that the run has to
             // name the file in its log. Unquoted, the newline in the path would break the message
             // in two, and messagesOf would return two entries instead of one.
             writeFile(d + "/lib/odd\nname.c", "a\n<<<<<<< HEAD\nH\n=======\n");
         },
         3, {"Unterminated conflict in \"lib/odd\\nname.c\"; left unstaged for review"},
         [](const std::string& d) { EXPECT_EQ(readFile(d + "/lib/odd\nname.c"), "a\n<<<<<<< HEAD\nH\n=======\n"); }},
        // An editor that leaves white space after a separator: git still
        // reads it as one, and so does the run. A separator deleted by hand
        // leaves a conflict no side can be told of.
        {"SeparatorFollowedByWhiteSpace",
         [](const std::string& d) {
             initRepository(d, "mkdir -p drivers/hv mm && printf 'a\\nb\\nc\\n' | tee drivers/hv/t.c mm/s.c > mm/gone.c");
             mergeBranches(d, "printf 'a\\nW\\nc\\n' | tee drivers/hv/t.c mm/s.c > mm/gone.c",
                           "printf 'a\\nH\\nc\\n' | tee drivers/hv/t.c mm/s.c > mm/gone.c");
             // One separator gets a tab, one a space, and the third is deleted. The first two must
             // still split their conflicts, with wsl winning under drivers/hv/ and HEAD under mm/.
             shell(in(d) + "sed -i 's/^=======$/=======\t/' drivers/hv/t.c && sed -i 's/^=======$/======= /' mm/s.c && "
                           "sed -i '/^=======$/d' mm/gone.c");
         },
         3, {"Unterminated conflict in mm/gone.c; left unstaged for review"},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "drivers/hv/t.c"), "a\nW\nc\n");
             EXPECT_EQ(staged(d, "mm/s.c"), "a\nH\nc\n");
             EXPECT_EQ(unmerged(d), "mm/gone.c\n");
             const std::string kept = readFile(d + "/mm/gone.c");
             // With the separator gone, the base line b runs straight into wsl's W, and nothing
             // marks where one ends and the other begins. The label after the base marker is not
             // fixed text, so the check compares what stands before and after it.
             EXPECT_TRUE(kept.starts_with("a\n<<<<<<< HEAD\nH\n||||||| ") && kept.ends_with("\nb\nW\n>>>>>>> wsl\nc\n")) << kept;
         }},
        // git diff --check calls "======= " a leftover marker: never staged.
        {"HandResolutionLeavingASeparator",
         [](const std::string& d) {
             initRepository(d, abc);
             mergeBranches(d, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
             writeFile(d + "/f.c", "a\nH\n======= \nc\n");
         },
         3, {"f.c:3: conflict markers are still in the file; left unmerged for review"},
         [](const std::string& d) { EXPECT_EQ(unmerged(d), "f.c\n"); }},
        // A fixture that looks like a conflict, in every version: content.
        // A real conflict elsewhere in the file is resolved around it; a
        // deletion stays a deletion; a hand resolution is never rewritten.
        {"MarkerLikeContentInEveryVersion",
         [](const std::string& d) {
             // The quote is left open on purpose: each use appends its own last line and the
             // closing quote. Only that last line differs between the versions; the marker-like
             // lines are the same in all of them.
             const std::string fixture = "printf 'start\\n<<<<<<< HEAD\\nmine\\n=======\\nyours\\n>>>>>>> topic\\nend\\n";
             initRepository(d, "mkdir -p t mm && " + fixture + "x\\n' | tee t/real.txt t/hand.txt t/edited.txt > mm/gone.txt");
             mergeBranches(d, fixture + "W\\n' | tee t/real.txt t/hand.txt t/edited.txt > mm/gone.txt",
                           fixture + "H\\n' | tee t/real.txt t/hand.txt > t/edited.txt && git rm -q mm/gone.txt");
             // This resolution keeps the fixture and joins both sides in its last line. It still
             // contains lines that look like markers, so it can be recognized only by comparing it
             // with what the versions themselves hold.
             writeFile(d + "/t/hand.txt", "start\n<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> topic\nend\nH and W\n");
             // Edited, but git's conflict is still in it.
             shell(in(d) + "sed -i 1s/start/begin/ t/edited.txt");
         },
         3, {"t/edited.txt: its versions hold lines like conflict markers, and git's conflicts in it cannot be told from "
             "them; left unmerged for review"},
         [](const std::string& d) {
             EXPECT_EQ(unmerged(d), "t/edited.txt\n");
             EXPECT_EQ(staged(d, "t/real.txt"), "start\n<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> topic\nend\nH\n");
             EXPECT_EQ(gitIn(d, "ls-files mm/gone.txt"), "") << "the deletion was undone";
             EXPECT_FALSE(fileExists(d + "/mm/gone.txt"));
             EXPECT_EQ(staged(d, "t/hand.txt"), "start\n<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> topic\nend\nH and W\n");
         },
         "", "", "", {}, true},
        // core.symlinks=false (a Windows drive): git checks a link out as a
        // plain file holding its target, and the rules settle it as a link;
        // one the person changed is theirs.
        {"LinkConflictWithoutSymlinks",
         [](const std::string& d) {
             // Builds a chain of commands that writes the target as a blob and enters it as a
             // link, mode 120000, straight into the index. No link ever exists on disk. The chain
             // ends in && so that the next command can follow directly.
             auto links = [](const std::string& target) {
                 std::string set;
                 for (const char* path : {"drivers/hv/l", "lib/l", "lib/mine"}) {
                     set += "git update-index --add --cacheinfo 120000,$(printf " + target +
                            " | git hash-object -w --stdin)," + path + " && ";
                 }
                 return set;
             };
             // Does without initRepository, whose git add -A would look at the work tree, where
             // these paths do not exist, and stage them as deleted. For the same reason the
             // checkouts are forced. The last step, after the merge, changes one of the three
             // files the way a person would.
             shell(in(d) + "git init -q -b main . && git config core.symlinks false && git config gc.auto 0 && " +
                   links("base") + "git commit -q -m base && git checkout -q -f -b wsl && " + links("wslt") +
                   "git commit -q -m wsl && git checkout -q -f main && " + links("headt") +
                   "git commit -q -m head && git checkout -q -f . && (git merge wsl >/dev/null 2>&1; true) && "
                   "printf mytarget > lib/mine");
             ASSERT_EQ(readFile(d + "/drivers/hv/l"), "headt");
         },
         0, {},
         [](const std::string& d) {
             // Compares mode, blob and stage at once. The 40 characters cut off the newline behind
             // each hash. lib/mine keeps the person's target but is still staged as a link, not as
             // the regular file it is on disk.
             EXPECT_EQ(gitIn(d, "ls-files -s drivers/hv/l lib/l lib/mine"),
                       "120000 " + gitIn(d, "rev-parse wsl:drivers/hv/l").substr(0, 40) + " 0\tdrivers/hv/l\n"
                       "120000 " + gitIn(d, "rev-parse HEAD:lib/l").substr(0, 40) + " 0\tlib/l\n"
                       "120000 " + shell("printf mytarget | git hash-object --stdin").output.substr(0, 40) + " 0\tlib/mine\n");
             EXPECT_EQ(readFile(d + "/drivers/hv/l"), "wslt");
         }},
        // A seven-letter heading's underline, and a fixture's end of a
        // conflict, in every version: resolved by hand, and by rerere
        // replaying a resolution, they are resolutions like any other.
        {"ResolvedBesideMarkerLikeContent",
         [](const std::string& d) {
             // Unlike a quoted text, these are complete commands up to the argument for %s, so
             // each use only adds the word or words that make its version differ.
             const std::string rst = "printf 'Intro\\n\\nSummary\\n=======\\n\\n%s text\\n\\nEnd\\n' ";
             const std::string fixture = "printf 'start\\n=======\\nyours\\n>>>>>>> topic\\nend\\n%s\\n' ";
             initRepository(d, "mkdir -p Documentation t && " + rst + "base | tee Documentation/hand.rst > Documentation/rr.rst && " +
                                   fixture + "x > t/rr.txt && git config rerere.enabled true");
             mergeBranches(d, rst + "wsl | tee Documentation/hand.rst > Documentation/rr.rst && " + fixture + "W > t/rr.txt",
                           rst + "head | tee Documentation/hand.rst > Documentation/rr.rst && " + fixture + "H > t/rr.txt");
             // Resolves the two rr files, commits, undoes the commit and merges again, so that
             // rerere replays both. hand.rst is written only after the second merge and so stands
             // for a resolution by hand.
             shell(in(d) + rst + "'head and wsl' > Documentation/rr.rst && " + fixture + "'H and W' > t/rr.txt && "
                           "git add -A && git commit -q -m m && git reset -q --hard HEAD~1 && (git merge wsl >/dev/null 2>&1; true) && " +
                           rst + "'wsl and head' > Documentation/hand.rst");
             ASSERT_EQ(readFile(d + "/t/rr.txt"), "start\n=======\nyours\n>>>>>>> topic\nend\nH and W\n") << "rerere did not replay";
             // A replayed file is still unmerged in the index, just like one edited by hand; the
             // run has to notice from the content that both are done.
             ASSERT_EQ(unmerged(d), "Documentation/hand.rst\nDocumentation/rr.rst\nt/rr.txt\n");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "Documentation/hand.rst"), "Intro\n\nSummary\n=======\n\nwsl and head text\n\nEnd\n");
             EXPECT_EQ(staged(d, "Documentation/rr.rst"), "Intro\n\nSummary\n=======\n\nhead and wsl text\n\nEnd\n");
             EXPECT_EQ(staged(d, "t/rr.txt"), "start\n=======\nyours\n>>>>>>> topic\nend\nH and W\n");
         },
         "", "", "", {}, true},
        // The same fixture in a merge made in another style than the
        // configured one (git -c merge.conflictStyle=merge).
        {"MarkerLikeContentInAnotherStyle",
         [](const std::string& d) {
             const std::string fixture = "printf 'start\\n<<<<<<< HEAD\\nmine\\n=======\\nyours\\n>>>>>>> topic\\nend\\n";
             initRepository(d, "mkdir t && " + fixture + "x\\n' > t/real.txt");
             // The merge is spelled out here instead of calling mergeBranches, because the style
             // must apply to this one command. The configuration still says zdiff3, so merging the
             // versions again with the configured style would give text that differs from the
             // file, base part included.
             shell(in(d) + "git checkout -q -b wsl && " + fixture + "W\\n' > t/real.txt && git commit -q -am wsl && "
                           "git checkout -q main && " + fixture + "H\\n' > t/real.txt && git commit -q -am head && "
                           "(git -c merge.conflictStyle=merge merge wsl >/dev/null 2>&1; true)");
             ASSERT_EQ(unmerged(d), "t/real.txt\n");
         },
         0, {},
         [](const std::string& d) {
             EXPECT_EQ(staged(d, "t/real.txt"), "start\n<<<<<<< HEAD\nmine\n=======\nyours\n>>>>>>> topic\nend\nH\n");
         },
         "", "", "", {}, true},
        {"SubmoduleConflictIsLeftToYou",
         [](const std::string& d) {
             // A submodule is an entry of mode 160000 naming a commit. git does not need that
             // commit to exist here, so invented ids of repeated digits are enough: 1 for the
             // base, 2 for wsl and 3 for main.
             const std::string link = "git update-index --add --cacheinfo 160000,";
             initRepository(d, "echo k > keep");
             shell(in(d) + link + std::string(40, '1') + ",drivers/hv/sub && git commit -q -m sub && git checkout -q -b wsl && " +
                   link + std::string(40, '2') + ",drivers/hv/sub && git commit -q -m wsl && git checkout -q main && " + link +
                   std::string(40, '3') + ",drivers/hv/sub && git commit -q -m head && (git merge wsl >/dev/null 2>&1; true)");
             ASSERT_EQ(unmerged(d), "drivers/hv/sub\n");
         },
         3, {"Left drivers/hv/sub unmerged: a submodule's commit is yours to choose"},
         [](const std::string& d) { EXPECT_EQ(unmerged(d), "drivers/hv/sub\n"); }},
    };
}

class MergeShapes : public ::testing::TestWithParam<Shape> {};

// Builds the row's repository, runs the tool once and compares exit code, log and output, lets the
// row check the result, then runs the tool again and compares the states. Most checks are not
// fatal, so a failing row reports all that is wrong with it in one go.
TEST_P(MergeShapes, EndAsAPersonWouldWantAndStayThere) {
    const Shape& shape = GetParam();
    TempDir scratch;
    // The repository is a subdirectory so that a row can put files beside it, such as
    // "repo-outside", that still lie within the scratch directory.
    const std::string repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    shape.make(repo);
    // Stops here if an assertion in make or in a helper it called has failed; the expectations
    // below would only add noise about a state that was never reached.
    if (HasFatalFailure()) return;

    ToolRun run = runTool(repo + "/" + shape.from, realGitDir(), shape.args, shape.env);
    EXPECT_EQ(run.exitCode, shape.exitCode) << run.out << run.err;
    EXPECT_EQ(messagesOf(run.err), shape.log);
    // The newlines on both sides demand a whole line, not part of one. They also mean that the
    // very first line of the output cannot match.
    for (const std::string& line : shape.out) EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.out;
    shape.check(repo);
    EXPECT_EQ(shell(in(repo) + "find . -path ./.git -prune -o -name '*.resolve_heuristic-*' -print").output, "")
        << "a scratch file outlived the run";
    // Nothing staged holds a start, base or end marker of any size.
    if (!shape.holdsMarkerLikeContent) {
        // The pattern wants seven or more of <, > or | at the start of a line, followed by a
        // space, a carriage return or the end of the line. Separators are left out because a
        // heading's underline looks the same. git grep exits with 1 when it finds nothing, hence
        // the true.
        EXPECT_EQ(gitIn(repo, "grep --cached -I -l -E -e '^(<{7,}|>{7,}|[|]{7,})( |$)' -e '^(<{7,}|>{7,}|[|]{7,})\r$'; true"), "");
    }

    // Taken after check, so that anything check itself does is not blamed on the second run.
    const std::string after = repositoryState(repo);
    // Starts from the same subdirectory with the same environment. Conflicts left for a person
    // must be reported by the same exit code again, and settled ones must not be settled anew.
    ToolRun again = runTool(repo + "/" + shape.from, realGitDir(), "", shape.env);
    EXPECT_EQ(again.exitCode, shape.exitCode);
    EXPECT_EQ(repositoryState(repo), after) << "a second run changed something";
}

// The row's name becomes part of the test's name, so it may hold only letters, digits and
// underscores and must not occur twice.
INSTANTIATE_TEST_SUITE_P(Rows, MergeShapes, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// A #ifdef opened in one conflict and closed in the next, the two decided
// differently: the file stays as the merge left it, unmerged, and the dry
// run and the explanation say why before anything changes.
TEST(NestingGate, FileThatTakingSidesBrokeIsLeftUntouched) {
    TempDir scratch;
    const std::string repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    initRepository(repo, "printf 'a\\n1\\nb\\nc\\nd\\ne\\n2\\nf\\n' > x.c && cp x.c y.c");
    mergeBranches(repo, "printf 'a\\nhyperv_init();\\nb\\nc\\nd\\ne\\nplain();\\nf\\n' | tee x.c > y.c",
                  "printf 'a\\n#ifdef CONFIG_FOO\\nb\\nc\\nd\\ne\\n#endif\\nf\\n' | tee x.c > y.c && "
                  "printf 'a\\n{\\nb\\nc\\nd\\ne\\n}\\nf\\n' > y.c");
    // Kept to prove later that neither the dry run nor the real one rewrote the file.
    const std::string merged = readFile(repo + "/x.c");
    const std::string verdict = "x.c: taking sides per conflict breaks the nesting of #if/#endif (7); left unmerged for review";

    // The dry run goes first, on the untouched merge. It gives its verdicts on standard output,
    // whereas the real run below logs them on standard error, and both exit with 3.
    ToolRun dry = runTool(repo, realGitDir(), "--dry-run");
    EXPECT_EQ(dry.exitCode, 3);
    EXPECT_NE(dry.out.find("\n" + verdict + "\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("y.c: taking sides per conflict breaks the nesting of braces (7)"), std::string::npos);

    ToolRun run = runTool(repo, realGitDir(), "--explain");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(messagesOf(run.err),
              (std::vector<std::string>{verdict, "y.c: taking sides per conflict breaks the nesting of braces (7); "
                                                 "left unmerged for review"}));
    EXPECT_NE(run.out.find(" 2 left for review\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(repo + "/x.c"), merged);
    EXPECT_EQ(unmerged(repo), "x.c\ny.c\n");
}

// A first run is held inside its listing by a wrapper around git. A second
// run meanwhile changes nothing, names the first, and exits 1; a dry run
// takes no lock and goes on. Once released, the first run finishes.
TEST(OneRunAtATime, ASecondRunWaitsItsTurn) {
    // The wrapper and its two signal files live in a directory of their own, so they cannot show
    // up as changes in the repository.
    TempDir scratch, fake;
    const std::string repo = scratch / "repo";
    std::filesystem::create_directories(repo);
    initRepository(repo, abc);
    mergeBranches(repo, "printf 'a\\nW\\nc\\n' > f.c", "printf 'a\\nH\\nc\\n' > f.c");
    // On ls-files the wrapper creates "listing" and then waits until "release" exists; other
    // commands pass straight through. The real git is called by its full path, since looking it up
    // by name would find the wrapper again.
    writeFakeGit(fake.path(), "if [ \"$1\" = ls-files ]; then\n"
                              "  touch " + shellQuote(fake / "listing") + "\n"
                              "  while [ ! -e " + shellQuote(fake / "release") + " ]; do sleep 0.05; done\n"
                              "fi\n"
                              "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    // The wrapper's directory comes first in the list, so this run finds it before the real git.
    // The runs below do not get that directory and are not held up.
    BackgroundTool first(repo, fake.path() + ":" + realGitDir());
    // Waits at most 400 times 25 ms, about 10 seconds, for the first run to reach its listing. A
    // run that never gets there fails the assertion instead of hanging the test.
    for (int i = 0; i < 400 && !fileExists(fake / "listing"); ++i) ::usleep(25'000);
    ASSERT_TRUE(fileExists(fake / "listing"));

    // Recorded while the first run is held, so a difference afterwards can come only from the
    // second.
    const std::string before = repositoryState(repo);
    ToolRun second = runTool(repo);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(messagesOf(second.err), std::vector<std::string>{"Another run is working in this repository (pid " +
                                                               std::to_string(first.pid()) + "); wait for it to finish"});
    EXPECT_EQ(repositoryState(repo), before);
    EXPECT_EQ(runTool(repo, realGitDir(), "--dry-run").exitCode, 0);

    // The wrapper tests only whether the file exists, so empty content is enough to let the first
    // run go on.
    writeFile(fake / "release", "");
    // This is a raw wait status: WEXITSTATUS means something only after WIFEXITED has confirmed a
    // normal exit, not an end by a signal.
    int status = first.waitForStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.err();
    EXPECT_EQ(staged(repo, "f.c"), "a\nH\nc\n");
    // With the first run finished, another one is admitted again and finds nothing left to do.
    EXPECT_EQ(runTool(repo).out, "No conflicts found.\n");
}

}  // namespace
