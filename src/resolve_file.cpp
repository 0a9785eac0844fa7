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
#include "resolve_text.h"
#include "tree_path.h"

namespace {

// Reads the link dir.leaf() into target. Returns 0, or the errno.
int readLink(const TreeDirectory& dir, const struct stat& info, std::string& target) {
    target.resize(static_cast<size_t>(info.st_size) + 1);
    for (;;) {
        ssize_t got = ::readlinkat(dir.fd(), dir.leaf().c_str(), target.data(), target.size());
        if (got < 0) return errno;
        if (static_cast<size_t>(got) < target.size()) {
            target.resize(static_cast<size_t>(got));
            return 0;
        }
        target.resize(target.size() * 2);  // it grew since lstat
    }
}

FileResolution writeFailed(const std::string& path, std::string failure) {
    logLine("Error writing " + quotedPath(path) + ": " + failure);
    FileResolution resolution;
    resolution.outcome = FileOutcome::WriteFailed;
    resolution.problem = std::move(failure);
    return resolution;
}

FileResolution unreadable(const std::string& path, std::string problem) {
    logLine("Cannot read " + quotedPath(path) + ": " + problem + "; left unstaged for review");
    FileResolution resolution;
    resolution.outcome = FileOutcome::Unreadable;
    resolution.problem = std::move(problem);
    return resolution;
}

FileResolution notRegular(const std::string& path) {
    logLine("Cannot write " + quotedPath(path) + ": not a regular file");
    FileResolution resolution;
    resolution.outcome = FileOutcome::NotRegular;
    resolution.problem = "not a regular file";
    return resolution;
}

// A file without conflicts, described for settling it whole.
FileResolution noMarkers(FileResolution resolution, std::string_view content) {
    resolution.outcome = FileOutcome::NoMarkers;
    resolution.tree.blobId = Sha1::gitBlobId(content);
    resolution.tree.markerLines = findMarkerLikeLines(content);
    return resolution;
}

}  // namespace

FileResolution resolveFile(const UnmergedPath& entry, const ConflictRules& rules, size_t otherMarkerSize,
                           const ResolveOptions& options) {
    const std::string& path = entry.path;
    FileResolution resolution;
    TreeDirectory dir;
    struct stat info;
    int err = dir.openParentOf(path);
    if (err == 0 && ::fstatat(dir.fd(), dir.leaf().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (err == ENOENT || err == ENOTDIR) {
        resolution.outcome = FileOutcome::Missing;
        return resolution;
    }
    if (err == ELOOP) return unreadable(path, "a directory on its way is a symbolic link");
    if (err != 0) return unreadable(path, describeErrno(err));
    if (S_ISLNK(info.st_mode)) {
        if (!entry.hasLinkStage()) return unreadable(path, "it is a symbolic link");
        if (int linkErr = readLink(dir, info, resolution.tree.linkTarget); linkErr != 0) {
            return unreadable(path, describeErrno(linkErr));
        }
        resolution.outcome = FileOutcome::Link;
        return resolution;
    }
    if (S_ISDIR(info.st_mode)) return unreadable(path, describeErrno(EISDIR));
    // Opening a socket fails and opening a device may do anything; only a
    // regular file can be replaced whole.
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) return notRegular(path);

    std::string content;
    int fd;
    do {
        fd = ::openat(dir.fd(), dir.leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return unreadable(path, describeErrno(errno));
    err = ::fstat(fd, &info) != 0 ? errno
          : readWholeFile(fd, S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0, content);
    ::close(fd);
    if (err != 0) return unreadable(path, describeErrno(err));
    if (!S_ISREG(info.st_mode)) return notRegular(path);
    resolution.tree.isExecutable = (info.st_mode & S_IXUSR) != 0;

    TextToResolve request{.path = path, .text = content, .rules = rules, .collectsDecisions = options.collectsDecisions,
                          .digestsResult = true};
    request.firstConflict = findFirstConflict(content, rules.markerSize);
    // git wrote the markers at the size in force when it merged; a merge
    // that changed the attribute leaves today's size beside it.
    if (*request.firstConflict == std::string::npos && otherMarkerSize != 0 && otherMarkerSize != rules.markerSize) {
        request.rules.markerSize = otherMarkerSize;
        request.firstConflict = findFirstConflict(content, otherMarkerSize);
    }
    if (*request.firstConflict == std::string::npos) return noMarkers(std::move(resolution), content);

    // The new file is committed only once the whole text proved resolvable;
    // otherwise it is dropped and the original stays exactly as it is.
    FileReplacement replacement;
    DiscardingSink discard;
    LineRunSink* sink = &discard;
    if (options.writesFiles) {
        if (std::string failure = replacement.open(dir, path); !failure.empty()) return writeFailed(path, failure);
        sink = &replacement;
    }
    TextResolution text = resolveText(request, *sink);
    switch (text.verdict) {
        case TextVerdict::Foreign:
            logLine(describeLeftText(path, text));
            resolution.foreign = text.summary.foreign;
            resolution.outcome = FileOutcome::Foreign;
            return resolution;
        case TextVerdict::NeedsStages:
            resolution.outcome = FileOutcome::NeedsStages;
            return resolution;
        case TextVerdict::Ambiguous:
            logLine(describeLeftText(path, text));
            resolution.ambiguousLine = text.summary.ambiguousLine;
            resolution.outcome = FileOutcome::Ambiguous;
            return resolution;
        case TextVerdict::NoConflict:
            // Only start markers that no end marker follows: text, not a conflict.
            return noMarkers(std::move(resolution), content);
        case TextVerdict::NestingBroken:
            logLine(describeLeftText(path, text));
            resolution.decisions = std::move(text.decisions);
            resolution.nestingFault = text.nestingFault;
            resolution.outcome = FileOutcome::NestingBroken;
            return resolution;
        case TextVerdict::Unterminated:
        case TextVerdict::Resolved:
            break;
    }
    if (options.writesFiles) {
        std::string failure = options.listsResult ? options.listsResult(path, text.resultDigest) : std::string();
        if (failure.empty()) failure = replacement.commit();
        if (!failure.empty()) return writeFailed(path, failure);
    }
    resolution.decisions = std::move(text.decisions);
    if (text.verdict == TextVerdict::Unterminated) {
        logLine(describeLeftText(path, text));
        resolution.outcome = FileOutcome::Unterminated;
        return resolution;
    }
    resolution.outcome = FileOutcome::Rewritten;
    resolution.writtenDigest = std::move(text.resultDigest);
    if (options.keepsConflictedText) {
        resolution.conflictedText = std::move(content);
        resolution.markerSize = request.rules.markerSize;
    }
    return resolution;
}

