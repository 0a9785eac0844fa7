// The journal of unproven choices as a run that proves by the build keeps
// it: begun whole, added to from the resolving threads at once, and read
// back by the next run, whatever a kill left of its last entry; and the
// resolutions that list each result in it before they write the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "listing.h"
#include "proof_journal.h"
#include "remerge.h"
#include "resolve_file.h"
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

// Each way a rules' result is written into the work tree (from the file,
// from the stages, beside content like markers) lists its digest first,
// the digest of exactly what is then written; and where it cannot be
// listed, writes nothing.
TEST(ProofJournal, EachRulesResultIsListedBeforeItIsWrittenAndNotWrittenWhereItCannotBe) {
    TempDir repo;
    const std::string heading = "Alpha\n=======\n\n";
    auto text = [](const std::string& middle) { return "top\n" + middle + "\nbottom\n"; };
    makeStoppedMerge(repo.path(), {{"a.txt", text("a 0")}, {"b.txt", text("b 0")}, {"c.rst", heading + text("c 0")}},
                     {{"a.txt", text("a 1")}, {"b.txt", text("b 1")}, {"c.rst", heading + text("c 1")}},
                     {{"a.txt", text("a 2")}, {"b.txt", text("b 2")}, {"c.rst", heading + text("c 2")}});
    // Paths are read from the top of the work tree, as the run reads them.
    struct InWorkTree {
        std::filesystem::path before = std::filesystem::current_path();
        explicit InWorkTree(const std::string& dir) { std::filesystem::current_path(dir); }
        ~InWorkTree() { std::filesystem::current_path(before); }
    } inWorkTree(repo.path());
    Listing listing = listUnmergedPaths();
    ASSERT_EQ(listing.failure, "");
    ASSERT_EQ(listing.paths.size(), 3U);
    const Policy policy = Policy::builtIn();
    const PathAttributes attributes;
    const std::string gitDir = repo / ".git";
    using Resolve = std::function<FileResolution(const UnmergedPath&, const ResolveOptions&)>;
    const Resolve byFile = [&](const UnmergedPath& path, const ResolveOptions& options) {
        return resolveFile(path, ConflictRules{.policy = &policy, .markerSize = 7}, 0, options);
    };
    const Resolve fromStages = [&](const UnmergedPath& path, const ResolveOptions& options) {
        return resolveFromStages(path, attributes, policy, gitDir, options, OperationOptions{});
    };
    const Resolve besideMarkerLikeContent = [&](const UnmergedPath& path, const ResolveOptions& options) {
        return resolveBesideMarkerLikeContent(path, attributes, policy, gitDir, options, 1ULL << 7);
    };
    const std::pair<const UnmergedPath*, const Resolve*> ways[] = {
        {&listing.paths[0], &byFile}, {&listing.paths[1], &fromStages}, {&listing.paths[2], &besideMarkerLikeContent}};
    for (const auto& [path, resolve] : ways) {
        SCOPED_TRACE(path->path);
        const std::string conflicted = readFile(path->path);
        ResolveOptions options;
        options.listsResult = [](const std::string&, const std::string&) { return std::string("the journal is full"); };
        FileResolution refused = (*resolve)(*path, options);
        EXPECT_NE(refused.outcome, FileOutcome::Rewritten);
        EXPECT_NE(refused.problem.find("the journal is full"), std::string::npos) << refused.problem;
        EXPECT_EQ(readFile(path->path), conflicted);

        std::vector<std::pair<std::string, std::string>> listed;
        options.listsResult = [&](const std::string& name, const std::string& digest) {
            listed.emplace_back(name, digest);
            EXPECT_EQ(readFile(name), conflicted) << "listed after it was written";
            return std::string();
        };
        FileResolution written = (*resolve)(*path, options);
        EXPECT_EQ(written.outcome, FileOutcome::Rewritten) << written.problem;
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_EQ(listed[0].first, path->path);
        EXPECT_EQ(listed[0].second, contentDigest(readFile(path->path)));
    }
}

}  // namespace
