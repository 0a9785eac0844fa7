// The merge driver's settings, kept from one of its runs to the next under
// the same git command. git runs the driver once per file both sides
// changed, and a git config run per file costs about as much as the merge
// itself; so the first run keeps what git config gave, with what it was read
// from, and a later run takes it only when it can prove that git config would
// give the same again: the same git process, the same environment, and the
// same bytes in every file git config read or would read if it existed.
#pragma once

#include <string>

#include "settings.h"

// Sets settings from the snapshot in gitDir when it was kept under the git
// command commandKey and is current; returns whether it did.
bool loadSettingsSnapshot(const std::string& gitDir, const std::string& commandKey, RepositorySettings& settings);

// Reads the settings with git config, and keeps a snapshot of them in gitDir
// for the next driver run of commandKey, when what was read can be proven.
RepositorySettings readSettingsKeepingSnapshot(const std::string& gitDir, const std::string& commandKey);

// Removes the snapshot from gitDir (after uninstalling the driver).
void removeSettingsSnapshot(const std::string& gitDir);
