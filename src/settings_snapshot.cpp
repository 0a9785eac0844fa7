// What git config reads is fixed by its environment, its current directory
// and the bytes of its files: the system, global, repository and worktree
// files (each whether or not it exists), and every file an include names.
// The snapshot keeps a digest of each (never their text: a person's
// configuration may hold credentials) and of the environment, and only the
// records the settings are made of. Files' times are not trusted: a file
// changed twice within one tick of the file system's clock keeps its time.
//
// Files known only from git config's own output (included ones) could
// change between its run and their digests; git config is then run a second
// time and the snapshot kept only if it said the same. The git command's
// process (pid and start time) bounds the rest: a system file git was built
// to read from elsewhere than where it is looked for, created while one git
// command runs, is read from the next command on, as git reads its own
// configuration once per command.
#include "settings_snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

#include "config_records.h"
#include "sha1.h"
#include "tree_path.h"

extern char** environ;

namespace {

constexpr std::string_view snapshotName = "resolve_heuristic-settings";
constexpr std::string_view formatLine = "resolve_heuristic settings snapshot 1\n";

std::string snapshotPath(const std::string& gitDir) { return gitDir + "/" + std::string(snapshotName); }

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// What a file holds, as far as git config is concerned.
std::string fileState(const std::string& path) {
    std::string content;
    int err = readStateFile(path, content);
    if (err == ENOENT || err == ENOTDIR) return "missing";
    if (err != 0) return "error-" + std::to_string(err);
    return Sha1::hex(Sha1::of(content));
}

// The environment git config is run in: every GIT_ variable (git -c passes
// its settings in them), HOME and XDG_CONFIG_HOME (where the global files
// are), and the current directory (where the repository is found).
std::string environmentDigest() {
    std::vector<std::string_view> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view variable = *entry;
        std::string_view name = variable.substr(0, variable.find('='));
        if (name.starts_with("GIT_") || name == "HOME" || name == "XDG_CONFIG_HOME") entries.push_back(variable);
    }
    std::sort(entries.begin(), entries.end());
    Sha1 digest;
    for (std::string_view entry : entries) {
        digest.add(entry);
        digest.add(std::string_view("\0", 1));
    }
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    digest.add("cwd=");
    digest.add(cwd);
    return Sha1::hex(digest.finish());
}

// The files git config reads when they exist, whether or not they do now.
std::vector<std::string> placesGitReads(const std::string& gitDir) {
    std::vector<std::string> places;
    for (const char* variable : {"GIT_CONFIG", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_GLOBAL"}) {
        if (std::optional<std::string> value = environmentValue(variable); value && !value->empty()) places.push_back(*value);
    }
    places.emplace_back("/etc/gitconfig");
    std::optional<std::string> home = environmentValue("HOME");
    if (home) places.push_back(*home + "/.gitconfig");
    if (std::optional<std::string> xdg = environmentValue("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        places.push_back(*xdg + "/git/config");
    } else if (home) {
        places.push_back(*home + "/.config/git/config");
    }
    // A linked worktree's repository configuration is in the common directory.
    std::string common = gitDir, link;
    if (readStateFile(gitDir + "/commondir", link) == 0) {
        link = link.substr(0, link.find('\n'));
        if (!link.empty()) common = link.starts_with('/') ? link : gitDir + "/" + link;
    }
    places.push_back(common + "/config");
    places.push_back(gitDir + "/config.worktree");
    return places;
}

// The file an include names, as git finds it, or nullopt where it cannot be
// told here (a ~user path, a %(prefix) path, a relative one not in a file).
std::optional<std::string> includedFile(std::string_view origin, std::string_view value) {
    if (value.empty() || value.starts_with("%(prefix)/")) return std::nullopt;
    if (value == "~" || value.starts_with("~/")) {
        std::optional<std::string> home = environmentValue("HOME");
        if (!home) return std::nullopt;
        return *home + std::string(value.substr(1));
    }
    if (value.starts_with('~')) return std::nullopt;
    if (value.starts_with('/')) return std::string(value);
    if (!origin.starts_with("file:")) return std::nullopt;
    std::string_view file = origin.substr(5);
    size_t slash = file.rfind('/');
    return (slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1))) + std::string(value);
}

// Every file the listing shows read or named by an include, or nullopt when
// one cannot be told. git names them relative to the current directory;
// they are made absolute, as the places it reads anyway are named.
std::optional<std::vector<std::string>> filesOfListing(std::string_view records) {
    std::vector<ConfigRecord> entries;
    if (!splitConfigRecords(records, true, entries)) return std::nullopt;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    auto absolute = [&](std::string path) { return path.starts_with('/') ? path : std::string(cwd) + "/" + path; };
    std::vector<std::string> files;
    for (const ConfigRecord& entry : entries) {
        if (entry.origin.starts_with("file:")) {
            files.push_back(absolute(std::string(entry.origin.substr(5))));
        } else if (entry.origin != "command line:") {
            return std::nullopt;  // a blob or standard input: not a file to check
        }
        const bool isInclude = entry.key == "include.path" ||
                               (entry.key.starts_with("includeif.") && entry.key.ends_with(".path"));
        if (!isInclude) continue;
        std::optional<std::string> included = includedFile(entry.origin, entry.value);
        if (!included) return std::nullopt;
        files.push_back(absolute(std::move(*included)));
    }
    return files;
}

