// Interrupting a run, end to end: a real merge of a few thousand conflicted
// files, a signal at moments spread over the run, then a second run, which
// must end exactly where one uninterrupted run does. The moments are chosen
// by progress (the program's output and the git runs it has started, as
// recorded by a wrapper around the real git), never by sleeping.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support.h"

namespace {

std::string conflicted(const std::string& middle) { return "top\n" + middle + "\nbottom\n"; }

// Paths of six kinds, 400 each: conflicts decided by critical path, keyword
// and HEAD; binary files taken whole from WSL; files deleted on HEAD
// (removed) and deleted on the branch on a critical path (removed).
std::vector<std::string> mergeManyKinds(const std::string& dir) {
    FileChanges base, head, wsl;
    std::vector<std::string> paths;
    for (int i = 0; i < 2400; ++i) {
        std::string n = std::to_string(i);
        std::string path;
        switch (i % 6) {
            case 0: path = "drivers/hv/f" + n + ".c"; break;
            case 1: path = "net/keyword" + n + ".c"; break;
            case 2: path = "mm/plain" + n + ".c"; break;
            case 3: path = "Microsoft/blob" + n + ".bin"; break;
            case 4: path = "lib/gone" + n + ".c"; break;
            default: path = "fs/9p/gone" + n + ".c"; break;
        }
        paths.push_back(path);
        if (i % 6 == 3) {
            base[path] = std::string("\0base", 5) + n;
            head[path] = std::string("\0head", 5) + n;
            wsl[path] = std::string("\0wsl", 4) + n;
        } else if (i % 6 >= 4) {
            base[path] = "keep " + n + "\n";
            head[path] = i % 6 == 4 ? std::nullopt : std::optional<std::string>("keep " + n + "\nhead\n");
            wsl[path] = i % 6 == 5 ? std::nullopt : std::optional<std::string>("keep " + n + "\nwsl\n");
        } else {
            base[path] = conflicted("x = 0; /* " + n + " */");
            head[path] = conflicted("x = head; /* " + n + " */");
            wsl[path] = conflicted(std::string(i % 6 == 1 ? "x = vmbus_open();" : "x = incoming;") + " /* " + n + " */");
        }
    }
    makeStoppedMerge(dir, base, head, wsl, "zdiff3");
    return paths;
}

// Every listed path's content (nullopt when absent).
std::map<std::string, std::optional<std::string>> contents(const std::string& dir, const std::vector<std::string>& paths) {
    std::map<std::string, std::optional<std::string>> result;
    for (const std::string& path : paths) {
        std::string full = dir + "/" + path;
        result[path] = fileExists(full) ? std::optional<std::string>(readFile(full)) : std::nullopt;
    }
    return result;
}

std::string leftoverReplacements(const std::string& dir) {
    return shell("cd " + shellQuote(dir) + " && find . -name '.*.resolve_heuristic-*'").output;
}

// Waits up to a minute for pred; false if the program ended first.
bool waitFor(BackgroundTool& tool, const std::function<bool()>& pred) {
    for (int i = 0; i < 60000; ++i) {
        if (pred()) return true;
        if (tool.hasExited()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

size_t countOf(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

class Interruption : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stopped_ = new TempDir;
        paths_ = new std::vector<std::string>(mergeManyKinds(stopped_->path()));
        before_ = new auto(contents(stopped_->path(), *paths_));
        TempDir clean;
        copyStopped(clean.path());
        ToolRun run = runTool(clean.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        cleanState_ = new std::string(repositoryState(clean.path()));
        after_ = new auto(contents(clean.path(), *paths_));
    }
    static void TearDownTestSuite() {
        delete after_;
        delete cleanState_;
        delete before_;
        delete paths_;
        delete stopped_;
    }
    static void copyStopped(const std::string& dir) {
        shell("cp -a " + shellQuote(stopped_->path() + "/.") + " " + shellQuote(dir));
    }

    // Starts a run on a copy of the merge, sends signal once moment holds
    // (given the output so far and the git runs started), then checks what
    // the run left and that a second run finishes the job.
    void interruptAt(const std::function<bool(const std::string& out, const std::string& gitRuns)>& moment,
                     int signal) {
        TempDir repo, spy;
        copyStopped(repo.path());
        const std::string gitLog = spy / "runs";
        writeFakeGit(spy.path(), "echo \"start $1 $2\" >> " + shellQuote(gitLog) + "\n" +
                                     shellQuote(realGitDir() + "/git") + " \"$@\"; status=$?\n" +
                                     "echo end >> " + shellQuote(gitLog) + "\nexit $status");
        BackgroundTool tool(repo.path(), spy.path() + ":" + realGitDir());
        bool isInTime = waitFor(tool, [&] { return moment(tool.out(), readFile(gitLog)); });
        if (isInTime) ::kill(tool.pid(), signal);
        int status = tool.waitForStatus();
        SCOPED_TRACE("output before the signal: " + tool.out());
        ASSERT_TRUE(isInTime) << "the run ended before the moment came";

        if (signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // The git run it had started goes on; wait for it.
            for (int i = 0; i < 60000; ++i) {
                std::string runs = readFile(gitLog);
                if (countOf(runs, "start ") == countOf(runs, "end\n")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
            std::string err = tool.err();
            EXPECT_TRUE(err.ends_with(" Interrupted by SIGINT; run again to finish\n")) << err;
            EXPECT_EQ(leftoverReplacements(repo.path()), "");
            std::string runs = readFile(gitLog);
            EXPECT_EQ(countOf(runs, "start "), countOf(runs, "end\n")) << "a git run was not waited for";
        }

        // No file is cut short or half rewritten: each is as the merge left
        // it or as one whole run leaves it.
        std::map<std::string, std::optional<std::string>> now = contents(repo.path(), *paths_);
        for (const std::string& path : *paths_) {
            EXPECT_TRUE(now[path] == (*before_)[path] || now[path] == (*after_)[path]) << path;
        }

        ToolRun rerun = runTool(repo.path());
        EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
        EXPECT_EQ(leftoverReplacements(repo.path()), "");
        EXPECT_TRUE(repositoryState(repo.path()) == *cleanState_) << "the rerun did not end where one clean run does";
    }

    static TempDir* stopped_;
    static std::vector<std::string>* paths_;
    static std::map<std::string, std::optional<std::string>>* before_;
    static std::map<std::string, std::optional<std::string>>* after_;
    static std::string* cleanState_;
};

TempDir* Interruption::stopped_ = nullptr;
std::vector<std::string>* Interruption::paths_ = nullptr;
std::map<std::string, std::optional<std::string>>* Interruption::before_ = nullptr;
std::map<std::string, std::optional<std::string>>* Interruption::after_ = nullptr;
std::string* Interruption::cleanState_ = nullptr;

bool resolving(const std::string& out, const std::string&) { return out.starts_with("Found "); }
bool settling(const std::string&, const std::string& gitRuns) {
    return gitRuns.find("start --literal-pathspecs checkout") != std::string::npos;
}
bool staging(const std::string& out, const std::string&) { return out.find("Staging") != std::string::npos && out.ends_with("."); }

// SIGINT arrives during the first git run of settling, sent by that very
// run before it goes on: no further git run may start, and a rerun
// finishes the job.
TEST_F(Interruption, NoGitRunStartsOnceAStopIsRequested) {
    TempDir repo, spy;
    copyStopped(repo.path());
    const std::string gitLog = spy / "runs";
    writeFakeGit(spy.path(), "echo \"start $1 $2\" >> " + shellQuote(gitLog) + "\n"
                             "case $1 in rev-parse|config|ls-files|check-attr|diff-index) ;; *)\n"
                             "  if [ ! -e " + shellQuote(spy / "sent") + " ]; then\n"
                             "    echo sent >> " + shellQuote(gitLog) + "; touch " + shellQuote(spy / "sent") +
                             "; kill -INT $PPID; sleep 0.2\n"
                             "  fi ;;\n"
                             "esac\n"
                             "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    BackgroundTool tool(repo.path(), spy.path() + ":" + realGitDir());
    int status = tool.waitForStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status << tool.err();
    std::string runs = readFile(gitLog);
    ASSERT_NE(runs.find("sent\n"), std::string::npos) << runs;
    EXPECT_TRUE(runs.ends_with("sent\n")) << "a git run started after the stop:\n" << runs;

    ToolRun rerun = runTool(repo.path());
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_TRUE(repositoryState(repo.path()) == *cleanState_) << "the rerun did not end where one clean run does";
}

TEST_F(Interruption, SigintWhileResolving) { interruptAt(resolving, SIGINT); }
TEST_F(Interruption, SigintWhileSettling) { interruptAt(settling, SIGINT); }
TEST_F(Interruption, SigintWhileStaging) { interruptAt(staging, SIGINT); }
TEST_F(Interruption, SigkillWhileResolving) { interruptAt(resolving, SIGKILL); }
TEST_F(Interruption, SigkillWhileSettling) { interruptAt(settling, SIGKILL); }
TEST_F(Interruption, SigkillWhileStaging) { interruptAt(staging, SIGKILL); }

// A second Ctrl-C ends a run at once, even while its scratch object
// directory stands in .git/objects: the next run removes it, and nothing of
// the tool's outlives the rerun.
TEST(ScratchInGitDir, ARunStoppedAtOnceLeavesNothingAfterARerun) {
    TempDir repo, spy;
    const std::string dir = repo.path();
    // A filter's file kept as it is is checked as git stores it, through a
    // scratch object directory.
    shell("cd " + shellQuote(dir) + " && git init -q -b main . && git config gc.auto 0 && "
          "git config filter.same.clean cat && git config filter.same.smudge cat && "
          "echo '*.txt filter=same' > .gitattributes && printf 'a\\nb\\nc\\n' > a.txt && git add -A && "
          "git commit -q -m base && git checkout -q -b wsl && printf 'a\\nW\\nc\\n' > a.txt && git commit -q -am wsl && "
          "git checkout -q main && printf 'a\\nH\\nc\\n' > a.txt && git commit -q -am head && "
          "(git merge wsl >/dev/null 2>&1; true) && git checkout -q --ours -- a.txt");
    // hash-object runs only inside the scratch object directory.
    const std::string waiting = spy / "waiting";
    writeFakeGit(spy.path(), "case \" $* \" in *' hash-object '*) echo $$ > " + shellQuote(waiting) + "; exec sleep 30 ;; esac\n"
                             "exec " + shellQuote(realGitDir() + "/git") + " \"$@\"");
    auto scratch = [&] {
        std::string found;
        for (const std::string& where : {dir + "/.git", dir + "/.git/objects"}) {
            for (const auto& entry : std::filesystem::directory_iterator(where)) {
                std::string name = entry.path().filename().string();
                if (name.starts_with("resolve_heuristic-") && name != "resolve_heuristic-record") found += name + "\n";
            }
        }
        return found;
    };
    {
        BackgroundTool tool(dir, spy.path() + ":" + realGitDir());
        for (int i = 0; i < 2000 && readFile(waiting).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fileExists(waiting)) << tool.err();
        EXPECT_NE(scratch().find("resolve_heuristic-objects-"), std::string::npos);
        ::kill(tool.pid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(tool.pid(), SIGINT);
        int status = tool.waitForStatus();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
    ASSERT_NE(scratch(), "") << "the stopped run removed its scratch directory itself";
    shell("kill $(cat " + shellQuote(waiting) + ") 2>/dev/null; true", true);
    ToolRun rerun = runTool(dir);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(scratch(), "");
}

// git runs the program as "git resolve-heuristic" and passes each signal it
// gets on to it, so the terminal's one Ctrl-C reaches the program twice:
// from the terminal and from git. That is one request to stop cleanly, not
// a second one that ends the run at once.
TEST(InterruptionThroughGit, OneCtrlCStopsTheRunCleanly) {
    TempDir repo, tools;
    const std::string dir = repo.path();
    const std::string started = tools / "started", go = tools / "go";
    shell("cd " + shellQuote(dir) + " && git init -q -b main . && git config gc.auto 0 && "
          "echo '*.txt filter=slow' > .gitattributes && printf 'a\\nb\\nc\\n' > a.txt && git add -A && "
          "git commit -q -m base && git checkout -q -b wsl && printf 'a\\nW\\nc\\n' > a.txt && git commit -q -am wsl && "
          "git checkout -q main && printf 'a\\nH\\nc\\n' > a.txt && git commit -q -am head && "
          "(git merge wsl >/dev/null 2>&1; true)");
    // Staging the file runs its clean filter, which waits: the run is stopped there.
    gitIn(dir, "config filter.slow.clean " +
                   shellQuote(": >" + shellQuote(started) + "; i=0; while [ ! -e " + shellQuote(go) +
                              " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done; cat"));
    ASSERT_EQ(::symlink(RESOLVE_HEURISTIC_BIN, (tools / "git-resolve-heuristic").c_str()), 0);
    {
        BackgroundTool job(dir, tools.path() + ":" + realGitDir() + ":/usr/bin:/bin",
                           {realGitDir() + "/git", "resolve-heuristic"});
        for (int i = 0; i < 2000 && !fileExists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fileExists(started)) << job.err();
        ::kill(-job.pid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeFile(go, "");
        int status = job.waitForStatus();  // git waits for the program, then ends by the signal
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_NE(job.err().find("Interrupted by SIGINT; run again to finish"), std::string::npos) << job.err();
    }
    ToolRun rerun = runTool(dir);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(readFile(repo / "a.txt"), "a\nH\nc\n");
    EXPECT_EQ(gitIn(dir, "ls-files -u"), "");
}

}  // namespace
