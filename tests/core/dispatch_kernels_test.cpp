// SPDX-License-Identifier: BSD-2-Clause
// Each kernel of this CPU, named one by one: detected, and taken by an
// estimation exactly when its bit is set. The result bits cannot show a
// kernel that never runs (every path gives the same bits), so the test seam
// counts the choices that take a kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "api/instance_support.h"
#include "core/dispatch.h"
#include "core/test_seams.h"
#include "support/dispatch.h"

namespace vexnar::test {
namespace {

struct NamedKernel {
    const char *name;
    dispatch::Kernel bit;
    uint32_t within = 0;  // the kernel that chooses between this one and its twin, if any
};

// Written out name by name, not taken from the group constants: a bit
// missing from its group is what this test is for.
constexpr NamedKernel kPortableKernels[] = {{"kQ16Vector", dispatch::kQ16Vector}};
constexpr NamedKernel kAvx2Kernels[] = {
    {"kQ16Avx2", dispatch::kQ16Avx2, dispatch::kQ16Vector},
    {"kDivideAvx2", dispatch::kDivideAvx2},
    {"kFftAvx2", dispatch::kFftAvx2},
    {"kBinningAvx2", dispatch::kBinningAvx2},
    {"kMeshToGridAvx2", dispatch::kMeshToGridAvx2},
    {"kGridToMeshAvx2", dispatch::kGridToMeshAvx2},
    {"kBoxSmoothAvx2", dispatch::kBoxSmoothAvx2},
};
constexpr NamedKernel kNeonKernels[] = {
    {"kQ16Neon", dispatch::kQ16Neon, dispatch::kQ16Vector},
    {"kFftNeon", dispatch::kFftNeon},
    {"kBinningNeon", dispatch::kBinningNeon},
    {"kMeshToGridNeon", dispatch::kMeshToGridNeon},
    {"kGridToMeshNeon", dispatch::kGridToMeshNeon},
    {"kBoxSmoothNeon", dispatch::kBoxSmoothNeon},
    {"kDivideNeon", dispatch::kDivideNeon},
};
constexpr NamedKernel kNeon32Kernels[] = {{"kFftNeon32", dispatch::kFftNeon32}};

bool cpu_has_avx2() {
#if VEXNAR_X86_64_DISPATCH
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The architecture's kernels this build and CPU should run, asked of the CPU
// here and not of the dispatch; empty with the reason where there are none.
struct ArchKernels {
    std::vector<NamedKernel> kernels;
    const char *none_because = nullptr;
};
ArchKernels arch_kernels() {
    if (dispatch::kArm64Kernels) return {{std::begin(kNeonKernels), std::end(kNeonKernels)}};
    if (dispatch::kArm32Kernels) return {{std::begin(kNeon32Kernels), std::end(kNeon32Kernels)}};
    if (!dispatch::kX86Kernels)
        return {{},
                "NOT CHECKED: this build has no architecture kernels (neither x86-64, aarch64 nor 32-bit ARM "
                "with NEON)"};
    if (!cpu_has_avx2())
        return {{},
                "NOT CHECKED: this CPU lacks AVX2, so none of the AVX2 kernels can be shown to be detected or "
                "to run; run this test on an AVX2 machine"};
    return {{std::begin(kAvx2Kernels), std::end(kAvx2Kernels)}};
}

TEST(DispatchKernels, EachKernelOfThisCpuIsDetectedByName) {
    for (const NamedKernel &k : kPortableKernels) EXPECT_NE(dispatch::detected() & k.bit, 0u) << k.name;
    const ArchKernels arch = arch_kernels();
    if (arch.kernels.empty()) GTEST_SKIP() << arch.none_because;
    uint32_t named = 0;
    for (const NamedKernel &k : arch.kernels) {
        EXPECT_NE(dispatch::detected() & k.bit, 0u) << k.name << " is not detected";
        EXPECT_EQ(std::popcount(static_cast<uint32_t>(k.bit)), 1) << k.name;
        EXPECT_EQ(named & k.bit, 0u) << k.name << " shares its bit with another kernel";
        named |= k.bit;
    }
    // And nothing beyond them: the portable kernels and the named ones are all there is.
    uint32_t portable = 0;
    for (const NamedKernel &k : kPortableKernels) portable |= k.bit;
    EXPECT_EQ(dispatch::detected(), portable | named);
}

// Counting on for one scope; the counts are zeroed either way.
class CountKernels {
  public:
    CountKernels() { test_seams::count_kernels_taken(true); }
    ~CountKernels() { test_seams::count_kernels_taken(false); }
    CountKernels(const CountKernels &) = delete;
    CountKernels &operator=(const CountKernels &) = delete;
};

struct Taken {
    vexnar_mesh_t out{};
    std::vector<uint32_t> taken;  // per kernel of the list, in its order
};

// One estimation of a fresh instance with the kernels narrowed to mask.
Taken estimate_with(uint32_t mask, const Frame &f, const std::vector<NamedKernel> &kernels) {
    const vexnar_config_t cfg = config(4208, 3120, 64, 64, 8);
    const ScopedKernels narrowed(mask);
    Taken run;
    vexnar_ctx_t *ctx = nullptr;
    EXPECT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    {
        const CountKernels counting;
        EXPECT_EQ(dispatch::active(), dispatch::detected() & mask) << "counting shows in the kernels' mask";
        EXPECT_EQ(estimate_on(ctx, f, run.out), VEXNAR_OK);
        for (const NamedKernel &k : kernels) run.taken.push_back(test_seams::kernel_taken(k.bit));
    }
    vexnar_ctx_destroy(ctx);
    return run;
}

// Every kernel runs when the whole set is allowed; none of them when only
// the portable ones are; and taking away one bit takes away that kernel
// alone (each choice asks for its own bit), and those chosen within it (the
// four-lane log/exp runs only on the vector log/exp's path). The bits are the
// same throughout.
TEST(DispatchKernels, EachKernelRunsInAnEstimationExactlyWhenItsBitIsSet) {
    const ArchKernels arch = arch_kernels();
    std::vector<NamedKernel> kernels(std::begin(kPortableKernels), std::end(kPortableKernels));
    kernels.insert(kernels.end(), arch.kernels.begin(), arch.kernels.end());
    const Frame f = noisy(shaded_grey(Geometry{4208, 3120, 64, 64}), 0.02, 5);

    const Taken all = estimate_with(dispatch::detected(), f, kernels);
    for (std::size_t i = 0; i < kernels.size(); ++i) EXPECT_GT(all.taken[i], 0u) << kernels[i].name << " never ran";
    for (std::size_t drop = 0; drop < kernels.size(); ++drop) {
        SCOPED_TRACE(testing::Message() << "without " << kernels[drop].name);
        const Taken less = estimate_with(dispatch::detected() & ~uint32_t{kernels[drop].bit}, f, kernels);
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            if (i == drop || (kernels[i].within & kernels[drop].bit) != 0) {
                EXPECT_EQ(less.taken[i], 0u) << kernels[i].name << " ran without its choice";
            } else {
                EXPECT_GT(less.taken[i], 0u) << kernels[i].name << " stopped running";
            }
        }
        EXPECT_TRUE(same_bits(less.out, all.out));
    }
    const Taken portable = estimate_with(dispatch::kPortable, f, kernels);
    for (std::size_t i = 0; i < kernels.size(); ++i)
        EXPECT_EQ(portable.taken[i], (dispatch::kPortable & kernels[i].bit) ? all.taken[i] : 0u) << kernels[i].name;
    EXPECT_TRUE(same_bits(portable.out, all.out));

    // Counting is off outside the scope: nothing accumulates behind a test's back.
    vexnar_mesh_t out{};
    vexnar_ctx_t *ctx = nullptr;
    const vexnar_config_t cfg = config(4208, 3120, 64, 64, 8);
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
    vexnar_ctx_destroy(ctx);
    for (const NamedKernel &k : kernels) EXPECT_EQ(test_seams::kernel_taken(k.bit), 0u) << k.name;

    if (arch.kernels.empty()) GTEST_SKIP() << arch.none_because;
}

}  // namespace
}  // namespace vexnar::test
