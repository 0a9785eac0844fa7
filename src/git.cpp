// Starting git. PATH is walked here rather than by execvp or posix_spawnp:
// those retry a file without a #! line through /bin/sh, and they would run a
// git found in a relative PATH entry, which must be refused instead.
//
// Every descriptor is created close-on-exec, so a git started by one worker
// never holds another worker's pipe open (which would delay that worker's
// end-of-file until the unrelated git exits).
#include "git.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interrupt.h"
#include "log.h"
#include "text.h"

extern char** environ;

namespace {

constexpr std::string_view programName = "git";

GitResult failure(std::string text) { return GitResult{std::move(text)}; }

constexpr std::string_view exitStatusText = "exit status ";

constexpr std::string_view notFoundReason = "executable file not found in $PATH";

std::string lookupFailure(std::string_view reason) {
    return "exec: \"" + std::string(programName) + "\": " + std::string(reason);
}

GitResult startFailure(const std::string& gitPath, int err) {
    return failure("fork/exec " + gitPath + ": " + describeErrno(err));
}

struct Lookup {
    std::string path;  // set when found
    GitResult result;
};

// The first PATH entry holding an executable git decides. An empty entry is
// the current directory; an unset or empty PATH has no entries at all.
Lookup lookUpGit() {
    const char* searchPath = std::getenv("PATH");
    if (searchPath == nullptr || *searchPath == '\0') {
        return {{}, failure(lookupFailure(notFoundReason))};
    }
    std::string_view rest(searchPath);
    for (;;) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? "." : std::string(dir);
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(programName);

        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
            if (dir.empty() || dir.front() != '/') {
                return {{}, failure(lookupFailure("cannot run executable found relative to current directory"))};
            }
            return {std::move(candidate), {}};
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {{}, failure(lookupFailure(notFoundReason))};
}

std::string describeSignal(int signal) {
    // sigdescr_np reads a constant table (strsignal may format into a shared
    // buffer) and returns null for signals without a description.
    const char* description = sigdescr_np(signal);
    if (description == nullptr) return "signal " + std::to_string(signal);
    std::string text(description);
    // "Killed" -> "killed", but abbreviations such as "CPU" or "I/O" stay.
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

GitResult describeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        GitResult exited;
        exited.exitStatus = WEXITSTATUS(status);
        if (exited.exitStatus != 0) exited.failure = std::string(exitStatusText) + std::to_string(exited.exitStatus);
        return exited;
    }
    if (WIFSIGNALED(status)) {
        std::string text = "signal: " + describeSignal(WTERMSIG(status));
        if (WCOREDUMP(status)) text += " (core dumped)";
        return failure(std::move(text));
    }
    return failure("unexpected wait status " + std::to_string(status));
}

// Owns a descriptor; closes it once. close is not retried on EINTR: Linux
// releases the descriptor even then, and a retry could close a reused one.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool hasActions = false;
    bool hasAttributes = false;
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (hasActions) posix_spawn_file_actions_destroy(&actions);
        if (hasAttributes) posix_spawnattr_destroy(&attributes);
    }
};

// Where the child's standard output goes (the null device when negative, or
// the write end of a capture pipe) and the write end of its error pipe.
struct ChildStreams {
    int inFd = -1;  // read end of the input pipe, or the null device when negative
    int outFd = -1;
    int errFd = -1;
};

// glibc keeps the real-time signals below SIGRTMIN for itself, and its
// posix_spawn sets them to be ignored in the child while it prepares the
// exec, a disposition that exec keeps. Naming them among the signals to reset
// gives git their default instead; sigaddset refuses them, so their bits are
// set directly.
void addLibcReservedSignals(sigset_t& set) {
    constexpr size_t bitsPerWord = 8 * sizeof set.__val[0];
    for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal) {
        size_t bit = static_cast<size_t>(signal - 1);
        set.__val[bit / bitsPerWord] |= 1UL << (bit % bitsPerWord);
    }
}

