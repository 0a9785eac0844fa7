// The journal is "resolve_heuristic-proof" in the git directory: a header
// line with the writing run's pid and the digest of its attempt, then
// entries, each a path's digests separated by commas, a space, the path and
// a NUL (a path may hold any other byte). A path may have several entries:
// an add appends one, in a single write through O_APPEND, instead of
// writing the whole journal again.
#include "proof_journal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "log.h"
#include "resolve_text.h"
#include "tree_path.h"

namespace {

constexpr std::string_view journalName = "resolve_heuristic-proof";
// The writer's pid follows this directly, so the reader can check the prefix and then parse the
// number that starts right after it.
constexpr std::string_view headerPrefix = "resolve_heuristic proof 1 pid ";

std::string journalPathIn(const std::string& gitDir) { return gitDir + "/" + std::string(journalName); }

// The end of the header line, from after the pid through the newline. Writing and reading both
// build it here, so a journal matches an attempt only when the digests are equal.
std::string header(const std::string& attempt) { return " attempt " + contentDigest(attempt) + "\n"; }

// Digests "a1" and "b2" for "my file.c" become "a1,b2 my file.c" and a NUL. The reader splits at
// the first space, so the path may hold spaces but a digest may hold neither a space nor a comma.
std::string entry(const std::set<std::string>& digests, const std::string& path) {
    std::string bytes;
    for (const std::string& digest : digests) bytes += (bytes.empty() ? "" : ",") + digest;
    bytes += " " + path;
    bytes.push_back('\0');
    return bytes;
}

std::string encode(const std::string& attempt, const std::vector<JournaledPath>& paths) {
    std::string bytes = std::string(headerPrefix) + std::to_string(::getpid()) + header(attempt);
    for (const JournaledPath& path : paths) bytes += entry(path.digests, path.path);
    return bytes;
}

}  // namespace

ProofJournal::~ProofJournal() { release(); }

// Starts a fresh journal holding paths and leaves it open for add. It also clears an earlier
// failure, which would otherwise make every later add fail.
std::string ProofJournal::begin(const std::string& gitDir, const std::string& attempt,
                                const std::vector<JournaledPath>& paths) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    file_ = journalPathIn(gitDir);
    failure_.clear();
    begunWith_.clear();
    listed_.clear();
    for (const JournaledPath& path : paths) {
        begunWith_.push_back(path.path);
        // Pairs already in the file count as listed, so add does not append them again.
        for (const std::string& digest : path.digests) listed_.emplace(path.path, digest);
    }
    if (std::string failure = replaceStateFile(file_, encode(attempt, paths)); !failure.empty()) {
        failure_ = failure;
        return failure;
    }
    do {
        fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) failure_ = "open " + file_ + ": " + describeErrno(errno);
    return failure_;
}

// Here path is an index into the paths given to begin. The mutex is left to the other add, since
// locking it here too would deadlock.
std::string ProofJournal::add(size_t path, const std::string& digest) {
    if (path >= begunWith_.size()) return "no path " + std::to_string(path) + " in the journal";
    return add(begunWith_[path], digest);
}

std::string ProofJournal::add(const std::string& path, const std::string& digest) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The first failure sticks until the next begin: an entry appended after a partial one would
    // run into it and be misread.
    if (!failure_.empty()) return failure_;
    if (fd_ < 0) return failure_ = "the journal " + (file_.empty() ? std::string(journalName) : file_) + " is not open";
    if (listed_.contains({path, digest})) return {};
    // One write, so that entries added at once never interleave; one cut
    // short ends the journal, and what follows it could not be read.
    const std::string bytes = entry({digest}, path);
    ssize_t written;
    do {
        written = ::write(fd_, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) return failure_ = "write " + file_ + ": " + describeErrno(errno);
    if (static_cast<size_t>(written) != bytes.size()) return failure_ = "write " + file_ + ": cut short";
    // Recorded only after the whole entry is written, so a pair counts as listed only if the file
    // holds it.
    listed_.emplace(path, digest);
    return {};
}

// Closes the journal and deletes it, whereas release leaves the file for readProofLeftBehind to
// find. After a release file_ is empty, so this removes nothing.
void ProofJournal::end() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (file_.empty()) return;
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) logLine("Cannot remove " + file_ + ": " + describeErrno(errno));
    file_.clear();
}

void ProofJournal::release() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    file_.clear();
}

// Returns the paths of a journal written for the same attempt whose writer is gone. A missing,
// foreign or still owned journal gives an empty result without a failure.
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
        // Signal 0 only probes. Just ESRCH proves the writer gone; EPERM means that it exists
        // under another user. Zero and negative numbers are turned away first because kill would
        // take them as process groups.
        if (writer <= 0 || ::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) return left;
    }
    // Maps a path to its index in left.paths; an index stays valid as the vector grows, where a
    // pointer might not.
    std::map<std::string, size_t, std::less<>> placeOf;
    std::string_view rest = std::string_view(bytes).substr(headerEnd + 1);
    while (!rest.empty()) {
        size_t end = rest.find('\0');
        // Bytes without a closing NUL are an entry cut short, and are dropped.
        if (end == std::string_view::npos) break;
        std::string_view entry = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        size_t space = entry.find(' ');
        if (space == std::string_view::npos) continue;
        std::string_view name = entry.substr(space + 1);
        // Entries "a1 x.c" and later "b2 x.c" give one path, x.c, with both digests, placed where
        // it first appeared.
        auto [place, isNew] = placeOf.try_emplace(std::string(name), left.paths.size());
        if (isNew) left.paths.push_back({.path = std::string(name), .digests = {}});
        JournaledPath& path = left.paths[place->second];
        // "a1,b2" yields "a1" and leaves "b2"; with no comma left, the whole rest is taken and the
        // loop ends.
        for (std::string_view digests = entry.substr(0, space); !digests.empty();) {
            size_t comma = digests.find(',');
            path.digests.emplace(digests.substr(0, comma));
            digests.remove_prefix(comma == std::string_view::npos ? digests.size() : comma + 1);
        }
    }
    return left;
}

void removeProofLeftBehind(const std::string& gitDir) {
    std::string path = journalPathIn(gitDir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) logLine("Cannot remove " + path + ": " + describeErrno(errno));
}
