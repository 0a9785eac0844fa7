// The driver's configuration is written with git config --local, and it is
// selected as git's merge.default: the driver of exactly the paths with no
// merge attribute of their own, so that a tree's merge=union changelog or
// -merge file keeps what the tree asked for. An earlier version selected it
// with a line in info/attributes beside a comment that says what it did to
// that file (appended, created it, created its directory); that line is
// taken out exactly so.
#include "driver_install.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config_records.h"
#include "git.h"
#include "log.h"
#include "settings_snapshot.h"
#include "text.h"
#include "tree_path.h"

namespace {

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const std::string section = "merge." + std::string(ownDriverName);
constexpr std::string_view driverArguments = " --merge-driver %O %A %B %L %P";
const std::string attributeLine = "* merge=" + std::string(ownDriverName);

// What install did to info/attributes, in the comment above its line.
enum class Addition { Appended, AppendedAfterNewline, CreatedFile, CreatedDirectory };
const std::map<Addition, std::string> additionComments = {
    {Addition::Appended, "# added by resolve_heuristic --install-driver with the next line; "
                         "--uninstall-driver removes both"},
    {Addition::AppendedAfterNewline, "# added by resolve_heuristic --install-driver with the next line and the "
                                     "newline ending the line above; --uninstall-driver removes them"},
    {Addition::CreatedFile, "# this file was created by resolve_heuristic --install-driver; "
                            "--uninstall-driver removes it"},
    {Addition::CreatedDirectory, "# this file and its directory were created by resolve_heuristic "
                                 "--install-driver; --uninstall-driver removes them"},
};

void say(const std::string& text) { printOut(text + "\n"); }
int refuse(const std::string& text) {
    printError("resolve_heuristic: " + text + "\n");
    return exitUsage;
}

struct Locations {
    std::string attributes;  // info/attributes, the common one for linked worktrees
    std::string config;      // the repository's own configuration file
    std::string gitDir;      // this work tree's own git directory
    std::string failure;
};

Locations locate() {
    GitOutput paths = runGitOutput({"rev-parse", "--git-path", "info/attributes", "--git-path", "config", "--git-dir"});
    if (!paths.result.ok()) return {{}, {}, {}, paths.result.failure};
    std::vector<std::string_view> lines = splitLines(paths.output);
    if (lines.size() < 3) return {{}, {}, {}, "git rev-parse named no paths"};
    return {std::string(lines[0]), std::string(lines[1]), std::string(lines[2]), {}};
}

// The key/value pairs of the driver's section in the repository's own
// configuration (empty when there is none).
std::map<std::string, std::string> ownSection(std::string& failure) {
    GitOutput read = runGitOutput({"config", "--local", "-z", "--get-regexp", "^merge\\.resolve-heuristic\\."});
    std::map<std::string, std::string> values;
    if (!read.result.ok()) {
        if (read.result.exitStatus != 1) failure = read.result.failure;  // 1: none set
        return values;
    }
    std::vector<ConfigRecord> entries;
    if (!splitConfigRecords(read.output, false, entries)) failure = "unexpected git config output";
    for (const ConfigRecord& entry : entries) values[std::string(entry.key)] = std::string(entry.value);
    return values;
}

// Where the driver is installed and what is installed, for either option;
// false, with status set, when the option cannot go on.
struct InstalledState {
    Locations where;
    std::map<std::string, std::string> section;
};

bool readInstalledState(std::string_view option, InstalledState& state, int& status) {
    state.where = locate();
    if (!state.where.failure.empty()) {
        status = refuse(std::string(option) + " works inside a git repository: " + state.where.failure);
        return false;
    }
    std::string failure;
    state.section = ownSection(failure);
    if (!failure.empty()) {
        status = refuse("cannot read the repository's configuration: " + failure);
        return false;
    }
    return true;
}

bool isOwnDriver(const std::string& command) { return command.ends_with(driverArguments); }

// The running program, absolute, so that git finds it whatever PATH holds.
std::string ownProgram() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

constexpr std::string_view defaultKey = "merge.default";
constexpr std::string_view installedName = "resolve_heuristic: conflicts decided by the downstream tree's rules";

// Quotes text for the shell git runs a driver's command line with.
std::string shellWord(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-") ==
                             std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The driver's command line. git expands %O, %A, %B, %L, %P and %% in it
// before its shell reads it, so a '%' of the path is written "%%".
std::string driverCommand(const std::string& program) {
    std::string command;
    for (char c : shellWord(program)) {
        command.push_back(c);
        if (c == '%') command.push_back('%');
    }
    return command + std::string(driverArguments);
}

// Reads a file of git's own; absent reads as nullopt-like: exists false.
struct GitFile {
    bool exists = false;
    std::string content;
    mode_t mode = 0644;
    std::string failure;
};

GitFile readGitFile(const std::string& path) {
    GitFile file;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno != ENOENT) file.failure = "open " + path + ": " + describeErrno(errno);
        return file;
    }
    struct stat info;
    int err = ::fstat(fd, &info) != 0 ? errno : readWholeFile(fd, static_cast<size_t>(info.st_size), file.content);
    ::close(fd);
    if (err != 0) {
        file.failure = "read " + path + ": " + describeErrno(err);
        return file;
    }
    file.exists = true;
    file.mode = info.st_mode & 07777;
    return file;
}

