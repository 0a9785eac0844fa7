// Installing the tool as git's merge driver in one repository, and taking it
// out again: the driver in the repository's own configuration, and the
// attribute that selects it for every path in its info/attributes, which
// git reads before the tree's .gitattributes. Only what install added is
// ever removed, so that configuration and attributes end byte for byte as
// they were.
#pragma once

#include <string>

#include "settings.h"

// Each prints what it changed (or that nothing needed to change) and
// returns the exit status: 0 done, 1 a file could not be written, 2 outside
// a repository or where the configuration holds another driver of that name.
int installDriver();
int uninstallDriver();

// The line --show-policy prints for the driver:
// "driver\tinstalled\tORIGIN\n" or "driver\tnot installed\t-\n".
std::string describeDriver(const RepositorySettings& settings);
