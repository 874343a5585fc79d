// SPDX-License-Identifier: BSD-2-Clause
// The quality benchmark's own pieces: the metric against the figures of the
// measured tables, the region renderer's counts, noise and light, the
// limits file and the handling of modes a build does not have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera.h"
#include "metric.h"
#include "modules.h"
#include "run.h"
#include "scenes.h"

namespace vexnar::quality {
namespace {

const kit::Geometry kFrame{4208, 3120, 64, 64};

const Module &measured(const std::string &name) {
    static const std::vector<Module> all = load_modules(VEXNAR_QUALITY_DATA, module_names());
    for (const Module &m : all)
        if (m.name == name) return m;
    throw std::runtime_error("no module " + name);
}

// A module whose tables are the same everywhere: no shading, no fall-off.
Module uniform_module() {
    Module m;
    m.name = "uniform";
    m.cr_true.fill(2.0);
    m.cb_true.fill(1.5);
    m.cr_base.fill(2.5);
    m.cb_base.fill(1.25);
    m.luminance.fill(1.0);
    return m;
}

// The base table as it is: the figures the setup gives (the lens at the
// lowest colour temperature, the base table at the highest) for the measured
// modules. They pin the metric and the setup together; a change to either
// moves them.
TEST(Metric, NoCorrectionFiguresOfTheMeasuredModules) {
    struct Case {
        const char *module;
        double max_pct, rms_pct;
    };
    const Case cases[] = {
        {"imx219", 6.33624, 2.96778}, {"imx708", 1.48914, 0.68667}, {"imx477", 0.95931, 0.35376},
        {"ov5647", 5.01943, 2.36565}, {"imx296", 0.31428, 0.09128},
    };
    for (const Case &c : cases) {
        const Camera s(measured(c.module), kFrame);
        const Residual r = residual_shading(s, s.base());
        EXPECT_NEAR(r.max_pct, c.max_pct, 5e-5) << c.module;
        EXPECT_NEAR(r.rms_pct, c.rms_pct, 5e-5) << c.module;
    }
}

TEST(Metric, FlatLensAndFlatTableScoreZero) {
    const Module m = uniform_module();
    const Camera s(m, kFrame);
    const Residual r = residual_shading(s, s.base());
    EXPECT_LT(r.max_pct, 1e-9);
    EXPECT_LT(r.rms_pct, 1e-9);
}

TEST(Metric, BrokenTableNeverScoresWell) {
    const Module m = uniform_module();
    const Camera s(m, kFrame);
    for (const float bad : {NAN, INFINITY, 0.0f}) {
        vexnar_mesh_t t = s.base();
        t.b[100] = bad;  // an interior node
        const Residual r = residual_shading(s, t);
        EXPECT_FALSE(r.max_pct < 50.0) << bad;  // infinite, NaN-free: a failure, not a score
        EXPECT_FALSE(r.rms_pct < 1.0) << bad;
    }
}

// One node of the output table 10 % high in R: the residual peaks there and
// is 10 % of it at most; the RMS counts it over the 2 x 3072 values.
TEST(Metric, OneNodeOffShowsWhereItIs) {
    const Module m = uniform_module();
    const Camera s(m, kFrame);
    vexnar_mesh_t t = s.base();
    t.r[0] *= 1.1f;  // top-left corner node: the frame centre does not see it
    const Residual r = residual_shading(s, t);
    EXPECT_GT(r.max_pct, 5.0);
    EXPECT_LE(r.max_pct, 10.0 + 1e-4);
    EXPECT_GT(r.rms_pct, 0.0);
    EXPECT_LT(r.rms_pct, 1.0);
}

std::vector<double> channel_means(const kit::ChannelStats &c) {
    std::vector<double> m;
    for (std::size_t i = 0; i < c.cnt.size(); ++i) m.push_back(c.cnt[i] ? double(c.sum[i]) / c.cnt[i] : 0.0);
    return m;
}

TEST(Render, GreyCardOnAFlatLensFillsEveryRegionAtTheLevel) {
    const Module m = uniform_module();
    const Camera s(m, kFrame);
    const SceneFrame f = make_scene(SceneKind::kGreyCard, 0);
    const kit::FrameStats st = render(s, f, s.base());
    // R is the brightest channel here (2.5 / 2.0 over G); G at 0.8 of it, B at 0.833 * 0.8.
    const double expect[4] = {f.level, 0.8 * f.level, 0.8 * f.level, 0.8 * f.level * 1.25 / 1.5};
    for (int k = 0; k < 4; ++k) {
        const kit::ChannelStats &c = st.ch[std::size_t(k)];
        for (std::size_t i = 0; i < c.cnt.size(); ++i) {
            ASSERT_EQ(c.cnt[i], kFrame.channel_sites()) << k << " " << i;
            ASSERT_NEAR(double(c.sum[i]), expect[k] * kFrame.channel_sites(), 0.5 + 1e-6) << k << " " << i;
        }
    }
}

// The highlight takes pixels out of its regions, more in the brighter R than
// in G, and leaves the regions far from it whole.
TEST(Render, HighlightLosesPixelsUnevenly) {
    const Camera s(measured("imx219"), kFrame);
    const kit::FrameStats st = render(s, make_scene(SceneKind::kPatches, 0), s.base());
    const uint32_t full = kFrame.channel_sites();
    int short_regions = 0, r_loses_more = 0;
    for (std::size_t i = 0; i < VEXNAR_STATS_SIZE; ++i) {
        const uint32_t r = st.ch[kit::kR].cnt[i], g = st.ch[kit::kGr].cnt[i];
        if (50u * (full - r) > full) ++short_regions;  // more than 2 % missing
        if (r < g) ++r_loses_more;
    }
    EXPECT_GE(short_regions, 12);
    EXPECT_GE(r_loses_more, 6);
    // Top-left region: no highlight there.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(st.ch[std::size_t(k)].cnt[0], full) << k;
}

TEST(Render, NoiseIsSeededAndOfItsSize) {
    const Camera s(measured("imx708"), kFrame);
    const kit::FrameStats clean = render(s, make_scene(SceneKind::kPatches, 0), s.base());
    const kit::FrameStats a = render(s, make_scene(SceneKind::kPatchesNoise, 0), s.base());
    const kit::FrameStats b = render(s, make_scene(SceneKind::kPatchesNoise, 0), s.base());
    double sq = 0.0;
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        const auto kk = std::size_t(k);
        EXPECT_EQ(a.ch[kk].sum, b.ch[kk].sum);
        EXPECT_EQ(a.ch[kk].cnt, clean.ch[kk].cnt);  // noise moves values, not counts
        for (std::size_t i = 0; i < a.ch[kk].sum.size(); ++i) {
            if (clean.ch[kk].cnt[i] != kFrame.channel_sites()) continue;
            const double d = double(a.ch[kk].sum[i]) / double(clean.ch[kk].sum[i]) - 1.0;
            sq += d * d;
            ++n;
        }
    }
    const double sd = std::sqrt(sq / n);
    EXPECT_GT(sd, 0.0045);
    EXPECT_LT(sd, 0.0055);
}

TEST(Render, LowLightIsASixteenthOfThePatches) {
    const Camera s(measured("imx477"), kFrame);
    const std::vector<double> bright =
        channel_means(render(s, make_scene(SceneKind::kPatches, 0), s.base()).ch[kit::kGr]);
    const std::vector<double> dim =
        channel_means(render(s, make_scene(SceneKind::kLowLight, 0), s.base()).ch[kit::kGr]);
    double ratio = 0.0;
    for (std::size_t i = 0; i < bright.size(); ++i) ratio += dim[i] / bright[i];
    EXPECT_NEAR(ratio / bright.size(), 1.0 / 16.0, 0.002);
}

TEST(Scenes, PanMovesTheLayoutFrameByFrame) {
    EXPECT_EQ(scene_frames(SceneKind::kPan, 30), 30);
    EXPECT_EQ(scene_frames(SceneKind::kPatches, 30), 1);
    const SceneFrame first = make_scene(SceneKind::kPan, 0), next = make_scene(SceneKind::kPan, 1);
    ASSERT_EQ(first.patches.size(), next.patches.size());
    EXPECT_NEAR(next.patches[0].x0 - first.patches[0].x0, 0.012, 1e-12);
    EXPECT_NEAR(next.highlight.fx - first.highlight.fx, 0.012, 1e-12);
}

// The renderer mixes patches by area and needs them apart: every random
// layout's patches lie in the frame and do not overlap, one of them of low
// contrast; the layouts differ from frame to frame and repeat for a frame.
TEST(Scenes, RandomLayoutsArePatchesApart) {
    EXPECT_EQ(scene_frames(SceneKind::kLayouts, 30), 30);
    for (int frame = 0; frame < 30; ++frame) {
        const SceneFrame f = make_scene(SceneKind::kLayouts, frame);
        ASSERT_GE(f.patches.size(), 2u) << frame;
        int low = 0;
        for (std::size_t i = 0; i < f.patches.size(); ++i) {
            const Patch &p = f.patches[i];
            EXPECT_TRUE(p.x0 >= 0.0 && p.x1 <= 1.0 && p.y0 >= 0.0 && p.y1 <= 1.0 && p.x0 < p.x1 && p.y0 < p.y1)
                << frame;
            const double joint = std::hypot(std::log(p.colour.r / p.colour.g), std::log(p.colour.b / p.colour.g));
            if (joint <= 0.07 + 1e-12) ++low;
            for (std::size_t j = 0; j < i; ++j) {
                const Patch &q = f.patches[j];
                EXPECT_TRUE(p.x1 <= q.x0 || q.x1 <= p.x0 || p.y1 <= q.y0 || q.y1 <= p.y0)
                    << frame << ": " << i << " " << j;
            }
        }
        EXPECT_GE(low, 1) << frame;
    }
    const SceneFrame a = make_scene(SceneKind::kLayouts, 3), b = make_scene(SceneKind::kLayouts, 4);
    EXPECT_NE(a.patches[0].x0, b.patches[0].x0);
    EXPECT_EQ(a.patches[0].x0, make_scene(SceneKind::kLayouts, 3).patches[0].x0);
}

std::string write_temp(const std::string &name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST(Limits, RejectsMalformedLinesByNumber) {
    const char *bad[] = {
        "imx219 grey defined 8 0.9\n",            // a field missing
        "imx219 grey defined 8 0.9 0.3 extra\n",  // one too many
        "imx219 grey defined eight 0.9 0.3\n",    // thres not a number
        "imx219 grey defined 8 -1 0.3\n",         // negative limit
        "imx219 grey defined 8 nan 0.3\n",        // not a limit
    };
    for (const char *line : bad) {
        const std::string path = write_temp("quality_limits_bad.txt", std::string("# header\n\n") + line);
        try {
            read_limits(path);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(":3:"), std::string::npos) << e.what();
        }
    }
}

TEST(Limits, FailOnlyWhatGotWorseOrIsMissing) {
    const std::string path = write_temp("quality_limits.txt",
                                        "imx219 -    none     - 6.40 3.00  # held\n"
                                        "imx219 grey defined  8 0.50 0.30  # max over\n"
                                        "imx219 grey defined  4 0.95 0.10  # rms over\n"
                                        "imx219 grey bogus    8 0.10 0.10  # mode not in the build\n"
                                        "imx708 grey defined  8 9.00 9.00  # no such row\n");
    const std::vector<Limit> limits = read_limits(path);
    ASSERT_EQ(limits.size(), 5u);
    std::vector<Row> rows{
        {"imx219", "-", "none", -1, 0, true, {}, {6.34, 2.97}},
        {"imx219", "grey", "defined", 8, 1, true, {}, {0.89, 0.20}},
        {"imx219", "grey", "defined", 4, 1, true, {}, {0.89, 0.20}},
        {"imx219", "grey", "bogus", 8, 1, false, {}, {}},
    };
    std::ostringstream out;
    EXPECT_EQ(check_limits(out, limits, rows), 3) << out.str();
    EXPECT_NE(out.str().find("skip  imx219 grey bogus 8"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("FAIL  imx708 grey defined 8: no result"), std::string::npos) << out.str();
    // A failed estimation fails its limit whatever its figures.
    rows[0].error = "frame 0: vexnar_ctx_estimate returned -4";
    std::ostringstream again;
    EXPECT_EQ(check_limits(again, limits, rows), 4) << again.str();
}

// A mode the library does not have is "n/a", not a failure; the modes it
// has run one instance per row.
TEST(Run, ModeTheBuildLacksIsNotAvailable) {
    Plan plan;
    plan.geometry = kFrame;
    plan.modules = {measured("imx477")};
    plan.scenes = {scene_list()[0]};
    plan.modes = {{"defined", VEXNAR_MODE_DEFINED}, {"never", 0x7fffffff}};
    plan.thres_levels = {8};
    const std::vector<Row> rows = run_plan(plan);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].available);
    EXPECT_TRUE(rows[0].error.empty()) << rows[0].error;
    EXPECT_GT(rows[0].residual.max_pct, 0.0);
    EXPECT_FALSE(rows[1].available);
    std::ostringstream table;
    print_table(table, plan, rows);
    EXPECT_NE(table.str().find("mode never: n/a"), std::string::npos) << table.str();
}

}  // namespace
}  // namespace vexnar::quality
