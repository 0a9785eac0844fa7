// Installing the tool as git's merge driver in one repository, and taking it
// out again: the driver in the repository's own configuration, selected for
// every path that has no merge attribute of its own. Only what install
// added, and the person has not changed since, is ever removed, so that
// configuration and attributes end byte for byte as they were.
#pragma once

#include <string>

#include "settings.h"

// Each prints what it changed (or that nothing needed to change) and
// returns the exit status: 0 done, 1 a file could not be written, 2 outside
// a repository or where the configuration holds another driver of that name
// or another merge.default.
int installDriver();
int uninstallDriver();

// The line --show-policy prints for the driver:
// "driver\tinstalled\tORIGIN\n", "driver\tinstalled, but PROGRAM cannot be
// run: REASON\tORIGIN\n" or "driver\tnot installed\t-\n".
std::string describeDriver(const RepositorySettings& settings);

// "PROGRAM cannot be run: REASON" when the configured driver's program is
// missing or not executable; "" when it can run or cannot be told.
std::string driverProgramProblem(const RepositorySettings& settings);
