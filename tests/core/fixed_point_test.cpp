// SPDX-License-Identifier: BSD-2-Clause
// Q16 conversions, saturating truncation, the NaN-propagating maximum and the
// node-index rule, each pinned at the edges where a plausible rewrite differs.
#include "core/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();

TEST(TruncSat, DoubleTruncatesTowardZeroAndSaturates) {
    struct Case {
        double v;
        int32_t want;
    };
    const Case cases[] = {
        {0.9, 0},
        {-0.9, 0},
        {-1.5, -1},
        {1.5, 1},
        {-0.0, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},  // truncates to the largest value, no saturation needed
        {2147483648.0, INT32_MAX},
        {1e300, INT32_MAX},
        {kInfD, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},  // truncates to the smallest value
        {-2147483649.0, INT32_MIN},
        {-1e300, INT32_MIN},
        {-kInfD, INT32_MIN},
        {kNaND, 0},
        {-kNaND, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(trunc_sat(c.v), c.want) << c.v;
}

TEST(TruncSat, FloatTruncatesTowardZeroAndSaturates) {
    struct Case {
        float v;
        int32_t want;
    };
    const float below_2p31 = std::nextafter(2147483648.0f, 0.0f);
    const float below_minus_2p31 = std::nextafter(-2147483648.0f, -kInf);
    const Case cases[] = {
        {0.99999994f, 0},
        {-0.99999994f, 0},
        {-2.5f, -2},
        {below_2p31, 2147483520},
        {2147483648.0f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {below_minus_2p31, INT32_MIN},
        {kInf, INT32_MAX},
        {-kInf, INT32_MIN},
        {kNaN, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(trunc_sat(c.v), c.want) << c.v;
}

// The same formula in the two precisions: where the rounded sum differs, the
// results differ by one unit, so each stage must pick the one it is given.
TEST(Q16Conversion, FloatAndDoubleFormsDifferWhereTheSumRounds) {
    struct Case {
        float v;
        int32_t want_float;
        int32_t want_double;
    };
    const float below_2m17 = std::nextafter(0x1p-17f, 0.0f);
    const Case cases[] = {
        {1.0f, 65536, 65536},
        {0.0f, 0, 0},
        {0.1f, 6554, 6554},
        {-0.5f, -32767, -32767},                // one half added, then truncated toward zero
        {-0x1p-17f, 0, 0},                      // -1 + 1 = 0
        {128.0f + 0x1p-16f, 8388610, 8388609},  // 2^24 + 3 rounds to even in float
        {below_2m17, 1, 0},                     // 2 - 2^-24 rounds up to 2 in float
        {16384.0f, 1073741824, 1073741824},
        {32768.0f, INT32_MAX, INT32_MAX},
        {-32768.0f, INT32_MIN, -2147483647},  // -2^32 + 1 rounds to -2^32 in float
        {kInf, INT32_MAX, INT32_MAX},
        {-kInf, INT32_MIN, INT32_MIN},
        {kNaN, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(q16_from_float(c.v), c.want_float) << c.v;
        EXPECT_EQ(q16_from_double(static_cast<double>(c.v)), c.want_double) << c.v;
    }
}

TEST(Q16Conversion, BackToFloatRoundsToNearestThenScales) {
    struct Case {
        int32_t q;
        float want;
    };
    const Case cases[] = {
        {0, 0.0f},
        {1, 0x1p-16f},
        {-1, -0x1p-16f},
        {65536, 1.0f},
        {-45425, -0.6931304931640625f},
        {(1 << 24) + 1, 256.0f},  // not a float: rounds to 2^24 before scaling
        {INT32_MAX, 32768.0f},
        {INT32_MIN, -32768.0f},
    };
    for (const Case &c : cases) EXPECT_EQ(bits(q16_to_float(c.q)), bits(c.want)) << c.q;
}

TEST(NanMax, PropagatesNaNAndOrdersSignedZeros) {
    EXPECT_TRUE(std::isnan(nan_max(kNaN, 1.0f)));
    EXPECT_TRUE(std::isnan(nan_max(1.0f, kNaN)));
    EXPECT_TRUE(std::isnan(nan_max(kNaN, -kInf)));
    struct Case {
        float a, b, want;
    };
    const Case cases[] = {
        {2.0f, 1.0f, 2.0f}, {1.0f, 2.0f, 2.0f},  {0.5f, 1.0f, 1.0f},  {-kInf, 1.0f, 1.0f},
        {kInf, 1.0f, kInf}, {-0.0f, 0.0f, 0.0f}, {0.0f, -0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f},
    };
    for (const Case &c : cases) EXPECT_EQ(bits(nan_max(c.a, c.b)), bits(c.want)) << c.a << ", " << c.b;
}

TEST(LowerNodeIndex, BiasMovesLinesToTheIntervalBelow) {
    struct Case {
        float coord;
        int32_t want;
    };
    const float above_1_01 = std::nextafter(1.01f, 2.0f);
    const Case cases[] = {
        {0.0f, 0},       {0.5f, 0},         {1.0f, 0},               // on line 1: interval 0, weight 1 on node 1
        {1.01f, 0},                                                  // the float just below 1.01 stays in the band
        {above_1_01, 1}, {2.0f, 1},         {2.5f, 2}, {12.0f, 11},  // last node row reached from below
        {16.0f, 15},                                                 // last node column reached from below
        {-0.5f, 0},      {-5.0f, 0},                                 // floored at 0
        {kNaN, 0},       {3e9f, INT32_MAX},
    };
    for (const Case &c : cases) EXPECT_EQ(lower_node_index(c.coord), c.want) << c.coord;
}

}  // namespace
}  // namespace vexnar
