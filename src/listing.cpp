// Locating the work tree and listing its unmerged paths. The listing is
// NUL-terminated so that git neither quotes nor escapes any path, and its
// stages say which side of the merge still has the file.
#include "listing.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "git.h"
#include "log.h"

namespace {

// Where git finds the repository, when the environment says so. git reads a
// relative value against the current directory, which is about to change.
constexpr const char* locationVariables[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                                             "GIT_COMMON_DIR"};

std::string anchorLocationVariables() {
    std::string cwd;
    for (const char* name : locationVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || *value == '/') continue;
        if (cwd.empty()) {
            char buffer[PATH_MAX];
            if (::getcwd(buffer, sizeof buffer) == nullptr) return "getcwd: " + describeErrno(errno);
            cwd = buffer;
        }
        std::string absolute = cwd + "/" + value;
        // Only the main thread runs yet, apart from the signal watcher, which
        // never reads the environment.
        if (::setenv(name, absolute.c_str(), 1) != 0) return "setenv " + std::string(name) + ": " + describeErrno(errno);
    }
    return {};
}

// The line git printed, without its newline.
std::string oneLine(std::string output) {
    if (output.ends_with('\n')) output.pop_back();
    return output;
}

unsigned parseMode(std::string_view text) {
    unsigned mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7' || mode > 0777777) return 0;
        mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    return mode;
}

}  // namespace

std::string enterWorkTreeTop() {
    if (std::string failure = anchorLocationVariables(); !failure.empty()) return failure;
    GitOutput top = runGitOutput({"rev-parse", "--show-toplevel"});
    if (!top.result.ok()) return top.result.failure;
    std::string dir = oneLine(std::move(top.output));
    if (dir.empty()) return "git named no work tree";
    if (::chdir(dir.c_str()) != 0) return "chdir " + dir + ": " + describeErrno(errno);
    return {};
}

GitDirectory findGitDirectory() {
    GitOutput dir = runGitOutput({"rev-parse", "--absolute-git-dir"});
    if (!dir.result.ok()) return {{}, dir.result.failure};
    std::string path = oneLine(std::move(dir.output));
    if (path.empty()) return {{}, "git named no git directory"};
    return {std::move(path), {}};
}

GitDirectory enterRepository() {
    if (std::string failure = enterWorkTreeTop(); !failure.empty()) return {{}, failure};
    return findGitDirectory();
}

Listing listUnmergedPaths() {
    GitOutput listed = runGitOutput({"ls-files", "-u", "-z"});
    if (!listed.result.ok()) return {{}, listed.result.failure};
    return parseUnmergedListing(listed.output);
}

Listing parseUnmergedListing(std::string_view records) {
    Listing listing;
    while (!records.empty()) {
        size_t end = records.find('\0');
        std::string_view record = records.substr(0, end);
        records.remove_prefix(end == std::string_view::npos ? records.size() : end + 1);

        size_t tab = record.find('\t');
        size_t firstSpace = record.find(' ');
        size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : record.find(' ', firstSpace + 1);
        if (tab == std::string_view::npos || secondSpace == std::string_view::npos || secondSpace > tab ||
            tab + 1 == record.size()) {
            return {{}, "unexpected listing record \"" + std::string(record) + "\""};
        }
        unsigned mode = parseMode(record.substr(0, firstSpace));
        std::string_view oid = record.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        std::string_view stage = record.substr(secondSpace + 1, tab - secondSpace - 1);
        std::string_view path = record.substr(tab + 1);

        // git lists the stages of one path together.
        if (listing.paths.empty() || listing.paths.back().path != path) {
            listing.paths.push_back({std::string(path), {}, {}, {}});
        }
        UnmergedPath& entry = listing.paths.back();
        StageEntry* side = stage == "1" ? &entry.base : stage == "2" ? &entry.head : stage == "3" ? &entry.wsl : nullptr;
        if (side != nullptr) *side = {mode, std::string(oid)};
    }
    return listing;
}
