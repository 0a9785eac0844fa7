// Running git. Callers pass an argument vector; git is found on PATH, run
// directly (never through a shell) in the current directory with the
// environment unchanged, and waited for, by the process runner.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"  // notStartedText

// The outcome of one git run: success, or a failure carrying one line of text:
// "exit status 128: fatal: ..." (git's message on standard error, when it
// wrote one: its lines that are not hints, joined, at most 500 bytes), "signal: killed", "exec: \"git\": ...", "fork/exec ...".
struct GitResult {
    std::string failure;  // empty on success
    int exitStatus = -1;  // git's own exit status; -1 when it did not exit by itself
    bool ok() const { return failure.empty(); }
};

struct GitOutput {
    std::string output;  // git's whole standard output
    GitResult result;
};

// Runs git with standard input and output on the null device. Standard error
// is read only for the failure text.
GitResult runGit(const std::vector<std::string>& args);

// Runs git and captures its whole standard output. Standard error is drained
// alongside it, so neither stream can fill up and stall git.
GitOutput runGitOutput(const std::vector<std::string>& args);

// The same, with input written to git's standard input.
GitOutput runGitOutput(const std::vector<std::string>& args, const std::string& input);

// One git run described in full: input (the null device when null), extra
// "NAME=value" entries for its environment, and standard output handed to
// onOutput piece by piece as it arrives, so that a large output never has to
// be held whole.
struct GitStream {
    std::vector<std::string> args;
    const std::string* input = nullptr;
    std::vector<std::string> environment;
    std::function<void(std::string_view)> onOutput;
    // When set, receives what git wrote on standard error (its first 8 KiB),
    // for a caller that must show git's words whole.
    std::string* errors = nullptr;
    // git reads this process's own standard input and stays in its process
    // group, so that an editor git opens can take the terminal (see process.h).
    bool sharesTerminal = false;
};
GitResult runGitStreaming(const GitStream& run);

// Once a stop is requested (see interrupt.h) no git run starts: each fails
// at once with notStartedText. A git run under way is let finish.
