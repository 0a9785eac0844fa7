/*
 * Gives the tests throwaway directories, git repositories in chosen states, and runs of the built
 * program with captured output. A static object fixes git's environment before the tests start,
 * and the processes launched here inherit it. Most commands go through shell, which turns an
 * unexpected non-zero exit into a test failure; the runTool functions build on it and read the
 * program's output back from files in a TempDir. BackgroundTool spawns its process directly
 * instead, because a test needs the pid to signal it and to poll for its exit.
 */
#include "support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps every git run of the tests away from the user's and the system's
// configuration, so a conflict style or identity set there changes nothing.
struct HermeticGit {
    // Runs during static initialization, ahead of main, and works through the process environment,
    // so git commands started by shell, by the program or by a background tool all see these
    // values.
    HermeticGit() {
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        // With the configuration files shut out, git would have no configured identity to commit
        // with; these variables supply a fixed one.
        setenv("GIT_AUTHOR_NAME", "Test", 1);
        setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
        setenv("GIT_COMMITTER_NAME", "Test", 1);
        setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
        // Keeps git's messages untranslated and makes sort order names by byte value, so output
        // can be compared as text.
        setenv("LC_ALL", "C", 1);
        // An inherited GIT_DIR, such as git sets for its hooks, would send the commands to that
        // repository whatever directory they change to.
        unsetenv("GIT_DIR");
        unsetenv("GIT_WORK_TREE");
        unsetenv("GIT_INDEX_FILE");
    }
} hermeticGit;

// One directory per test process, made on first use and removed at exit:
// tests write beside their repositories ("../patches", "../review.patch"),
// and ctest runs tests in parallel, so that "beside" must be the process's own.
struct ProcessTempRoot {
    std::string path;
    ProcessTempRoot() {
        const char* dir = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the directory would be created directly under
        // /.
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/resolve_tests.XXXXXX";
        // mkdtemp replaces the X's in place, which is why it gets the string's own buffer and why
        // pattern holds the real name afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            std::abort();
        }
        path = pattern;
    }
    ~ProcessTempRoot() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string tempRoot() {
    static ProcessTempRoot root;
    return root.path;
}

}  // namespace

// Aborts on failure because a constructor cannot return an error, and with an empty path_ a test's
// files would land directly under /.
TempDir::TempDir() {
    std::string pattern = tempRoot() + "/resolve_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        std::abort();
    }
    path_ = pattern;
}

// Errors are dropped through the error_code overloads, since an exception leaving a destructor
// would end the test process.
TempDir::~TempDir() {
    std::error_code ignored;
    // A test may leave a directory without write permission behind.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// The assertions return from this function alone; a caller carries on after a failed write, with
// the test marked as failed. The inner block closes the stream before the mode is set, so a script
// is no longer open for writing when it is run.
void writeFile(const std::string& path, std::string_view content, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        ASSERT_TRUE(out.good()) << "cannot write " << path;
    }
    // chmod applies the exact mode, free of the umask, and also to a file that already existed.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A file that cannot be opened gives an empty string, the same as an empty file; use fileExists to
// tell them apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) {
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'. Empty text becomes '', which is still one
// argument.
std::string shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

CommandResult shell(const std::string& command, bool allowFailure) {
    CommandResult result;
    // The subshell makes 2>&1 cover the whole command: in a && b the redirection would otherwise
    // apply to b alone. Redirections inside the command still take precedence.
    std::string full = "( " + command + " ) 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed for " << command;
        return result;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = ::pclose(pipe);
    // Death by a signal is mapped to 128 plus its number, as shells report it: SIGKILL (9) gives
    // 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!allowFailure && result.exitCode != 0) {
        ADD_FAILURE() << "command failed (" << result.exitCode << "): " << command << "\n" << result.output;
    }
    return result;
}

// Looked up once, on the PATH the test process has at the first call, then cached. For
// /usr/bin/git the result is /usr/bin.
const std::string& realGitDir() {
    static const std::string dir = [] {
        std::string found = shell("command -v git").output;
        while (!found.empty() && found.back() == '\n') found.pop_back();
        return fs::path(found).parent_path().string();
    }();
    return dir;
}

