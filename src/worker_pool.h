// Work shared by a bounded number of threads: the post-stop run resolves
// files this way, and the build proof runs kbuild's saved commands so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Runs worker on min(threads, tasks) threads and waits for them all. Each
// worker claims its own tasks until none is left. Out of threads, the ones
// started share the work; with none, the caller's thread does it all.
template <typename Worker>
void runWorkers(size_t threads, size_t tasks, Worker&& worker) {
    std::vector<std::thread> pool;
    for (size_t i = 0; i < std::min(threads, tasks); ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (pool.empty()) worker();
    for (std::thread& thread : pool) thread.join();
}
