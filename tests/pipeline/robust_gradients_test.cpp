// SPDX-License-Identifier: BSD-2-Clause
// The robust modes on whole estimations: what they must correct, what they
// must leave alone, the cells they must ignore, their guard and its lines,
// that the defined mode neither reads nor writes any of their state, and how
// the temporal mode gathers, commits, holds and forgets its history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/instance_support.h"
#include "pipeline/robust_state.h"
#include "pipeline/temporal_state.h"
#include "support/dispatch.h"
#include "support/scenes.h"

namespace vexnar::test {
namespace {

const Geometry kSensor{4208, 3120, 64, 64};
const Scene kGrey = [](double, double) { return Colour{120, 128, 110}; };

// A lens that tints red by 18 % and blue by 12 % towards the corners.
const Field kShadeR = radial_falloff(0.18);
const Field kShadeB = radial_falloff(0.12);

Frame shaded(const Scene &scene, const Geometry &g = kSensor) {
    return render_frame(g, scene, kShadeR, kShadeB, uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
}

// The lines an instance logs, through its sink: its debug lines, and how
// many failure lines and refusal warnings.
struct Lines {
    std::vector<std::string> text;
    int failures = 0;
    int refusals = 0;
    static void note(void *user, int32_t priority, const char *line) {
        auto &lines = *static_cast<Lines *>(user);
        if (priority == 6 || priority == 5) {
            ++(priority == 6 ? lines.failures : lines.refusals);
            return;
        }
        EXPECT_EQ(priority, 3);  // debug
        lines.text.emplace_back(line);
    }
};

// An instance in a robust mode, logging into `lines`.
class RobustInstance {
  public:
    explicit RobustInstance(const Geometry &g = kSensor, uint8_t level = 8, uint32_t mode = VEXNAR_MODE_ROBUST) {
        vexnar_ctx_options_t opt{};
        opt.log = &Lines::note;
        opt.log_user = &lines;
        const vexnar_config_t cfg = config(g.width, g.height, g.elem_width, g.elem_height, level);
        EXPECT_EQ(vexnar_ctx_create_ex(&opt, &cfg, &ctx), VEXNAR_OK);
        EXPECT_EQ(vexnar_ctx_set_mode(ctx, mode), VEXNAR_OK);
        lines.text.clear();  // the configuration lines
    }
    ~RobustInstance() {
        EXPECT_EQ(lines.failures, expected_failures);
        EXPECT_EQ(lines.refusals, expected_refusals);
        vexnar_ctx_destroy(ctx);
    }
    RobustInstance(const RobustInstance &) = delete;
    RobustInstance &operator=(const RobustInstance &) = delete;

    vexnar_mesh_t run(const Frame &f) {
        vexnar_mesh_t out{};
        EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
        return out;
    }
    const RobustState &robust() const { return ctx->robust; }
    const TemporalState &history() const { return ctx->temporal; }

    Lines lines;
    int expected_failures = 0;
    int expected_refusals = 0;
    vexnar_ctx_t *ctx = nullptr;
};

// Largest colour cast left at the region centres, in % (max over R and B),
// when the lens is seen through `table`, against the frame centre: the
// scene's own colours are not part of it.
double cast_percent(const vexnar_mesh_t &table, const Geometry &g = kSensor) {
    const auto cast = [&](double px, double py) {
        const double x = 2 * px / g.width - 1, y = 2 * py / g.height - 1;
        const double green = 0.5 * (sample_mesh(table.gr, g, px, py) + sample_mesh(table.gb, g, px, py));
        return std::pair{kShadeR(x, y) * sample_mesh(table.r, g, px, py) / green,
                         kShadeB(x, y) * sample_mesh(table.b, g, px, py) / green};
    };
    const auto centre = cast(g.width / 2.0, g.height / 2.0);
    double worst = 0;
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const auto c = cast(g.window_left() + (rx + 0.5) * g.elem_width, g.window_top() + (ry + 0.5) * g.elem_height);
            worst = std::max({worst, std::abs(c.first / centre.first - 1), std::abs(c.second / centre.second - 1)});
        }
    }
    return 100 * worst;
}

// The six regions of cell (cy, cx) in a stats grid.
template <class F>
void for_cell_regions(int cy, int cx, F f) {
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col) f((3 * cy + row) * VEXNAR_STATS_COLS + 2 * cx + col);
    }
}

