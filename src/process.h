// The one place that starts other programs (git, and make for the build
// proof). A program is found on PATH, run directly (never through a shell)
// in the current directory, in a process group of its own, with the default
// action for every signal and none blocked, and waited for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One run described in full.
struct ProcessRun {
    std::string program;  // a name looked up on PATH ("git", "make")
    std::vector<std::string> args;
    const std::string* input = nullptr;     // standard input; the null device when null
    std::vector<std::string> environment;   // "NAME=value" entries in place of the variable of that name
    // Standard output, piece by piece as it arrives; the null device when empty.
    std::function<void(std::string_view)> onOutput;
    // Standard error, piece by piece; when empty only its first 8 KiB is kept.
    std::function<void(std::string_view)> onErrors;
    // A stop request (see interrupt.h) ends the program and everything it
    // started: its process group is sent SIGTERM (SIGKILL if it lingers),
    // and the run returns once the group is gone. Otherwise a run under way
    // is let finish, and a stop only keeps new runs from starting.
    bool endsOnStop = false;
    // The program reads this process's own standard input (input is then
    // ignored) and stays in its process group, so that an editor it opens
    // can take the terminal, as for a program the person ran (a process
    // group of its own would be stopped reading it). Not with endsOnStop.
    bool sharesTerminal = false;
    // With endsOnStop: a run no one needs any more (a later choice's compile
    // once an earlier one built), asked as often as a stop request is, from
    // the thread that runs it. Once true, the program is ended as on a stop,
    // but what it started is sent SIGKILL and not waited for.
    std::function<bool()> isAbandoned;
};

// Success, or a failure carrying one line of text: "exit status 2",
// "signal: killed", "exec: \"make\": executable file not found in $PATH",
// "fork/exec ...".
struct ProcessResult {
    std::string failure;  // empty on success
    int exitStatus = -1;  // the program's own exit status; -1 when it did not exit by itself
    bool wasStopped = false;  // ended by a stop request (endsOnStop), or as abandoned
    std::string errors;   // the first 8 KiB of standard error, when onErrors is empty
    bool ok() const { return failure.empty(); }
};

ProcessResult runProcess(const ProcessRun& run);

// Where name is found on PATH, as runProcess would find it: "" with path set,
// or the failure text a run would give.
std::string findProgram(std::string_view name, std::string& path);

// Once a stop is requested no program starts: each run fails at once with this text.
inline constexpr std::string_view notStartedText = "not started: a stop was requested";

// What a failure text of an exit status starts with.
inline constexpr std::string_view exitStatusText = "exit status ";