// Replaces (or creates) path with content: written beside it, renamed over it.
std::string writeGitFile(const std::string& path, std::string_view content, mode_t mode) {
    std::string temporary = path + ".resolve_heuristic-XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "create " + temporary + ": " + describeErrno(errno);
    std::string failure;
    if (::fchmod(fd, mode) != 0) failure = "chmod " + temporary + ": " + describeErrno(errno);
    while (failure.empty() && !content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno != EINTR) failure = "write " + temporary + ": " + describeErrno(errno);
            continue;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    if (::close(fd) != 0 && failure.empty() && errno != EINTR) failure = "close " + temporary + ": " + describeErrno(errno);
    if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = "rename " + path + ": " + describeErrno(errno);
    }
    if (!failure.empty()) ::unlink(temporary.c_str());
    return failure;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Where install's comment and line stand in content: the offset of the
// comment line, the end of the attribute line after it, and which comment.
struct Block {
    size_t start = std::string::npos;
    size_t end = 0;
    Addition addition = Addition::Appended;
    bool exists() const { return start != std::string::npos; }
};

Block findBlock(const std::string& content) {
    for (const auto& [addition, comment] : additionComments) {
        std::string block = comment + "\n" + attributeLine + "\n";
        for (size_t at = content.find(block); at != std::string::npos; at = content.find(block, at + 1)) {
            if (at == 0 || content[at - 1] == '\n') return {at, at + block.size(), addition};
        }
    }
    return {};
}

bool hasAttributeLine(const std::string& content) {
    bool found = false;
    forEachLine(content, [&](std::string_view line) { found = found || line == attributeLine; });
    return found;
}

}  // namespace

// Takes out the attribute line that an earlier version of install added to
// info/attributes, exactly as that install recorded it. Returns false, having
// said why, when the file could not be written.
bool removeAttributeBlock(const Locations& where, bool& hasChanged) {
    GitFile attributes = readGitFile(where.attributes);
    if (!attributes.failure.empty()) {
        printError("resolve_heuristic: " + attributes.failure + "\n");
        return false;
    }
    Block block = findBlock(attributes.content);
    if (!block.exists()) {
        if (hasAttributeLine(attributes.content)) {
            say("\"" + attributeLine + "\" in " + where.attributes + " was not added by --install-driver; left as it is");
        }
        return true;
    }
    std::string content = attributes.content;
    size_t start = block.start;
    if (block.addition == Addition::AppendedAfterNewline && start > 0) --start;
    content.erase(start, block.end - start);
    std::string written;
    bool removesFile = (block.addition == Addition::CreatedFile || block.addition == Addition::CreatedDirectory) &&
                       content.empty();
    if (removesFile) {
        if (::unlink(where.attributes.c_str()) != 0) written = "unlink " + where.attributes + ": " + describeErrno(errno);
        if (written.empty() && block.addition == Addition::CreatedDirectory) ::rmdir(directoryOf(where.attributes).c_str());
    } else {
        written = writeGitFile(where.attributes, content, attributes.mode);
    }
    if (!written.empty()) {
        printError("resolve_heuristic: " + written + "\n");
        return false;
    }
    say(removesFile ? "removed " + where.attributes + ", which --install-driver created"
                    : "removed \"" + attributeLine + "\" from " + where.attributes);
    hasChanged = true;
    return true;
}

std::string localValue(const std::string& key, std::string& failure) {
    GitOutput read = runGitOutput({"config", "--local", "--get", key});
    if (!read.result.ok()) {
        if (read.result.exitStatus != 1) failure = read.result.failure;  // 1: not set
        return {};
    }
    std::string value = read.output;
    if (value.ends_with('\n')) value.pop_back();
    return value;
}

