// SPDX-License-Identifier: BSD-2-Clause
// The calibration's prior on the robust modes: a fit near the path is kept
// bit for bit, a scene's gradient taken for shading is replaced by the
// path's point, a frame without a trusted fit takes the path's own fit,
// and the colour temperature of each is where the lens was calibrated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "pipeline/calibration_state.h"
#include "pipeline/robust_support.h"

namespace vexnar::test {
namespace {

// The sensor's lens (kShadeR, kShadeB: depths 0.18 and 0.12) is its
// calibration at 3000 K; towards daylight its red falls off less and its
// blue more, as a lens's colour shading changes with the light.
struct Calibrated {
    uint32_t kelvin;
    double depth_r, depth_b;
};
constexpr Calibrated kTables[] = {{3000, 0.18, 0.12}, {4500, 0.12, 0.15}, {6500, 0.06, 0.18}};
constexpr uint32_t kLensKelvin = 3000;

// The table that corrects a radial fall-off of those depths exactly at the
// mesh nodes (node (t, u) at x = u / 8 - 1, y = t / 6 - 1).
vexnar_mesh_t correcting(const Calibrated &c) {
    vexnar_mesh_t t = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    const Field r = radial_falloff(c.depth_r), b = radial_falloff(c.depth_b);
    for (int row = 0; row < VEXNAR_MESH_ROWS; ++row) {
        for (int col = 0; col < VEXNAR_MESH_COLS; ++col) {
            const double x = col / 8.0 - 1, y = row / 6.0 - 1;
            const int n = row * VEXNAR_MESH_COLS + col;
            t.r[n] = static_cast<float>(1.0 / r(x, y));
            t.b[n] = static_cast<float>(1.0 / b(x, y));
        }
    }
    return t;
}

void calibrate(RobustInstance &robust) {
    std::vector<vexnar_mesh_t> tables;
    std::vector<uint32_t> kelvin;
    for (const Calibrated &c : kTables) {
        tables.push_back(correcting(c));
        kelvin.push_back(c.kelvin);
    }
    ASSERT_EQ(vexnar_ctx_set_calibration(robust.ctx, tables.data(), kelvin.data(), 3), VEXNAR_OK);
}

// A frame-filling colour gradient, smooth like shading: R/G +-6 %, B/G -+5 %
// from left to right.
const Scene kSky = [](double x, double) { return Colour{120 * std::exp(0.06 * x), 128, 110 * std::exp(-0.05 * x)}; };

// A noise-free card whose colour wanders within `swing` / 2 of grey from
// cell to cell: texture, which the robust fit does not trust.
Scene texture(double swing) {
    return [swing](double x, double y) {
        const double u = 0.5 * std::sin(46.0 * x + 13.0 * y) * std::cos(36.0 * y - 8.0 * x);
        const double v = 0.5 * std::cos(41.0 * x - 17.0 * y) * std::sin(29.0 * y + 6.0 * x);
        return Colour{120 * (1 + swing * u), 128, 110 * (1 + swing * v)};
    };
}

struct Placed {
    uint32_t kelvin = 0;
    float confidence = -1.0f;
};
Placed placed(const RobustInstance &robust) {
    Placed p;
    EXPECT_EQ(vexnar_ctx_estimated_kelvin(robust.ctx, &p.kelvin, &p.confidence), VEXNAR_OK);
    return p;
}

class Prior : public testing::TestWithParam<uint32_t> {};

// Each kind of frame, in both robust modes: what the prior did, that the
// scene was placed within 10 % of the lens's colour temperature with the
// confidence of that outcome, and the cast left: the mode's own on the grey
// card, where its fit was kept, and no more than that elsewhere.
TEST_P(Prior, EachFrameTakesTheCorrectionThePathSupports) {
    const struct {
        const char *name;
        Scene scene;
        uint32_t outcome;
        float least_confidence, most_confidence;
    } cases[] = {
        {"grey card: the fit kept", kGrey, VEXNAR_PRIOR_KEPT, 0.9f, 1.0f},
        {"sky: the path's closest point", kSky, VEXNAR_PRIOR_REPLACED, 0.1f, 0.5f},
        {"texture: the path's own fit", texture(0.03), VEXNAR_PRIOR_PATH_FIT, 0.2f, 1.0f},
    };
    RobustInstance grey(kSensor, 8, GetParam());
    const double grey_cast = cast_percent(grey.run(shaded(kGrey)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RobustInstance plain(kSensor, 8, GetParam()), prior(kSensor, 8, GetParam());
        calibrate(prior);
        const Frame f = shaded(c.scene);
        const vexnar_mesh_t without = plain.run(f), with = prior.run(f);
        const vexnar_ctx_stats_t st = prior.stats();
        EXPECT_EQ(st.last_prior, c.outcome);
        EXPECT_EQ(st.by_prior[c.outcome], 1u);
        EXPECT_EQ(plain.stats().last_prior, VEXNAR_PRIOR_OFF);
        const Placed p = placed(prior);
        EXPECT_NEAR(p.kelvin, kLensKelvin, 0.1 * kLensKelvin);
        EXPECT_GE(p.confidence, c.least_confidence);
        EXPECT_LE(p.confidence, c.most_confidence);
        // The path's point is the lens's calibration, not the fit's model of it.
        EXPECT_LT(cast_percent(with), grey_cast + 0.1);
        if (c.outcome == VEXNAR_PRIOR_KEPT) {
            EXPECT_TRUE(same_bits(with, without));  // kept means untouched
        } else {
            EXPECT_GT(cast_percent(without), grey_cast + 1.0);  // what the prior saves
        }
    }
}

// Where the path explains the frame's steps no better than no correction
// (texture far above the shading's steps), the frame stays uncorrected, as
// without the calibration, with confidence 0.
TEST_P(Prior, StepsThePathDoesNotExplainLeaveTheFrameUncorrected) {
    RobustInstance prior(kSensor, 8, GetParam());
    calibrate(prior);
    const Frame f = shaded(texture(0.4));
    EXPECT_TRUE(same_bits(prior.run(f), no_correction_table(f.base)));
    EXPECT_EQ(prior.stats().last_prior, VEXNAR_PRIOR_UNSUPPORTED);
    EXPECT_EQ(placed(prior).confidence, 0.0f);
}

// A frame whose table fails validation changes neither the estimate nor
// the counts; the next good frame moves both.
TEST_P(Prior, AFailedFrameKeepsTheLastEstimate) {
    RobustInstance prior(kSensor, 8, GetParam());
    prior.expected_failures = 1;
    calibrate(prior);
    (void)prior.run(shaded(kGrey));
    const Placed before = placed(prior);
    Frame excessive = shaded(kSky);
    for (float &g : excessive.base.b) g = 9.0f;
    vexnar_mesh_t out{};
    EXPECT_EQ(estimate_on(prior.ctx, excessive, out), VEXNAR_BAD_OUTPUT_TABLE);
    const Placed after = placed(prior);
    EXPECT_EQ(after.kelvin, before.kelvin);
    EXPECT_EQ(after.confidence, before.confidence);
    const vexnar_ctx_stats_t st = prior.stats();
    EXPECT_EQ(st.by_prior[VEXNAR_PRIOR_KEPT], 1u);
    EXPECT_EQ(st.by_prior[VEXNAR_PRIOR_REPLACED], 0u);
    EXPECT_EQ(st.last_prior, VEXNAR_PRIOR_KEPT);
}

INSTANTIATE_TEST_SUITE_P(Modes, Prior, testing::Values(VEXNAR_MODE_ROBUST, VEXNAR_MODE_ROBUST_TEMPORAL),
                         [](const testing::TestParamInfo<uint32_t> &i) {
                             return i.param == VEXNAR_MODE_ROBUST ? "robust" : "temporal";
                         });

}  // namespace
}  // namespace vexnar::test
