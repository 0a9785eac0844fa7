// Reading a conflicted file, and writing its rewritten text through an
// atomic replacement. Everything git must do for the file comes later, from
// the settling and staging steps, one batch at a time.
#include "resolve_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "replace_file.h"

namespace {

// Stands in for the file when nothing may be written.
struct DiscardingSink final : LineRunSink {
    void appendRun(std::string_view) override {}
};

// Reads the whole file at path. Returns 0, or the errno of the failure.
int readWholeFile(const std::string& path, std::string& content) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;

    struct stat info;
    if (::fstat(fd, &info) != 0) {
        int err = errno;
        ::close(fd);
        return err;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    size_t capacity = 65536;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        capacity = static_cast<size_t>(info.st_size) + 1;  // +1 sees EOF in one read
    }
    content.resize(capacity);
    size_t used = 0;
    int err = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        ssize_t got = ::read(fd, content.data() + used, content.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    content.resize(used);
    return err;
}

}  // namespace

FileResolution resolveFile(const std::string& path, const ResolveOptions& options) {
    FileResolution resolution;
    std::string content;
    if (int err = readWholeFile(path, content); err != 0) {
        if (err == ENOENT || err == ENOTDIR) {
            resolution.outcome = FileOutcome::Missing;
        } else {
            resolution.problem = describeErrno(err);
            logLine("Cannot read " + path + ": " + resolution.problem + "; left unstaged for review");
            resolution.outcome = FileOutcome::Unreadable;
        }
        return resolution;
    }
    size_t firstConflict = findFirstConflict(content);
    if (firstConflict == std::string::npos) {
        resolution.outcome = FileOutcome::NoMarkers;
        return resolution;
    }

    std::vector<ConflictDecision>* decisions = options.collectsDecisions ? &resolution.decisions : nullptr;
    RewriteSummary summary;
    if (options.writesFiles) {
        FileReplacement replacement;
        std::string failure = replacement.open(path);
        if (failure.empty()) {
            summary = rewriteConflictText(path, content, firstConflict, replacement, decisions);
            failure = replacement.commit();
        }
        if (!failure.empty()) {
            logLine("Error writing " + path + ": " + failure);
            resolution.problem = std::move(failure);
            resolution.outcome = FileOutcome::WriteFailed;
            return resolution;
        }
    } else {
        DiscardingSink discard;
        summary = rewriteConflictText(path, content, firstConflict, discard, decisions);
    }
    if (summary.hasUnterminatedConflict) {
        logLine("Unterminated conflict in " + path + "; left unstaged for review");
        resolution.outcome = FileOutcome::Unterminated;
        return resolution;
    }
    resolution.outcome = FileOutcome::Rewritten;
    return resolution;
}
