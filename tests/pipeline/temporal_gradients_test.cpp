// SPDX-License-Identifier: BSD-2-Clause
// The temporal mode on whole estimations: how it gathers its evidence over
// frames, commits, holds and forgets its history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipeline/robust_state.h"
#include "pipeline/robust_support.h"
#include "pipeline/temporal_state.h"
#include "support/dispatch.h"
#include "support/scenes.h"

namespace vexnar::test {
namespace {

// The largest cast over a sequence's last frame, for a sequence of frames
// through one instance.
vexnar_mesh_t run_sequence(RobustInstance &instance, const std::vector<Frame> &frames) {
    vexnar_mesh_t out{};
    for (const Frame &f : frames) out = instance.run(f);
    return out;
}

// Ten frames of one scene, each with its own noise.
std::vector<Frame> noisy_frames(const Frame &clean, double noise, int count = 10) {
    std::vector<Frame> frames;
    for (int k = 0; k < count; ++k) frames.push_back(noisy(clean, noise, 100 + static_cast<uint64_t>(k)));
    return frames;
}

// A grey card with every cell badly counted: no pair counts, so no fit.
Frame blind_card() {
    Frame blind = shaded(kGrey);
    for (ChannelStats *ch : {&blind.r, &blind.gr, &blind.gb, &blind.b}) std::fill(ch->cnt.begin(), ch->cnt.end(), 0u);
    return blind;
}

class TemporalMode : public Unconfigured, public OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(TemporalMode);

// On a grey card every step is accepted, and the accumulated step S / W of
// a step g seen in every frame is g again (the double quotient is within
// 1e-16 of g, far inside half a float ulp), so every frame gives the defined
// mode's bits.
TEST_P(TemporalMode, StillGreyCardIsCorrectedAsTheDefinedModeDoes) {
    const Frame f = shaded(kGrey);
    const vexnar_mesh_t reference = defined_table(f);
    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << "frame " << k);
        EXPECT_TRUE(same_bits(temporal.run(f), reference));
    }
    EXPECT_NEAR(temporal.history().weight[0], 1 + 15 / 16.0 + 225 / 256.0 + 3375 / 4096.0, 1e-15);
}

// A new light moves the frame's own fit far from the committed one: the
// history restarts from that frame, so on a grey card its first frame gives
// the defined mode's bits under the new light (the decayed sums of the old
// light would pull it back for some thirty frames), and the frames after it
// accumulate again.
TEST_P(TemporalMode, NewLightRestartsTheHistory) {
    const Frame warm = shaded(kGrey);
    const Frame cold =
        render_frame(kSensor, kGrey, radial_falloff(0.08), radial_falloff(0.20), uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    run_sequence(temporal, std::vector<Frame>(12, warm));
    EXPECT_TRUE(same_bits(temporal.run(cold), defined_table(cold)));
    EXPECT_EQ(temporal.history().weight[0], 1.0);
    EXPECT_TRUE(same_bits(temporal.run(cold), defined_table(cold)));
    EXPECT_EQ(temporal.history().weight[0], 1.0 + 15 / 16.0);
}

// Largest relative difference of two tables' red and blue gains.
double table_change(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    double worst = 0;
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        worst = std::max({worst, std::abs(double{a.r[n]} / b.r[n] - 1), std::abs(double{a.b[n]} / b.b[n] - 1)});
    }
    return worst;
}

// A warm grey patch and a saturated one on the grey card.
const Scene kTwoPatches = [](double x, double y) {
    if (x >= 0.05 && x < 0.51 && y >= 0.09 && y < 0.57) return Colour{120 * 1.045, 128, 110 * 0.96};
    if (x >= -0.83 && x < -0.41 && y >= -0.71 && y < -0.23) return Colour{190, 60, 50};
    return kGrey(x, y);
};