// The table of no correction (gains 1.0, as the pipeline resamples and
// normalises them) on a base table: the defined mode's on a flat frame,
// whose every step, and so its divergence, is exactly zero.
vexnar_mesh_t no_correction_table(const vexnar_mesh_t &base) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    EXPECT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    Frame flat = Frame::flat(kSensor.elem_width, kSensor.elem_height, 100, 100, 100);
    flat.base = base;
    vexnar_mesh_t out{};
    EXPECT_EQ(flat.estimate(out), VEXNAR_OK);
    vexnar_deinit();
    return out;
}

// The defined mode's table for one frame, from an instance of its own at thres_level 8.
vexnar_mesh_t defined_table(const Frame &f) {
    vexnar_ctx_t *defined = nullptr;
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    EXPECT_EQ(vexnar_ctx_create(&cfg, &defined), VEXNAR_OK);
    vexnar_mesh_t reference{};
    EXPECT_EQ(estimate_on(defined, f, reference), VEXNAR_OK);
    vexnar_ctx_destroy(defined);
    return reference;
}

class RobustMode : public Unconfigured, public OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(RobustMode);

// On a grey card every step is the lens's, so the fit keeps all of them and
// the robust mode corrects as the defined one does.
TEST_P(RobustMode, GreyCardIsCorrectedAsTheDefinedModeDoes) {
    const Frame f = shaded(kGrey);
    RobustInstance robust;
    const vexnar_mesh_t out = robust.run(f);
    const vexnar_mesh_t reference = defined_table(f);
    EXPECT_LT(cast_percent(out), cast_percent(f.applied) / 6);  // the lens, corrected (the ring keeps some)
    EXPECT_NEAR(cast_percent(out), cast_percent(reference), 0.05);
}

// A uniform colour other than grey has the same steps as the grey card up to
// the rounding of each cell's Q16 logarithm (one unit, 1.5e-5), so the table
// matches the grey card's to that order, not bit for bit.
TEST_P(RobustMode, UniformColourGivesTheGreyCardsTable) {
    RobustInstance robust;
    const vexnar_mesh_t grey = robust.run(shaded(kGrey));
    for (const Colour c : {Colour{200, 90, 40}, Colour{40, 110, 190}, Colour{90, 200, 60}}) {
        SCOPED_TRACE(testing::Message() << c.r << "/" << c.g << "/" << c.b);
        const vexnar_mesh_t out = robust.run(shaded([c](double, double) { return c; }));
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            ASSERT_NEAR(out.r[n], grey.r[n], 2e-4 * grey.r[n]) << "node " << n;
            ASSERT_NEAR(out.b[n], grey.b[n], 2e-4 * grey.b[n]) << "node " << n;
        }
    }
}

// A warm grey patch (R up 4.5 %, B down 4 %) is a step below the defined
// threshold, which that mode corrects as if it were shading; the robust mode
// leaves it to the scene. Patches cutting cells at odd places, and coloured
// ones with strong edges.
TEST_P(RobustMode, PatchesOnGreyLeakLittleIntoTheTable) {
    struct Patch {
        double x0, y0, x1, y1;
        Colour c;
    };
    struct Case {
        const char *name;
        std::vector<Patch> patches;
    };
    const Case cases[] = {
        {"warm grey", {{0.05, 0.09, 0.51, 0.57, {120 * 1.045, 128, 110 * 0.96}}}},
        {"cool grey at the edge", {{-0.97, -0.41, -0.33, 0.29, {120 * 0.96, 128, 110 * 1.05}}}},
        {"coloured cards",
         {{-0.83, -0.71, -0.41, -0.23, {190, 60, 50}}, {0.37, -0.63, 0.79, -0.12, {45, 70, 180}},
          {-0.71, 0.13, -0.27, 0.61, {200, 185, 40}}}},
    };
    RobustInstance robust;
    const double grey = cast_percent(robust.run(shaded(kGrey)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = [&c](double x, double y) {
            for (const Patch &p : c.patches) {
                if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) return p.c;
            }
            return kGrey(x, y);
        };
        EXPECT_LT(cast_percent(robust.run(shaded(scene))), grey + 0.2);
    }
}

