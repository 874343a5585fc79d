// SPDX-License-Identifier: BSD-2-Clause
// The in-use flag of one state. The host serialises the calls on one state;
// a call that overlaps another finds the flag taken and refuses (VEXNAR_BUSY)
// instead of computing on state another thread is changing. Teardown waits
// for the call in progress, which is short, and then frees.
#pragma once

#include <atomic>
#include <thread>

namespace vexnar {

class InUse {
  public:
    // True when the flag was free and is now the caller's.
    bool try_enter() { return !taken_.test_and_set(std::memory_order_acquire); }
    // Takes the flag, yielding while another call holds it.
    void enter() {
        while (!try_enter()) std::this_thread::yield();
    }
    void leave() { taken_.clear(std::memory_order_release); }

  private:
    std::atomic_flag taken_;  // clear from construction (C++20)
};

// Holds the flag for one scope, when it was free.
class InUseScope {
  public:
    explicit InUseScope(InUse &f) : f_(f), held_(f.try_enter()) {}
    ~InUseScope() {
        if (held_) f_.leave();
    }
    InUseScope(const InUseScope &) = delete;
    InUseScope &operator=(const InUseScope &) = delete;
    bool held() const { return held_; }

  private:
    InUse &f_;
    bool held_;
};

}  // namespace vexnar
