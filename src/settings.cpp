// One git config run for every setting a run needs, from all of git's
// places (system, global, the repository, include files, git -c), so that
// the policy and git's own behaviour are read alike and at once.
#include "settings.h"

#include <cctype>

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

}  // namespace

RepositorySettings readRepositorySettings() {
    GitOutput read = runGitOutput({"config", "-z", "--show-origin", "--get-regexp",
                                   "^(resolveheuristic\\.|core\\.(filemode|autocrlf)$|merge\\.)"});
    // Status 1 without a word: no such key is set anywhere.
    if (!read.result.ok() && !(read.result.exitStatus == 1 && read.output.empty())) {
        RepositorySettings settings;
        settings.failure = read.result.failure;
        return settings;
    }
    return parseRepositorySettings(read.output);
}

RepositorySettings parseRepositorySettings(std::string_view records) {
    RepositorySettings settings;
    std::string policyRecords;
    while (!records.empty()) {
        size_t originEnd = records.find('\0');
        size_t entryEnd = originEnd == std::string_view::npos ? originEnd : records.find('\0', originEnd + 1);
        if (entryEnd == std::string_view::npos) {
            settings.failure = "unexpected git config output";
            return settings;
        }
        std::string_view record = records.substr(0, entryEnd + 1);
        std::string_view origin = records.substr(0, originEnd);
        std::string_view entry = records.substr(originEnd + 1, entryEnd - originEnd - 1);
        records.remove_prefix(entryEnd + 1);
        size_t newline = entry.find('\n');
        // Section and variable names come lower-cased; a subsection keeps its case.
        std::string_view key = entry.substr(0, newline);
        bool hasValue = newline != std::string_view::npos;
        std::string_view value = hasValue ? entry.substr(newline + 1) : std::string_view();

        if (key.starts_with(policySection)) {
            policyRecords.append(record);
        } else if (key == "core.filemode") {
            settings.trustsFileMode = parseGitBool(hasValue, value);
        } else if (key == "core.autocrlf") {
            settings.convertsLineEndings = lowered(value) == "input" || parseGitBool(hasValue, value);
        } else if (key == "merge.default") {
            settings.defaultMergeDriver = std::string(value);
        } else if (key.starts_with("merge.") && key.ends_with(".driver") && key.size() > 13) {
            std::string_view name = key.substr(6, key.size() - 13);
            settings.mergeDrivers.emplace(name);
            if (name == ownDriverName) {
                settings.ownDriverCommand = std::string(value);
                settings.ownDriverOrigin = std::string(origin);
            }
        }
    }
    PolicyLookup policy = parsePolicy(policyRecords);
    settings.policy = std::move(policy.policy);
    settings.refusal = std::move(policy.refusal);
    if (settings.failure.empty()) settings.failure = std::move(policy.failure);
    return settings;
}