// A cell that misses more than 2 % of its pixels in any channel is left out:
// whatever its sums say, the table is the same bits. The boundary is
// exactly 2 % (50 D = FullCnt stays in), and an overfull cell (D < 0) is in.
// 20 x 20 regions: 100 pixels per channel and region, FullCnt 600.
TEST_P(RobustMode, SumsOfABadlyCountedCellDoNotMatter) {
    const Geometry g{1920, 1080, 20, 20};
    struct Case {
        const char *name;
        int channel;
        int32_t count_change;  // on the cell's first region
        bool left_out;
    };
    // Where a count changes, the sum changes by 255 per pixel too, so that
    // the cell's mean (missing pixels enter at 255) and so its steps stay
    // those of the scene: a kept cell is then an inlier whose sums matter.
    const Case cases[] = {
        {"13 of 600 missing in B", 3, -13, true},
        {"13 of 600 missing in Gr", 1, -13, true},
        {"all missing in R", 0, -100, true},
        {"12 of 600 missing (2 %)", 2, -12, false},
        {"overfull by 50", 0, 50, false},
    };
    RobustInstance robust(g);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = shaded(kGrey, g);
        ChannelStats *channels[4] = {&f.r, &f.gr, &f.gb, &f.b};
        const int first = 3 * 5 * VEXNAR_STATS_COLS + 2 * 9;  // cell (5, 9)
        const auto change = static_cast<uint32_t>(c.count_change);  // wraps, as the statistics arithmetic does
        channels[c.channel]->cnt[first] += change;
        channels[c.channel]->sum[first] += 255u * change;
        const vexnar_mesh_t before = robust.run(f);
        ASSERT_EQ(robust.robust().guard, RobustGuard::none);
        for (ChannelStats *ch : channels) for_cell_regions(5, 9, [&](int i) { ch->sum[i] = ch->sum[i] * 3 / 2 + 977; });
        const vexnar_mesh_t after = robust.run(f);
        EXPECT_EQ(same_bits(before, after), c.left_out);
    }
}

