// Starting programs. PATH is walked here rather than by execvp or
// posix_spawnp: those retry a file without a #! line through /bin/sh, and
// they would run a program found in a relative PATH entry, which must be
// refused instead.
//
// Every descriptor is created close-on-exec, so a program started by one
// worker never holds another worker's pipe open (which would delay that
// worker's end-of-file until the unrelated program exits).
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "interrupt.h"
#include "log.h"

extern char** environ;

namespace {

ProcessResult failure(std::string text) {
    ProcessResult result;
    result.failure = std::move(text);
    return result;
}

constexpr std::string_view notFoundReason = "executable file not found in $PATH";

std::string lookupFailure(std::string_view program, std::string_view reason) {
    return "exec: \"" + std::string(program) + "\": " + std::string(reason);
}

ProcessResult startFailure(const std::string& programPath, int err) {
    return failure("fork/exec " + programPath + ": " + describeErrno(err));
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

ProcessResult describeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        ProcessResult exited;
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

// Where the child's standard streams come from and go: the read end of the
// input pipe (the null device when negative), standard output (the null
// device when negative, or the write end of a capture pipe) and the write
// end of its error pipe.
struct ChildStreams {
    int inFd = -1;
    int outFd = -1;
    int errFd = -1;
};

// glibc keeps the real-time signals below SIGRTMIN for itself, and its
// posix_spawn sets them to be ignored in the child while it prepares the
// exec, a disposition that exec keeps. Naming them among the signals to reset
// gives the child their default instead; sigaddset refuses them, so their
// bits are set directly.
void addLibcReservedSignals(sigset_t& set) {
    constexpr size_t bitsPerWord = 8 * sizeof set.__val[0];
    for (int signal = __SIGRTMIN; signal < SIGRTMIN; ++signal) {
        size_t bit = static_cast<size_t>(signal - 1);
        set.__val[bit / bitsPerWord] |= 1UL << (bit % bitsPerWord);
    }
}

// Starts the program at programPath. The posix_spawn functions return an
// error number rather than setting errno; any of them failing is a start
// failure.
ProcessResult spawnProgram(const std::string& programPath, const ProcessRun& run, ChildStreams streams,
                           char* const* envp, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(run.args.size() + 2);
    std::string argZero(run.program);
    argv.push_back(argZero.data());
    // posix_spawn takes char* const[] for historical reasons; it never writes.
    for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    int err = posix_spawn_file_actions_init(&setup.actions);
    if (err != 0) return startFailure(programPath, err);
    setup.hasActions = true;
    err = posix_spawnattr_init(&setup.attributes);
    if (err != 0) return startFailure(programPath, err);
    setup.hasAttributes = true;

    // dup2 clears close-on-exec on the copies only; the originals close.
    if (run.sharesTerminal) {
        err = 0;
    } else if (streams.inFd < 0) {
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
    if (err != 0) return startFailure(programPath, err);

    // The child starts with no signal blocked, whatever the spawning thread
    // blocks, and with the default action for the signals this process
    // ignores. It gets a process group of its own (unless it shares the
    // terminal): a Ctrl-C meant to stop this run cleanly lets a git run
    // under way finish, and ends a make here, with all it started, by the
    // group.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t ignoredHere;
    sigemptyset(&ignoredHere);
    sigaddset(&ignoredHere, SIGPIPE);
    sigaddset(&ignoredHere, SIGXFSZ);
    addLibcReservedSignals(ignoredHere);
    err = posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    if (err == 0) err = posix_spawnattr_setsigdefault(&setup.attributes, &ignoredHere);
    if (err == 0 && !run.sharesTerminal) err = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (err == 0) {
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (!run.sharesTerminal) flags |= POSIX_SPAWN_SETPGROUP;
        err = posix_spawnattr_setflags(&setup.attributes, flags);
    }
    if (err != 0) return startFailure(programPath, err);

    err = posix_spawn(&pid, programPath.c_str(), &setup.actions, &setup.attributes, argv.data(), envp);
    if (err != 0) return startFailure(programPath, err);
    return {};
}

ProcessResult waitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return failure("wait: " + describeErrno(errno));
    }
    return describeWaitStatus(status);
}

// What is kept of standard error when no one reads it.
constexpr size_t keptErrorBytes = 8192;

// How a stopped group is ended: SIGTERM first (make removes the half-made
// target it was building), SIGKILL once it has had this long.
constexpr auto gracePeriod = std::chrono::seconds(5);
constexpr int stopPollMilliseconds = 50;

// The child's process group, ended once a stop is requested.
struct GroupEnding {
    pid_t group = -1;
    bool isEnding = false;
    bool isKilled = false;
    std::chrono::steady_clock::time_point since{};

