// SPDX-License-Identifier: BSD-2-Clause
// vexnar_arr_exp_scaling, the gain conversion the estimation also uses.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "vexnar.h"

namespace {

// Checks an in-place conversion of 512 Q16 integers v to Q16 gains of exp(-v / 65536), rounded to
// nearest and clamped to the int32 range. One path fills an array with a single value through
// scaled() and compares the result with fixed figures. The other gives the elements different
// values and compares each with reference(), which repeats the arithmetic in scalar form. The
// tests share no state, so their order does not matter.
constexpr int kCount = 512;
// As an input this large positive value would convert to 0, so a guard word converted by mistake
// shows up as changed.
constexpr int32_t kGuard = 0x5EADBEEF;
constexpr int kPad = 4;

// Runs the export on an array of 512 elements, all v, framed by guard words
// that must come back untouched.
int32_t scaled(int32_t v) {
    std::vector<int32_t> a(kCount + 2 * kPad, kGuard);
    for (int i = 0; i < kCount; ++i) a[std::size_t(kPad + i)] = v;
    vexnar_arr_exp_scaling(a.data() + kPad);
    for (int i = 0; i < kPad; ++i) {
        EXPECT_EQ(a[std::size_t(i)], kGuard);
        EXPECT_EQ(a[std::size_t(kPad + kCount + i)], kGuard);
    }
    // Equal inputs must give equal outputs at every position, which lets the first element stand
    // for the whole array in the return value.
    for (int i = 1; i < kCount; ++i) EXPECT_EQ(a[std::size_t(kPad + i)], a[kPad]) << "element " << i;
    return a[kPad];
}

// The defined arithmetic, written out independently.
int32_t reference(int32_t v) {
    // The bit pattern is -2^-16, a power of two, so the product adds no rounding; the cast to
    // float can round once v needs more than 24 bits.
    const float f = static_cast<float>(v) * std::bit_cast<float>(0xB7800000u);
    const double e = std::exp(static_cast<double>(f));
    // Equals e * 65536 + 0.5, so the truncating cast below rounds to nearest: v = 65536 gives
    // 24109.35 + 0.5, hence 24109.
    const double r = ((e * 131072.0) + 1.0) * 0.5;
    // The clamp must come before the cast, as converting an out-of-range double to int32_t is
    // undefined. INT32_MIN gives exp(32768), which is infinity and lands here too.
    if (!(r < 2147483648.0)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

TEST(ExpScaling, ConstantIsMinusTwoToTheMinus16) {
    EXPECT_EQ(std::bit_cast<uint32_t>(-1.52587890625e-05f), 0xB7800000u);
}

TEST(ExpScaling, FiguresOfThePart) {
    // The pairs around 772243 and -681391 pin the two edges: 65536 * exp(-v / 65536) drops below
    // 0.5 just past the first and reaches 2^31 just past the second.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 65536},
        {1, 65535},
        {-1, 65537},
        {65536, 24109},
        {-65536, 178145},
        {32768, 39750},
        {45426, 32768},
        {772243, 1},
        {772244, 0},
        {-681391, 2147470397},
        {-681392, 2147483647},
        {std::numeric_limits<int32_t>::min(), 2147483647},
        {std::numeric_limits<int32_t>::max(), 0},
    };
    for (auto [v, gain] : cases) EXPECT_EQ(scaled(v), gain) << "v = " << v;
}

TEST(ExpScaling, SaturatesBelowAndVanishesAbove) {
    for (int32_t v : {-681392, -681393, -700000, -1000000, -5000000, -100000000}) {
        EXPECT_EQ(scaled(v), 2147483647) << v;
    }
    for (int32_t v : {772244, 772245, 800000, 2000000, 1000000000}) EXPECT_EQ(scaled(v), 0) << v;
}

// Every element is converted, the first and the last included, each on its
// own value, and the words around the array are untouched.
TEST(ExpScaling, ConvertsAll512ElementsAndNothingElse) {
    std::mt19937 gen(7);
    // The range passes both edges, -681392 and 772244, so saturated, ordinary and zero results mix
    // within one array.
    std::uniform_int_distribution<int32_t> d(-800000, 800000);
    std::vector<int32_t> a(kCount + 2 * kPad, kGuard);
    std::vector<int32_t> in(kCount);
    for (int i = 0; i < kCount; ++i) in[std::size_t(i)] = d(gen);
    in[0] = 65536;            // first -> 24109
    in[kCount - 1] = -65536;  // last -> 178145
    in[kCount / 2] = std::numeric_limits<int32_t>::min();
    for (int i = 0; i < kCount; ++i) a[std::size_t(kPad + i)] = in[std::size_t(i)];
    vexnar_arr_exp_scaling(a.data() + kPad);
    for (int i = 0; i < kPad; ++i) {
        EXPECT_EQ(a[std::size_t(i)], kGuard) << i;
        EXPECT_EQ(a[std::size_t(kPad + kCount + i)], kGuard) << i;
    }
    EXPECT_EQ(a[kPad], 24109);
    EXPECT_EQ(a[kPad + kCount - 1], 178145);
    EXPECT_EQ(a[kPad + kCount / 2], 2147483647);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(a[std::size_t(kPad + i)], reference(in[std::size_t(i)]))
            << "element " << i << " v " << in[std::size_t(i)];
    }
}

// The result never goes negative and falls monotonically with v.
TEST(ExpScaling, MonotoneAndNonNegativeOverASweep) {
    std::vector<int32_t> a(kCount);
    // Carried across blocks, so the order is also checked from one block's end to the next one's
    // start.
    int32_t previous = std::numeric_limits<int32_t>::max();
    // The step is 319136 while a block spans 8176, so the sweep samples five separate stretches,
    // the first fully saturated.
    for (int32_t start = -700000; start < 800000; start += 9973 * kCount / 16) {
        for (int i = 0; i < kCount; ++i) a[std::size_t(i)] = start + i * 16;
        vexnar_arr_exp_scaling(a.data());
        for (int i = 0; i < kCount; ++i) {
            ASSERT_GE(a[std::size_t(i)], 0);
            ASSERT_LE(a[std::size_t(i)], previous);
            ASSERT_EQ(a[std::size_t(i)], reference(start + i * 16));
            previous = a[std::size_t(i)];
        }
    }
}

}  // namespace
