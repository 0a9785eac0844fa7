// Stop requests. The handler records the signal and decides at once
// whether it is a second request, which ends the process: it restores the
// default disposition and raises the signal again, both async-signal-safe,
// so no thread has to act between two signals.
//
// git runs this program as "git resolve-heuristic" (a dashed external) and
// passes each signal it gets on to it: a Ctrl-C on the terminal reaches the
// process twice, once from the terminal and once from git. The copy that
// the parent sends is the same request, not a second one; a second from
// the same source (a second Ctrl-C, a second kill) ends the run at once.
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by any thread: lock-free atomics are
// async-signal-safe.
std::atomic<int> requestedBy{0};
std::atomic<int> requestsFromParent{0};
std::atomic<int> requestsFromElsewhere{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal, siginfo_t* info, void*) {
    int savedErrno = errno;
    const bool isFromParent = info != nullptr && info->si_code == SI_USER && info->si_pid == ::getppid();
    std::atomic<int>& requests = isFromParent ? requestsFromParent : requestsFromElsewhere;
    int none = 0;
    requestedBy.compare_exchange_strong(none, signal);
    if (requests.fetch_add(1) > 0) {
        // Pending until the handler returns (the signal is blocked in it),
        // then delivered with the default disposition.
        struct sigaction defaults{};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        ::sigaction(signal, &defaults, nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

}  // namespace

void installStopHandlers() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction stop{};
    stop.sa_sigaction = onStopSignal;
    stop.sa_flags = SA_SIGINFO;
    sigemptyset(&stop.sa_mask);
    for (int signal : stopSignals) sigaddset(&stop.sa_mask, signal);
    for (int signal : stopSignals) {
        struct sigaction previous{};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &stop, nullptr);
    }
}

bool isStopRequested() { return requestedBy.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return requestedBy.load(std::memory_order_relaxed); }

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation == nullptr ? "signal " + std::to_string(signal) : "SIG" + std::string(abbreviation);
}