const std::string& gitExecPath() {
    static const std::string dir = [] {
        std::string found = shell("git --exec-path").output;
        while (!found.empty() && found.back() == '\n') found.pop_back();
        return found;
    }();
    return dir;
}

// args goes to the shell as it stands, so a caller can use pipes but must quote odd names. The
// returned text includes standard error.
std::string gitIn(const std::string& dir, const std::string& args) {
    return shell("cd " + shellQuote(dir) + " && git " + args).output;
}

namespace {

void applyChanges(const std::string& dir, const FileChanges& changes) {
    for (const auto& [path, content] : changes) {
        if (content) {
            writeFile(dir + "/" + path, *content);
        } else {
            fs::remove(dir + "/" + path);
        }
    }
}

}  // namespace

// Both branches start from the base commit: wsl is committed first, then checking out main brings
// the base files back before head is applied. head and wsl list changes only, so a path they leave
// out keeps its base content.
void makeStoppedMerge(const std::string& dir, const FileChanges& base, const FileChanges& head,
                      const FileChanges& wsl, const std::string& conflictStyle) {
    std::string cd = "cd " + shellQuote(dir) + " && ";
    // No background auto-gc: it could still be writing when the test ends.
    shell(cd + "git init -q -b main . && git config merge.conflictStyle " + conflictStyle + " && git config gc.auto 0");
    applyChanges(dir, base);
    shell(cd + "git add -A && git commit -q -m base && git checkout -q -b wsl");
    applyChanges(dir, wsl);
    shell(cd + "git add -A && git commit -q -m wsl && git checkout -q main");
    applyChanges(dir, head);
    shell(cd + "git add -A && git commit -q -m head");
    CommandResult merge = shell(cd + "git merge wsl", true);
    ASSERT_NE(merge.exitCode, 0) << "the merge did not stop:\n" << merge.output;
    // A merge that git refuses to start also exits non-zero; unmerged index entries prove that
    // this one stopped on conflicts.
    ASSERT_FALSE(gitIn(dir, "ls-files -u").empty()) << merge.output;
}

void makeUnmergedByHand(const std::string& dir, const std::string& path, std::string_view content) {
    std::string cd = "cd " + shellQuote(dir) + " && ";
    shell(cd + "git init -q -b main . && git commit -q --allow-empty -m base");
    std::string entries;
    // Stages 1, 2 and 3 are git's common ancestor, our side and their side, so the order of the
    // names in the loop matters.
    int stage = 1;
    for (const char* side : {"base", "head", "wsl"}) {
        std::string blob = shell(cd + "echo " + side + " | git hash-object -w --stdin").output;
        blob.pop_back();  // newline
        entries += "100644 " + blob + " " + std::to_string(stage++) + "\t" + path + "\n";
    }
    // The entries serve as printf's format inside single quotes, so path must not contain a quote,
    // a percent sign or a backslash.
    shell(cd + "printf '" + entries + "' | git update-index --index-info");
    writeFile(dir + "/" + path, content);
}

// The NUL-separated lists keep git from quoting unusual names, and sort makes the order
// independent of how find walks the tree. With -r, xargs does not run md5sum when there are no
// files.
std::string repositoryState(const std::string& dir) {
    return shell("cd " + shellQuote(dir) +
                 " && git ls-files -s -z | tr '\\0' '\\n' && git status --porcelain -z --untracked-files=all | tr '\\0' '\\n'"
                 " && find . -path ./.git -prune -o -type f -print0 | sort -z | xargs -0r md5sum")
        .output;
}

ToolRun runTool(const std::string& dir, const std::optional<std::string>& searchPath, const std::string& extraArgs,
                const std::string& setup) {
    // The output files live outside dir, so they do not show up as untracked files in the
    // repository under test.
    TempDir outputs;
    std::string setPath = searchPath ? "PATH=" + shellQuote(*searchPath) + "; export PATH; " : "unset PATH; ";
    // RESOLVE_TOOL_WRAPPER runs the program under a checker such as valgrind.
    const char* wrapper = std::getenv("RESOLVE_TOOL_WRAPPER");
    // The wrapper stays unquoted so that it can carry arguments. It is looked up on the PATH set
    // just before it, so it needs an absolute path when searchPath lacks it.
    std::string prefix = wrapper != nullptr ? std::string(wrapper) + " " : "";
    // setup runs before PATH changes and can still use ordinary tools. exec replaces the subshell,
    // so limits set there apply to the program and the exit status is its own.
    std::string command = "cd " + shellQuote(dir) + " && " + setup + setPath + "exec " + prefix + shellQuote(RESOLVE_HEURISTIC_BIN) +
                          " " + extraArgs + " >" + shellQuote(outputs / "out") + " 2>" + shellQuote(outputs / "err");
    ToolRun run;
    run.exitCode = shell(command, true).exitCode;
    run.out = readFile(outputs / "out");
    run.err = readFile(outputs / "err");
    return run;
}

