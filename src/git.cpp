// git through the process runner: its failure text carries git's own
// message, without the hints.
#include "git.h"

#include <string_view>

#include "process.h"
#include "text.h"

namespace {

// What is kept of git's message in a failure text.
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

// Runs git with standard input fed from run.input (the null device when
// null), standard error read into the failure text, and standard output
// handed to run.onOutput or, when it is empty, sent to the null device.
GitResult runCaptured(const GitStream& run) {
    ProcessResult exited = runProcess({.program = "git",
                                       .args = run.args,
                                       .input = run.input,
                                       .environment = run.environment,
                                       .onOutput = run.onOutput,
                                       .onErrors = {},
                                       .endsOnStop = false,
                                       .sharesTerminal = run.sharesTerminal,
                                       .isAbandoned = {}});
    if (run.errors != nullptr) *run.errors = exited.errors;
    if (!exited.ok() && exited.failure.starts_with(exitStatusText)) {
        std::string message = gitMessage(exited.errors);
        if (!message.empty()) exited.failure += ": " + message;
    }
    return GitResult{std::move(exited.failure), exited.exitStatus};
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
