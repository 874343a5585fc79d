// SPDX-License-Identifier: BSD-2-Clause
#include "kit/synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "workbench/metrics.h"

namespace vexnar::kit {

// Test output names the geometry instead of dumping its bytes; beside the
// kit's Geometry so that GoogleTest finds it; internal to this file, the
// only one with Geometry parameters.
static void PrintTo(const Geometry &g, std::ostream *os) {
    *os << g.width << "x" << g.height << ", regions " << g.elem_width << "x" << g.elem_height;
}

}  // namespace vexnar::kit

namespace workbench {

namespace {

using kit::Scene;
using kit::SynthFrame;

class Synth : public ::testing::TestWithParam<Geometry> {};

// The statistics a real block would deliver: counts within a region's share
// of a channel, 8-bit sums of the counted pixels, some regions short of
// pixels where they saturated.
TEST_P(Synth, StatisticsAreThoseOfEightBitPixels) {
    const Geometry g = GetParam();
    const SynthFrame f = synth_frame(g, 0, 7);
    const uint32_t sites = g.channel_sites();
    ASSERT_LE(sites, g.elem_width * g.elem_height / 4);
    int short_regions = 0;
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < VEXNAR_STATS_SIZE; ++k) {
            const uint32_t cnt = f.stats.ch[c].cnt[k], sum = f.stats.ch[c].sum[k];
            ASSERT_LE(cnt, sites);
            ASSERT_LE(uint64_t(sum), uint64_t(cnt) * 254) << "a counted pixel never reached 255";
            short_regions += cnt < sites ? 1 : 0;
        }
    }
    EXPECT_GT(short_regions, 10) << "the lamps saturate some regions";
    EXPECT_LT(short_regions, VEXNAR_STATS_SIZE / 4);
}

TEST_P(Synth, TablesAreUsableAndOnlyPartlyCorrect) {
    const Geometry g = GetParam();
    const SynthFrame f = synth_frame(g, 0, 1);
    for (const vexnar_mesh_t *t : {&f.applied, &f.base}) {
        float lo = 8, hi = 0;
        for (int p = 0; p < 4; ++p)
            for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
                lo = std::min(lo, mesh_plane(*t, p)[n]);
                hi = std::max(hi, mesh_plane(*t, p)[n]);
            }
        EXPECT_EQ(lo, 1.0f);
        EXPECT_LT(hi, 8.0f);
    }
    // On a grey card the applied table leaves the red corners over 10 % low
    // and blue a few percent low: the cast the library is there to remove.
    const ChromaResidual r = chroma_residual(g, render_statistics(g, Scene::kGreyCard, 0, 1, f.applied), f.applied);
    EXPECT_LT(r.rg_worst, -10.0);
    EXPECT_LT(r.bg_worst, -3.0);
    EXPECT_GT(r.bg_worst, -10.0);
}

TEST_P(Synth, SameInputsSameFrameAndTheScenePans) {
    const Geometry g = GetParam();
    const SynthFrame a = synth_frame(g, 2, 5), b = synth_frame(g, 2, 5);
    EXPECT_EQ(a.stats.ch[kB].sum, b.stats.ch[kB].sum);
    EXPECT_EQ(a.stats.ch[kR].cnt, b.stats.ch[kR].cnt);
    EXPECT_NE(synth_frame(g, 3, 5).stats.ch[kB].sum, a.stats.ch[kB].sum);
    EXPECT_NE(synth_frame(g, 2, 6).stats.ch[kB].sum, a.stats.ch[kB].sum);
}

INSTANTIATE_TEST_SUITE_P(Geometries, Synth, ::testing::Values(kSensor13M, kSensor1080p), [](const auto &info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// The "after" figures re-render the statistics through out / applied. Taking
// the same grey card with the new table programmed must give the same
// figures, up to noise and rounding: otherwise the metric would flatter.
TEST(Metric, ReRenderingMatchesTakingTheFrameWithTheNewTable) {
    const Geometry g = kSensor13M;
    const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, 8};
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    const SynthFrame f = synth_frame(g, 0, 1);
    vexnar_mesh_t out{};
    ASSERT_EQ(run_entry(f.stats, f.applied, f.base, out), VEXNAR_OK);
    vexnar_deinit();
    const FrameStats grey = render_statistics(g, Scene::kGreyCard, 0, 1, f.applied);
    const ChromaResidual rerendered = chroma_residual(g, grey, f.applied, &out);
    const ChromaResidual taken = chroma_residual(g, render_statistics(g, Scene::kGreyCard, 0, 1, out), out);
    for (int z = 0; z < 4; ++z) {
        EXPECT_NEAR(rerendered.rg_pct[z], taken.rg_pct[z], 0.3) << "corner " << z;
        EXPECT_NEAR(rerendered.bg_pct[z], taken.bg_pct[z], 0.3) << "corner " << z;
    }
    // With the applied table itself as the replacement nothing changes.
    const ChromaResidual same = chroma_residual(g, grey, f.applied, &f.applied);
    const ChromaResidual before = chroma_residual(g, grey, f.applied);
    EXPECT_DOUBLE_EQ(same.rg_worst, before.rg_worst);
}

// Corner zones follow the ratio of the corner regions, not a mean that a
// few saturated or odd regions could move.
TEST(Metric, CornerFiguresFollowTheCornersAndIgnoreOddRegions) {
    const Geometry g = kSensor1080p;
    FrameStats s;
    const uint32_t n = g.channel_sites();
    for (int k = 0; k < VEXNAR_STATS_SIZE; ++k) {
        const int x = k % VEXNAR_STATS_COLS, y = k / VEXNAR_STATS_COLS;
        const bool top_left = x < 8 && y < 6;
        for (int c = 0; c < 4; ++c) {
            s.ch[c].cnt[k] = n;
            s.ch[c].sum[k] = n * 100;
        }
        if (top_left) s.ch[kR].sum[k] = n * 90;            // R/G 10 % low in that corner
        if (x == 1 && y == 1) s.ch[kB].sum[k] = n * 250;   // an odd region
        if (x == 62 && y == 46) s.ch[kGr].cnt[k] = n / 2;  // lost half its pixels
    }
    vexnar_mesh_t ones{};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < VEXNAR_MESH_NODES; ++k) mesh_plane(ones, p)[k] = 1.0f;
    const ChromaResidual r = chroma_residual(g, s, ones);
    EXPECT_NEAR(r.rg_pct[0], -10.0, 1e-9);
    EXPECT_NEAR(r.rg_worst, -10.0, 1e-9);
    EXPECT_NEAR(r.bg_worst, 0.0, 1e-9);
    EXPECT_EQ(r.usable_regions, VEXNAR_STATS_SIZE - 1);
}

