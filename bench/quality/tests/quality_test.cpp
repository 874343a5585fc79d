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
#include "photos.h"
#include "run.h"
#include "scenes.h"
#include "studies.h"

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

std::string write_temp(const std::string &name, const std::string &text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// A photograph of w x h pixels, linear light from a function of the pixel.
template <class F>
Photo synthetic_photo(int w, int h, F rgb) {
    Photo p{"synthetic", w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::array<double, 3> v = rgb(x, y);
            for (double c : v) p.rgb.push_back(float(c));
        }
    return p;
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

// Clipped scenes: every region in the area loses its share of count and sum
// (rounded down), every other region stays whole.
TEST(Scenes, ClippedAreaLosesItsShareOfPixels) {
    const Module m = uniform_module();
    const Camera s(m, kFrame);
    for (const SceneInfo &info : scene_list()) {
        if (info.kind != SceneKind::kClipped) continue;
        SceneFrame f = make_scene(info, 0);
        f.noise = 0.0;  // the whole regions' sums then are the clean ones
        const kit::FrameStats st = render(s, f, s.base());
        f.clip_area = -1;
        const kit::FrameStats whole = render(s, f, s.base());
        int in = 0;
        for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry)
            for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
                const auto i = std::size_t(ry * VEXNAR_STATS_COLS + rx);
                const bool clipped = in_clip_area(info.clip_area, rx, ry);
                in += clipped;
                const uint64_t keep = clipped ? uint64_t(100 - info.clip_percent) : 100u;
                for (int k = 0; k < 4; ++k) {
                    const auto kk = std::size_t(k);
                    ASSERT_EQ(st.ch[kk].cnt[i], whole.ch[kk].cnt[i] * keep / 100) << info.name << " " << i;
                    ASSERT_EQ(st.ch[kk].sum[i], whole.ch[kk].sum[i] * keep / 100) << info.name << " " << i;
                }
            }
        const int area_regions[] = {768, 1536, 1536, 1536, 1536, 1920, 2304};
        EXPECT_EQ(in, area_regions[info.clip_area]) << info.name;
    }
}

// Off the calibration: inside the outer cells' centres the extended table
// is the held one; beyond them it goes on with the outer cells' slope. The
// colour temperature between the calibrations is interpolated in mired.
TEST(Modules, ExtendedTablesAndTheLightBetweenCalibrations) {
    CellTable t{};
    for (int v = 0; v < kTableRows; ++v)
        for (int u = 0; u < kTableCols; ++u) t[std::size_t(v * kTableCols + u)] = 1.0 + 0.1 * u * u + 0.05 * v;
    EXPECT_EQ(table_at_extended(t, 0.4, 0.6), table_at(t, 0.4, 0.6));
    // Column 0 and 1 hold 1.0 and 1.1 (row 0): half a cell left of column 0's centre, 0.95.
    EXPECT_NEAR(table_at_extended(t, 0.0, 0.5 / kTableRows), 0.95, 1e-12);
    EXPECT_NEAR(table_at(t, 0.0, 0.5 / kTableRows), 1.0, 1e-12);
    const Module &m = measured("imx219");  // 3000, 3850 and 6000 K
    EXPECT_EQ(m.ct_mid, 4000u);            // 1e6 / ((1e6 / 3000 + 1e6 / 6000) / 2)
    for (std::size_t i = 0; i < m.cr_mid.size(); ++i) {
        EXPECT_GE(m.cr_mid[i], std::min(m.cr_true[i], m.cr_base[i]) - 1e-12) << i;
        EXPECT_LE(m.cr_mid[i], std::max(m.cr_true[i], m.cr_base[i]) + 1e-12) << i;
    }
}

// The crop takes the window's aspect at 94 % of the largest; resampling is
// an area average, so a photograph's halves split the sub-pixels where the
// edge falls, with one mixed column.
TEST(Photos, CropAndAreaAverage) {
    const Photo p = synthetic_photo(1000, 600, [](int x, int) {
        return std::array<double, 3>{x < 500 ? 0.25 : 0.625, 0.5, 0.125};
    });
    const Crop c = centre_crop(p, 0.94);
    EXPECT_NEAR(c.h, 564.0, 1e-9);
    EXPECT_NEAR(c.w, 752.0, 1e-9);
    EXPECT_NEAR(c.x0, 124.0, 1e-9);
    const SubImage img = resample(p, c, ColourModel::kOwn);
    ASSERT_EQ(img.size(), std::size_t(kSubCols) * kSubRows);
    double sum = 0.0;
    for (const auto &v : img) {
        sum += v[0];
        EXPECT_NEAR(v[1], 0.5, 1e-12);
    }
    // Values a float holds exactly; the sums of shares round in the last places.
    EXPECT_NEAR(sum / double(img.size()), 0.4375, 1e-12);  // the crop is centred on the edge
    EXPECT_NEAR(img[0][0], 0.25, 1e-12);
    EXPECT_NEAR(img[kSubCols - 1][0], 0.625, 1e-12);
    int mixed = 0;
    for (int i = 0; i < kSubCols; ++i)
        mixed += img[std::size_t(i)][0] > 0.25 + 1e-9 && img[std::size_t(i)][0] < 0.625 - 1e-9;
    EXPECT_LE(mixed, 1);
    // Camera-like: the inverse of a matrix whose rows sum to 1 keeps grey grey.
    const Photo grey = synthetic_photo(400, 300, [](int, int) { return std::array<double, 3>{0.375, 0.375, 0.375}; });
    const SubImage raw = resample(grey, centre_crop(grey, 0.94), ColourModel::kCameraLike);
    for (double v : raw[1234]) EXPECT_NEAR(v, 0.375, 1e-12);
    EXPECT_NEAR(srgb_to_linear(255), 1.0, 1e-15);
    EXPECT_NEAR(srgb_to_linear(10), 10.0 / 255.0 / 12.92, 1e-15);
}

