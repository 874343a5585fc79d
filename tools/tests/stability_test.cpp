// SPDX-License-Identifier: BSD-2-Clause
// The stability measure, and the flicker of the demo's panning scene with
// damping off and at the recommended setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "workbench/stability.h"
#include "kit/synth.h"
#include "workbench/frame.h"

namespace workbench {
namespace {

using namespace vexnar::kit;

vexnar_mesh_t unit_table() {
    vexnar_mesh_t t{};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) t.r[n] = t.gr[n] = t.gb[n] = t.b[n] = 1.0f;
    return t;
}

TEST(Stability, InnerNodesAndTheOuterRingApart) {
    int edge = 0;
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) edge += is_edge_node(n) ? 1 : 0;
    EXPECT_EQ(edge, 56);
    EXPECT_TRUE(is_edge_node(0) && is_edge_node(16) && is_edge_node(17) && is_edge_node(220));
    EXPECT_FALSE(is_edge_node(18) || is_edge_node(202));

    const vexnar_mesh_t prev = unit_table();
    vexnar_mesh_t next = unit_table();
    next.r[18] = 1.5f;   // inner: R/G +50 %
    next.gr[19] = 0.5f;  // inner: G = 0.75, both ratios +33.3 %
    next.gb[19] = 1.0f;
    next.b[0] = 0.25f;                                                           // edge: B/G -75 %
    for (float *plane : {next.r, next.gr, next.gb, next.b}) plane[100] *= 2.0f;  // a uniform scale: no change
    const Stability s = StabilityMeter::between(prev, next);
    EXPECT_EQ(s.pairs, 1);
    EXPECT_NEAR(s.inner.max_pct, 50.0, 1e-9);
    EXPECT_NEAR(s.inner.mean_pct, (50.0 + 2 * 100.0 / 3) / (2 * 165), 1e-9);
    EXPECT_NEAR(s.edge.max_pct, 75.0, 1e-9);
    EXPECT_NEAR(s.edge.mean_pct, 75.0 / (2 * 56), 1e-9);

    StabilityMeter m;  // over three tables: two pairs
    m.add(prev);
    m.add(next);
    m.add(prev);
    EXPECT_EQ(m.result().pairs, 2);
    EXPECT_NEAR(m.result().edge.max_pct, 300.0, 1e-9);  // 0.25 back to 1
}

// The centre node's colour gains over the sequence: lowest, highest, spread.
TEST(Stability, CentreDriftIsTheSpreadOfTheCentreGains) {
    vexnar_mesh_t a = unit_table(), b = unit_table(), c = unit_table();
    b.r[kCentreNode] = 1.02f;                      // R/G up 2 %
    c.b[kCentreNode] = 0.5f;                       // B/G halved...
    c.gr[kCentreNode] = c.gb[kCentreNode] = 0.5f;  // ...and G with it: only R/G moves, to 2
    c.r[kCentreNode] = 0.5f;                       // R/G back to 1
    EXPECT_EQ(kCentreNode, 6 * 17 + 8);
    StabilityMeter m;
    m.add(a);
    EXPECT_EQ(m.result().centre.rg_pct, 0.0) << "one table: no drift";
    m.add(b);
    m.add(c);
    const CentreDrift d = m.result().centre;
    EXPECT_EQ(d.lo.rg, 1.0);
    EXPECT_EQ(d.hi.rg, double(1.02f));
    EXPECT_NEAR(d.rg_pct, 2.0, 1e-5);  // 1.02f is not 1.02
    EXPECT_EQ(d.bg_pct, 0.0);
}

// The demo's textured scene pans a little from frame to frame. Measured over
// frames 10-69 (seed 1), damping off -> 16384 (a = 1/4), mean/max in percent:
//   thres_level 8:  inner 0.60/5.96 -> 0.12/1.15, edge 0.89/10.22 -> 0.18/1.82
//   thres_level 10: inner 0.75/6.65 -> 0.16/1.69, edge 1.09/11.14 -> 0.23/2.36
// about the a / sqrt(2 - a) = 0.19 the filter predicts for independent noise.
// The test runs 40 frames (rendering dominates its time) and holds the damped
// run to less than half the undamped flicker, mean and max, inner and edge.
const Geometry kDemo = kSensor13M;

const std::vector<FrameStats> &demo_frames() {
    static const std::vector<FrameStats> frames = [] {
        std::vector<FrameStats> v;
        for (int f = 0; f < 40; ++f)
            v.push_back(render_statistics(kDemo, Scene::kTextured, f, 1, partial_applied_table(kDemo)));
        return v;
    }();
    return frames;
}

Stability demo_flicker(uint32_t speed, uint8_t level) {
    const Geometry g = kDemo;
    const vexnar_mesh_t applied = partial_applied_table(g), base = base_table(g);
    vexnar_config_t cfg{};
    cfg.camif_width = g.width;
    cfg.camif_height = g.height;
    cfg.elem_width = g.elem_width;
    cfg.elem_height = g.elem_height;
    cfg.thres_level = level;
    vexnar_ctx_t *ctx = nullptr;
    EXPECT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    EXPECT_EQ(vexnar_ctx_set_damping(ctx, speed), VEXNAR_OK);
    StabilityMeter meter;
    for (std::size_t f = 0; f < demo_frames().size(); ++f) {
        const FrameStats &s = demo_frames()[f];
        const vexnar_bg_channel_t ch[4] = {{s.ch[0].cnt.data(), s.ch[0].sum.data()},
                                           {s.ch[1].cnt.data(), s.ch[1].sum.data()},
                                           {s.ch[2].cnt.data(), s.ch[2].sum.data()},
                                           {s.ch[3].cnt.data(), s.ch[3].sum.data()}};
        vexnar_mesh_t out{};
        EXPECT_EQ(vexnar_ctx_estimate(ctx, &ch[0], &ch[1], &ch[2], &ch[3], &applied, &base, &out), VEXNAR_OK);
        if (f >= 10) meter.add(out);  // past the damped run's first settling
    }
    vexnar_ctx_destroy(ctx);
    return meter.result();
}

TEST(Stability, DampingCalmsTheDemoScene) {
    for (const uint8_t level : {uint8_t{8}, uint8_t{10}}) {
        const Stability off = demo_flicker(VEXNAR_DAMPING_OFF, level);
        const Stability on = demo_flicker(16384, level);
        std::printf(
            "thres_level %d, %d frame pairs: inner mean/max %.2f/%.2f %% -> %.2f/%.2f %%, "
            "edge mean/max %.2f/%.2f %% -> %.2f/%.2f %%\n",
            level, off.pairs, off.inner.mean_pct, off.inner.max_pct, on.inner.mean_pct, on.inner.max_pct,
            off.edge.mean_pct, off.edge.max_pct, on.edge.mean_pct, on.edge.max_pct);
        EXPECT_LT(on.inner.mean_pct, 0.5 * off.inner.mean_pct);
        EXPECT_LT(on.edge.mean_pct, 0.5 * off.edge.mean_pct);
        EXPECT_LT(on.inner.max_pct, 0.5 * off.inner.max_pct);
        EXPECT_LT(on.edge.max_pct, 0.5 * off.edge.max_pct);
    }
}

}  // namespace
}  // namespace workbench
