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

// --jobs 0 (not given): the number of CPUs, at least 1.
unsigned jobs_or_cpus(unsigned jobs);

// `count` threads running work(); SIGINT, SIGTERM and SIGHUP stay blocked in
// them, so that the command's own thread alone takes those signals and
// removes its temporaries. Joined when the vector goes.
std::vector<std::jthread> spawn_workers(std::size_t count, const std::function<void()> &work);

// work(i) for every i in [0, count), on up to `jobs` threads (on this one
// with one job), each i once. Once all have finished, the exception of the
// lowest i that threw is rethrown.
void run_jobs(unsigned jobs, std::size_t count, const std::function<void(std::size_t)> &work);

}  // namespace workbench