int installDriver() {
    InstalledState state;
    if (int status = exitDone; !readInstalledState("--install-driver", state, status)) return status;
    const Locations& where = state.where;
    const std::map<std::string, std::string>& current = state.section;
    auto driver = current.find(section + ".driver");
    if (driver != current.end() && !isOwnDriver(driver->second)) {
        return refuse(section + ".driver in " + where.config + " runs another program ('" + driver->second +
                      "'); remove it first with: git config --remove-section " + section);
    }
    std::string failure;
    const std::string mergeDefault = localValue(std::string(defaultKey), failure);
    if (!failure.empty()) return refuse("cannot read the repository's configuration: " + failure);
    if (!mergeDefault.empty() && mergeDefault != ownDriverName) {
        return refuse(std::string(defaultKey) + " in " + where.config + " names another driver ('" + mergeDefault +
                      "'); the driver is installed as git's default merge driver, so remove it first with: "
                      "git config --unset " + std::string(defaultKey));
    }
    const std::string program = ownProgram();
    if (program.empty()) {
        printError("resolve_heuristic: cannot tell where this program is: " + describeErrno(errno) + "\n");
        return exitFailed;
    }
    const std::pair<std::string, std::string> wanted[] = {
        {section + ".name", std::string(installedName)},
        {section + ".driver", driverCommand(program)},
        // The inner merges of a criss-cross history stay git's own.
        {section + ".recursive", "text"},
        {std::string(defaultKey), std::string(ownDriverName)},
    };
    bool hasChanged = false;
    for (const auto& [key, value] : wanted) {
        auto set = current.find(key);
        if (set != current.end() && set->second == value) continue;
        if (key == defaultKey && mergeDefault == value) continue;
        GitResult written = runGit({"config", "--local", key, value});
        if (!written.ok()) {
            printError("resolve_heuristic: cannot set " + key + ": " + written.failure + "\n");
            return exitFailed;
        }
        say("set " + key + " = " + value + " in " + where.config);
        hasChanged = true;
    }
    // An earlier install selected the driver in info/attributes, which
    // outranks the tree's own merge attributes.
    if (!removeAttributeBlock(where, hasChanged)) return exitFailed;
    if (!hasChanged) {
        say("The merge driver is installed already; nothing changed.");
        return exitDone;
    }
    say("Note: the driver merges every path without a merge attribute of its own; a path the tree gives one "
        "(merge=union, -merge, merge=binary, a driver the tree configures) keeps it. --uninstall-driver takes it "
        "out again.");
    return exitDone;
}

int uninstallDriver() {
    InstalledState state;
    if (int status = exitDone; !readInstalledState("--uninstall-driver", state, status)) return status;
    const Locations& where = state.where;
    std::map<std::string, std::string>& current = state.section;
    bool hasChanged = false;
    auto unset = [&](const std::string& key) {
        if (GitResult result = runGit({"config", "--local", "--unset-all", key}); !result.ok()) {
            printError("resolve_heuristic: cannot unset " + key + ": " + result.failure + "\n");
            return false;
        }
        say("removed " + key + " from " + where.config);
        hasChanged = true;
        return true;
    };

    auto driver = current.find(section + ".driver");
    if (driver != current.end() && !isOwnDriver(driver->second)) {
        say(section + ".driver runs another program; left as it is");
    } else {
        std::string failure;
        if (localValue(std::string(defaultKey), failure) == ownDriverName && !unset(std::string(defaultKey))) return exitFailed;
        // What install set is taken out; a value changed since is the person's.
        const std::pair<std::string, std::string> installed[] = {
            {section + ".name", std::string(installedName)},
            {section + ".driver", {}},
            {section + ".recursive", "text"},
        };
        for (const auto& [key, value] : installed) {
            auto set = current.find(key);
            if (set == current.end()) continue;
            if (!value.empty() && set->second != value) {
                say(key + " was changed since --install-driver ('" + set->second + "'); left as it is");
                continue;
            }
            if (!unset(key)) return exitFailed;
            current.erase(key);
        }
        // git takes out a section's header with its last key.
    }
    if (!removeAttributeBlock(where, hasChanged)) return exitFailed;
    // What the driver's runs kept of the settings goes with it.
    removeSettingsSnapshot(where.gitDir);
    if (!hasChanged) say("The merge driver is not installed; nothing changed.");
    return exitDone;
}

std::string driverProgramProblem(const RepositorySettings& settings) {
    // The command's first word, as git's shell reads it after git's own
    // expansion of "%%": a word in single quotes, or a plain word.
    std::string_view command = settings.ownDriverCommand;
    std::string program;
    size_t at = 0;
    while (at < command.size() && (command[at] == ' ' || command[at] == '\t')) ++at;
    for (; at < command.size() && command[at] != ' ' && command[at] != '\t'; ++at) {
        if (command[at] == '\'') {
            size_t close = command.find('\'', at + 1);
            if (close == std::string_view::npos) return {};  // not a line install wrote: cannot be told
            program.append(command.substr(at + 1, close - at - 1));
            at = close;
        } else if (command[at] == '\\' && at + 1 < command.size()) {
            program.push_back(command[++at]);
        } else if (command[at] == '%' && at + 1 < command.size() && command[at + 1] == '%') {
            program.push_back('%');
            ++at;
        } else {
            program.push_back(command[at]);
        }
    }
    // A name without a slash is looked up on git's PATH: that cannot be checked from here.
    if (program.find('/') == std::string::npos) return {};
    struct stat info;
    if (::stat(program.c_str(), &info) != 0) return program + " cannot be run: " + describeErrno(errno);
    if (!S_ISREG(info.st_mode)) return program + " cannot be run: not a regular file";
    if (::access(program.c_str(), X_OK) != 0) return program + " cannot be run: " + describeErrno(errno);
    return {};
}

std::string describeDriver(const RepositorySettings& settings) {
    if (settings.ownDriverCommand.empty()) return "driver\tnot installed\t-\n";
    if (std::string problem = driverProgramProblem(settings); !problem.empty()) {
        return "driver\tinstalled, but " + problem + "\t" + settings.ownDriverOrigin + "\n";
    }
    return "driver\tinstalled\t" + settings.ownDriverOrigin + "\n";
}