// Too few pairs to trust a fit, or pairs that leave a term undetermined: no
// correction at all (gains 1.0), one line when that starts, none while it
// lasts, one when a good frame ends it.
TEST_P(RobustMode, GuardGivesNoCorrectionAndLogsOnlyItsChanges) {
    // Cells alternating between two colours far apart: every step is an edge.
    const Scene checker = [](double x, double y) {
        const double px = (x + 1) / 2 * kSensor.width - kSensor.window_left();
        const double py = (y + 1) / 2 * kSensor.height - kSensor.window_top();
        const int cx = static_cast<int>(px / (2 * kSensor.elem_width)), cy = static_cast<int>(py / (3 * kSensor.elem_height));
        return (cx + cy) % 2 == 0 ? Colour{200, 80, 60} : Colour{50, 90, 200};
    };
    // Only cell rows 1, 4, 7, 10 and 13 counted: 155 horizontal pairs, not one
    // vertical pair, so the purely vertical terms are not determined.
    Frame rows_only = shaded(kGrey);
    for (ChannelStats *ch : {&rows_only.r, &rows_only.gr, &rows_only.gb, &rows_only.b}) {
        for (int cy = 0; cy < VEXNAR_GRID_ROWS; ++cy) {
            if (cy % 3 == 1) continue;
            for (int cx = 0; cx < VEXNAR_GRID_COLS; ++cx) for_cell_regions(cy, cx, [&](int i) { ch->cnt[i] = 0; });
        }
    }
    struct Case {
        const char *name;
        Frame frame;
        RobustGuard reason;
        const char *line;
    };
    const Case cases[] = {
        {"every step an edge", shaded(checker), RobustGuard::too_few_pairs,
         "vexnar_ctx_estimate  robust fit guarded (too few pairs, 0 pairs): no correction"},
        {"no vertical pair", rows_only, RobustGuard::singular,
         "vexnar_ctx_estimate  robust fit guarded (the pairs do not determine the model, 155 pairs): no correction"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RobustInstance robust;
        const vexnar_mesh_t out = robust.run(c.frame);
        EXPECT_EQ(robust.robust().guard, c.reason);
        EXPECT_TRUE(same_bits(out, no_correction_table(c.frame.base)));
        robust.run(c.frame);  // still firing: no second line
        ASSERT_EQ(robust.lines.text.size(), 1u);
        EXPECT_EQ(robust.lines.text[0], c.line);
        const vexnar_mesh_t good = robust.run(shaded(kGrey));
        EXPECT_EQ(robust.robust().guard, RobustGuard::none);
        EXPECT_FALSE(same_bits(good, no_correction_table(c.frame.base)));
        robust.run(shaded(kGrey));
        ASSERT_EQ(robust.lines.text.size(), 2u);
        EXPECT_EQ(robust.lines.text[1], "vexnar_ctx_estimate  robust fit holds again (976 pairs)");
    }
}

// Low light: cells as noisy as 1-2 % put the robust scale above its limit,
// and the thresholded edit takes over, so the mode is no worse there.
TEST_P(RobustMode, LowLightFallsBackToTheThresholdedEdit) {
    const Scene dim = [](double, double) { return Colour{120 / 16.0, 128 / 16.0, 110 / 16.0}; };
    const Frame f = noisy(shaded(dim), 0.05, 11);
    RobustInstance robust;
    const vexnar_mesh_t out = robust.run(f);
    EXPECT_GT(std::sqrt(robust.robust().scale2), 0.006);
    const vexnar_mesh_t reference = defined_table(f);
    EXPECT_TRUE(same_bits(out, reference));
}

// The defined mode reads and writes none of the robust state: an instance
// whose robust state is scribbled over, switched to the robust mode and back,
// still gives the global interface's bits, and leaves the scribble alone.
TEST_P(RobustMode, DefinedModeNeitherReadsNorWritesTheRobustState) {
    const Frame f = noisy(shaded(kGrey), 0.01, 3);
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    vexnar_mesh_t global{};
    ASSERT_EQ(f.estimate(global), VEXNAR_OK);

    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST), VEXNAR_OK);
    vexnar_mesh_t robust{};
    ASSERT_EQ(estimate_on(ctx, f, robust), VEXNAR_OK);
    EXPECT_FALSE(same_bits(robust, global));
    ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_DEFINED), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_OK);  // a fresh base reference, as the global one had
    std::vector<unsigned char> scribble(sizeof(RobustState), 0xA5);
    std::memcpy(&ctx->robust, scribble.data(), scribble.size());
    vexnar_mesh_t defined{};
    ASSERT_EQ(estimate_on(ctx, f, defined), VEXNAR_OK);
    EXPECT_TRUE(same_bits(defined, global));
    EXPECT_EQ(std::memcmp(&ctx->robust, scribble.data(), scribble.size()), 0);
    vexnar_ctx_destroy(ctx);
}

// The mode is an instance's: kept across configuration.
TEST_F(Unconfigured, RobustModeIsKeptAcrossConfiguration) {
    vexnar_ctx_t *ctx = nullptr;
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    EXPECT_EQ(ctx->state.mode, VEXNAR_MODE_DEFINED);
    EXPECT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_OK);
    EXPECT_EQ(ctx->state.mode, VEXNAR_MODE_ROBUST);
    EXPECT_EQ(module_state().robust, nullptr);  // the default instance has none
    vexnar_ctx_destroy(ctx);
}

// ---- The temporal mode -----------------------------------------------------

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