    void step() {
        if (!isEnding) {
            isEnding = true;
            since = std::chrono::steady_clock::now();
            ::kill(-group, SIGTERM);
        } else if (!isKilled && std::chrono::steady_clock::now() - since >= gracePeriod) {
            isKilled = true;
            ::kill(-group, SIGKILL);
        }
    }
};

// Feeds input to the child's standard input while reading its output pipes
// until all reach end-of-file: standard output (when captured) to onOutput,
// standard error to onErrors or up to keptErrorBytes into errors. Polling
// all of them avoids the deadlock of writing or reading one while the child
// blocks on another. inFd must be non-blocking; it is closed once input is
// written, or when the child stops reading. With ending, a stop request ends
// the child's group, and the pipes are read on until everyone in it that
// held them is gone. Returns an error text, or an empty string.
std::string exchange(Descriptor& inFd, std::string_view input, int outFd, int errFd, const ProcessRun& run,
                     std::string& errors, GroupEnding* ending) {
    enum { errSlot, outSlot, inSlot };
    pollfd fds[3] = {{errFd, POLLIN, 0}, {outFd, POLLIN, 0}, {inFd.fd, POLLOUT, 0}};
    size_t readersOpen = outFd >= 0 ? 2 : 1;
    char buffer[65536];
    while (readersOpen > 0 || fds[inSlot].fd >= 0) {
        if (ending != nullptr && (isStopRequested() || ending->isEnding || (run.isAbandoned && run.isAbandoned()))) {
            ending->step();
        }
        int ready = ::poll(fds, 3, ending != nullptr ? stopPollMilliseconds : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return "poll: " + describeErrno(errno);
        }
        if (ready == 0) continue;
        if (fds[inSlot].fd >= 0 && fds[inSlot].revents != 0) {
            ssize_t written = input.empty() ? 0 : ::write(inFd.fd, input.data(), input.size());
            if (written > 0) input.remove_prefix(static_cast<size_t>(written));
            // EPIPE: the child exited without reading it all; its status tells why.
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
            std::string_view piece(buffer, static_cast<size_t>(got > 0 ? got : 0));
            if (got == 0) {
                entry.fd = -1;  // poll ignores negative descriptors
                --readersOpen;
            } else if (slot == outSlot) {
                run.onOutput(piece);
            } else if (run.onErrors) {
                run.onErrors(piece);
            } else if (errors.size() < keptErrorBytes) {
                errors.append(piece.substr(0, keptErrorBytes - errors.size()));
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

// The environment the child starts with: this process's, with each
// "NAME=value" of overrides in place of the variable of that name.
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

// Ends what is left of a stopped group once its pipes are closed and its
// leader reaped: whatever still runs in it (a child that closed its output)
// is killed, and the group is given a moment to be reaped. A member that
// stays a zombie is dead already; its parent or init reaps it.
void endGroup(GroupEnding& ending) {
    ::kill(-ending.group, SIGKILL);
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (::kill(-ending.group, 0) == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string findProgram(std::string_view name, std::string& path) {
    const char* searchPath = std::getenv("PATH");
    if (searchPath == nullptr || *searchPath == '\0') return lookupFailure(name, notFoundReason);
    std::string_view rest(searchPath);
    for (;;) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? "." : std::string(dir);
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(name);

        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
            if (dir.empty() || dir.front() != '/') {
                return lookupFailure(name, "cannot run executable found relative to current directory");
            }
            path = std::move(candidate);
            return {};
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return lookupFailure(name, notFoundReason);
}

ProcessResult runProcess(const ProcessRun& run) {
    if (isStopRequested()) return failure(std::string(notStartedText));
    std::string programPath;
    if (std::string lookup = findProgram(run.program, programPath); !lookup.empty()) return failure(std::move(lookup));
    const bool capturesOutput = static_cast<bool>(run.onOutput);

    Descriptor errRead, errWrite, outRead, outWrite, inRead, inWrite;
    if (!openPipe(errRead, errWrite) || (capturesOutput && !openPipe(outRead, outWrite)) ||
        (run.input != nullptr && !run.sharesTerminal && !openPipe(inRead, inWrite))) {
        return startFailure(programPath, errno);
    }
    if (inWrite.fd >= 0) {
        // Only this end: the child's must block as a normal standard input does.
        int flags = ::fcntl(inWrite.fd, F_GETFL);
        if (flags < 0 || ::fcntl(inWrite.fd, F_SETFL, flags | O_NONBLOCK) != 0) return startFailure(programPath, errno);
    }

    std::vector<char*> envp = run.environment.empty() ? std::vector<char*>() : environmentWith(run.environment);
    pid_t pid = -1;
    ProcessResult started = spawnProgram(programPath, run, {inRead.fd, outWrite.fd, errWrite.fd},
                                         envp.empty() ? environ : envp.data(), pid);
    if (!started.ok()) return started;
    // Only the child may hold these ends now, or end-of-file never comes.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();

    GroupEnding ending;
    ending.group = pid;
    std::string errors;
    std::string readError = exchange(inWrite, inWrite.fd >= 0 ? std::string_view(*run.input) : std::string_view(),
                                     outRead.fd, errRead.fd, run, errors, run.endsOnStop ? &ending : nullptr);
    // Closing our ends first lets a child still writing or reading end (on
    // SIGPIPE or end-of-file) instead of blocking the wait forever.
    inWrite.reset();
    outRead.reset();
    errRead.reset();
    if (!readError.empty() && run.endsOnStop) ::kill(-pid, SIGKILL);
    ProcessResult exited = waitForChild(pid);
    if (ending.isEnding) {
        // On a stop, nothing the program started outlives the run. An
        // abandoned run's programs are killed and not waited for: they
        // write only what the caller throws away, and orphans linger as
        // zombies as long as whoever adopted them takes to reap them.
        if (isStopRequested()) {
            endGroup(ending);
        } else {
            ::kill(-ending.group, SIGKILL);
        }
        exited.wasStopped = true;
        if (exited.ok()) exited.failure = "stopped";
    }
    exited.errors = std::move(errors);
    if (!readError.empty()) exited.failure = std::move(readError);
    return exited;
}
