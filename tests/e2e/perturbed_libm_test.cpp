// SPDX-License-Identifier: BSD-2-Clause
// The check that makes the perturbed-libm runs (CTest perturbed_libm_up and
// _down, tests/libm/perturbed_libm.c) unable to pass vacuously: the
// interposer is loaded, it moves what the library's own calls of the math
// library return, and the pipeline's twiddles still do not move.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/q16_math.h"
#include "vexnar.h"

namespace vexnar::test {
namespace {

TEST(PerturbedLibm, IsLoadedAndReachesTheLibrary) {
    if (std::getenv("VEXNAR_EXPECT_PERTURBED_LIBM") == nullptr) {
        GTEST_SKIP() << "runs under the perturbed math library (CTest perturbed_libm_up, perturbed_libm_down)";
    }
    const auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "vexnar_perturbed_libm_set"));
    const auto calls = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "vexnar_perturbed_libm_calls"));
    ASSERT_NE(set, nullptr) << "the perturbed math library is not loaded";
    ASSERT_NE(calls, nullptr);
    const bool down = std::getenv("VEXNAR_PERTURB_DOWN") != nullptr && std::getenv("VEXNAR_PERTURB_DOWN")[0] == '1';

    // A length the pipeline does not use takes the platform's cosf and
    // sinf: every entry moves by one ulp, in the direction asked for the
    // cosines and the other way for the negated sines.
    float exact[64], moved[64];
    set(0);
    get_twiddle(64, exact);
    set(1);
    const long before = calls();
    get_twiddle(64, moved);
    EXPECT_GE(calls() - before, 32);
    const float direction = down ? -INFINITY : INFINITY;
    for (int i = 0; i < 64; ++i) {
        const float want = i % 2 == 0 ? std::nextafter(exact[i], direction) : -std::nextafter(-exact[i], direction);
        EXPECT_EQ(std::bit_cast<uint32_t>(moved[i]), std::bit_cast<uint32_t>(want)) << i;
    }

    // The library's own log and exp calls are interposed too: the
    // definitions q16_log and q16_exp_gain call them. (Volatile arguments,
    // or the compiler folds the calls away.)
    volatile float one = 1.0f;
    volatile int32_t zero = 0;
    volatile double two = 2.0;
    const long at = calls();
    EXPECT_EQ(q16_log(one), 0);
    EXPECT_EQ(q16_exp_gain(zero), 65536);
    EXPECT_EQ(calls() - at, 2);
    EXPECT_EQ(std::bit_cast<uint64_t>(std::log(two)), down ? 0x3FE62E42FEFA39EEu : 0x3FE62E42FEFA39F0u);

    // The pipeline's lengths come from the library's own table, unmoved.
    float t32[32], t32_exact[32];
    get_twiddle(32, t32);
    set(0);
    get_twiddle(32, t32_exact);
    set(1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<uint32_t>(t32[i]), std::bit_cast<uint32_t>(t32_exact[i])) << i;
}

}  // namespace
}  // namespace vexnar::test