// Noise averages out over frames: by the tenth frame the table is much
// closer to the one the noiseless frames give than the first frame's, and
// than the best of the ten one-frame robust tables, on a grey card (4x
// closer when measured) and on patches (2x: their edges come and go with
// the noise).
TEST_P(TemporalMode, NoiseAveragesOutOverFrames) {
    for (const Scene &scene : {kGrey, kTwoPatches}) {
        const Frame clean = shaded(scene);
        const std::vector<Frame> frames = noisy_frames(clean, 0.01);
        RobustInstance still(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
        const vexnar_mesh_t target = run_sequence(still, std::vector<Frame>(10, clean));
        RobustInstance robust;
        double one_frame = 1;
        for (const Frame &f : frames) one_frame = std::min(one_frame, table_change(robust.run(f), target));
        RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
        const double first = table_change(temporal.run(frames[0]), target);
        const double tenth =
            table_change(run_sequence(temporal, std::vector<Frame>(frames.begin() + 1, frames.end())), target);
        EXPECT_LT(tenth, first / 1.5);
        EXPECT_LT(tenth, one_frame / 1.5);
    }
}

// A patch edge that the noise lets through the gate now and then stays in
// the sums for many frames; the field's own residual test keeps it out of
// the edit, so by the tenth noisy frame the table is within 0.3 % of the
// one the noiseless frames give (0.24 % measured; 0.45 % when the
// accumulated field is taken as it stands). The tables' bits are the same
// on every ABI, so the figure is too.
TEST_P(TemporalMode, EdgesLetInNowAndThenStayOutOfTheEdit) {
    const Frame clean = shaded(kTwoPatches);
    RobustInstance still(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t target = run_sequence(still, std::vector<Frame>(10, clean));
    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    EXPECT_LT(table_change(run_sequence(temporal, noisy_frames(clean, 0.01)), target), 0.003);
}

// A frame that fails leaves the history as it was: the frames after it give
// the bits they give without it. A frame refused at the door, and one whose
// table is computed and then refused.
TEST_P(TemporalMode, FailingFrameLeavesTheHistoryAsItWas) {
    const std::vector<Frame> frames = noisy_frames(shaded(kGrey), 0.01, 4);
    RobustInstance reference(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t expected = run_sequence(reference, frames);

    Frame excessive = frames[3];
    for (float &g : excessive.base.b) g = 9.0f;
    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    run_sequence(temporal, {frames[0], frames[1], frames[2]});
    vexnar_mesh_t out{};
    EXPECT_EQ(estimate_on(temporal.ctx, excessive, out), VEXNAR_BAD_OUTPUT_TABLE);
    temporal.expected_failures = 1;
    temporal.expected_refusals = 1;  // the missing channel's warning line
    const vexnar_bg_channel_t r = frames[3].r.record();
    EXPECT_EQ(vexnar_ctx_estimate(temporal.ctx, &r, &r, &r, nullptr, &frames[3].applied, &frames[3].base, &out),
              VEXNAR_BAD_PARAM);
    EXPECT_TRUE(same_bits(temporal.run(frames[3]), expected));
}

// Low light: a frame whose steps scatter too much about any fit, but no more
// than its noise explains, still gates and accumulates, since the sums
// average noise over frames; while the sums still carry much of that noise
// the frame gives no correction (or holds the last one), never the
// thresholded edit, even once the field scatters little. A textured frame,
// whose scatter its noise does not explain, leaves the history as it was
// and holds the last correction.
TEST_P(TemporalMode, LowLightAccumulatesAndTextureLeavesTheHistory) {
    const Scene dim = [](double, double) { return Colour{120 / 16.0, 128 / 16.0, 110 / 16.0}; };
    const std::vector<Frame> low = noisy_frames(shaded(dim), 0.05);
    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    EXPECT_TRUE(same_bits(temporal.run(low[0]), no_correction_table(low[0].base)));
    EXPECT_EQ(temporal.reason(), RobustGuard::too_rough);
    EXPECT_GT(temporal.history().weight[kGridCols + 3], 0.0);  // the frame's steps accumulated
    const vexnar_mesh_t tenth = run_sequence(temporal, std::vector<Frame>(low.begin() + 1, low.end()));
    EXPECT_TRUE(same_bits(tenth, no_correction_table(low[0].base)));
    EXPECT_GT(temporal.history().weight[kGridCols + 3], 5.0);

    RobustInstance textured(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t corrected = run_sequence(textured, noisy_frames(shaded(kGrey), 0.01, 2));
    EXPECT_EQ(textured.reason(), RobustGuard::none);
    const Scene texture = [](double x, double y) {
        const double u = 0.5 * std::sin(46.0 * x + 13.0 * y) * std::cos(36.0 * y - 8.0 * x);
        const double v = 0.5 * std::cos(41.0 * x - 17.0 * y) * std::sin(29.0 * y + 6.0 * x);
        return Colour{120 * (1 + 0.03 * u), 128, 110 * (1 + 0.03 * v)};
    };
    const std::vector<double> weights(textured.history().weight, textured.history().weight + 2 * kGridSize);
    const vexnar_mesh_t held = textured.run(shaded(texture));
    EXPECT_EQ(textured.reason(), RobustGuard::too_rough);
    EXPECT_TRUE(same_bits(held, corrected));
    EXPECT_TRUE(std::equal(weights.begin(), weights.end(), textured.history().weight));
    const vexnar_ctx_stats_t st = textured.stats();
    EXPECT_EQ(st.none, 1u);  // the first frame: one frame's 1 % noise is too much to use
    EXPECT_EQ(st.fitted, 1u);
    EXPECT_EQ(st.held, 1u);
}

// A clipped sky that clears: frames with the top 5/8 of a grey card badly
// counted, then clear ones. The fit of the clipped frames reached only the
// bottom, so its model is an extrapolation over the top: it neither corrects
// there (the clipped frames gave casts of 40 % and more) nor gates a clear
// frame there (the steps that happened to agree with it bent the field into
// casts of 60 % in the quality benchmark's scene cut). No frame is worse than
// no correction.
TEST_P(TemporalMode, AFitGatesOnlyWhereItsInliersReached) {
    const Frame clear = shaded(kGrey);
    Frame clipped = clear;
    for (ChannelStats *ch : {&clipped.r, &clipped.gr, &clipped.gb, &clipped.b}) {
        for (int i = 0; i < 30 * VEXNAR_STATS_COLS; ++i) {
            ch->cnt[i] = ch->cnt[i] * 9 / 10;
            ch->sum[i] = ch->sum[i] * 9 / 10;
        }
    }
    const double none = cast_percent(no_correction_table(clear.base));
    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    for (int k = 0; k < 4; ++k) EXPECT_LT(cast_percent(temporal.run(clipped)), none) << "clipped frame " << k;
    for (int k = 0; k < 4; ++k) EXPECT_LT(cast_percent(temporal.run(clear)), none) << "clear frame " << k;
}

// Every way of forgetting the history makes the next frame the first of a
// fresh instance, bit for bit, and a next frame whose fit cannot be made
// gives no correction, not the one from before; resetting the damping
// alone keeps the history.
TEST_P(TemporalMode, ResetsForgetTheHistory) {
    const std::vector<Frame> frames = noisy_frames(shaded(kGrey), 0.01, 3);
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    RobustInstance fresh(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t first = fresh.run(frames[2]);
    struct Case {
        const char *name;
        int32_t (*forget)(vexnar_ctx_t *, const vexnar_config_t &);
        bool forgets;
    };
    const Case cases[] = {
        {"reset_history", [](vexnar_ctx_t *c, const vexnar_config_t &) { return vexnar_ctx_reset_history(c); }, true},
        {"configure", [](vexnar_ctx_t *c, const vexnar_config_t &k) { return vexnar_ctx_configure(c, &k); }, true},
        {"set_mode",
         [](vexnar_ctx_t *c, const vexnar_config_t &) { return vexnar_ctx_set_mode(c, VEXNAR_MODE_ROBUST_TEMPORAL); },
         true},
        {"reset_damping",
         [](vexnar_ctx_t *c, const vexnar_config_t &) {
             vexnar_ctx_reset_damping(c);
             return int32_t{VEXNAR_OK};
         },
         false},
    };
    const Frame blind = blind_card();
    const vexnar_mesh_t none = no_correction_table(blind.base);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool fit_possible : {true, false}) {
            RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
            run_sequence(temporal, {frames[0], frames[1]});
            ASSERT_EQ(c.forget(temporal.ctx, cfg), VEXNAR_OK);
            if (fit_possible) {
                EXPECT_EQ(same_bits(temporal.run(frames[2]), first), c.forgets);
            } else {
                EXPECT_EQ(same_bits(temporal.run(blind), none), c.forgets);
            }
        }
    }
    EXPECT_EQ(vexnar_ctx_reset_history(nullptr), VEXNAR_BAD_PARAM);
}

// With damping on, reset_history restarts the filter too: the next frame
// is taken whole, as on a fresh instance with the same damping.
TEST_P(TemporalMode, ResetHistoryRestartsDamping) {
    const std::vector<Frame> frames = noisy_frames(shaded(kGrey), 0.01, 3);
    for (uint32_t mode = 0; mode < VEXNAR_MODE_COUNT; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        RobustInstance fresh(kSensor, 8, mode);
        ASSERT_EQ(vexnar_ctx_set_damping(fresh.ctx, 16384), VEXNAR_OK);
        const vexnar_mesh_t first = fresh.run(frames[2]);
        RobustInstance damped(kSensor, 8, mode);
        ASSERT_EQ(vexnar_ctx_set_damping(damped.ctx, 16384), VEXNAR_OK);
        run_sequence(damped, {frames[0], frames[1]});
        ASSERT_EQ(vexnar_ctx_reset_history(damped.ctx), VEXNAR_OK);
        EXPECT_TRUE(same_bits(damped.run(frames[2]), first));
    }
}

// When the fit cannot be made the frame holds the last committed correction
// (on the same base table: the last table, bit for bit; on another, its
// gains on that table), or gives gains 1.0 when there is none; the guard
// logs its changes once each.
TEST_P(TemporalMode, GuardHoldsTheLastCorrection) {
    const Frame blind = blind_card();
    const Frame f = noisy(shaded(kGrey), 0.005, 5);  // a first frame quiet enough to be used

    RobustInstance none(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    EXPECT_TRUE(same_bits(none.run(blind), no_correction_table(blind.base)));
    ASSERT_EQ(none.lines.text.size(), 1u);
    EXPECT_EQ(none.lines.text[0], "vexnar_ctx_estimate  robust fit not used (too few pairs, 0 pairs): no correction");

    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t last = temporal.run(f);
    // Many frames later the decayed sums fall under the least weight, and
    // the guard holds the same correction all the while.
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(testing::Message() << "blind frame " << k);
        ASSERT_TRUE(same_bits(temporal.run(blind), last));
    }
    EXPECT_EQ(temporal.reason(), RobustGuard::too_few_pairs);
    ASSERT_EQ(temporal.lines.text.size(), 1u);
    EXPECT_EQ(temporal.lines.text[0],
              "vexnar_ctx_estimate  robust fit not used (too few pairs, 0 pairs): the last correction held");

    // On another base table the held log gains compose with it: the gains
    // relative to the base are those of the held frame.
    Frame other = blind;
    other.base = uniform_table(1.25f, 1.0f, 1.0f, 0.8f);
    const vexnar_mesh_t moved = temporal.run(other);
    const vexnar_mesh_t unit = no_correction_table(f.base);
    const vexnar_mesh_t unit_other = no_correction_table(other.base);
    const auto shape = [](const float *out, const float *unit, int n) {
        return (out[n] / unit[n]) / (out[0] / unit[0]);
    };
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        ASSERT_NEAR(shape(moved.r, unit_other.r, n), shape(last.r, unit.r, n), 1e-5) << "node " << n;
        ASSERT_NEAR(shape(moved.b, unit_other.b, n), shape(last.b, unit.b, n), 1e-5) << "node " << n;
    }
    temporal.run(f);
    ASSERT_EQ(temporal.lines.text.size(), 2u);
    EXPECT_EQ(temporal.lines.text[1].rfind("vexnar_ctx_estimate  robust fit used again (", 0), 0u);
}

// With damping on, a frame whose fit cannot be made holds the last committed
// correction as it was before the damping, so over such frames the output
// goes on approaching it from where the filter stands: by the filter's
// 1 - a = 3/4 a frame (less than 0.8, the normalised tables' nodes aside).
// Textured frames, which the fit cannot use and which leave the history.
TEST_P(TemporalMode, GuardWithDampingApproachesTheHeldCorrection) {
    const Frame weak = shaded(kGrey);
    const Frame strong =
        render_frame(kSensor, kGrey, radial_falloff(0.30), radial_falloff(0.20), uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
    const Frame textured = textured_card();
    RobustInstance undamped(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t committed = run_sequence(undamped, {weak, strong});
    RobustInstance damped(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    ASSERT_EQ(vexnar_ctx_set_damping(damped.ctx, 16384), VEXNAR_OK);
    double gap = table_change(run_sequence(damped, {weak, strong}), committed);
    ASSERT_GT(gap, 0.02);  // the filter a quarter of the way from the weak lens's to the strong one's
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(testing::Message() << "blind frame " << k);
        const double next = table_change(damped.run(textured), committed);
        ASSERT_EQ(damped.reason(), RobustGuard::too_rough);
        EXPECT_LT(next, 0.8 * gap);
        gap = next;
    }
}

}  // namespace
}  // namespace vexnar::test
