// Staging. "--literal-pathspecs" makes git take each path as a file name,
// so that "*", "[", "?" or a leading ":" in a name match only that file.
//
// git add's exit status does not say which paths it staged: where a
// .gitignore ignores a tracked path's directory (a packaging tree's "/*"),
// it stages every path and still exits 1. After a failed run the index
// says: a path with no unmerged stage left is staged (or its removal is).
#include "stage.h"

#include <set>

#include "batches.h"
#include "listing.h"
#include "log.h"

namespace {

// One git ls-files run over the paths: those it lists unmerged are not staged.
BatchCheck indexShowsStaged(const std::vector<std::string>& paths) {
    return [&paths](const std::vector<size_t>& which, std::vector<bool>& done) {
        std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-u", "-z", "--"};
        for (size_t path : which) args.push_back(paths[path]);
        GitOutput listed = runGitOutput(args);
        if (!listed.result.ok()) return listed.result;
        Listing unmerged = parseUnmergedListing(listed.output);
        if (!unmerged.failure.empty()) return GitResult{unmerged.failure};
        std::set<std::string, std::less<>> left;
        for (const UnmergedPath& entry : unmerged.paths) left.insert(entry.path);
        for (size_t i = 0; i < which.size(); ++i) done[i] = !left.contains(paths[which[i]]);
        return GitResult{};
    };
}

// Stages paths with git add and the extra arguments; indexes in messages
// count within paths. git's words are logged only for what the index shows
// unstaged.
std::vector<bool> stageGroup(const std::vector<std::string>& paths, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--literal-pathspecs", "add", "--sparse"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return runInBatches(paths.size(), pathsAfter(args, paths),
                        {.batchFailed =
                             [](size_t start, const std::string& failure) {
                                 logLine("Error staging batch starting at " + std::to_string(start) + ": " + failure);
                             },
                         .pathFailed =
                             [&](size_t path, const std::string& failure) {
                                 logLine("Error staging " + quotedPath(paths[path]) + ": " + failure);
                             },
                         .batchFinished =
                             [](size_t, bool allSucceeded) {
                                 if (allSucceeded) printOut(".");
                             }},
                        indexShowsStaged(paths));
}

}  // namespace

// modes runs parallel to paths and needs an entry for each; the result follows the order of paths
// too. Mode 0 adds no --chmod, which leaves the x bit to git add.
std::vector<bool> stagePaths(const std::vector<std::string>& paths, const std::vector<unsigned>& modes) {
    struct Group {
        unsigned mode;
        std::vector<std::string> extraArgs;
        std::vector<std::string> paths;
        std::vector<size_t> owners;
    };
    // --chmod applies to every path of a git add run, so paths that need different bits cannot
    // share one.
    Group groups[] = {{0, {}, {}, {}}, {0100755, {"--chmod=+x"}, {}, {}}, {0100644, {"--chmod=-x"}, {}, {}}};
    for (size_t i = 0; i < paths.size(); ++i) {
        Group* group = &groups[0];
        for (Group& candidate : groups) {
            // A mode that matches neither 0100755 nor 0100644, such as a link's 0120000, stays in
            // the first group and gets no --chmod.
            if (candidate.mode != 0 && candidate.mode == modes[i]) group = &candidate;
        }
        group->paths.push_back(paths[i]);
        group->owners.push_back(i);
    }
    std::vector<bool> staged(paths.size(), false);
    for (const Group& group : groups) {
        std::vector<bool> done = stageGroup(group.paths, group.extraArgs);
        // done counts within the group, and owners leads back to the caller's index. With modes
        // 0100755, 0, 0100755 the +x group has owners 0 and 2, so its done[1] sets staged[2].
        for (size_t i = 0; i < done.size(); ++i) staged[group.owners[i]] = done[i];
    }
    return staged;
}