// Starts git at gitPath. The posix_spawn functions return an error number
// rather than setting errno; any of them failing is a start failure.
GitResult spawnGit(const std::string& gitPath, const std::vector<std::string>& args, ChildStreams streams,
                   char* const* envp, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string argZero(programName);
    argv.push_back(argZero.data());
    // posix_spawn takes char* const[] for historical reasons; it never writes.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    int err = posix_spawn_file_actions_init(&setup.actions);
    if (err != 0) return startFailure(gitPath, err);
    setup.hasActions = true;
    err = posix_spawnattr_init(&setup.attributes);
    if (err != 0) return startFailure(gitPath, err);
    setup.hasAttributes = true;

    // dup2 clears close-on-exec on the copies only; the originals close.
    if (streams.inFd < 0) {
        err = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        err = posix_spawn_file_actions_adddup2(&setup.actions, streams.inFd, STDIN_FILENO);
    }
    if (err == 0 && streams.outFd < 0) {
        err = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (err == 0) {
        err = posix_spawn_file_actions_adddup2(&setup.actions, streams.outFd, STDOUT_FILENO);
    }
    if (err == 0) err = posix_spawn_file_actions_adddup2(&setup.actions, streams.errFd, STDERR_FILENO);
    if (err != 0) return startFailure(gitPath, err);

    // git starts with no signal blocked, whatever the spawning thread blocks,
    // and with the default action for the signals this process ignores.
    // It gets a process group of its own, so that a Ctrl-C meant to stop
    // this run cleanly lets the git run under way finish.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t ignoredHere;
    sigemptyset(&ignoredHere);
    sigaddset(&ignoredHere, SIGPIPE);
    sigaddset(&ignoredHere, SIGXFSZ);
    addLibcReservedSignals(ignoredHere);
    err = posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    if (err == 0) err = posix_spawnattr_setsigdefault(&setup.attributes, &ignoredHere);
    if (err == 0) err = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (err == 0) {
        err = posix_spawnattr_setflags(&setup.attributes,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    if (err != 0) return startFailure(gitPath, err);

    err = posix_spawn(&pid, gitPath.c_str(), &setup.actions, &setup.attributes, argv.data(), envp);
    if (err != 0) return startFailure(gitPath, err);
    return {};
}

GitResult waitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return failure("wait: " + describeErrno(errno));
    }
    return describeWaitStatus(status);
}

// What is kept of git's standard error: far more than the failure text uses.
constexpr size_t keptErrorBytes = 8192;
constexpr size_t maxMessageBytes = 500;

// git's message: its standard error lines that are not empty and are not
// hints, joined with single spaces, cut after maxMessageBytes with "...".
std::string gitMessage(std::string_view errors) {
    std::string message;
    forEachLine(errors, [&message](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with("hint:")) return;
        if (!message.empty()) message.push_back(' ');
        message.append(line);
    });
    if (message.size() > maxMessageBytes) {
        message.resize(maxMessageBytes);
        message += "...";
    }
    return message;
}

// Feeds input to git's standard input while reading its output pipes until
// all reach end-of-file: standard output (when captured) to onOutput,
// standard error up to keptErrorBytes. Polling all of them avoids the
// deadlock of writing or reading one while git blocks on another. inFd must
// be non-blocking; it is closed once input is written, or when git stops
// reading. Returns an error text, or an empty string.
std::string exchange(Descriptor& inFd, std::string_view input, int outFd, int errFd,
                     const std::function<void(std::string_view)>& onOutput, std::string& errors) {
    enum { errSlot, outSlot, inSlot };
    pollfd fds[3] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}, {inFd.fd, POLLOUT, 0}};
    size_t readersOpen = outFd >= 0 ? 2 : 1;
    char buffer[65536];
    while (readersOpen > 0 || fds[inSlot].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return "poll: " + describeErrno(errno);
        }
        if (fds[inSlot].fd >= 0 && fds[inSlot].revents != 0) {
            ssize_t written = input.empty() ? 0 : ::write(inFd.fd, input.data(), input.size());
            if (written > 0) input.remove_prefix(static_cast<size_t>(written));
            // EPIPE: git exited without reading it all; its status tells why.
            bool isDone = input.empty() || (written < 0 && errno != EINTR && errno != EAGAIN);
            if (isDone) {
                inFd.reset();
                fds[inSlot].fd = -1;
            }
        }
        for (int slot : {errSlot, outSlot}) {
            pollfd& entry = fds[slot];
            if (entry.fd < 0 || entry.revents == 0) continue;
            ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return "read: " + describeErrno(errno);
            }
            if (got == 0) {
                entry.fd = -1;  // poll ignores negative descriptors
                --readersOpen;
            } else if (slot == outSlot) {
                onOutput(std::string_view(buffer, static_cast<size_t>(got)));
            } else if (errors.size() < keptErrorBytes) {
                errors.append(buffer, std::min(static_cast<size_t>(got), keptErrorBytes - errors.size()));
            }
        }
    }
    return {};
}

