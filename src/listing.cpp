// Locating the work tree and listing its unmerged paths. The listing is
// NUL-terminated so that git neither quotes nor escapes any path, and its
// stages say which side of the merge still has the file.
#include "listing.h"

#include <cerrno>
#include <unistd.h>

#include "git.h"
#include "log.h"

std::string enterWorkTreeTop() {
    GitOutput top = runGitOutput({"rev-parse", "--show-toplevel"});
    if (!top.result.ok()) return top.result.failure;
    std::string dir = std::move(top.output);
    if (dir.ends_with('\n')) dir.pop_back();
    if (dir.empty()) return "git named no work tree";
    if (::chdir(dir.c_str()) != 0) return "chdir " + dir + ": " + describeErrno(errno);
    return {};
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
        std::string_view oid = record.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        std::string_view stage = record.substr(secondSpace + 1, tab - secondSpace - 1);
        std::string_view path = record.substr(tab + 1);

        // git lists the stages of one path together.
        if (listing.paths.empty() || listing.paths.back().path != path) {
            listing.paths.push_back({std::string(path), {}, {}});
        }
        if (stage == "2") listing.paths.back().headOid = oid;
        if (stage == "3") listing.paths.back().wslOid = oid;
    }
    return listing;
}
