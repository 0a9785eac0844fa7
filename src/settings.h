// What a run needs of git's configuration, read in one git config run: the
// policy (the resolveHeuristic section), and the settings that change how
// git itself wrote and will store the merged files (core.fileMode,
// core.autocrlf, merge drivers).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "policy.h"

// The name under which this tool is git's merge driver (merge=NAME).
inline constexpr std::string_view ownDriverName = "resolve-heuristic";

struct RepositorySettings {
    Policy policy = Policy::builtIn();
    // core.fileMode: false where the file system shows every file as
    // executable (a Windows drive, vfat, cifs); the x bit then means nothing.
    bool trustsFileMode = true;
    // core.symlinks: false where links are checked out as plain files
    // holding their target (a Windows drive).
    bool checksOutLinks = true;
    // core.autocrlf is true or input: any text file may be converted.
    bool convertsLineEndings = false;
    // merge.default: the driver of paths without a merge attribute.
    std::string defaultMergeDriver;
    // Names NAME with merge.NAME.driver set: user-defined merge drivers.
    std::set<std::string, std::less<>> mergeDrivers;
    // merge.resolve-heuristic.driver, as configured, and where.
    std::string ownDriverCommand;
    std::string ownDriverOrigin;
    // branch.NAME.mergeOptions, by NAME: options git merge takes on that branch.
    std::map<std::string, std::string, std::less<>> branchMergeOptions;

    // resolveHeuristic.build: every run proves its decided files by the
    // build, in buildDir ("" for the default place) when set to a path.
    bool buildsByDefault = false;
    std::string buildDir;

    std::string refusal;  // a policy value that cannot be right (see PolicyLookup)
    std::string failure;  // git config failed
};

// Runs git config once for everything above.
RepositorySettings readRepositorySettings();

// git config's "-z --show-origin --list" records: every key of every place
// git reads, with the place it came from, so that a caller can tell which
// files the settings were read from. failure is set when git config failed.
struct ConfigListing {
    std::string records;
    std::string failure;
};
ConfigListing listGitConfig();

// The settings of a listing, or its failure.
RepositorySettings settingsOfListing(const ConfigListing& listing);

// The records of a listing that the settings are made of, in order; the
// rest of a person's configuration (credentials among it) is left out.
std::string settingRecords(std::string_view records);

// Builds the settings from git config's "-z --show-origin" records (of
// --list, or of those keys alone): ORIGIN NUL KEY [LF VALUE] NUL.
RepositorySettings parseRepositorySettings(std::string_view records);
