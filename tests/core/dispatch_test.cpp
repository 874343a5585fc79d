// SPDX-License-Identifier: BSD-2-Clause
// The one dispatch point: what it detects, and the test mask that narrows it.
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/dispatch.h"

namespace vexnar::test {
namespace {

TEST(Dispatch, DetectsThePortableKernelsAndEachArchitecturesKernelsAsAWhole) {
    const uint32_t d = dispatch::detected();
    EXPECT_EQ(d & dispatch::kPortable, dispatch::kPortable);
    // Either every AVX2 kernel or none; nothing outside the known bits.
    EXPECT_TRUE((d & dispatch::kAvx2) == 0 || (d & dispatch::kAvx2) == dispatch::kAvx2) << d;
    EXPECT_EQ(d & ~(dispatch::kPortable | dispatch::kAvx2 | dispatch::kArm64 | dispatch::kArm32), 0u);
    if (!dispatch::kX86Kernels) {
        EXPECT_EQ(d & dispatch::kAvx2, 0u);
    }
    // AdvSIMD is part of aarch64: its kernels are there in every aarch64 build, and only there.
    EXPECT_EQ(d & dispatch::kArm64, dispatch::kArm64Kernels ? dispatch::kArm64 : 0u);
    // NEON on 32-bit ARM is a compile-time choice, like AdvSIMD.
    EXPECT_EQ(d & dispatch::kArm32, dispatch::kArm32Kernels ? dispatch::kArm32 : 0u);
}

TEST(Dispatch, TheFixtureNarrowsTheMaskAndRestoresIt) {
    const uint32_t full = dispatch::active();
    EXPECT_EQ(full, dispatch::detected());
    {
        const ScopedKernels portable(dispatch::kPortable);
        EXPECT_EQ(dispatch::active(), dispatch::kPortable);
        EXPECT_FALSE(dispatch::use(dispatch::kFftAvx2));
        {
            const ScopedKernels none(0);
            EXPECT_FALSE(dispatch::use(dispatch::kQ16Vector));
        }
        EXPECT_TRUE(dispatch::use(dispatch::kQ16Vector));
    }
    EXPECT_EQ(dispatch::active(), full);
    {
        // A mask never adds what the CPU lacks.
        const ScopedKernels all(~0u);
        EXPECT_EQ(dispatch::active(), dispatch::detected());
    }
}

TEST(Dispatch, ThePathTableHasEveryKernelFirstAndPortableWhereItDiffers) {
    const std::vector<KernelPath> paths = kernel_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front().mask, dispatch::detected());
    EXPECT_EQ(paths.size(), dispatch::detected() == dispatch::kPortable ? 1u : 2u);
    EXPECT_EQ(paths.back().mask, paths.size() == 2 ? dispatch::kPortable : dispatch::detected());
}

}  // namespace
}  // namespace vexnar::test
