// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/demo_scene.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "kit/random.h"
#include "kit/synth.h"
#include "workbench/options.h"

namespace workbench {
namespace {

using kit::Scene;

// The largest mean a counted region can hold: a pixel at 255 is not counted.
constexpr double kTopMean = 254.0;

// A patch: its rectangle in region units and its colour relative to the
// grey card (R, G, B reflectance), strong enough to show in R/G and B/G.
struct Patch {
    int x0, y0, x1, y1;
    std::array<double, 3> rgb;
};
// Eight patches over the inner part of the frame, none at the centre or the
// corners where the residual is measured, so that the shading stays
// measurable while the estimate sees coloured content.
constexpr std::array<Patch, 8> kPatches{{
    {10, 8, 18, 16, {1.30, 1.00, 0.70}},
    {24, 6, 30, 12, {0.75, 1.00, 1.25}},
    {36, 8, 44, 14, {1.15, 0.85, 0.95}},
    {48, 10, 54, 18, {0.90, 1.10, 0.80}},
    {8, 30, 16, 38, {0.80, 0.95, 1.20}},
    {22, 34, 30, 42, {1.20, 1.05, 0.85}},
    {38, 32, 44, 40, {0.85, 0.90, 1.10}},
    {48, 28, 56, 36, {1.25, 1.10, 1.00}},
}};

// Every channel of region i scaled by a colour (R, G, B reflectance).
void tint_region(FrameStats &s, std::size_t i, const std::array<double, 3> &rgb) {
    for (int c = 0; c < 4; ++c) {
        const double gain = rgb[c == kR ? 0 : c == kB ? 2 : 1];
        auto &ch = s.ch[std::size_t(c)];
        ch.sum[i] = uint32_t(std::min(std::round(double(ch.sum[i]) * gain), double(ch.cnt[i]) * kTopMean));
    }
}

// Every channel of the regions inside a patch scaled by its colour.
void put_patches(FrameStats &s) {
    for (const Patch &p : kPatches)
        for (int y = p.y0; y < p.y1; ++y)
            for (int x = p.x0; x < p.x1; ++x)
                tint_region(s, std::size_t(y) * VEXNAR_STATS_COLS + std::size_t(x), p.rgb);
}

// A clear sky filling the frame: bluest at the top, warming toward the
// haze at the bottom, log R/G from -6 % to +6 % and log B/G from +5 % to
// -5 % top to bottom. Smooth and frame-filling, it is what no estimator
// that looks only at the frame can tell from colour shading.
constexpr double kSkyRedSpan = 0.06, kSkyBlueSpan = 0.05;

void put_sky(FrameStats &s) {
    for (int y = 0; y < VEXNAR_STATS_ROWS; ++y) {
        const double t = 2.0 * (double(y) + 0.5) / VEXNAR_STATS_ROWS - 1.0;  // -1 at the top, 1 at the bottom
        const std::array<double, 3> rgb{std::exp(kSkyRedSpan * t), 1.0, std::exp(-kSkyBlueSpan * t)};
        for (int x = 0; x < VEXNAR_STATS_COLS; ++x)
            tint_region(s, std::size_t(y) * VEXNAR_STATS_COLS + std::size_t(x), rgb);
    }
}

// A standard normal draw, as the quality benchmark makes it (the sum of
// twelve uniforms less six: bounded, and the same on every platform).
double normal(kit::CounterRng &rng) {
    double s = 0.0;
    for (int i = 0; i < 12; ++i) s += rng.uniform();
    return s - 6.0;
}

// Each region's channel sum times 1 + noise x N(0, 1), a stream per frame
// and seed; the counts stay, so no region is lost to it.
void add_noise(FrameStats &s, double noise, int frame, uint64_t seed) {
    kit::CounterRng rng{kit::mix64(seed ^ kit::mix64(uint64_t(frame) + 0x6e6f697365ull))};
    for (std::size_t i = 0; i < VEXNAR_STATS_SIZE; ++i)
        for (auto &ch : s.ch) {
            const double factor = std::max(0.0, 1.0 + noise * normal(rng));
            ch.sum[i] = uint32_t(std::min(std::round(double(ch.sum[i]) * factor), double(ch.cnt[i]) * kTopMean));
        }
}

}  // namespace

std::string demo_scene_name(DemoScene s) {
    switch (s) {
        case DemoScene::kPan: return "pan";
        case DemoScene::kStill: return "still";
        case DemoScene::kPatches: return "patches";
        case DemoScene::kSky: return "sky";
    }
    return "pan";
}

DemoScene parse_demo_scene(const std::string &name) {
    for (const DemoScene s : {DemoScene::kPan, DemoScene::kStill, DemoScene::kPatches, DemoScene::kSky})
        if (demo_scene_name(s) == name) return s;
    throw UsageError("--scene: '" + name + "' is not one of " + kDemoSceneNames);
}

FrameStats demo_statistics(const Geometry &g, const DemoSceneChoice &c, int frame, uint64_t seed,
                           const vexnar_mesh_t &applied, const vexnar_mesh_t *falloff) {
    FrameStats s;
    switch (c.scene) {
        case DemoScene::kPan: s = kit::render_statistics(g, Scene::kTextured, frame, seed, applied, falloff); break;
        case DemoScene::kStill: s = kit::render_statistics(g, Scene::kTextured, 0, seed, applied, falloff); break;
        case DemoScene::kPatches:
            s = kit::render_statistics(g, Scene::kGreyCard, 0, seed, applied, falloff);
            put_patches(s);
            break;
        case DemoScene::kSky:
            s = kit::render_statistics(g, Scene::kGreyCard, 0, seed, applied, falloff);
            put_sky(s);
            break;
    }
    if (c.noise_pct > 0.0) add_noise(s, c.noise_pct / 100.0, frame, seed);
    return s;
}

}  // namespace workbench
