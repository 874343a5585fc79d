// SPDX-License-Identifier: BSD-2-Clause
// The damping filter: its rounding, its step response, and what it does to a
// noisy static scene end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "api/instance_support.h"
#include "pipeline/stages.h"

namespace vexnar::test {
namespace {

TEST(DampStep, RoundsTheStepToTheNearestUnitHalvesUp) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t y, x;
        uint32_t speed;
        int32_t want;
    };
    const Case cases[] = {
        {0, 1, 32768, 1},           // step 0.5: half, rounded up
        {0, -1, 32768, 0},          // step -0.5: half, rounded up to 0
        {0, 3, 32768, 2},           // 1.5 -> 2
        {0, -3, 32768, -1},         // -1.5 -> -1
        {100, 0, 16384, 75},        // exact quarter
        {0, 10, 6554, 1},           // 1.00006 -> 1
        {0, 10, 3276, 0},           // 0.49988 -> 0
        {5, 5, 12345, 5},           // at rest
        {kMin, kMax, 65536, kMax},  // full speed takes x whole, across the whole range
        {kMax, kMin, 65536, kMin},
        {kMin, kMax, 65535, kMax - 65536},  // (2^32 - 1) * (1 - 2^-16) = 2^32 - 2^16 - 1 + 2^-16
        {kMax, kMin, 1, kMax - 65536},      // -(2^32 - 1) / 2^16 = -65535.99998 -> -65536
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << " -> " << c.x << " at " << c.speed);
        const int64_t exact = ((int64_t{c.x} - c.y) * c.speed + 32768) >> 16;  // the definition, written out
        EXPECT_EQ(damp_step(c.y, c.x, c.speed), static_cast<int32_t>(c.y + exact));
        EXPECT_EQ(damp_step(c.y, c.x, c.speed), c.want);
    }
    // Never beyond x, never behind y, for every speed at the extremes.
    for (uint32_t speed = 1; speed <= 65536; speed += 4093) {
        EXPECT_GE(damp_step(kMin, kMax, speed), kMin);
        EXPECT_LE(damp_step(kMax, kMin, speed), kMax);
    }
}

// A state of its own with its arena, for the stage alone.
struct FilterBench {
    std::unique_ptr<Arena> arena = std::make_unique<Arena>();
    EstimatorState s{};
    explicit FilterBench(uint32_t speed) {
        s.arena = arena.get();
        s.damping.speed_q16 = speed;
    }
    // One frame whose smoothed shading is x in every cell of both planes
    // (bg the negative); returns the filter's output in rg, where bg's is
    // checked against the same step definition.
    std::vector<int32_t> frame(const std::vector<int32_t> &x, bool commit = true) {
        for (int i = 0; i < kGridSize; ++i) {
            arena->i32(Slot::W1).set(i, x[static_cast<std::size_t>(i)]);
            arena->i32(Slot::W2).set(i, -x[static_cast<std::size_t>(i)]);
        }
        damp_corrections(s);
        if (commit) commit_damping(s);
        std::vector<int32_t> y(kGridSize);
        for (int i = 0; i < kGridSize; ++i) y[static_cast<std::size_t>(i)] = arena->i32(Slot::W1)[i];
        return y;
    }
};

// After the first frame (taken whole) a step of size D leaves (1 - a)^n D
// after n frames, within the rounding of n steps: 90 % is reached after
// ceil(ln 0.1 / ln(1 - a)) frames. Speeds are picked where (1 - a)^n is not
// within 1 % of 0.1, so the rounding (at most half a unit per frame on steps
// of 4,000 to 60,000 units) cannot move the count.
TEST(DampCorrections, StepReachesNinetyPercentInThePredictedFrames) {
    struct Case {
        uint32_t speed;
        int frames;
    };
    const Case cases[] = {{32768, 4}, {16384 + 4096, 7}, {13107, 11}, {8192, 18}, {4096, 36}};
    std::vector<int32_t> before(kGridSize), after(kGridSize);
    SplitMix rng(3);
    for (int i = 0; i < kGridSize; ++i) {
        before[static_cast<std::size_t>(i)] = static_cast<int32_t>(rng.uniform(-30000, 30000));
        const int32_t d = static_cast<int32_t>(rng.uniform(4000, 30000));
        after[static_cast<std::size_t>(i)] = before[static_cast<std::size_t>(i)] + (i % 2 ? d : -d);
    }
    for (const Case &c : cases) {
        const double a = c.speed / 65536.0;
        ASSERT_EQ(static_cast<int>(std::ceil(std::log(0.1) / std::log(1.0 - a))), c.frames) << c.speed;
        FilterBench f(c.speed);
        EXPECT_EQ(f.frame(before), before);  // the first frame is taken whole
        for (int n = 1; n <= c.frames; ++n) {
            const std::vector<int32_t> y = f.frame(after);
            for (std::size_t i = 0; i < y.size(); ++i) {
                const double reached = double(y[i] - before[i]) / double(after[i] - before[i]);
                if (n < c.frames) {
                    ASSERT_LT(reached, 0.9) << "speed " << c.speed << " frame " << n << " cell " << i;
                } else {
                    ASSERT_GE(reached, 0.9) << "speed " << c.speed << " frame " << n << " cell " << i;
                }
            }
        }
    }
}

