// One git config run for every setting a run needs, from all of git's
// places (system, global, the repository, include files, git -c), so that
// the policy and git's own behaviour are read alike and at once.
#include "settings.h"

#include <cctype>

#include "config_records.h"
#include "git.h"

namespace {

constexpr std::string_view policySection = "resolveheuristic.";

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// As git reads a boolean: a key without a value is true; so are yes, on,
// true and a non-zero number; no, off, false, "" and 0 are false. A value
// git would refuse is taken as true, git's own default for these keys.
bool parseGitBool(bool hasValue, std::string_view value) {
    if (!hasValue) return true;
    std::string word = lowered(value);
    if (word == "false" || word == "no" || word == "off" || word.empty()) return false;
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
        return word.find_first_not_of('0') != std::string::npos;
    }
    return true;
}

// The keys the settings are made of (git folds section and key names).
bool isSettingKey(std::string_view key) {
    return key.starts_with(policySection) || key == "core.filemode" || key == "core.autocrlf" ||
           key == "core.symlinks" || key.starts_with("merge.") ||
           (key.starts_with("branch.") && key.ends_with(".mergeoptions"));
}

}  // namespace

ConfigListing listGitConfig() {
    GitOutput read = runGitOutput({"config", "-z", "--show-origin", "--list"});
    ConfigListing listing;
    if (!read.result.ok()) {
        listing.failure = read.result.failure;
        return listing;
    }
    listing.records = std::move(read.output);
    return listing;
}

std::string settingRecords(std::string_view records) {
    std::vector<ConfigRecord> entries;
    splitConfigRecords(records, true, entries);
    std::string kept;
    for (const ConfigRecord& entry : entries) {
        if (!isSettingKey(entry.key)) continue;
        kept.append(entry.origin).push_back('\0');
        kept.append(entry.key);
        if (entry.hasValue) kept.append("\n").append(entry.value);
        kept.push_back('\0');
    }
    return kept;
}

RepositorySettings settingsOfListing(const ConfigListing& listing) {
    if (listing.failure.empty()) return parseRepositorySettings(listing.records);
    RepositorySettings settings;
    settings.failure = listing.failure;
    return settings;
}

RepositorySettings readRepositorySettings() { return settingsOfListing(listGitConfig()); }

RepositorySettings parseRepositorySettings(std::string_view records) {
    RepositorySettings settings;
    std::vector<ConfigRecord> entries;
    if (!splitConfigRecords(records, true, entries)) {
        settings.failure = "unexpected git config output";
        return settings;
    }
    std::vector<ConfigRecord> policyEntries;
    for (const ConfigRecord& entry : entries) {
        std::string_view key = entry.key;
        if (key == "resolveheuristic.build") {
            // A path, or a boolean: true builds in the default place.
            std::string word = lowered(entry.value);
            bool isBoolean = !entry.hasValue || word == "true" || word == "false" || word == "yes" || word == "no" ||
                             word == "on" || word == "off" || word.empty() ||
                             word.find_first_not_of("0123456789") == std::string::npos;
            settings.buildsByDefault = isBoolean ? parseGitBool(entry.hasValue, entry.value) : true;
            settings.buildDir = isBoolean ? std::string() : std::string(entry.value);
        } else if (key.starts_with(policySection)) {
            policyEntries.push_back(entry);
        } else if (key == "core.filemode") {
            settings.trustsFileMode = parseGitBool(entry.hasValue, entry.value);
        } else if (key == "core.symlinks") {
            settings.checksOutLinks = parseGitBool(entry.hasValue, entry.value);
        } else if (key == "core.autocrlf") {
            settings.convertsLineEndings = lowered(entry.value) == "input" || parseGitBool(entry.hasValue, entry.value);
        } else if (key == "merge.default") {
            settings.defaultMergeDriver = std::string(entry.value);
        } else if (key.starts_with("branch.") && key.ends_with(".mergeoptions") && key.size() > 20) {
            // The branch name keeps its case: only section and key are folded.
            settings.branchMergeOptions[std::string(key.substr(7, key.size() - 20))] = std::string(entry.value);
        } else if (key.starts_with("merge.") && key.ends_with(".driver") && key.size() > 13) {
            std::string_view name = key.substr(6, key.size() - 13);
            settings.mergeDrivers.emplace(name);
            if (name == ownDriverName) {
                settings.ownDriverCommand = std::string(entry.value);
                settings.ownDriverOrigin = std::string(entry.origin);
            }
        }
    }
    PolicyLookup policy = parsePolicy(policyEntries);
    settings.policy = std::move(policy.policy);
    settings.refusal = std::move(policy.refusal);
    return settings;
}