// The same figures, bit for bit.
void expect_same_bits(const ChromaResidual &fast, const ChromaResidual &full, const std::string &what) {
    const auto bits_of = [](const ChromaResidual &r) {
        std::array<double, 10> v{r.rg_pct[0], r.rg_pct[1], r.rg_pct[2], r.rg_pct[3], r.bg_pct[0],
                                 r.bg_pct[1], r.bg_pct[2], r.bg_pct[3], r.rg_worst,  r.bg_worst};
        std::array<uint64_t, 10> b{};
        std::memcpy(b.data(), v.data(), sizeof v);
        return b;
    };
    EXPECT_EQ(bits_of(fast), bits_of(full)) << what;
    EXPECT_EQ(fast.usable_regions, full.usable_regions) << what;
}

// The residual of a replay or a sweep is measured on the zones alone, with
// the frame's means taken once and the weights tabulated: it must give what
// the full re-rendering of every region gives, bit for bit, before and
// after, for tables the library makes and for those a bad recording holds
// (a gain that is zero or not a number changes which regions count).
TEST(Metric, ZoneResidualIsTheFullOneBitForBit) {
    for (const Geometry &g : {kSensor13M, kSensor1080p, Geometry{1000, 700, 14, 12}}) {
        const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, 8};
        vexnar_ctx_t *ctx = nullptr;
        ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
        const ZoneSampling zones(g);
        for (int frame = 0; frame < 3; ++frame) {
            SynthFrame f = synth_frame(g, frame, 7);
            if (frame == 2) {  // regions without green, short of pixels, empty
                for (int k = 0; k < VEXNAR_STATS_SIZE; k += 5) f.stats.ch[kGr].sum[k] = f.stats.ch[kGb].sum[k] = 0;
                for (int k = 1; k < VEXNAR_STATS_SIZE; k += 7) f.stats.ch[kB].cnt[k] /= 2;
                for (int k = 2; k < VEXNAR_STATS_SIZE; k += 11) f.stats.ch[kR].cnt[k] = 0;
            }
            vexnar_mesh_t out{};
            const auto c = [&](int ch) {
                return vexnar_bg_channel_t{f.stats.ch[ch].cnt.data(), f.stats.ch[ch].sum.data()};
            };
            const vexnar_bg_channel_t r = c(kR), gr = c(kGr), gb = c(kGb), b = c(kB);
            ASSERT_EQ(vexnar_ctx_estimate(ctx, &r, &gr, &gb, &b, &f.applied, &f.base, &out), VEXNAR_OK);
            vexnar_mesh_t zero = out, nan = out;
            zero.r[40] = 0.0f;
            nan.b[100] = std::nanf("");
            const FrameResidual fast(zones, f.stats, f.applied);
            const std::string at =
                std::to_string(g.width) + "x" + std::to_string(g.height) + " frame " + std::to_string(frame);
            expect_same_bits(fast.before(), chroma_residual(g, f.stats, f.applied), at + " before");
            for (const auto &[name, t] :
                 {std::pair{"out", &out}, std::pair{"applied", &f.applied}, std::pair{"base", &f.base},
                  std::pair{"zero gain", &zero}, std::pair{"NaN gain", &nan}})
                expect_same_bits(fast.after(*t), chroma_residual(g, f.stats, f.applied, t), at + " after " + name);
            // Through an applied table that is not usable itself.
            const FrameResidual odd(zones, f.stats, nan);
            expect_same_bits(odd.after(out), chroma_residual(g, f.stats, nan, &out), at + " NaN applied");
        }
        vexnar_ctx_destroy(ctx);
    }
}

}  // namespace
}  // namespace workbench
