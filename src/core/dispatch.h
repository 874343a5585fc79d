// SPDX-License-Identifier: BSD-2-Clause
// The one place that chooses the code path. The CPU's features are asked
// once and fixed from then on; every kernel choice asks use() below, so the
// path of a whole estimation follows one mask. Tests and benchmarks narrow
// the mask through core/test_seams.h; the library itself never does.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 kernels of src/x86/ exist in this build and are chosen at run time.
#define VEXNAR_X86_64_DISPATCH 1
#define VEXNAR_AVX2 __attribute__((target("avx2")))
#else
#define VEXNAR_X86_64_DISPATCH 0
#define VEXNAR_AVX2
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
// The AdvSIMD kernels of src/arm64/ exist in this build. AdvSIMD is part of
// the aarch64 architecture, so they are always detected; the test mask can
// still force their portable twins.
#define VEXNAR_ARM64_KERNELS 1
#else
#define VEXNAR_ARM64_KERNELS 0
#endif

#if defined(__arm__) && (defined(__ARM_NEON) || defined(VEXNAR_ARM32_NEON_BUILD))
// The NEON kernels of src/arm32/ exist in this build (ARMv7-A with NEON, a
// compile-time choice); they run under a guard against flushed subnormals.
// VEXNAR_ARM32_NEON_BUILD: this file itself is compiled without NEON, so
// that its float arithmetic cannot run there (cmake/VexnarFlags.cmake).
#define VEXNAR_ARM32_NEON 1
#else
#define VEXNAR_ARM32_NEON 0
#endif

namespace vexnar::dispatch {

inline constexpr bool kX86Kernels = VEXNAR_X86_64_DISPATCH != 0;
inline constexpr bool kArm64Kernels = VEXNAR_ARM64_KERNELS != 0;
inline constexpr bool kArm32Kernels = VEXNAR_ARM32_NEON != 0;

// One bit per kernel choice. A set bit chooses the kernel named; a clear bit
// the portable one beside it. Every choice gives the same result bits.
enum Kernel : uint32_t {
    kQ16Vector = 1u << 0,    // vector log/exp answering every element itself; clear: the math library for every element
    kQ16Avx2 = 1u << 1,      // four double lanes for the log/exp (else two)
    kDivideAvx2 = 1u << 2,   // eight-lane divisions (else four)
    kFftAvx2 = 1u << 3,      // eight-lane transforms (else four)
    kBinningAvx2 = 1u << 4,  // eight cells per operation (else four)
    kMeshToGridAvx2 = 1u << 5,   // eight cells per operation, by gathers (else four)
    kGridToMeshAvx2 = 1u << 6,   // eight nodes per operation, by gathers (else four)
    kBoxSmoothAvx2 = 1u << 7,    // four double lanes (else two)
    kQ16Neon = 1u << 8,          // aarch64: log/exp four elements per step in AdvSIMD (else the two-lane twin)
    kFftNeon = 1u << 9,          // aarch64: eight-lane transforms as register pairs (else four)
    kBinningNeon = 1u << 10,     // aarch64: binning with de-interleaving loads and one conversion (else four lanes)
    kMeshToGridNeon = 1u << 11,  // aarch64: node rows gathered by table lookups (else element by element)
    kGridToMeshNeon = 1u << 12,  // aarch64: padded rows gathered by table lookups (else element by element)
    kBoxSmoothNeon = 1u << 13,   // aarch64: box row sums in int64, converted once (else converted one by one)
    kDivideNeon = 1u << 14,      // aarch64: divisions eight per step, as register pairs (else four)
    kFftNeon32 = 1u << 15,       // 32-bit ARM: the cell transforms in NEON, redone in VFP if flushed (else VFP)
};

// The kernels that run on every CPU: the portable path.
inline constexpr uint32_t kPortable = kQ16Vector;
// The kernels that need AVX2.
inline constexpr uint32_t kAvx2 =
    kQ16Avx2 | kDivideAvx2 | kFftAvx2 | kBinningAvx2 | kMeshToGridAvx2 | kGridToMeshAvx2 | kBoxSmoothAvx2;

// The kernels of aarch64 builds, which every aarch64 CPU runs.
inline constexpr uint32_t kArm64 =
    kQ16Neon | kFftNeon | kBinningNeon | kMeshToGridNeon | kGridToMeshNeon | kBoxSmoothNeon | kDivideNeon;

// The kernels of 32-bit ARM builds with NEON.
inline constexpr uint32_t kArm32 = kFftNeon32;

// The kernels this CPU runs: kPortable, plus kAvx2 where the CPU has AVX2,
// plus kArm64 in aarch64 builds, plus kArm32 in 32-bit ARM builds with NEON.
// Asked once; thread-safe.
uint32_t detected();

// detected() narrowed by the test mask (all bits unless a test narrows it).
uint32_t active();

namespace detail {
// A bit that no kernel has: set in what active_or_counting() returns while a
// test counts the kernels taken (core/test_seams.h). Otherwise the count
// costs the library one test of a value it has in a register anyway.
inline constexpr uint32_t kCounting = 1u << 31;
static_assert((kCounting & (kPortable | kAvx2 | kArm64 | kArm32)) == 0, "the counting bit is no kernel's");
uint32_t active_or_counting();
void count_taken(Kernel k);
}  // namespace detail

// Whether to take kernel k rather than its portable twin.
inline bool use(Kernel k) {
    const uint32_t a = detail::active_or_counting();
    if ((a & k) == 0) return false;
    if ((a & detail::kCounting) != 0) [[unlikely]]
        detail::count_taken(k);
    return true;
}

}  // namespace vexnar::dispatch
