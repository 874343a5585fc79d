// SPDX-License-Identifier: BSD-2-Clause
// What the demo's camera looks at: the textured scene panning a little from
// frame to frame (the default), the same scene held still, coloured patches
// on a grey card, or a clear sky filling the frame; with noise per region, as the quality benchmark
// adds it. Held still, every frame differs from the last only by the noise,
// so the output table's frame-to-frame change is the estimation's own
// flicker: what damping is tuned against.
#pragma once

#include <cstdint>
#include <string>

#include "workbench/frame.h"

namespace workbench {

enum class DemoScene { kPan, kStill, kPatches, kSky };

struct DemoSceneChoice {
    DemoScene scene = DemoScene::kPan;
    double noise_pct = 0.0;  // standard deviation of each region's channel gain, %
};

inline constexpr const char *kDemoSceneNames = "pan, still, patches or sky";
// "pan", "still", "patches", "sky"; the name of a scene and back (UsageError naming --scene).
std::string demo_scene_name(DemoScene s);
DemoScene parse_demo_scene(const std::string &name);

// The noisiest a demo frame may be: beyond it the regions' colours are noise.
inline constexpr double kMaxDemoNoisePct = 50.0;

// Frame `frame` of the scene through `applied` and the lens (the built-in
// one without `falloff`). The default choice renders exactly what the demo
// always has.
FrameStats demo_statistics(const Geometry &g, const DemoSceneChoice &c, int frame, uint64_t seed,
                           const vexnar_mesh_t &applied, const vexnar_mesh_t *falloff);

}  // namespace workbench
