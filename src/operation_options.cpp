// Gathers what git keeps of the strategy options; the parsing is
// strategy_options', the reading of git's state git_state's.
#include "operation_options.h"

namespace {

MergingOperation mergingOperation(GitOperation operation) {
    switch (operation) {
        case GitOperation::Merge: return MergingOperation::Merge;
        case GitOperation::Rebase: return MergingOperation::Rebase;
        case GitOperation::CherryPick:
        case GitOperation::Revert: return MergingOperation::PickOrRevert;
        case GitOperation::Am:
        case GitOperation::None: break;
    }
    return MergingOperation::Other;
}

OperationOptions judged(const GitState& state, StrategyOptionSources sources, const RepositorySettings& settings) {
    // git merge reads the options of the branch HEAD names.
    if (sources.operation == MergingOperation::Merge) {
        if (auto found = settings.branchMergeOptions.find(state.headBranch);
            !state.headBranch.empty() && found != settings.branchMergeOptions.end()) {
            sources.branchMergeOptions = found->second;
        }
    }
    // What the state keeps is the operation's own: a cherry-pick run from a
    // rebase's exec line has its own command line, not the rebase's options.
    if (mergingOperation(state.operation) == sources.operation) sources.kept = state.keptStrategyOptions;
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

OperationOptions optionsUnderCommand(const GitState& state, const std::string& command,
                                     const std::vector<std::string>& args, const RepositorySettings& settings) {
    StrategyOptionSources sources;
    sources.operation = operationOfCommand(command);
    sources.command = command;
    sources.args = args;
    return judged(state, std::move(sources), settings);
}

OperationOptions optionsAfterStop(const GitState& state, const RepositorySettings& settings) {
    StrategyOptionSources sources;
    sources.operation = mergingOperation(state.operation);
    OperationOptions options = judged(state, sources, settings);
    // The branch's side stands unless the command line chose another, and a
    // merge that stopped keeps no command line. Options that change how
    // lines compare cannot be undone by a later one: those stand.
    if (sources.operation == MergingOperation::Merge && options.unknown.empty() &&
        options.verdict.favoured != StrategyVerdict::Side::None && options.verdict.unhonoured.empty()) {
        options.unknown = std::string("the branch's mergeOptions choose -X ") +
                          (options.verdict.favoured == StrategyVerdict::Side::Ours ? "ours" : "theirs") +
                          ", and a merge that stopped keeps no command line that may have chosen otherwise";
    }
    return options;
}
