// Reads git's state for the strategy options; the parsing is strategy_options'.
#include "operation_options.h"

#include <sys/stat.h>

#include "tree_path.h"

namespace {

std::optional<std::string> stateFile(const std::string& path) {
    std::string content;
    if (readStateFile(path, content) != 0) return std::nullopt;
    return content;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

OperationOptions read(const std::string& gitDir, StrategyOptionSources sources, const RepositorySettings& settings) {
    switch (sources.operation) {
    case MergingOperation::Merge:
        // git merge reads the options of the branch HEAD names.
        if (std::optional<std::string> head = stateFile(gitDir + "/HEAD"); head && head->starts_with("ref: refs/heads/")) {
            std::string branch = head->substr(16, head->find('\n') - 16);
            if (auto found = settings.branchMergeOptions.find(branch); found != settings.branchMergeOptions.end()) {
                sources.branchMergeOptions = found->second;
            }
        }
        break;
    case MergingOperation::Rebase:
        sources.rebaseStrategy = stateFile(gitDir + "/rebase-merge/strategy");
        if (sources.rebaseStrategy) sources.rebaseStrategyOptions = stateFile(gitDir + "/rebase-merge/strategy_opts");
        break;
    case MergingOperation::PickOrRevert:
        sources.sequencerOptions = stateFile(gitDir + "/sequencer/opts");
        break;
    case MergingOperation::Other:
        break;
    }
    OperationOptions options;
    StrategyOptions read = strategyOptionsOf(sources);
    if (!read.failure.empty()) {
        options.unknown = "git's strategy options cannot be read: " + read.failure;
        return options;
    }
    options.verdict = judgeStrategyOptions(read.options);
    return options;
}

}  // namespace

OperationOptions optionsUnderCommand(const std::string& gitDir, const std::string& command,
                                     const std::vector<std::string>& args, const RepositorySettings& settings) {
    StrategyOptionSources sources;
    sources.operation = operationOfCommand(command);
    sources.command = command;
    sources.args = args;
    return read(gitDir, std::move(sources), settings);
}

OperationOptions optionsAfterStop(const std::string& gitDir, const RepositorySettings& settings) {
    StrategyOptionSources sources;
    if (exists(gitDir + "/rebase-merge")) {
        sources.operation = MergingOperation::Rebase;
    } else if (exists(gitDir + "/rebase-apply")) {
        sources.operation = MergingOperation::Other;
    } else if (exists(gitDir + "/sequencer/opts")) {
        sources.operation = MergingOperation::PickOrRevert;
    } else if (exists(gitDir + "/MERGE_HEAD")) {
        sources.operation = MergingOperation::Merge;
    }
    const MergingOperation operation = sources.operation;
    OperationOptions options = read(gitDir, std::move(sources), settings);
    // The branch's side stands unless the command line chose another, and a
    // merge that stopped keeps no command line. Options that change how
    // lines compare cannot be undone by a later one: those stand.
    if (operation == MergingOperation::Merge && options.unknown.empty() &&
        options.verdict.favoured != StrategyVerdict::Side::None && options.verdict.unhonoured.empty()) {
        options.unknown = std::string("the branch's mergeOptions choose -X ") +
                          (options.verdict.favoured == StrategyVerdict::Side::Ours ? "ours" : "theirs") +
                          ", and a merge that stopped keeps no command line that may have chosen otherwise";
    }
    return options;
}
