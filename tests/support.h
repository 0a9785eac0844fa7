// Test fixtures: scoped temporary directories, files, shell commands, real
// git repositories stopped in a merge, and runs of the built program.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Writes content to path, creating parent directories.
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Quotes text for /bin/sh.
std::string shellQuote(std::string_view text);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and error together
};
// Runs command with /bin/sh -c and fails the current test on a non-zero exit
// unless allowFailure is set.
CommandResult shell(const std::string& command, bool allowFailure = false);

// The directory holding the real git, for PATH values and delegating fakes.
const std::string& realGitDir();

// git's own exec path, which git puts first on the PATH of what it runs.
const std::string& gitExecPath();

// Files of one commit: path -> content, or nullopt to delete the path.
using FileChanges = std::map<std::string, std::optional<std::string>>;

// Builds a repository in dir with a base commit, a "wsl" branch and a "main"
// branch changing it, and merges wsl into main so that the merge stops on
// conflicts (checked). conflictStyle is git's merge.conflictStyle.
void makeStoppedMerge(const std::string& dir, const FileChanges& base, const FileChanges& head,
                      const FileChanges& wsl, const std::string& conflictStyle = "merge");

// Makes dir a repository whose index holds path unmerged (three small
// stages) while the working tree holds content: the state a merge leaves,
// without the cost of git merging large files.
void makeUnmergedByHand(const std::string& dir, const std::string& path, std::string_view content);

// git run in dir, with the output returned (the test fails if git does).
std::string gitIn(const std::string& dir, const std::string& args);

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs the built program in dir with PATH set to searchPath (unset when
// nullopt), plus extra arguments appended verbatim to the command line, after
// the shell commands of setup (such as a ulimit).
ToolRun runTool(const std::string& dir, const std::optional<std::string>& searchPath,
                const std::string& extraArgs = "", const std::string& setup = "");
// Runs it with the real git first on PATH.
ToolRun runTool(const std::string& dir);
// Runs it with the real git first on PATH and a terminal (a pseudo-terminal
// of script(1)) as its standard input and output, where an editor can open.
// out holds what the terminal showed, standard error included, with "\n"
// line ends.
ToolRun runToolOnTerminal(const std::string& dir, const std::string& extraArgs, const std::string& setup = "");

// A listing of the work tree and index of the repository in dir: index
// entries with stages, status, and a checksum of every file outside .git.
// Two repositories in the same state give the same text.
std::string repositoryState(const std::string& dir);

// The program started in the background in dir with PATH set to searchPath,
// its output going to files. Waited for (killed first if still running) when
// the object goes out of scope.
class BackgroundTool {
public:
    BackgroundTool(const std::string& dir, const std::string& searchPath);
    // command (its program by absolute path, then its arguments) in place of
    // the program, in a process group of its own, as a terminal runs a job:
    // kill(-pid(), SIGINT) is a Ctrl-C.
    BackgroundTool(const std::string& dir, const std::string& searchPath, std::vector<std::string> command);
    ~BackgroundTool();
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;
    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(outputs_ / "out"); }
    std::string err() const { return readFile(outputs_ / "err"); }
    bool hasExited();       // without waiting
    int waitForStatus();    // the raw wait status

private:
    TempDir outputs_;
    pid_t pid_ = -1;
    bool isJob_ = false;
    bool isReaped_ = false;
    int status_ = 0;
};

// Writes an executable /bin/sh script named git into dir.
void writeFakeGit(const std::string& dir, std::string_view body);
