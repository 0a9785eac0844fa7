// The journal of unproven choices as a run that proves by the build keeps
// it: begun whole, added to from the resolving threads at once, and read
// back by the next run, whatever a kill left of its last entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proof_journal.h"
#include "resolve_text.h"
#include "support.h"

namespace {

const std::string attempt = "merge 1a2b3c4";

std::string digestOf(size_t file, int text) { return contentDigest("file " + std::to_string(file) + " text " + std::to_string(text)); }

std::map<std::string, std::set<std::string>> byPath(const ProofLeftBehind& left) {
    std::map<std::string, std::set<std::string>> paths;
    for (const JournaledPath& path : left.paths) {
        EXPECT_FALSE(paths.contains(path.path)) << path.path << " read twice";
        paths[path.path] = path.digests;
    }
    return paths;
}

TEST(ProofJournal, EntriesAddedFromManyThreadsAreReadBackOnePerPathWithEveryDigest) {
    TempDir gitDir;
    // Begun with every listed path, one already holding the rules' choice.
    constexpr size_t files = 400;
    std::vector<JournaledPath> listed;
    for (size_t f = 0; f < files; ++f) listed.push_back({.path = "drivers/f" + std::to_string(f) + ".c", .digests = {}});
    listed[7].digests.insert(digestOf(7, 0));
    listed.push_back({.path = "name with spaces, and a comma.c", .digests = {}});
    ProofJournal journal;
    ASSERT_EQ(journal.begin(gitDir.path(), attempt, listed), "");

    // Each file gets three texts, from three threads, one by place and two
    // by name; the first text twice.
    std::vector<std::thread> threads;
    for (int text = 0; text < 3; ++text) {
        threads.emplace_back([&, text] {
            for (size_t f = 0; f < files; ++f) {
                EXPECT_EQ(text == 0 ? journal.add(f, digestOf(f, text)) : journal.add(listed[f].path, digestOf(f, text)), "");
                if (text == 0) {
                    EXPECT_EQ(journal.add(listed[f].path, digestOf(f, 0)), "");
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(journal.add("name with spaces, and a comma.c", digestOf(files, 0)), "");
    ASSERT_EQ(journal.add("added by name only.c", digestOf(files + 1, 0)), "");

    ProofLeftBehind left = readProofLeftBehind(gitDir.path(), attempt, true);
    ASSERT_EQ(left.failure, "");
    std::map<std::string, std::set<std::string>> paths = byPath(left);
    ASSERT_EQ(paths.size(), files + 2);
    for (size_t f = 0; f < files; ++f) {
        EXPECT_EQ(paths[listed[f].path], (std::set<std::string>{digestOf(f, 0), digestOf(f, 1), digestOf(f, 2)}))
            << listed[f].path;
    }
    EXPECT_EQ(paths["name with spaces, and a comma.c"], std::set<std::string>{digestOf(files, 0)});
    EXPECT_EQ(paths["added by name only.c"], std::set<std::string>{digestOf(files + 1, 0)});
    // Each text is in the file once, as it was begun or in an entry of its
    // own: an add appends, it does not write the journal again.
    std::string bytes = readFile(gitDir / "resolve_heuristic-proof");
    const size_t entries = listed.size() + (3 * files - 1) + 2;
    EXPECT_EQ(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0')), entries);

    // Another attempt's journal names files of another merge.
    EXPECT_TRUE(readProofLeftBehind(gitDir.path(), "merge 5d6e7f8", true).paths.empty());
    // Let go, the file stays for whoever took it over; ended, it goes.
    journal.release();
    EXPECT_TRUE(fileExists(gitDir / "resolve_heuristic-proof"));
    ProofJournal next;
    ASSERT_EQ(next.begin(gitDir.path(), attempt, {}), "");
    next.end();
    EXPECT_FALSE(fileExists(gitDir / "resolve_heuristic-proof"));
}

// A run killed inside a write leaves its last entry cut short; one that
// cannot write whole (a full disk, a file size limit) adds nothing more, so
// that no file is written whose text the journal may not name.
TEST(ProofJournal, AnEntryCutShortIsNotReadAndNothingIsAddedAfterIt) {
    TempDir gitDir;
    ProofJournal journal;
    ASSERT_EQ(journal.begin(gitDir.path(), attempt, {{.path = "drivers/a.c", .digests = {digestOf(0, 0)}}}), "");
    ASSERT_EQ(journal.add("drivers/a.c", digestOf(0, 1)), "");
    const std::string whole = readFile(gitDir / "resolve_heuristic-proof");

    // The limit lets the next entry in only in part.
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit lowered = limit;
    lowered.rlim_cur = whole.size() + 12;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    std::string cut = journal.add("drivers/b.c", digestOf(1, 0));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(cut, "");
    EXPECT_EQ(journal.add("drivers/c.c", digestOf(2, 0)), cut);
    EXPECT_EQ(readFile(gitDir / "resolve_heuristic-proof").size(), whole.size() + 12);

    std::map<std::string, std::set<std::string>> paths = byPath(readProofLeftBehind(gitDir.path(), attempt, true));
    EXPECT_EQ(paths, (std::map<std::string, std::set<std::string>>{{"drivers/a.c", {digestOf(0, 0), digestOf(0, 1)}}}));
    journal.end();
}

}  // namespace
