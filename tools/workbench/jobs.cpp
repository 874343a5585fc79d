// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/jobs.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace workbench {

namespace {

// For tests: how many more threads may start before the system "refuses".
std::size_t g_thread_starts_left = std::numeric_limits<std::size_t>::max();

void start_thread(std::vector<std::jthread> &pool, const std::function<void()> &work) {
    if (g_thread_starts_left == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    --g_thread_starts_left;
    pool.emplace_back(work);
}

}  // namespace

namespace seam {
void limit_thread_starts(std::size_t starts) { g_thread_starts_left = starts; }
}  // namespace seam

// The CPUs this process may run on (taskset, a container's cpuset), as
// nproc counts them; the machine's where the system does not say.
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned jobs_or_cpus(unsigned jobs) { return jobs > 0 ? jobs : usable_cpus(); }

std::vector<std::jthread> spawn_workers(std::size_t count, const std::function<void()> &work) {
    std::vector<std::jthread> pool;
    {
        sigset_t blocked, old;
        sigemptyset(&blocked);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, sig);
        pthread_sigmask(SIG_BLOCK, &blocked, &old);  // a new thread starts with its creator's mask
        struct Restore {
            const sigset_t &mask;
            ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
        } restore{old};
        pool.reserve(count);
        try {
            for (std::size_t t = 0; t < count; ++t) start_thread(pool, work);
        } catch (const std::system_error &) {
            // Out of threads: the work goes on the ones that started, since
            // each runs until no work is left.
        }
    }
    if (pool.empty()) work();  // not even one: this thread does it all
    return pool;
}

void run_jobs(unsigned jobs, std::size_t count, const std::function<void(std::size_t)> &work) {
    std::vector<std::exception_ptr> failed(count);
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                failed[i] = std::current_exception();
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::max(1u, jobs), count);
    if (threads <= 1) {
        worker();
    } else {
        const auto pool = spawn_workers(threads, worker);
    }
    for (const std::exception_ptr &e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace workbench
