// Stop requests. The handler only records the signal and writes a byte to a
// self-pipe; a watcher thread reading that pipe then restores the default
// dispositions, so that a second signal, of any of the three kinds, ends the
// process at once. SA_RESETHAND already does that for a repeat of the same
// signal, without waiting for the watcher.
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by any thread: lock-free atomics are
// async-signal-safe.
std::atomic<int> requestedBy{0};
static_assert(std::atomic<int>::is_always_lock_free);

int selfPipe[2] = {-1, -1};
constexpr char stopByte = 1;  // from the handler
constexpr char quitByte = 0;  // from finishStopHandling
std::thread watcher;

extern "C" void onStopSignal(int signal) {
    int savedErrno = errno;
    int none = 0;
    requestedBy.compare_exchange_strong(none, signal);
    char byte = stopByte;
    // A full pipe already holds a byte for the watcher; nothing is lost.
    ssize_t written = ::write(selfPipe[1], &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

// Returns the next byte from the self-pipe, or quitByte if it failed.
char nextByte() {
    char byte;
    for (;;) {
        ssize_t got = ::read(selfPipe[0], &byte, 1);
        if (got > 0) return byte;
        if (got < 0 && errno == EINTR) continue;
        return quitByte;
    }
}

void watchForStopSignals() {
    char byte = nextByte();
    if (byte == quitByte) return;
    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal : stopSignals) {
        struct sigaction current{};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == onStopSignal) {
            ::sigaction(signal, &defaults, nullptr);
        }
    }
    while (nextByte() != quitByte) {
    }
}

}  // namespace

void installStopHandlers() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    if (::pipe2(selfPipe, O_CLOEXEC) != 0) return;  // no clean stop: signals keep their defaults
    // The handler must never block; the watcher waits.
    ::fcntl(selfPipe[1], F_SETFL, O_NONBLOCK);
    try {
        watcher = std::thread(watchForStopSignals);
    } catch (const std::system_error&) {
        // Without the watcher, only a repeat of the same signal ends the run at once.
    }

    struct sigaction stop{};
    stop.sa_handler = onStopSignal;
    stop.sa_flags = SA_RESETHAND;
    sigemptyset(&stop.sa_mask);
    for (int signal : stopSignals) sigaddset(&stop.sa_mask, signal);
    for (int signal : stopSignals) {
        struct sigaction previous{};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &stop, nullptr);
    }
}

void finishStopHandling() {
    if (!watcher.joinable()) return;
    char byte = quitByte;
    while (::write(selfPipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    watcher.join();
}

bool isStopRequested() { return requestedBy.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return requestedBy.load(std::memory_order_relaxed); }

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation == nullptr ? "signal " + std::to_string(signal) : "SIG" + std::string(abbreviation);
}