// Low light: a frame whose robust scale is above the limit, against the
// committed fit and against its own, takes the thresholded edit, as the
// robust mode does there, and leaves the history as it was: first after a
// reset, and between frames that gate and accumulate.
TEST_P(TemporalMode, LowLightFrameTakesTheThresholdedEditAndLeavesTheHistory) {
    const Scene dim = [](double, double) { return Colour{120 / 16.0, 128 / 16.0, 110 / 16.0}; };
    const Frame low = noisy(shaded(dim), 0.05, 11);
    const vexnar_mesh_t reference = defined_table(low);

    const std::vector<Frame> frames = noisy_frames(shaded(kGrey), 0.01, 3);
    RobustInstance without(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t expected = run_sequence(without, frames);

    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    EXPECT_TRUE(same_bits(temporal.run(low), reference));
    EXPECT_FALSE(temporal.history().fit.has_fit);
    EXPECT_EQ(temporal.history().weight[0], 0.0);
    run_sequence(temporal, {frames[0], frames[1]});
    EXPECT_TRUE(same_bits(temporal.run(low), reference));
    EXPECT_TRUE(same_bits(temporal.run(frames[2]), expected));
}

// Every way of forgetting the history makes the next frame the first of a
// fresh instance, bit for bit; resetting the damping alone keeps it.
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
        {"set_mode", [](vexnar_ctx_t *c, const vexnar_config_t &) { return vexnar_ctx_set_mode(c, VEXNAR_MODE_ROBUST_TEMPORAL); }, true},
        {"reset_damping", [](vexnar_ctx_t *c, const vexnar_config_t &) { vexnar_ctx_reset_damping(c); return int32_t{VEXNAR_OK}; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
        run_sequence(temporal, {frames[0], frames[1]});
        ASSERT_EQ(c.forget(temporal.ctx, cfg), VEXNAR_OK);
        EXPECT_EQ(same_bits(temporal.run(frames[2]), first), c.forgets);
    }
    EXPECT_EQ(vexnar_ctx_reset_history(nullptr), VEXNAR_BAD_PARAM);
}

// With damping on, reset_history restarts the filter too: the next frame
// is taken whole, as on a fresh instance with the same damping.
TEST_P(TemporalMode, ResetHistoryRestartsDamping) {
    const std::vector<Frame> frames = noisy_frames(shaded(kGrey), 0.01, 3);
    for (const uint32_t mode : {VEXNAR_MODE_DEFINED, VEXNAR_MODE_ROBUST, VEXNAR_MODE_ROBUST_TEMPORAL}) {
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
    Frame blind = shaded(kGrey);  // every cell badly counted: no pair counts
    for (ChannelStats *ch : {&blind.r, &blind.gr, &blind.gb, &blind.b}) std::fill(ch->cnt.begin(), ch->cnt.end(), 0u);
    const Frame f = noisy(shaded(kGrey), 0.01, 5);

    RobustInstance none(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    EXPECT_TRUE(same_bits(none.run(blind), no_correction_table(blind.base)));
    ASSERT_EQ(none.lines.text.size(), 1u);
    EXPECT_EQ(none.lines.text[0], "vexnar_ctx_estimate  robust fit guarded (too few pairs, 0 pairs): no correction");

    RobustInstance temporal(kSensor, 8, VEXNAR_MODE_ROBUST_TEMPORAL);
    const vexnar_mesh_t last = temporal.run(f);
    // Many frames later the decayed sums fall under the least weight, and
    // the guard holds the same correction all the while.
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(testing::Message() << "blind frame " << k);
        ASSERT_TRUE(same_bits(temporal.run(blind), last));
    }
    EXPECT_EQ(temporal.robust().guard, RobustGuard::too_few_pairs);
    ASSERT_EQ(temporal.lines.text.size(), 1u);
    EXPECT_EQ(temporal.lines.text[0],
              "vexnar_ctx_estimate  robust fit guarded (too few pairs, 0 pairs): the last correction held");

    // On another base table the held log gains compose with it: the gains
    // relative to the base are those of the held frame.
    Frame other = blind;
    other.base = uniform_table(1.25f, 1.0f, 1.0f, 0.8f);
    const vexnar_mesh_t moved = temporal.run(other);
    const vexnar_mesh_t unit = no_correction_table(f.base);
    const vexnar_mesh_t unit_other = no_correction_table(other.base);
    const auto shape = [](const float *out, const float *unit, int n) { return (out[n] / unit[n]) / (out[0] / unit[0]); };
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        ASSERT_NEAR(shape(moved.r, unit_other.r, n), shape(last.r, unit.r, n), 1e-5) << "node " << n;
        ASSERT_NEAR(shape(moved.b, unit_other.b, n), shape(last.b, unit.b, n), 1e-5) << "node " << n;
    }
    temporal.run(f);
    ASSERT_EQ(temporal.lines.text.size(), 2u);
    EXPECT_EQ(temporal.lines.text[1].rfind("vexnar_ctx_estimate  robust fit holds again (", 0), 0u);
}

}  // namespace
}  // namespace vexnar::test