TEST(DampCorrections, OnlyACommittedFrameMovesTheFilterAndOffTouchesNothing) {
    const std::vector<int32_t> zero(kGridSize, 0), big(kGridSize, 65536);
    FilterBench f(32768);
    f.frame(zero);
    f.frame(big, false);  // a frame that failed: not committed
    EXPECT_EQ(f.frame(big)[0], 32768);
    f.s.damping.primed = false;  // a reset: taken whole
    EXPECT_EQ(f.frame(zero)[0], 0);

    FilterBench off(kDampingOff);
    off.frame(big);
    EXPECT_FALSE(off.s.damping.primed);
    for (int i = 0; i < kGridSize; ++i) EXPECT_EQ(off.arena->i32(Slot::W5)[i], 0);  // scratch left alone
}

// End to end on a static grey scene whose statistics carry fresh noise every
// frame (each region's sums within +-3 %). The frame-to-frame change of the
// log R/G and B/G gains at every node (normalisation cancels in the ratios),
// root mean square over nodes and frames, compared with the undamped run. For
// independent noise the filter predicts a ratio a / sqrt(2 - a) (steady
// state); the path from the cell grid to a node's log gain is close to linear
// at these amplitudes, and 240 frames of 442 values estimate the ratio
// within a few percent, hence 10 % of room. After settling, the damped table
// lies within 0.5 % of the undamped tables' mean at every node (measured
// 0.43 %: the filter's residual noise, sqrt(a / (2 - a)) of the undamped).
TEST(DampCorrections, NoisyStaticSceneSettlesAndFlickersLess) {
    const Geometry g{4208, 3120, 64, 64};
    const vexnar_config_t cfg = config(g.width, g.height, g.elem_width, g.elem_height, 8);
    const Frame clean = shaded_grey(g);
    constexpr int kFrames = 240, kSettle = 60;
    constexpr uint32_t kSpeed = 8192;  // a = 1/8
    const double a = kSpeed / 65536.0;

    vexnar_ctx_t *undamped = nullptr, *damped = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&cfg, &undamped), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_create(&cfg, &damped), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_set_damping(damped, kSpeed), VEXNAR_OK);

    const auto log_ratios = [](const vexnar_mesh_t &t) {
        std::vector<double> v;
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const double green = 0.5 * (double(t.gr[n]) + double(t.gb[n]));
            v.push_back(std::log(t.r[n] / green));
            v.push_back(std::log(t.b[n] / green));
        }
        return v;
    };
    std::vector<double> prev_u, prev_d, mean_u(2 * VEXNAR_MESH_NODES, 0.0), last_d;
    double sq_u = 0, sq_d = 0;
    for (int k = 0; k < kFrames; ++k) {
        const Frame f = noisy(clean, 0.03, 1000 + static_cast<uint64_t>(k));
        vexnar_mesh_t out_u{}, out_d{};
        ASSERT_EQ(estimate_on(undamped, f, out_u), VEXNAR_OK);
        ASSERT_EQ(estimate_on(damped, f, out_d), VEXNAR_OK);
        const std::vector<double> u = log_ratios(out_u), d = log_ratios(out_d);
        if (k >= kSettle) {
            for (std::size_t i = 0; i < u.size(); ++i) {
                sq_u += (u[i] - prev_u[i]) * (u[i] - prev_u[i]);
                sq_d += (d[i] - prev_d[i]) * (d[i] - prev_d[i]);
            }
        }
        for (std::size_t i = 0; i < u.size(); ++i) mean_u[i] += std::exp(u[i]) / kFrames;
        prev_u = u;
        prev_d = d;
        last_d = d;
    }
    vexnar_ctx_destroy(undamped);
    vexnar_ctx_destroy(damped);

    const double predicted = a / std::sqrt(2.0 - a);  // 0.0913; measured 0.0914
    const double ratio = std::sqrt(sq_d / sq_u);
    EXPECT_LT(ratio, predicted * 1.1) << "measured " << ratio << ", predicted " << predicted;
    double worst = 0;
    for (std::size_t i = 0; i < last_d.size(); ++i)
        worst = std::max(worst, std::abs(std::exp(last_d[i]) / mean_u[i] - 1));
    EXPECT_LT(worst, 0.005) << "largest distance from the undamped mean";
}

}  // namespace
}  // namespace vexnar::test
