// The journal is "resolve_heuristic-proof" in the git directory: a header
// line with the writing run's pid and the digest of its attempt, then one entry per path, its digests
// separated by commas, a space, the path and a NUL (a path may hold any
// other byte).
#include "proof_journal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "log.h"
#include "resolve_text.h"
#include "tree_path.h"

namespace {

constexpr std::string_view journalName = "resolve_heuristic-proof";
constexpr std::string_view headerPrefix = "resolve_heuristic proof 1 pid ";

std::string journalPathIn(const std::string& gitDir) { return gitDir + "/" + std::string(journalName); }

std::string header(const std::string& attempt) { return " attempt " + contentDigest(attempt) + "\n"; }

std::string encode(const std::string& attempt, const std::vector<JournaledPath>& paths) {
    std::string bytes = std::string(headerPrefix) + std::to_string(::getpid()) + header(attempt);
    for (const JournaledPath& path : paths) {
        bool isFirst = true;
        for (const std::string& digest : path.digests) {
            bytes += (isFirst ? "" : ",") + digest;
            isFirst = false;
        }
        bytes += " " + path.path;
        bytes.push_back('\0');
    }
    return bytes;
}

}  // namespace

std::string ProofJournal::begin(const std::string& gitDir, const std::string& attempt, std::vector<JournaledPath> paths) {
    file_ = journalPathIn(gitDir);
    attempt_ = attempt;
    paths_ = std::move(paths);
    return replaceStateFile(file_, encode(attempt_, paths_));
}

std::string ProofJournal::add(size_t path, const std::string& digest) {
    if (file_.empty() || path >= paths_.size() || !paths_[path].digests.insert(digest).second) return {};
    return replaceStateFile(file_, encode(attempt_, paths_));
}

void ProofJournal::end() {
    if (file_.empty()) return;
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) logLine("Cannot remove " + file_ + ": " + describeErrno(errno));
    file_.clear();
}

ProofLeftBehind readProofLeftBehind(const std::string& gitDir, const std::string& attempt, bool holdsRunLock) {
    ProofLeftBehind left;
    std::string bytes;
    int err = readStateFile(journalPathIn(gitDir), bytes);
    if (err == ENOENT) return left;
    if (err != 0) {
        left.failure = "read " + journalPathIn(gitDir) + ": " + describeErrno(err);
        return left;
    }
    size_t headerEnd = bytes.find('\n');
    // A journal cut short names less than it should; one that is not a
    // journal names nothing.
    if (headerEnd == std::string::npos || !bytes.starts_with(headerPrefix)) return left;
    std::string_view firstLine = std::string_view(bytes).substr(0, headerEnd + 1);
    if (!firstLine.ends_with(header(attempt))) return left;
    if (!holdsRunLock) {
        long writer = std::strtol(bytes.c_str() + headerPrefix.size(), nullptr, 10);
        if (writer <= 0 || ::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) return left;
    }
    std::string_view rest = std::string_view(bytes).substr(headerEnd + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        if (end == std::string_view::npos) break;
        std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        size_t space = entry.find(' ');
        if (space == std::string_view::npos) continue;
        JournaledPath path{.path = std::string(entry.substr(space + 1)), .digests = {}};
        for (std::string_view digests = entry.substr(0, space); !digests.empty();) {
            size_t comma = digests.find(',');
            path.digests.emplace(digests.substr(0, comma));
            digests.remove_prefix(comma == std::string_view::npos ? digests.size() : comma + 1);
        }
        left.paths.push_back(std::move(path));
    }
    return left;
}

void removeProofLeftBehind(const std::string& gitDir) {
    std::string path = journalPathIn(gitDir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) logLine("Cannot remove " + path + ": " + describeErrno(errno));
}
