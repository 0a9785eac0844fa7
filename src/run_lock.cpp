// The lock file holds the holder's process id, so that a second run can say
// whom it waits for.
#include "run_lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "log.h"

namespace {

constexpr const char* lockName = "/resolve_heuristic.lock";

// Reads the holder's process id; it writes it just after locking, so a few
// short waits cover the moment in between.
pid_t readHolder(int fd) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[32] = {};
        ssize_t got;
        do {
            got = ::pread(fd, text, sizeof text - 1, 0);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            pid_t pid = 0;
            for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pid = pid * 10 + (text[i] - '0');
            if (pid > 0) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace

RunLock::~RunLock() {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0) errno = 0;  // a stale id is harmless: the lock is what counts
    ::close(fd_);  // releases the flock
}

RunLock::State RunLock::acquire(const std::string& gitDirectory) {
    std::string path = gitDirectory + lockName;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure_ = "open " + path + ": " + describeErrno(errno);
        return State::Failed;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        int err = errno;
        if (err == EWOULDBLOCK) holder_ = readHolder(fd);
        ::close(fd);
        if (err == EWOULDBLOCK) return State::HeldByAnother;
        failure_ = "flock " + path + ": " + describeErrno(err);
        return State::Failed;
    }
    fd_ = fd;
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        errno = 0;  // the id only helps the message of a second run
    }
    return State::Held;
}
