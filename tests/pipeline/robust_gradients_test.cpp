// SPDX-License-Identifier: BSD-2-Clause
// The robust mode on whole estimations: what it must correct, what it must
// leave alone, the cells it must ignore, its guard and its lines, and that
// the defined mode neither reads nor writes any robust state. The temporal
// mode: temporal_gradients_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/driver.h"
#include "pipeline/robust_fit.h"
#include "api/instance_support.h"
#include "pipeline/robust_state.h"
#include "pipeline/robust_support.h"
#include "support/dispatch.h"
#include "support/scenes.h"

namespace vexnar::test {
namespace {

// The six regions of cell (cy, cx) in a stats grid.
template <class F>
void for_cell_regions(int cy, int cx, F f) {
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col) f((3 * cy + row) * VEXNAR_STATS_COLS + 2 * cx + col);
    }
}

// One row's sums times 2^e, exactly.
void scale_row_sums(RobustRowSums &row, int e) {
    for (double &p : row.products) p = std::ldexp(p, e);
    for (auto &step : row.steps) {
        for (double &v : step) v = std::ldexp(v, e);
    }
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
         {{-0.83, -0.71, -0.41, -0.23, {190, 60, 50}},
          {0.37, -0.63, 0.79, -0.12, {45, 70, 180}},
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
// exactly 2 % (50 D = FullCnt stays in), and an overfull cell (D < 0) is in,
// also one whose counts add up past 2^32: wrapped, they would say 500.
// 20 x 20 regions: 100 pixels per channel and region, FullCnt 600.
TEST_P(RobustMode, SumsOfABadlyCountedCellDoNotMatter) {
    const Geometry g{1920, 1080, 20, 20};
    struct Case {
        const char *name;
        int channel;
        int32_t count_change;  // on the cell's first region
        bool left_out;
        int32_t next_change = 0;  // on the region right of it
    };
    // Where a count changes, the sum changes by 255 per pixel too, so that
    // the cell's mean (missing pixels enter at 255) and so its steps stay
    // those of the scene: a kept cell is then an inlier whose sums matter.
    const Case cases[] = {
        {"13 of 600 missing in B", 3, -13, true}, {"13 of 600 missing in Gr", 1, -13, true},
        {"all missing in R", 0, -100, true},      {"12 of 600 missing (2 %)", 2, -12, false},
        {"overfull by 50", 0, 50, false},         {"counts past 2^32", 0, INT32_MIN, false, INT32_MAX - 99},
    };
    RobustInstance robust(g);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f = shaded(kGrey, g);
        ChannelStats *channels[4] = {&f.r, &f.gr, &f.gb, &f.b};
        const int first = 3 * 5 * VEXNAR_STATS_COLS + 2 * 9;  // cell (5, 9)
        const int32_t changes[2] = {c.count_change, c.next_change};
        for (int k = 0; k < 2; ++k) {
            const auto change = static_cast<uint32_t>(changes[k]);  // wraps, as the statistics arithmetic does
            channels[c.channel]->cnt[first + k] += change;
            channels[c.channel]->sum[first + k] += 255u * change;
        }
        const vexnar_mesh_t before = robust.run(f);
        ASSERT_EQ(robust.reason(), RobustGuard::none);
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
        const int cx = static_cast<int>(px / (2 * kSensor.elem_width)),
                  cy = static_cast<int>(py / (3 * kSensor.elem_height));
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
         "vexnar_ctx_estimate  robust fit not used (too few pairs, 0 pairs): no correction"},
        {"no vertical pair", rows_only, RobustGuard::singular,
         "vexnar_ctx_estimate  robust fit not used (the pairs do not determine the model, 155 pairs): no correction"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RobustInstance robust;
        const vexnar_mesh_t out = robust.run(c.frame);
        EXPECT_EQ(robust.reason(), c.reason);
        EXPECT_TRUE(same_bits(out, no_correction_table(c.frame.base)));
        robust.run(c.frame);  // still firing: no second line
        ASSERT_EQ(robust.lines.text.size(), 1u);
        EXPECT_EQ(robust.lines.text[0], c.line);
        const vexnar_mesh_t good = robust.run(shaded(kGrey));
        EXPECT_EQ(robust.reason(), RobustGuard::none);
        EXPECT_FALSE(same_bits(good, no_correction_table(c.frame.base)));
        robust.run(shaded(kGrey));
        ASSERT_EQ(robust.lines.text.size(), 2u);
        EXPECT_EQ(robust.lines.text[1], "vexnar_ctx_estimate  robust fit used again (976 pairs)");
    }
}

// A dim, noisy card: low light.
Frame dim_card() {
    const Scene dim = [](double, double) { return Colour{120 / 16.0, 128 / 16.0, 110 / 16.0}; };
    return noisy(shaded(dim), 0.05, 11);
}

// Steps that scatter too much about the fit give no correction, never the
// thresholded edit, which would take every small step of the scene into the
// correction: noise (low light) and texture alike. The frame's noise, from
// the balance of its two greens, tells the two apart: it explains the
// scatter of the dim card and is next to nothing on the noise-free texture.
TEST_P(RobustMode, RoughStepsGiveNoCorrection) {
    const struct {
        const char *name;
        Frame frame;
        bool noise_explains;
    } cases[] = {{"low light", dim_card(), true}, {"texture", textured_card(), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RobustInstance robust;
        const vexnar_mesh_t out = robust.run(c.frame);
        EXPECT_EQ(robust.reason(), RobustGuard::too_rough);
        EXPECT_TRUE(same_bits(out, no_correction_table(c.frame.base)));
        EXPECT_EQ(noise_explains(robust.robust()), c.noise_explains);
        EXPECT_EQ(robust.stats().none, 1u);
    }
}

// A lens with no shading to speak of, behind 0.5 % noise: a fit would
// correct noise, so there is none (the fit explains less of the steps than
// the noise alone would).
TEST_P(RobustMode, FitBelowTheNoiseGivesNoCorrection) {
    const Frame f = noisy(
        render_frame(kSensor, kGrey, radial_falloff(0.0), radial_falloff(0.0), uniform_table(1.0f, 1.0f, 1.0f, 1.0f)),
        0.005, 5);
    RobustInstance robust;
    const vexnar_mesh_t out = robust.run(f);
    EXPECT_EQ(robust.reason(), RobustGuard::below_noise);
    EXPECT_TRUE(same_bits(out, no_correction_table(f.base)));
}

// A fit whose inliers leave a part of the frame uncovered does not
// extrapolate there. The top 5/8 of a grey card badly counted (each region
// missing a tenth of its pixels, its mean unchanged): the correction there
// continues that of the rest, and the table is no worse than no correction;
// the model extrapolated over it gave casts of 25 % and more.
TEST_P(RobustMode, NoExtrapolationBeyondTheInliers) {
    Frame f = shaded(kGrey);
    constexpr int kClippedRegionRows = 30;
    for (ChannelStats *ch : {&f.r, &f.gr, &f.gb, &f.b}) {
        for (int i = 0; i < kClippedRegionRows * VEXNAR_STATS_COLS; ++i) {
            ch->cnt[i] = ch->cnt[i] * 9 / 10;
            ch->sum[i] = ch->sum[i] * 9 / 10;
        }
    }
    RobustInstance robust;
    const vexnar_mesh_t out = robust.run(f);
    EXPECT_EQ(robust.reason(), RobustGuard::none);
    EXPECT_LT(cast_percent(out), cast_percent(no_correction_table(f.base)));
}

// Regions where in_area(column, row) holds lose a tenth of their pixels in
// every channel, their means unchanged: badly counted cells.
template <typename Area>
Frame clipped(Frame f, Area in_area) {
    for (ChannelStats *ch : {&f.r, &f.gr, &f.gb, &f.b}) {
        for (int y = 0; y < VEXNAR_STATS_ROWS; ++y) {
            for (int x = 0; x < VEXNAR_STATS_COLS; ++x) {
                if (!in_area(x, y)) continue;
                const int i = y * VEXNAR_STATS_COLS + x;
                ch->cnt[i] = ch->cnt[i] * 9 / 10;
                ch->sum[i] = ch->sum[i] * 9 / 10;
            }
        }
    }
    return f;
}

// With the right and the bottom halves clipped, the fit over the quarter
// left would be continued flat over the rest from its edge: worse than no
// correction on a strongly shaded lens. Too little of the frame counts for a
// correction at all.
TEST_P(RobustMode, AQuarterOfTheFrameCountedGivesNoCorrection) {
    const Frame f =
        clipped(shaded(kGrey), [](int x, int y) { return 2 * x >= VEXNAR_STATS_COLS || 2 * y >= VEXNAR_STATS_ROWS; });
    RobustInstance robust;
    const vexnar_mesh_t out = robust.run(f);
    EXPECT_EQ(robust.reason(), RobustGuard::unsupported);
    EXPECT_TRUE(same_bits(out, no_correction_table(f.base)));
}

// A faint lens behind noise: over the whole frame the fit is significant,
// with the left half clipped it is not, though it explains as large a share
// of the fewer steps: the noise it fits would shift the correction as a
// whole.
TEST_P(RobustMode, TheNoiseBarRisesWithTheClippedShare) {
    constexpr double kFaint = 0.01;  // a 1 % falloff, R and B alike
    const Frame whole = noisy(render_frame(kSensor, kGrey, radial_falloff(kFaint), radial_falloff(kFaint),
                                           uniform_table(1.0f, 1.0f, 1.0f, 1.0f)),
                              0.005, 5);
    const Frame half = clipped(whole, [](int x, int) { return 2 * x < VEXNAR_STATS_COLS; });
    RobustInstance robust;
    robust.run(whole);
    EXPECT_EQ(robust.reason(), RobustGuard::none);
    const vexnar_mesh_t out = robust.run(half);
    EXPECT_EQ(robust.reason(), RobustGuard::below_noise);
    EXPECT_TRUE(same_bits(out, no_correction_table(half.base)));
}

// The correction is bounded: no cell's log gain against the base table
// exceeds 0.25, whatever the lens. Behind one that tints red by 80 % towards
// the corners the unbounded correction's R plane spans e^1.09 against the
// base's; bounded, at most e^0.5, and still most of that.
TEST_P(RobustMode, CorrectionIsBoundedPerCell) {
    const Frame f = render_frame(kSensor, kGrey, radial_falloff(0.8), kShadeB, uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
    RobustInstance robust;
    const vexnar_mesh_t out = robust.run(f);
    ASSERT_EQ(robust.reason(), RobustGuard::none);
    double lo = 1e30, hi = 0;
    for (int i = 0; i < VEXNAR_MESH_NODES; ++i) {
        const double g = static_cast<double>(out.r[i]) / static_cast<double>(f.base.r[i]);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_LE(std::log(hi / lo), 0.5 + 1e-3);  // the mesh's bilinear nodes lie within the cells' range
    EXPECT_GT(std::log(hi / lo), 0.4);
}

// What the frames gave, counted since the last forgetting call: fitted, no
// correction and refused frames, by reason. A record shorter than the first
// version is refused, a longer one (a newer header's) filled as far as this
// library knows, the rest left alone.
TEST_P(RobustMode, StatsCountTheFramesUntilAForgettingCall) {
    RobustInstance robust;
    robust.run(shaded(kGrey));
    robust.run(textured_card());
    robust.run(textured_card());
    Frame bad = shaded(kGrey);
    for (float &g : bad.base.b) g = 9.0f;
    vexnar_mesh_t out{};
    EXPECT_EQ(estimate_on(robust.ctx, bad, out), VEXNAR_BAD_OUTPUT_TABLE);
    robust.expected_failures = 1;
    vexnar_ctx_stats_t st = robust.stats();
    EXPECT_EQ(st.fitted, 1u);
    EXPECT_EQ(st.none, 2u);
    EXPECT_EQ(st.held, 0u);
    EXPECT_EQ(st.refused, 1u);
    EXPECT_EQ(st.by_reason[VEXNAR_FIT_USED], 1u);  // a refused frame counts only as refused
    EXPECT_EQ(st.by_reason[VEXNAR_FIT_TOO_ROUGH], 2u);
    EXPECT_EQ(st.last_reason, VEXNAR_FIT_USED);

    struct Longer {
        vexnar_ctx_stats_t known;
        uint32_t later;
    } longer{};
    longer.known.size = sizeof longer;
    longer.later = 77;
    EXPECT_EQ(vexnar_ctx_get_stats(robust.ctx, &longer.known), VEXNAR_OK);
    EXPECT_EQ(longer.known.size, sizeof longer);
    EXPECT_EQ(longer.known.none, 2u);
    EXPECT_EQ(longer.later, 77u);
    vexnar_ctx_stats_t shorter{};
    shorter.size = offsetof(vexnar_ctx_stats_t, last_reason);
    EXPECT_EQ(vexnar_ctx_get_stats(robust.ctx, &shorter), VEXNAR_BAD_PARAM);
    EXPECT_EQ(shorter.fitted, 0u);
    EXPECT_EQ(vexnar_ctx_get_stats(robust.ctx, nullptr), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_get_stats(nullptr, &st), VEXNAR_BAD_PARAM);

    EXPECT_EQ(vexnar_ctx_reset_history(robust.ctx), VEXNAR_OK);
    st = robust.stats();
    EXPECT_EQ(st.fitted + st.none + st.held + st.refused, 0u);
    EXPECT_EQ(st.by_reason[VEXNAR_FIT_USED], 0u);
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

// The fit decides on the shape of its normal equations, not on the size of
// their sums: a grey card's row sums scaled by powers of two (exactly, so
// the solution keeps its bits) are fitted to the same coefficients, and
// without their vertical pairs are undetermined at every scale.
TEST_F(Unconfigured, TheFitsDecisionDoesNotDependOnTheScaleOfItsSums) {
    RobustInstance robust;
    robust.run(shaded(kGrey));
    ASSERT_EQ(robust.reason(), RobustGuard::none);
    const auto fitted = std::make_unique<RobustState>(robust.robust());
    ASSERT_EQ(solve_fit(*fitted), RobustGuard::none);
    for (const bool vertical_pairs : {true, false}) {
        for (const int scale : {-40, 0, 40}) {
            SCOPED_TRACE(testing::Message() << "2^" << scale << (vertical_pairs ? "" : ", no vertical pair"));
            const auto r = std::make_unique<RobustState>(robust.robust());
            for (RobustRowSums &row : r->rows_h) scale_row_sums(row, scale);
            for (RobustRowSums &row : r->rows_v) {
                if (vertical_pairs) {
                    scale_row_sums(row, scale);
                } else {
                    row = RobustRowSums{};
                }
            }
            ASSERT_EQ(solve_fit(*r), vertical_pairs ? RobustGuard::none : RobustGuard::singular);
            if (!vertical_pairs) continue;
            for (int k = 0; k < kTerms; ++k) {
                EXPECT_EQ(std::bit_cast<uint64_t>(r->coef_rg[k]), std::bit_cast<uint64_t>(fitted->coef_rg[k])) << k;
                EXPECT_EQ(std::bit_cast<uint64_t>(r->coef_bg[k]), std::bit_cast<uint64_t>(fitted->coef_bg[k])) << k;
            }
        }
    }
}

// A fit needs eight pairs per term: on the grey card's row sums, exactly
// that many pairs are fitted, one fewer is too few.
TEST_F(Unconfigured, AFitOnTheLeastNumberOfPairsIsMadeAndOnOneFewerNot) {
    constexpr int32_t kLeastPairs = 8 * kTerms;
    RobustInstance robust;
    robust.run(shaded(kGrey));
    ASSERT_EQ(robust.reason(), RobustGuard::none);
    for (const int32_t pairs : {kLeastPairs, kLeastPairs - 1}) {
        const auto r = std::make_unique<RobustState>(robust.robust());
        r->fit_pairs = pairs;
        EXPECT_EQ(solve_fit(*r), pairs == kLeastPairs ? RobustGuard::none : RobustGuard::too_few_pairs) << pairs;
    }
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
    EXPECT_EQ(default_state().robust, nullptr);  // the default instance has none
    vexnar_ctx_destroy(ctx);
}

}  // namespace
}  // namespace vexnar::test