struct FileDigest {
    std::string path;
    std::string state;
};

std::string encodeSnapshot(const std::string& commandKey, const std::string& environment,
                           const std::vector<FileDigest>& files, std::string_view records) {
    std::string text(formatLine);
    text += "command " + commandKey + "\n";
    text += "environment " + environment + "\n";
    for (const FileDigest& file : files) {
        text += "file " + file.state + " " + std::to_string(file.path.size()) + "\n" + file.path + "\n";
    }
    text += "records " + std::to_string(records.size()) + "\n";
    text.append(records);
    text += "\n";
    text += "checksum " + Sha1::hex(Sha1::of(text)) + "\n";
    return text;
}

// Reads "WORD REST\n" at the cursor: REST, or nullopt.
std::optional<std::string_view> field(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word) || text.size() <= word.size() || text[word.size()] != ' ') return std::nullopt;
    size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(word.size() + 1, newline - word.size() - 1);
    text.remove_prefix(newline + 1);
    return rest;
}

// Takes length bytes and the newline after them from the cursor.
std::optional<std::string_view> sized(std::string_view& text, std::string_view length) {
    if (length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    size_t size = std::strtoull(std::string(length).c_str(), nullptr, 10);
    if (text.size() <= size || text[size] != '\n') return std::nullopt;
    std::string_view bytes = text.substr(0, size);
    text.remove_prefix(size + 1);
    return bytes;
}

struct Snapshot {
    std::string_view commandKey, environment, records;
    std::vector<std::pair<std::string_view, std::string_view>> files;  // state, path
};

std::optional<Snapshot> decodeSnapshot(std::string_view text) {
    const size_t checksumAt = text.rfind("checksum ");
    if (!text.starts_with(formatLine) || checksumAt == std::string_view::npos ||
        text.substr(checksumAt) != "checksum " + Sha1::hex(Sha1::of(text.substr(0, checksumAt))) + "\n") {
        return std::nullopt;
    }
    std::string_view cursor = text.substr(formatLine.size(), checksumAt - formatLine.size());
    Snapshot snapshot;
    std::optional<std::string_view> command = field(cursor, "command"), environment = field(cursor, "environment");
    if (!command || !environment) return std::nullopt;
    snapshot.commandKey = *command;
    snapshot.environment = *environment;
    while (cursor.starts_with("file ")) {
        std::optional<std::string_view> line = field(cursor, "file");
        size_t space = line ? line->find(' ') : std::string_view::npos;
        if (space == std::string_view::npos) return std::nullopt;
        std::optional<std::string_view> path = sized(cursor, line->substr(space + 1));
        if (!path) return std::nullopt;
        snapshot.files.emplace_back(line->substr(0, space), *path);
    }
    std::optional<std::string_view> length = field(cursor, "records");
    std::optional<std::string_view> records = length ? sized(cursor, *length) : std::nullopt;
    if (!records || !cursor.empty()) return std::nullopt;
    snapshot.records = *records;
    return snapshot;
}

}  // namespace

bool loadSettingsSnapshot(const std::string& gitDir, const std::string& commandKey, RepositorySettings& settings) {
    if (gitDir.empty() || commandKey.empty()) return false;
    std::string text;
    if (readStateFile(snapshotPath(gitDir), text) != 0) return false;
    std::optional<Snapshot> snapshot = decodeSnapshot(text);
    if (!snapshot || snapshot->commandKey != commandKey || snapshot->environment != environmentDigest()) return false;
    for (const auto& [state, path] : snapshot->files) {
        if (fileState(std::string(path)) != state) return false;
    }
    settings = parseRepositorySettings(snapshot->records);
    return settings.failure.empty();
}

RepositorySettings readSettingsKeepingSnapshot(const std::string& gitDir, const std::string& commandKey) {
    if (gitDir.empty() || commandKey.empty()) return readRepositorySettings();
    const std::string environment = environmentDigest();
    std::vector<FileDigest> files;
    for (std::string& place : placesGitReads(gitDir)) {
        std::string state = fileState(place);
        files.push_back({std::move(place), std::move(state)});
    }
    const size_t knownBefore = files.size();

    const ConfigListing listing = listGitConfig();
    RepositorySettings settings = settingsOfListing(listing);
    if (!settings.failure.empty() || environment.empty()) return settings;
    std::optional<std::vector<std::string>> read = filesOfListing(listing.records);
    if (!read) return settings;

    // Digested again after git config ran: a file that changed meanwhile
    // proves nothing.
    for (FileDigest& file : files) {
        if (fileState(file.path) != file.state) return settings;
    }
    for (std::string& path : *read) {
        auto known = [&](const FileDigest& file) { return file.path == path; };
        if (std::find_if(files.begin(), files.end(), known) != files.end()) continue;
        std::string state = fileState(path);
        files.push_back({std::move(path), std::move(state)});
    }
    if (files.size() > knownBefore && listGitConfig().records != listing.records) return settings;

    // A snapshot that cannot be kept costs the next run a git config run,
    // nothing more.
    replaceStateFile(snapshotPath(gitDir), encodeSnapshot(commandKey, environment, files, settingRecords(listing.records)));
    return settings;
}

void removeSettingsSnapshot(const std::string& gitDir) { ::unlink(snapshotPath(gitDir).c_str()); }
