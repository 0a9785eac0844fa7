// Atomic replacement of a file's content, written through a fixed buffer so
// that a rewrite costs no memory beyond the text it is made from.
#include "replace_file.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "log.h"

namespace {

// Pending bytes are flushed once the next write would take them past this size, 65536.
constexpr size_t bufferSize = 1 << 16;
// Tries for a free temporary name before open gives up with EEXIST.
constexpr int maxNameAttempts = 100;

std::string stepFailure(const char* step, const std::string& path, int err) {
    return std::string(step) + " " + quotedPath(path) + ": " + describeErrno(err);
}

// A name no other run or thread picks at the same moment; O_EXCL settles any
// clash that is left.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The process id fills the upper half and the nanoseconds the lower; the counter separates
    // calls made within one clock reading.
    unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^
                             static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    // Six base-36 digits, lowest first: a mix of 37 gives "110000". isReplacementSuffix accepts
    // exactly this form, so the two must change together.
    for (int i = 0; i < 6; ++i) {
        suffix.push_back(digits[mix % 36]);
        mix /= 36;
    }
    return suffix;
}

bool isReplacementSuffix(std::string_view suffix) {
    if (suffix.size() != 6) return false;
    for (char c : suffix) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

}  // namespace

// Deletes temporary files left beside the listed paths, skipping directories that cannot be
// opened. Must run before this process opens replacements for those paths, since their names match
// too.
void removeLeftoverReplacements(const std::vector<std::string>& listedPaths) {
    // One directory scan for all the listed names in it.
    std::map<std::string, std::set<std::string, std::less<>>> namesByDir;
    for (const std::string& path : listedPaths) {
        size_t slash = path.rfind('/');
        // "drivers/hv/a.c" is filed as "a.c" under "drivers/hv", and a bare "README" under ".".
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        namesByDir[dir].insert(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    for (const auto& [dir, names] : namesByDir) {
        TreeDirectory opened;
        if (opened.open(dir) != 0) continue;
        // fdopendir takes the descriptor it is given; unlinkat needs its own.
        int scanFd = ::fcntl(opened.fd(), F_DUPFD_CLOEXEC, 0);
        if (scanFd < 0) continue;
        // On success the stream owns scanFd and closedir releases it; only the failure branch
        // closes it by hand.
        DIR* stream = ::fdopendir(scanFd);
        if (stream == nullptr) {
            ::close(scanFd);
            continue;
        }
        while (const dirent* entry = ::readdir(stream)) {
            std::string_view entryName = entry->d_name;
            // The last tag counts, as the target's name may contain one itself. For ".a.c"
            // followed by the tag, tag is 4 and substr(1, 3) gives back "a.c".
            size_t tag = entryName.rfind(replacementTag);
            if (!entryName.starts_with('.') || tag == std::string_view::npos || tag < 1 ||
                !isReplacementSuffix(entryName.substr(tag + replacementTag.size())) ||
                !names.contains(entryName.substr(1, tag - 1))) {
                continue;
            }
            ::unlinkat(opened.fd(), entry->d_name, 0);
        }
        ::closedir(stream);
    }
}

FileReplacement::~FileReplacement() {
    abandon();
    releaseDirectory();
}

std::string FileReplacement::open(const TreeDirectory& dir, const std::string& path) {
    path_ = path;
    target_ = dir.leaf();
    // A caller's directory may be closed before this object goes: the new
    // file must still be removed then, so the directory is held here too.
    dirFd_ = ::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
    if (dirFd_ < 0) return stepFailure("open", path, errno);
    struct stat info;
    if (::fstatat(dirFd_, target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return stepFailure("open", path, errno);
    if (!S_ISREG(info.st_mode)) return stepFailure("open", path, EINVAL);

    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        std::string candidate = "." + target_ + std::string(replacementTag) + uniqueSuffix();
        int fd;
        do {
            fd = ::openat(dirFd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            tempName_ = std::move(candidate);
            break;
        }
        if (errno != EEXIST) return stepFailure("open", path, errno);
    }
    if (fd_ < 0) return stepFailure("open", path, EEXIST);

    // Keeping the owner may be refused to a user who is not root: the file
    // is then theirs, as any file they write would be.
    if (::fchown(fd_, info.st_uid, info.st_gid) != 0) errno = 0;
    if (::fchmod(fd_, info.st_mode & 07777) != 0) {
        std::string failure = stepFailure("open", path, errno);
        abandon();
        return failure;
    }
    buffer_.reserve(bufferSize);
    return {};
}

// Puts newlines between runs, not after the last: "a" then "b" gives "a\nb". An empty first run
// still counts as a line.
void FileReplacement::appendRun(std::string_view joinedLines) {
    if (hasLines_) write("\n");
    hasLines_ = true;
    write(joinedLines);
}

// The first error sticks and turns later writes into no-ops until commit reports it. With 60000
// bytes pending, 10000 more would pass the limit, so the buffer is flushed first and the order
// kept.
void FileReplacement::write(std::string_view bytes) {
    if (writeError_ != 0) return;
    if (buffer_.size() + bytes.size() <= bufferSize) {
        buffer_.append(bytes);
        return;
    }
    flush();
    if (bytes.size() < bufferSize) {
        buffer_.append(bytes);
        return;
    }
    writeThrough(bytes);  // large runs go straight from the text to the file
}

void FileReplacement::flush() {
    writeThrough(buffer_);
    buffer_.clear();
}

void FileReplacement::writeThrough(std::string_view bytes) {
    while (!bytes.empty() && writeError_ == 0) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno != EINTR) writeError_ = errno;
            continue;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

std::string FileReplacement::commit() {
    flush();
    if (writeError_ != 0) {
        abandon();
        return stepFailure("write", path_, writeError_);
    }
    int fd = fd_;
    fd_ = -1;
    // EINTR from close still releases the descriptor on Linux; nothing to retry.
    if (::close(fd) != 0 && errno != EINTR) {
        std::string failure = stepFailure("close", path_, errno);
        abandon();
        return failure;
    }
    if (::renameat(dirFd_, tempName_.c_str(), dirFd_, target_.c_str()) != 0) {
        std::string failure = stepFailure("rename", path_, errno);
        abandon();
        return failure;
    }
    tempName_.clear();
    releaseDirectory();
    return {};
}

void FileReplacement::releaseDirectory() {
    // EINTR from close still releases the descriptor on Linux.
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
}

void FileReplacement::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
}

std::string replaceFileWhole(const std::string& path, std::string_view text) {
    // Declared before replacement so that it is destroyed after it: abandon still needs the
    // directory descriptor.
    TreeDirectory dir;
    if (int err = dir.openParentOf(path); err != 0) return "open " + quotedPath(path) + ": " + describeErrno(err);
    FileReplacement replacement;
    if (std::string failure = replacement.open(dir, path); !failure.empty()) return failure;
    // One single run, so the text is written byte for byte with no newline added.
    replacement.appendRun(text);
    return replacement.commit();
}
