// SPDX-License-Identifier: BSD-2-Clause
// Independent library instances run side by side: a sweep's levels, a
// step's speeds, a replay's recordings. Each instance's frames stay in order
// on one thread at a time, so the results do not depend on the threads.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace workbench {

// --jobs 0 (not given): the number of CPUs the process may run on (as nproc
// counts them, under taskset or a cpuset too), at least 1.
unsigned jobs_or_cpus(unsigned jobs);

// Up to `count` threads running work(); SIGINT, SIGTERM and SIGHUP stay
// blocked in them, so that the command's own thread alone takes those signals
// and removes its temporaries. Joined when the vector goes. work() must run
// until no work is left, on however many threads: where the system starts
// fewer threads, the work runs on those that started, and where it starts
// none, on this thread before the call returns.
std::vector<std::jthread> spawn_workers(std::size_t count, const std::function<void()> &work);

// work(i) for every i in [0, count), on up to `jobs` threads (on this one
// with one job), each i once. Once all have finished, the exception of the
// lowest i that threw is rethrown.
void run_jobs(unsigned jobs, std::size_t count, const std::function<void(std::size_t)> &work);

namespace seam {
// For tests: after `starts` more threads, starting one fails as where the
// system is out of threads (SIZE_MAX: no limit).
void limit_thread_starts(std::size_t starts);
}  // namespace seam

}  // namespace workbench