ToolRun runTool(const std::string& dir) { return runTool(dir, realGitDir()); }

ToolRun runToolOnTerminal(const std::string& dir, const std::string& extraArgs, const std::string& setup) {
    TempDir outputs;
    // The inner command is quoted a second time below because script hands it to another shell.
    // The system directories on PATH let the program find an editor.
    std::string inner = "cd " + shellQuote(dir) + " && " + setup + "PATH=" + shellQuote(realGitDir() + ":/usr/bin:/bin") +
                        "; export PATH; exec " + shellQuote(RESOLVE_HEURISTIC_BIN) + " " + extraArgs;
    // -e: script exits with the program's status.
    std::string command = "script -qec " + shellQuote(inner) + " /dev/null </dev/null >" + shellQuote(outputs / "out");
    ToolRun run;
    run.exitCode = shell(command, true).exitCode;
    std::string shown = readFile(outputs / "out");
    for (char c : shown) {
        // The terminal turns each "\n" into "\r\n", so carriage returns are dropped. err stays
        // empty, as both streams reach the same terminal.
        if (c != '\r') run.out.push_back(c);
    }
    return run;
}

extern char** environ;

BackgroundTool::BackgroundTool(const std::string& dir, const std::string& searchPath)
    : BackgroundTool(dir, searchPath, {}) {}

BackgroundTool::BackgroundTool(const std::string& dir, const std::string& searchPath, std::vector<std::string> command) {
    // Must be settled before the default program is filled in, since an empty command is what
    // marks a plain run.
    isJob_ = !command.empty();
    if (!isJob_) command = {RESOLVE_HEURISTIC_BIN};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("PATH=")) environment.emplace_back(*entry);
    }
    environment.push_back("PATH=" + searchPath);
    // envp and argv point into the strings of environment and command, so neither vector may
    // change between here and the spawn; that is why PATH is added first.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string& program = command.front();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string out = outputs_ / "out", err = outputs_ / "err";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child the leader of a new group whose id is its own pid, so a signal to
    // -pid reaches it and its children but not the test process.
    if (isJob_) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. Marking the tool as reaped
    // keeps the destructor from signalling: there is no child, and kill with a pid of -1 would hit
    // every process the user may signal.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        isReaped_ = true;
    }
}

BackgroundTool::~BackgroundTool() {
    // After reaping, the system may give the pid to another process, so it must not be signalled
    // again.
    if (isReaped_) return;
    ::kill(isJob_ ? -pid_ : pid_, SIGKILL);
    // Reaps the child before outputs_ is destroyed, so the program is gone by the time its output
    // directory is removed.
    waitForStatus();
}

bool BackgroundTool::hasExited() {
    if (isReaped_) return true;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status_, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // waitpid returns 0 while the child is still running, which leaves the flag unset. Once it has
    // exited, status_ is kept for a later waitForStatus.
    isReaped_ = reaped == pid_;
    return isReaped_;
}

int BackgroundTool::waitForStatus() {
    while (!isReaped_) {
        pid_t reaped = ::waitpid(pid_, &status_, 0);
        // An interrupted wait is retried; on another error the loop ends, as there is no child
        // left to wait for, and status_ keeps its earlier value.
        if (reaped == pid_ || (reaped < 0 && errno != EINTR)) isReaped_ = true;
    }
    return status_;
}

// The executable bit lets a search of PATH find the script as git, so dir has to come before the
// real git's directory there.
void writeFakeGit(const std::string& dir, std::string_view body) {
    writeFile(dir + "/git", "#!/bin/sh\n" + std::string(body) + "\n", 0755);
}
