// One run at a time in a repository. Two runs at once would race on the same
// files, and each one's clean-up would delete the other's new files.
#pragma once

#include <string>
#include <sys/types.h>

// An advisory lock (flock) on a file in the git directory: the system drops
// it when its holder ends, however it ends, so a killed run never leaves it
// held. The file itself may stay behind, empty.
class RunLock {
public:
    RunLock() = default;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock();  // empties the file and releases the lock

    enum class State { Held, HeldByAnother, Failed };
    // Takes the lock without waiting. On HeldByAnother, holder() is the
    // other run's process id (0 if it has not written it yet); on Failed,
    // failure() says why.
    State acquire(const std::string& gitDirectory);
    pid_t holder() const { return holder_; }
    const std::string& failure() const { return failure_; }

private:
    int fd_ = -1;
    pid_t holder_ = 0;
    std::string failure_;
};
