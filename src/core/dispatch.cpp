// SPDX-License-Identifier: BSD-2-Clause
#include "core/dispatch.h"

#include <atomic>
#include <bit>

#include "core/test_seams.h"

namespace vexnar {
namespace {

// Relaxed atomics rather than function-local statics: no initialisation
// guard, so no C++ runtime. The detection is idempotent, so two threads that
// both find it unknown store the same value.
constexpr uint32_t kUnknown = ~0u;
std::atomic<uint32_t> g_detected{kUnknown};
// The test mask, and dispatch::detail::kCounting while kernels are counted.
std::atomic<uint32_t> g_mask{~dispatch::detail::kCounting};

// The test-only count of taken kernels, one counter per kernel bit.
constexpr int kKernelBits = 32;
std::atomic<uint32_t> g_taken[kKernelBits];  // 32 bits: lock-free on every ABI, without libatomic

int bit_index(uint32_t kernel) { return std::countr_zero(kernel); }

uint32_t ask_cpu() {
    uint32_t kernels = dispatch::kPortable;
#if VEXNAR_X86_64_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels |= dispatch::kAvx2;
#endif
#if VEXNAR_ARM64_KERNELS
    kernels |= dispatch::kArm64;
#endif
#if VEXNAR_ARM32_NEON
    kernels |= dispatch::kArm32;
#endif
    return kernels;
}

}  // namespace

uint32_t dispatch::detected() {
    uint32_t known = g_detected.load(std::memory_order_relaxed);
    if (known == kUnknown) {
        known = ask_cpu();
        g_detected.store(known, std::memory_order_relaxed);
    }
    return known;
}

uint32_t dispatch::detail::active_or_counting() {
    return (detected() | kCounting) & g_mask.load(std::memory_order_relaxed);
}

uint32_t dispatch::active() { return detail::active_or_counting() & ~detail::kCounting; }

void dispatch::detail::count_taken(Kernel k) { g_taken[bit_index(k)].fetch_add(1, std::memory_order_relaxed); }

// The counting bit stays as it is whatever the mask.
uint32_t test_seams::set_kernel_mask(uint32_t mask) {
    constexpr uint32_t kCounting = dispatch::detail::kCounting;
    uint32_t old = g_mask.load(std::memory_order_relaxed);
    while (!g_mask.compare_exchange_weak(old, (mask & ~kCounting) | (old & kCounting), std::memory_order_relaxed)) {
    }
    return old & ~kCounting;
}

void test_seams::count_kernels_taken(bool on) {
    for (std::atomic<uint32_t> &n : g_taken) n.store(0, std::memory_order_relaxed);
    if (on) {
        g_mask.fetch_or(dispatch::detail::kCounting, std::memory_order_relaxed);
    } else {
        g_mask.fetch_and(~dispatch::detail::kCounting, std::memory_order_relaxed);
    }
}

uint32_t test_seams::kernel_taken(uint32_t kernel) {
    if (std::popcount(kernel) != 1) return 0;
    return g_taken[bit_index(kernel)].load(std::memory_order_relaxed);
}

}  // namespace vexnar
