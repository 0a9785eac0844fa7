// The merge's sides are found from the commit the stopped operation applies
// (see GitState: never a ref an earlier operation left behind), and git's rename
// detection is asked about the listed paths only, so that it pairs exactly
// the names the merge itself paired.
#include "renames.h"

#include <set>
#include <string>
#include <string_view>

#include "git.h"
#include "git_state.h"
#include "text.h"

namespace {

struct MergeSides {
    std::string base;
    std::string theirs;
    bool isKnown() const { return !base.empty() && !theirs.empty(); }
};

MergeSides findMergeSides() {
    const std::string gitDir = gitDirectoryHere();
    if (gitDir.empty()) return {};
    const GitState state = readGitState(gitDir);
    if (state.incoming.empty()) return {};
    // The commit and its first parent; "NAME missing" where one does not resolve.
    GitOutput resolved = runGitOutput({"cat-file", "--batch-check=%(objectname)"},
                                      state.incoming + "^{commit}\n" + state.incoming + "^1^{commit}\n");
    if (!resolved.result.ok()) return {};
    std::vector<std::string_view> oids = splitLines(resolved.output);
    auto oid = [&oids](size_t index) {
        std::string_view line = index < oids.size() ? oids[index] : std::string_view();
        return line.find(' ') == std::string_view::npos ? std::string(line) : std::string();
    };
    const std::string commit = oid(0), parent = oid(1);
    if (commit.empty()) return {};
    if (state.operation == GitOperation::Merge) {
        GitOutput base = runGitOutput({"merge-base", "HEAD", commit});
        if (!base.result.ok()) return {};
        return {std::string(splitLines(base.output).front()), commit};
    }
    if (state.operation == GitOperation::Revert) return {commit, parent};  // the parent against the commit
    return {parent, commit};  // a pick or a rebase: the commit against its parent
}

// The new names that git's rename detection gives, from base to side, to
// one of sources, among the paths given.
std::set<std::string, std::less<>> renamedTo(const std::string& base, const std::string& side,
                                              const std::vector<std::string>& paths,
                                              const std::set<std::string, std::less<>>& sources) {
    std::vector<std::string> args = {"--literal-pathspecs", "diff-tree", "-r", "-z", "-M", "--name-status",
                                     "--diff-filter=R", base, side, "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    GitOutput diff = runGitOutput(args);
    std::set<std::string, std::less<>> names;
    if (!diff.result.ok()) return names;
    // "R<score>" NUL OLD NUL NEW NUL per rename.
    std::vector<std::string_view> fields;
    std::string_view rest = diff.output;
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    for (size_t i = 0; i + 2 < fields.size() && fields[i].starts_with('R'); i += 3) {
        if (sources.contains(fields[i + 1])) names.emplace(fields[i + 2]);
    }
    return names;
}

}  // namespace

std::vector<bool> findRenamedNames(const std::vector<UnmergedPath>& listing, const std::vector<const UnmergedPath*>& added) {
    std::vector<bool> isRenamed(added.size(), false);
    std::set<std::string, std::less<>> sources;
    for (const UnmergedPath& path : listing) {
        if (path.base.exists() && !path.head.exists() && !path.wsl.exists()) sources.insert(path.path);
    }
    if (sources.empty() || added.empty()) return isRenamed;
    MergeSides sides = findMergeSides();
    if (!sides.isKnown()) return isRenamed;

    for (bool isHeadSide : {true, false}) {
        std::vector<std::string> paths(sources.begin(), sources.end());
        for (const UnmergedPath* path : added) {
            if (path->head.exists() == isHeadSide) paths.push_back(path->path);
        }
        if (paths.size() == sources.size()) continue;
        std::set<std::string, std::less<>> names = renamedTo(sides.base, isHeadSide ? "HEAD" : sides.theirs, paths, sources);
        for (size_t i = 0; i < added.size(); ++i) {
            if (added[i]->head.exists() == isHeadSide && names.contains(added[i]->path)) isRenamed[i] = true;
        }
    }
    return isRenamed;
}