// Creates a pipe, both ends close-on-exec. Returns false, with errno set, on failure.
bool openPipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd.fd = ends[0];
    writeEnd.fd = ends[1];
    return true;
}

// The environment git starts with: this process's, with each "NAME=value"
// of overrides in place of the variable of that name.
std::vector<char*> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        bool isOverridden = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& override) {
            std::string_view name = std::string_view(override).substr(0, override.find('=') + 1);  // "NAME="
            return name.ends_with('=') && variable.starts_with(name);
        });
        if (!isOverridden) envp.push_back(*entry);
    }
    // posix_spawn takes char* const[] for historical reasons; it never writes.
    for (const std::string& override : overrides) envp.push_back(const_cast<char*>(override.c_str()));
    envp.push_back(nullptr);
    return envp;
}

// Runs git with standard input fed from run.input (the null device when
// null), standard error read into the failure text, and standard output
// handed to run.onOutput or, when it is empty, sent to the null device.
GitResult runCaptured(const GitStream& run) {
    if (isStopRequested()) return failure(std::string(notStartedText));
    Lookup git = lookUpGit();
    if (!git.result.ok()) return git.result;
    const bool capturesOutput = static_cast<bool>(run.onOutput);

    Descriptor errRead, errWrite, outRead, outWrite, inRead, inWrite;
    if (!openPipe(errRead, errWrite) || (capturesOutput && !openPipe(outRead, outWrite)) ||
        (run.input != nullptr && !openPipe(inRead, inWrite))) {
        return startFailure(git.path, errno);
    }
    if (run.input != nullptr) {
        // Only this end: git's end must block as a normal standard input does.
        int flags = ::fcntl(inWrite.fd, F_GETFL);
        if (flags < 0 || ::fcntl(inWrite.fd, F_SETFL, flags | O_NONBLOCK) != 0) return startFailure(git.path, errno);
    }

    std::vector<char*> envp = run.environment.empty() ? std::vector<char*>() : environmentWith(run.environment);
    pid_t pid = -1;
    GitResult started = spawnGit(git.path, run.args, {inRead.fd, outWrite.fd, errWrite.fd},
                                 envp.empty() ? environ : envp.data(), pid);
    if (!started.ok()) return started;
    // Only the child may hold these ends now, or end-of-file never comes.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();

    std::string errors;
    std::string readError =
        exchange(inWrite, run.input != nullptr ? std::string_view(*run.input) : std::string_view(), outRead.fd,
                 errRead.fd, run.onOutput, errors);
    // Closing our ends first lets a git still writing or reading end (on
    // SIGPIPE or end-of-file) instead of blocking the wait forever.
    inWrite.reset();
    outRead.reset();
    errRead.reset();
    GitResult exited = waitForChild(pid);
    if (run.errors != nullptr) *run.errors = errors;
    if (!readError.empty()) return failure(std::move(readError));
    if (!exited.ok() && exited.failure.starts_with(exitStatusText)) {
        std::string message = gitMessage(errors);
        if (!message.empty()) exited.failure += ": " + message;
    }
    return exited;
}

GitOutput runCollected(const std::vector<std::string>& args, const std::string* input) {
    GitOutput captured;
    captured.result = runCaptured(
        {args, input, {}, [&captured](std::string_view piece) { captured.output.append(piece); }});
    return captured;
}

}  // namespace

GitResult runGit(const std::vector<std::string>& args) { return runCaptured({args, nullptr, {}, {}}); }

GitOutput runGitOutput(const std::vector<std::string>& args) { return runCollected(args, nullptr); }

GitOutput runGitOutput(const std::vector<std::string>& args, const std::string& input) {
    return runCollected(args, &input);
}

GitResult runGitStreaming(const GitStream& run) { return runCaptured(run); }
