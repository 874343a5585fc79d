// SPDX-License-Identifier: BSD-2-Clause
#include "core/dispatch.h"

#include <atomic>

#include "core/test_seams.h"

namespace vexnar {
namespace {

// Relaxed atomics rather than function-local statics: no initialisation
// guard, so no C++ runtime. The detection is idempotent, so two threads that
// both find it unknown store the same value.
constexpr uint32_t kUnknown = ~0u;
std::atomic<uint32_t> g_detected{kUnknown};
std::atomic<uint32_t> g_mask{~0u};

uint32_t ask_cpu() {
    uint32_t kernels = dispatch::kPortable;
#if VEXNAR_X86_64_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels |= dispatch::kAvx2;
#endif
#if VEXNAR_ARM64_KERNELS
    kernels |= dispatch::kArm64;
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

uint32_t dispatch::active() { return detected() & g_mask.load(std::memory_order_relaxed); }

uint32_t test_seams::set_kernel_mask(uint32_t mask) { return g_mask.exchange(mask, std::memory_order_relaxed); }

}  // namespace vexnar