// The decoded photographs' file: 8-bit sRGB read back as linear light; a
// truncated or foreign file is refused with its name.
TEST(Photos, FileOfDecodedPhotographs) {
    std::string pixels(4 * 3 * 3, char(10));
    pixels[0] = char(255);
    const std::string good = write_temp("photos_good.bin", "vexnar-photos 1 1\ntiny 4 3\n" + pixels);
    const std::vector<Photo> p = load_photos(good);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].name, "tiny");
    ASSERT_EQ(p[0].rgb.size(), 36u);
    EXPECT_EQ(p[0].rgb[0], 1.0f);
    EXPECT_EQ(p[0].rgb[1], float(srgb_to_linear(10)));
    for (const std::string &bad :
         {std::string("vexnar-photos 1 1\ntiny 4 3\n") + pixels.substr(1), std::string("P6\n4 3\n255\n") + pixels,
          std::string("vexnar-photos 1 1\ntiny -4 3\n") + pixels}) {
        const std::string path = write_temp("photos_bad.bin", bad);
        try {
            load_photos(path);
            ADD_FAILURE() << "accepted: " << bad.substr(0, 20);
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// The motion's crops stay in the photograph; the pan travels 30 % of its
// width; the walk steps 2 % of it per frame where no edge reflects it.
TEST(Photos, PanAndWalkStayInThePhotograph) {
    const Photo p = synthetic_photo(800, 500, [](int, int) { return std::array<double, 3>{0.1, 0.1, 0.1}; });
    const Crop first = pan_crop(p, 0, 60), last = pan_crop(p, 59, 60);
    EXPECT_NEAR(last.x0 - first.x0, 240.0, 1e-9);
    EXPECT_LE(first.w, 560.0 + 1e-9);
    const std::vector<Crop> walk = walk_crops(p, 60, 7);
    ASSERT_EQ(walk.size(), 60u);
    int free_steps = 0;
    for (std::size_t k = 0; k < walk.size(); ++k) {
        const Crop &c = walk[k];
        ASSERT_TRUE(c.x0 >= 0.0 && c.y0 >= 0.0 && c.x0 + c.w <= 800.0 + 1e-9 && c.y0 + c.h <= 500.0 + 1e-9) << k;
        if (k > 0) {
            const double step = std::hypot(c.x0 - walk[k - 1].x0, c.y0 - walk[k - 1].y0);
            EXPECT_LE(step, 16.0 + 1e-9) << k;
            free_steps += std::fabs(step - 16.0) < 1e-9;
        }
    }
    EXPECT_GE(free_steps, 30);
}

// The sensor model on a flat lens: a region's count and sum follow the mean
// (pixels at 255 or more out, none below 0), the exposure puts the mean green
// at 50 unless the bright quantile would pass 250, and the noise of a sum is
// shot, read and rounding noise over the region's pixels.
TEST(Photos, ExposureClippingAndNoise) {
    const Module flat = uniform_module();
    const Camera cam(flat, kFrame);
    const SubLens lens(cam, cam.base());
    const Photo grey = synthetic_photo(400, 300, [](int, int) { return std::array<double, 3>{0.5, 0.5, 0.5}; });
    const SubImage img = resample(grey, centre_crop(grey, 0.94), ColourModel::kOwn);
    const double e = base_exposure(img, lens);
    const Light base = light_list()[0];
    const double sites = kFrame.channel_sites();
    const RegionModel m = expect(img, lens, base, e, kFrame);
    EXPECT_NEAR(m.sum[kit::kGr][100] / m.cnt[kit::kGr][100], 50.0, 1e-9);
    EXPECT_NEAR(m.cnt[kit::kGr][100], sites, 1e-9);
    EXPECT_NEAR(m.var[kit::kGr][100], sites * (0.02 * 50.0 + 0.25 + 1.0 / 12.0), 1e-6);
    // R is 1.25 times G behind the uniform module's tables: 62.5, under 250.
    // A photograph with 1 % of it far brighter keeps the mean; one with 1 %
    // of it bright sets the quantile.
    const Photo speck = synthetic_photo(400, 300, [](int x, int y) {
        const double v = (x * 7 + y * 13) % 100 == 0 ? 50.0 : 0.5;
        return std::array<double, 3>{v, v, v};
    });
    const SubImage bright = resample(speck, centre_crop(speck, 0.94), ColourModel::kOwn);
    const double eb = base_exposure(bright, lens);
    EXPECT_LT(eb, e / 2.0);
    // Over-exposed to a mean of 300: nearly every pixel of the region is out.
    const RegionModel over = expect(img, lens, base, e * 6.0, kFrame);
    EXPECT_LT(over.cnt[kit::kGr][100], 1e-6 * sites);
    // At 254.5 exactly half the pixels round to 255.
    const RegionModel half = expect(img, lens, base, e * 254.5 / 50.0, kFrame);
    EXPECT_NEAR(half.cnt[kit::kGr][100], 0.5 * sites, 1e-6);
    // Drawn sums: the seeded stream repeats, and the spread is the model's.
    const kit::FrameStats a = draw(m, 11), b = draw(m, 11), c = draw(m, 12);
    EXPECT_EQ(a.ch[kit::kGr].sum, b.ch[kit::kGr].sum);
    EXPECT_NE(a.ch[kit::kGr].sum, c.ch[kit::kGr].sum);
    double sq = 0.0;
    for (std::size_t i = 0; i < VEXNAR_STATS_SIZE; ++i) {
        const double d = double(a.ch[kit::kGr].sum[i]) - m.sum[kit::kGr][i];
        sq += d * d / m.var[kit::kGr][i];
    }
    EXPECT_NEAR(sq / VEXNAR_STATS_SIZE, 1.0, 0.08);
}

// Groups of cases: nearest-rank median and 90th percentile, the count of
// cases worse than no correction by more than 0.05 point, and the keys a
// photograph's case counts under.
TEST(Summary, NearestRankAndWorseThanNone) {
    EXPECT_EQ(nearest_rank({5, 1, 4, 2, 3}, 0.5), 3.0);
    EXPECT_EQ(nearest_rank({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.9), 9.0);
    EXPECT_EQ(nearest_rank({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0.9), 10.0);
    std::vector<Row> rows;
    const double maxima[] = {1.00, 1.05, 1.06, 3.0};
    for (double mx : maxima) {
        Row r{"imx219", "photos", "robust", 8, 1, true, {}, {mx, mx / 2}};
        r.group = "photos";
        r.variant = "own/base/astronaut";
        r.none = {1.0, 0.5};
        rows.push_back(r);
    }
    rows[3].variant = "camera/low/coffee";
    EXPECT_EQ(summary_keys(rows[0]), (std::vector<std::string>{"photos", "photos/own", "photos/own/base"}));
    const std::vector<Summary> s = summarise(rows);
    ASSERT_EQ(s.size(), 10u);  // the five keys, each with no correction first
    EXPECT_EQ(s[0].key, "photos");
    EXPECT_EQ(s[0].mode, "none");
    EXPECT_EQ(s[0].cases, 2);  // two cases: three rows share module, scene and variant
    const Summary &robust = s[1];
    EXPECT_EQ(robust.key, "photos");
    EXPECT_EQ(robust.cases, 4);
    EXPECT_EQ(robust.worse, 2);  // 1.05 is not over 1.00 by more than 0.05
    EXPECT_EQ(robust.median_max, 1.05);
    EXPECT_EQ(robust.p90_max, 3.0);
    EXPECT_EQ(robust.worst_max, 3.0);
    // A group's limit fails on its median or p90, not on a single case.
    const std::string path = write_temp("quality_limits_summary.txt",
                                        "median photos robust 8 1.05 0.60\n"
                                        "p90    photos robust 8 2.00 9.00\n"
                                        "median photos/own robust 8 1.06 0.60\n");
    std::ostringstream out;
    EXPECT_EQ(check_limits(out, read_limits(path), rows, s), 1) << out.str();
    EXPECT_NE(out.str().find("FAIL  p90 photos robust 8: max 3.000"), std::string::npos) << out.str();
}

// The illuminant step's count: with damping off the defined mode is there in
// one frame; at half speed 90 % of a step takes 4 frames (1/2^4 < 0.1 < 1/2^3).
TEST(Studies, IlluminantStepCountsFramesToNinetyPercent) {
    StudyPlan plan;
    plan.geometry = kFrame;
    plan.modes = {{"defined", VEXNAR_MODE_DEFINED}};
    plan.thres_levels = {8};
    plan.step_lens = VEXNAR_QUALITY_STEP_LENS;
    const std::vector<Row> rows = run_step(plan);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].scene, "step-65536");
    EXPECT_EQ(rows[0].residual.max_pct, 1.0);
    EXPECT_EQ(rows[1].scene, "step-32768");
    EXPECT_EQ(rows[1].residual.max_pct, 4.0);
    EXPECT_GT(rows[3].residual.max_pct, rows[2].residual.max_pct);
    for (const Row &r : rows) EXPECT_EQ(r.failed, 0) << r.scene;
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
