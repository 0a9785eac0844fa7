// The component walk. openat2's RESOLVE_NO_SYMLINKS would do it in one call,
// but is missing from older kernels and some sandboxes; this works anywhere.
#include "tree_path.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"

namespace {

// O_NOFOLLOW guards only the last component of a path, so name must be a single component. On
// failure errno is left for the caller to read.
int openDirectoryAt(int at, const std::string& name) {
    int fd;
    do {
        fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

TreeDirectory::~TreeDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

// May be called again on the same object: the earlier descriptor is closed first. After a failure
// fd_ is -1, so the destructor has nothing to close.
int TreeDirectory::open(const std::string& dir) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = openDirectoryAt(AT_FDCWD, dir.starts_with('/') ? "/" : ".");
    if (fd_ < 0) return errno;
    std::string_view rest = dir;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string component(rest.substr(0, slash));
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        // Leading, doubled and trailing slashes give empty components: "/a//b/" opens "/", then
        // "a", then "b".
        if (component.empty() || component == ".") continue;
        int next = openDirectoryAt(fd_, component);
        // Saved at once, because the fstatat and close below may overwrite errno.
        int err = errno;
        // O_DIRECTORY is checked first: a link there says ENOTDIR, not ELOOP.
        struct stat info;
        if (next < 0 && err == ENOTDIR && ::fstatat(fd_, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
            err = ELOOP;
        }
        ::close(fd_);
        // Assigned even when the open failed, so that fd_ does not keep the number of the
        // descriptor just closed, which would then be closed a second time.
        fd_ = next;
        if (next < 0) return err;
    }
    return 0;
}

// "drivers/alpha.c" opens "drivers" and leaves "alpha.c" as the leaf; "Makefile" has no slash, so
// the current directory is opened.
int TreeDirectory::openParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    return open(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

int readWholeFile(int fd, size_t sizeHint, std::string& content) {
    // +1 sees the end in one read. Without a size (/proc), a page to start
    // with: the driver reads several such files per merged file, and each
    // larger buffer is zeroed.
    content.resize(sizeHint > 0 ? sizeHint + 1 : 4096);
    size_t used = 0;
    int err = 0;
    for (;;) {
        // The buffer must have room before each read: a read of zero bytes returns 0, which would
        // pass for the end of the file.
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
    // Cuts off the unused tail of the buffer. After an error, content holds what was read before
    // it.
    content.resize(used);
    return err;
}

int readStateFile(const std::string& path, std::string& content, struct stat* info) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    struct stat local;
    struct stat& status = info != nullptr ? *info : local;
    // /proc gives no size: the hint is then 0, and the file is read to its end.
    int err = ::fstat(fd, &status) != 0 ? errno : readWholeFile(fd, static_cast<size_t>(status.st_size), content);
    ::close(fd);
    return err;
}

std::string writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return describeErrno(errno);
        }
        // write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::string replaceStateFile(const std::string& path, std::string_view content) {
    std::string temporary = path + "-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkostemp puts the real name in place of the X's in temporary, which the rename and unlink
    // below rely on. Being beside path, the file is on the same filesystem, as rename needs.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "create " + temporary + ": " + describeErrno(errno);
    std::string failure = writeAll(fd, content);
    // close can report a write error that write itself did not. The first failure is the one kept.
    if (::close(fd) != 0 && failure.empty() && errno != EINTR) failure = describeErrno(errno);
    if (failure.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) failure = describeErrno(errno);
    if (!failure.empty()) {
        ::unlink(temporary.c_str());
        return "write " + path + ": " + failure;
    }
    return {};
}

int readTreeFile(const std::string& path, std::string& content) {
    TreeDirectory dir;
    if (int err = dir.openParentOf(path); err != 0) return err;
    int fd;
    do {
        fd = ::openat(dir.fd(), dir.leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    struct stat info;
    // The status is taken from the open descriptor, so the file checked is the one read. Anything
    // but a regular file, such as a directory, gives EINVAL.
    int err = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (err == 0) err = readWholeFile(fd, static_cast<size_t>(info.st_size), content);
    ::close(fd);
    return err;
}
