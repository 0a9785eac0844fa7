// The git runner against tiny fake gits: PATH walking, failure texts, and
// capture that neither deadlocks nor leaks descriptors.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <csignal>
#include <pthread.h>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "git.h"
#include "process.h"
#include "support.h"

namespace {

// Sets PATH (or unsets it) and the working directory for one test.
class GitRunner : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        if (path != nullptr) savedPath_ = path;
        savedCwd_ = std::filesystem::current_path().string();
    }
    void TearDown() override {
        if (savedPath_) {
            setenv("PATH", savedPath_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
        std::filesystem::current_path(savedCwd_);
    }
    static void setPath(const std::optional<std::string>& value) {
        if (value) {
            setenv("PATH", value->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    std::string toolPath() const { return ":" + realGitDir(); }  // for the fakes' own commands

    TempDir dir_;

private:
    std::optional<std::string> savedPath_;
    std::string savedCwd_;
};

struct ExitCase {
    const char* name;
    const char* body;
    const char* failure;
};

class GitExit : public GitRunner, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(GitExit, ReportsHowGitEnded) {
    writeFakeGit(dir_.path(), GetParam().body);
    setPath(dir_.path() + toolPath());
    std::filesystem::current_path(dir_.path());  // a dumped core lands here
    EXPECT_EQ(runGit({"status"}).failure, GetParam().failure);
    EXPECT_EQ(runGitOutput({"status"}).result.failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GitExit,
    ::testing::Values(ExitCase{"Success", "echo noise >&2; exit 0", ""},
                      ExitCase{"Status", "exit 3", "exit status 3"},
                      ExitCase{"Status255", "exit 255", "exit status 255"},
                      ExitCase{"Killed", "kill -KILL $$", "signal: killed"},
                      ExitCase{"Terminated", "kill -TERM $$", "signal: terminated"},
                      ExitCase{"Abbreviation", "kill -XCPU $$", "signal: CPU time limit exceeded"},
                      ExitCase{"NoDescription", "kill -40 $$", "signal: signal 40"},
                      ExitCase{"CoreDumped", "ulimit -c unlimited; kill -SEGV $$",
                               "signal: segmentation fault (core dumped)"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(GitRunner, PassesArgumentsUnchangedWithoutAShell) {
    writeFakeGit(dir_.path(), "printf '[%s]' \"$@\"");
    setPath(dir_.path() + toolPath());
    GitOutput run = runGitOutput({"add", "--", "-dash", " spaced ", "$HOME", "a;b", ""});
    EXPECT_TRUE(run.result.ok()) << run.result.failure;
    EXPECT_EQ(run.output, "[add][--][-dash][ spaced ][$HOME][a;b][]");
}

TEST_F(GitRunner, NotFoundTexts) {
    const std::string notFound = "exec: \"git\": executable file not found in $PATH";
    const std::string relative = "exec: \"git\": cannot run executable found relative to current directory";
    writeFakeGit(dir_.path(), "exit 0");
    std::filesystem::current_path(dir_.path());
    TempDir empty;

    struct Case {
        std::optional<std::string> path;
        std::string failure;
    };
    for (const Case& c : {
             Case{std::nullopt, notFound},               // unset: not even the current directory
             Case{"", notFound},                         // empty: likewise
             Case{empty.path(), notFound},               // no git anywhere
             Case{":" + empty.path(), relative},         // empty entry is the current directory
             Case{".:" + dir_.path(), relative},         // the first match decides
             Case{empty.path() + "::" + dir_.path(), relative},
             Case{empty.path() + ":" + dir_.path(), ""},  // absolute entries are run
         }) {
        setPath(c.path);
        EXPECT_EQ(runGit({}).failure, c.failure) << "PATH=" << c.path.value_or("(unset)");
        EXPECT_EQ(runGitOutput({}).result.failure, c.failure) << "PATH=" << c.path.value_or("(unset)");
    }
}

TEST_F(GitRunner, PassesOverDirectoriesAndNonExecutables) {
    TempDir shadows;
    std::filesystem::create_directories(shadows / "dir/git");
    writeFile(shadows / "plain/git", "#!/bin/sh\nexit 7\n", 0644);
    writeFakeGit(dir_.path(), "echo found");
    setPath(shadows / "dir" + ":" + shadows / "plain" + ":" + dir_.path() + toolPath());
    GitOutput run = runGitOutput({});
    EXPECT_TRUE(run.result.ok()) << run.result.failure;
    EXPECT_EQ(run.output, "found\n");
}

TEST_F(GitRunner, FileWithoutInterpreterLineIsNotRunThroughAShell) {
    writeFile(dir_ / "git", "echo ran by a shell\n", 0755);
    setPath(dir_.path() + toolPath());
    const std::string expected = "fork/exec " + dir_.path() + "/git: exec format error";
    EXPECT_EQ(runGit({}).failure, expected);
    GitOutput run = runGitOutput({});
    EXPECT_EQ(run.result.failure, expected);
    EXPECT_EQ(run.output, "");
}

TEST_F(GitRunner, CaptureSurvivesGitFloodingBothStreams) {
    // 8 MiB on each stream, interleaved: far beyond any pipe buffer.
    writeFakeGit(dir_.path(),
                 "i=0; while [ $i -lt 128 ]; do head -c 65536 /dev/zero | tr '\\0' o; "
                 "head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done");
    setPath(dir_.path() + toolPath());
    GitOutput run = runGitOutput({});
    EXPECT_TRUE(run.result.ok()) << run.result.failure;
    EXPECT_EQ(run.output.size(), 128u * 65536u);
    EXPECT_EQ(run.output.find_first_not_of('o'), std::string::npos);
}

TEST_F(GitRunner, StdinIsTheNullDeviceAndStandardErrorStaysOutOfTheOutput) {
    // cat would hang on an inherited terminal or pipe; it must see EOF at once.
    writeFakeGit(dir_.path(), "cat; echo secret >&2; echo done; exit 2");
    setPath(dir_.path() + toolPath());
    GitOutput run = runGitOutput({});
    EXPECT_EQ(run.output, "done\n");
    EXPECT_EQ(run.result.failure, "exit status 2: secret");
}

// A failure carries git's whole message: its standard error lines that are
// neither empty nor hints, each without a trailing carriage return, joined
// with spaces and cut after 500 bytes.
TEST_F(GitRunner, FailureCarriesGitsMessage) {
    const std::string longLine(600, 'x');
    struct Case {
        std::string body;
        std::string failure;
    };
    for (const Case& c : {
             Case{"printf '\\n\\r\\nfatal: bad thing\\r\\nhint: more\\n' >&2; exit 128", "exit status 128: fatal: bad thing"},
             Case{"printf 'error: The following paths\\nare outside\\n\\nhint: use --sparse\\nout/b\\n' >&2; exit 1",
                  "exit status 1: error: The following paths are outside out/b"},
             Case{"printf 'no newline' >&2; exit 1", "exit status 1: no newline"},
             Case{"printf '\\n\\n' >&2; exit 1", "exit status 1"},
             Case{"echo fine >&2; exit 0", ""},
             Case{"echo dying >&2; kill -TERM $$", "signal: terminated"},
             Case{"echo " + longLine + " >&2; exit 1", "exit status 1: " + longLine.substr(0, 500) + "..."},
             // A flood on standard error neither stalls git nor grows the text.
             Case{"echo first >&2; head -c 1000000 /dev/zero | tr '\\0' '\\n' >&2; exit 3", "exit status 3: first"},
         }) {
        writeFakeGit(dir_.path(), c.body);
        setPath(dir_.path() + toolPath());
        EXPECT_EQ(runGit({}).failure, c.failure) << c.body;
        EXPECT_EQ(runGitOutput({}).result.failure, c.failure) << c.body;
    }
}

// Input far beyond a pipe buffer reaches git whole while git floods its
// output, and a git that exits without reading it fails by its own status.
TEST_F(GitRunner, FeedsStandardInputWhileReadingBothStreams) {
    struct sigaction ignore{}, savedPipe{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &savedPipe), 0);  // as the program does at start
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";

    writeFakeGit(dir_.path(), "head -c 1000000 /dev/zero >&2; cat");
    setPath(dir_.path() + toolPath());
    GitOutput echoed = runGitOutput({}, input);
    EXPECT_TRUE(echoed.result.ok()) << echoed.result.failure;
    EXPECT_TRUE(echoed.output == input) << "the input came back changed, " << echoed.output.size() << " bytes";

    writeFakeGit(dir_.path(), "echo refused >&2; exit 5");
    EXPECT_EQ(runGitOutput({}, input).result.failure, "exit status 5: refused");
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
}

// Whatever this process ignores or blocks, git starts with default
// dispositions and an empty mask, in a process group of its own (so that a
// Ctrl-C stopping the run lets the git run under way finish).
TEST_F(GitRunner, ChildStartsWithDefaultSignalsInItsOwnProcessGroup) {
    // The shell may block signals around its own forks: read the state of
    // the process it becomes.
    writeFakeGit(dir_.path(), "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\"; exec grep -E '^(SigBlk|SigIgn)' /proc/self/status");
    setPath(dir_.path() + toolPath());
    struct sigaction ignore{}, savedPipe{}, savedSize{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &savedPipe), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedSize), 0);
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);
    GitOutput run = runGitOutput({});
    ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    ::sigaction(SIGPIPE, &savedPipe, nullptr);
    ::sigaction(SIGXFSZ, &savedSize, nullptr);

    ASSERT_TRUE(run.result.ok()) << run.result.failure;
    std::istringstream lines(run.output);
    std::string pid, group, line;
    lines >> pid >> group;
    EXPECT_EQ(pid, group) << "git is not the leader of its own process group";
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, "SigBlk:\t0000000000000000");
    std::getline(lines, line);
    EXPECT_EQ(line, "SigIgn:\t0000000000000000");
}

TEST_F(GitRunner, ChildHoldsNoCopyOfTheCapturePipes) {
    writeFakeGit(dir_.path(), "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink $fd)\"; done");
    setPath(dir_.path() + toolPath());
    GitOutput run = runGitOutput({});
    ASSERT_TRUE(run.result.ok()) << run.result.failure;
    std::map<std::string, std::string> targets;  // descriptor -> what it points at
    std::istringstream listing(run.output);
    for (std::string fd, target; listing >> fd >> target;) targets[fd] = target;
    EXPECT_EQ(targets["0"], "/dev/null");
    // Had the runner's read ends leaked into the child, the child's own
    // output and error pipes would appear under a second descriptor.
    for (const char* stream : {"1", "2"}) {
        ASSERT_TRUE(targets[stream].starts_with("pipe:")) << run.output;
        size_t holders = 0;
        for (const auto& [fd, target] : targets) holders += target == targets[stream] ? 1 : 0;
        EXPECT_EQ(holders, 1u) << run.output;
    }
}

}  // namespace

// A run no one needs any more ends, and everything it started is killed, as
// on a stop, and says so; a run that ends by itself is not asked again.
TEST(ProcessRunner, AnAbandonedRunEndsWithEverythingItStarted) {
    TempDir dir;
    const std::string pids = dir / "pids";
    std::atomic<bool> abandoned{false};
    std::string output;
    ProcessResult result = runProcess({.program = "sh",
                                       .args = {"-c", "sleep 60 & echo $! > \"$1\"; echo started; wait", "sh", pids},
                                       .input = nullptr,
                                       .environment = {},
                                       .onOutput =
                                           [&](std::string_view piece) {
                                               output.append(piece);
                                               if (output.find("started") != std::string::npos) abandoned = true;
                                           },
                                       .onErrors = {},
                                       .endsOnStop = true,
                                       .sharesTerminal = false,
                                       .isAbandoned = [&] { return abandoned.load(); }});
    EXPECT_TRUE(result.wasStopped);
    EXPECT_FALSE(result.ok());
    std::string pid = readFile(pids);
    ASSERT_FALSE(pid.empty());
    // Gone, or a zombie its new parent has yet to reap, once the kill is
    // delivered.
    std::string stat;
    for (int tries = 0; tries < 100; ++tries) {
        stat.clear();
        std::ifstream(std::filesystem::path("/proc") / std::to_string(std::stoi(pid)) / "stat") >> stat >> stat >> stat;
        if (stat.empty() || stat == "Z" || stat == "X") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stat.empty() || stat == "Z" || stat == "X") << "the program's child outlived it: " << stat;

    ProcessResult finished = runProcess({.program = "sh",
                                         .args = {"-c", "exit 0"},
                                         .input = nullptr,
                                         .environment = {},
                                         .onOutput = {},
                                         .onErrors = {},
                                         .endsOnStop = true,
                                         .sharesTerminal = false,
                                         .isAbandoned = [] { return false; }});
    EXPECT_TRUE(finished.ok()) << finished.failure;
    EXPECT_FALSE(finished.wasStopped);
}
