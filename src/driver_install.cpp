// The driver's configuration is written with git config --local; the
// attribute line goes into info/attributes beside a comment that says what
// install did to that file (appended, created it, created its directory),
// which is what lets uninstall undo exactly that.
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
    std::string failure;
};

Locations locate() {
    GitOutput paths = runGitOutput({"rev-parse", "--git-path", "info/attributes", "--git-path", "config"});
    if (!paths.result.ok()) return {{}, {}, paths.result.failure};
    std::vector<std::string_view> lines = splitLines(paths.output);
    if (lines.size() < 2) return {{}, {}, "git rev-parse named no paths"};
    return {std::string(lines[0]), std::string(lines[1]), {}};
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

// The mode a new file gets from open(): 0666 less the umask, which can
// only be read by setting it (the program runs one thread here).
mode_t creationMode() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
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
    const std::string program = ownProgram();
    if (program.empty()) {
        printError("resolve_heuristic: cannot tell where this program is: " + describeErrno(errno) + "\n");
        return exitFailed;
    }
    const std::pair<std::string, std::string> wanted[] = {
        {section + ".name", "resolve_heuristic: conflicts decided by the downstream tree's rules"},
        {section + ".driver", shellWord(program) + std::string(driverArguments)},
        // The inner merges of a criss-cross history stay git's own.
        {section + ".recursive", "text"},
    };
    bool hasChanged = false;
    for (const auto& [key, value] : wanted) {
        auto set = current.find(key);
        if (set != current.end() && set->second == value) continue;
        GitResult written = runGit({"config", "--local", key, value});
        if (!written.ok()) {
            printError("resolve_heuristic: cannot set " + key + ": " + written.failure + "\n");
            return exitFailed;
        }
        say("set " + key + " = " + value + " in " + where.config);
        hasChanged = true;
    }

    GitFile attributes = readGitFile(where.attributes);
    if (!attributes.failure.empty()) {
        printError("resolve_heuristic: " + attributes.failure + "\n");
        return exitFailed;
    }
    if (!attributes.exists || !hasAttributeLine(attributes.content)) {
        Addition addition = Addition::Appended;
        std::string content = attributes.content;
        struct stat info;
        const std::string directory = directoryOf(where.attributes);
        if (!attributes.exists && ::stat(directory.c_str(), &info) != 0) {
            if (::mkdir(directory.c_str(), 0777) != 0) {
                printError("resolve_heuristic: mkdir " + directory + ": " + describeErrno(errno) + "\n");
                return exitFailed;
            }
            addition = Addition::CreatedDirectory;
        } else if (!attributes.exists) {
            addition = Addition::CreatedFile;
        } else if (!content.empty() && !content.ends_with('\n')) {
            content.push_back('\n');
            addition = Addition::AppendedAfterNewline;
        }
        content += additionComments.at(addition) + "\n" + attributeLine + "\n";
        mode_t mode = attributes.exists ? attributes.mode : creationMode();
        if (std::string written = writeGitFile(where.attributes, content, mode); !written.empty()) {
            printError("resolve_heuristic: " + written + "\n");
            if (addition == Addition::CreatedDirectory) ::rmdir(directory.c_str());
            return exitFailed;
        }
        say("added \"" + attributeLine + "\" to " + where.attributes + (attributes.exists ? "" : ", which it created"));
        hasChanged = true;
    }
    if (!hasChanged) {
        say("The merge driver is installed already; nothing changed.");
        return exitDone;
    }
    say("Note: " + where.attributes + " outranks the tree's .gitattributes, so the tree's own merge attributes "
        "do not apply while the driver is installed. --uninstall-driver takes it out again.");
    return exitDone;
}

int uninstallDriver() {
    InstalledState state;
    if (int status = exitDone; !readInstalledState("--uninstall-driver", state, status)) return status;
    const Locations& where = state.where;
    std::map<std::string, std::string>& current = state.section;
    bool hasChanged = false;

    auto driver = current.find(section + ".driver");
    if (driver != current.end() && !isOwnDriver(driver->second)) {
        say(section + ".driver runs another program; left as it is");
    } else if (!current.empty()) {
        for (const char* name : {".name", ".driver", ".recursive"}) {
            std::string key = section + name;
            if (!current.contains(key)) continue;
            if (GitResult unset = runGit({"config", "--local", "--unset-all", key}); !unset.ok()) {
                printError("resolve_heuristic: cannot unset " + key + ": " + unset.failure + "\n");
                return exitFailed;
            }
            current.erase(key);
            say("removed " + key + " from " + where.config);
            hasChanged = true;
        }
        // git leaves an emptied section's header behind.
        if (current.empty()) runGit({"config", "--local", "--remove-section", section});
    }

    GitFile attributes = readGitFile(where.attributes);
    if (!attributes.failure.empty()) {
        printError("resolve_heuristic: " + attributes.failure + "\n");
        return exitFailed;
    }
    Block block = findBlock(attributes.content);
    if (block.exists()) {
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
            return exitFailed;
        }
        say(removesFile ? "removed " + where.attributes + ", which --install-driver created"
                        : "removed \"" + attributeLine + "\" from " + where.attributes);
        hasChanged = true;
    } else if (hasAttributeLine(attributes.content)) {
        say("\"" + attributeLine + "\" in " + where.attributes + " was not added by --install-driver; left as it is");
    }
    if (!hasChanged) say("The merge driver is not installed; nothing changed.");
    return exitDone;
}

std::string describeDriver(const RepositorySettings& settings) {
    if (settings.ownDriverCommand.empty()) return "driver\tnot installed\t-\n";
    return "driver\tinstalled\t" + settings.ownDriverOrigin + "\n";
}
