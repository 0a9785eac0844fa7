// Where git keeps the strategy options (-X) of the operation in progress,
// read for the one parser of them (strategy_options.h): the driver knows the
// git command it runs under, a run after a stop only git's state files.
#pragma once

#include <string>
#include <vector>

#include "git_state.h"
#include "settings.h"
#include "strategy_options.h"

// What the options ask of each file's merge, and whether they can be known.
struct OperationOptions {
    StrategyVerdict verdict;
    // Why the options cannot be told well enough to take a side or merge
    // by rule ("" when they can): git's words cannot be read, or a merge
    // that stopped keeps no command line that might override its branch's
    // choice of side.
    std::string unknown;
};

// For the merge driver, under the git command (merge, rebase, cherry-pick...)
// whose own arguments are args.
OperationOptions optionsUnderCommand(const GitState& state, const std::string& command,
                                     const std::vector<std::string>& args, const RepositorySettings& settings);

// For a run after a stop, told from the operation's state alone.
OperationOptions optionsAfterStop(const GitState& state, const RepositorySettings& settings);
