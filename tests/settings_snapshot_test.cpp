// The driver's settings snapshot against real git config: taken only while
// every file git config reads, and its environment, are as they were, under
// the same git command; never holding the rest of a person's configuration.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include "settings_snapshot.h"
#include "support.h"

namespace {

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class ScopedVariable {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // getenv returns may stop being valid once setenv or unsetenv runs.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was unset before is unset again, not set to an empty string, which a program
    // reading the environment can tell apart.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Changes the working directory of the whole process for a scope. Declare it after the TempDir it
// enters: locals are destroyed in reverse order, so the process has left the directory before the
// TempDir goes.
class ScopedDirectory {
public:
    explicit ScopedDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedDirectory() { std::filesystem::current_path(old_); }
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;

private:
    std::filesystem::path old_;
};

// Joins the critical prefixes in their stored order, each followed by a space, so one comparison
// checks values, order and count: lib/ then mm/ gives "lib/ mm/ ", and no prefixes give "".
std::string prefixesOf(const RepositorySettings& settings) {
    std::string text;
    for (const PolicyValue& prefix : settings.policy.criticalPrefixes) text += prefix.text + " ";
    return text;
}

constexpr const char* command = "4242 1234567";

// Each case gets a fresh repository and home, takes a snapshot, makes one change, and expects the
// snapshot to be refused until the settings are read again.
TEST(SettingsSnapshot, IsTakenOnlyWhileWhatGitConfigReadsIsUnchanged) {
    struct Case {
        std::string name;
        std::function<void(const std::string& repo, const std::string& home)> change;
        std::string prefixesAfter;  // what git config then gives
    };
    const std::vector<Case> cases = {
        // The same size and, within the file system's tick, the same time.
        {"RepositoryValueOfTheSameLength",
         [](const std::string& repo, const std::string&) { gitIn(repo, "config resolveHeuristic.criticalPrefix net/"); },
         "net/ "},
        {"GlobalFileCreated",
         [](const std::string&, const std::string& home) {
             // Git reads the global file before the repository's, so arch/ comes ahead of lib/.
             writeFile(home + "/.gitconfig", "[resolveHeuristic]\n\tcriticalPrefix = arch/\n");
         },
         "arch/ lib/ "},
        {"IncludedFileCreated",
         [](const std::string& repo, const std::string&) {
             // The setup names extra.inc in include.path before the file exists, which git
             // ignores. The relative path is resolved against the directory of .git/config, hence
             // .git/extra.inc.
             writeFile(repo + "/.git/extra.inc", "[resolveHeuristic]\n\tcriticalPrefix = mm/\n");
         },
         "lib/ mm/ "},
        {"ConditionallyIncludedFileChanged",
         [](const std::string& repo, const std::string&) {
             // This file already exists with an empty [core] section, so the first read gives just
             // lib/. Its condition, gitdir:/, ends in a slash and so matches any repository below
             // the root.
             writeFile(repo + "/.git/when.inc", "[resolveHeuristic]\n\tcriticalPrefix = kernel/\n");
         },
         "lib/ kernel/ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir repo, home;
        shell("cd " + shellQuote(repo.path()) +
              " && git init -q . && git config resolveHeuristic.criticalPrefix lib/ && git config include.path extra.inc"
              " && git config includeIf.gitdir:/.path when.inc && printf '[core]\\n' > .git/when.inc");
        // Home is an empty directory at first, so the global file exists only once a case creates
        // it.
        ScopedVariable homeVariable("HOME", home.path());
        ScopedVariable noXdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedVariable globalFile("GIT_CONFIG_GLOBAL", std::nullopt);  // the suite's own is none
        ScopedVariable noSystem("GIT_CONFIG_NOSYSTEM", "1");
        ScopedVariable noParameters("GIT_CONFIG_PARAMETERS", std::nullopt);
        ScopedDirectory inRepo(repo.path());
        const std::string gitDir = repo / ".git";

        RepositorySettings read = readSettingsKeepingSnapshot(gitDir, command);
        ASSERT_EQ(read.failure, "");
        EXPECT_EQ(prefixesOf(read), "lib/ ");
        RepositorySettings kept;
        ASSERT_TRUE(loadSettingsSnapshot(gitDir, command, kept));
        EXPECT_EQ(prefixesOf(kept), "lib/ ");
        // Only the second number differs from command, so matching the first alone would not be
        // enough.
        EXPECT_FALSE(loadSettingsSnapshot(gitDir, "4242 7654321", kept)) << "another git command reused the pid";

        c.change(repo.path(), home.path());
        // This must come before the next read, which stores a new snapshot that would load.
        EXPECT_FALSE(loadSettingsSnapshot(gitDir, command, kept)) << "a snapshot outlived a change";
        EXPECT_EQ(prefixesOf(readSettingsKeepingSnapshot(gitDir, command)), c.prefixesAfter);
        ASSERT_TRUE(loadSettingsSnapshot(gitDir, command, kept));
        EXPECT_EQ(prefixesOf(kept), c.prefixesAfter);
    }
}

TEST(SettingsSnapshot, FollowsTheEnvironmentAndNeverHoldsAPersonsOtherSettings) {
    TempDir repo, home;
    shell("cd " + shellQuote(repo.path()) +
          " && git init -q . && git config resolveHeuristic.criticalPrefix lib/"
          " && git config http.extraHeader 'Authorization: Bearer s3cret-token'");
    ScopedVariable homeVariable("HOME", home.path());
    ScopedVariable noSystem("GIT_CONFIG_NOSYSTEM", "1");
    ScopedVariable noParameters("GIT_CONFIG_PARAMETERS", std::nullopt);
    ScopedDirectory inRepo(repo.path());
    const std::string gitDir = repo / ".git";

    readSettingsKeepingSnapshot(gitDir, command);
    // These undamaged bytes are the source for each damaged copy below and for the final restore.
    const std::string snapshot = readFile(gitDir + "/resolve_heuristic-settings");
    EXPECT_NE(snapshot.find("lib/"), std::string::npos);
    EXPECT_EQ(snapshot.find("s3cret"), std::string::npos) << "a credential was written out";
    RepositorySettings kept;
    EXPECT_TRUE(loadSettingsSnapshot(gitDir, command, kept));
    {
        // git -c passes its settings to what git runs in the environment.
        ScopedVariable parameters("GIT_CONFIG_PARAMETERS", "'resolveheuristic.criticalprefix'='mm/'");
        // The variable is put back when this block ends, so later refusals come from the damage
        // alone.
        EXPECT_FALSE(loadSettingsSnapshot(gitDir, command, kept));
    }

    // A snapshot damaged anywhere, or cut short, is no snapshot.
    for (size_t at : {size_t{0}, snapshot.size() / 2, snapshot.size() - 2}) {
        std::string damaged = snapshot;
        // Flipping the lowest bit always alters the byte and keeps the length, for example 'l'
        // (0x6c) becomes 'm' (0x6d).
        damaged[at] ^= 1;
        writeFile(gitDir + "/resolve_heuristic-settings", damaged);
        EXPECT_FALSE(loadSettingsSnapshot(gitDir, command, kept)) << "byte " << at;
    }
    writeFile(gitDir + "/resolve_heuristic-settings", snapshot.substr(0, snapshot.size() - 10));
    EXPECT_FALSE(loadSettingsSnapshot(gitDir, command, kept));
    // Loading again with the original bytes shows that the damage caused the refusals, and leaves
    // a valid file so that the empty command is the only reason for the last one.
    writeFile(gitDir + "/resolve_heuristic-settings", snapshot);
    EXPECT_TRUE(loadSettingsSnapshot(gitDir, command, kept));
    EXPECT_FALSE(loadSettingsSnapshot(gitDir, "", kept)) << "a command that cannot be told has no snapshot";
}

}  // namespace
