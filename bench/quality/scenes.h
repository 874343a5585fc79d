// SPDX-License-Identifier: BSD-2-Clause
// The benchmark's scenes and their region-level rendering: each statistics
// region's pixel counts and sums are computed directly from the scene, the
// lens and the applied table, without a pixel image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera.h"
#include "kit/frame.h"
#include "kit/random.h"
#include "kit/scenes.h"

namespace vexnar::quality {

// A rectangle of one colour, in fractions of the frame (x0 < x1, y0 < y1).
struct Patch {
    double x0, y0, x1, y1;
    kit::Colour colour;  // reflectance relative to the grey background
};

// A specular highlight on the background: the illuminant's own colour, a
// round peak of `peak` times the grey's level falling off as a Gaussian.
struct Highlight {
    double fx = 0.0, fy = 0.0;  // centre, fractions of the frame
    double radius = 0.0;        // standard deviation, fraction of the frame width (0: none)
    double peak = 0.0;          // added brightness at the centre, in grey levels
};

// One frame of a scene. Colours are reflectances: grey is (1, 1, 1).
struct SceneFrame {
    std::function<kit::Colour(double fx, double fy)> background;  // at a frame position (fractions)
    std::vector<Patch> patches;  // do not overlap one another; drawn over the background
    Highlight highlight;         // on the background
    double level = 110.0;        // 8-bit mean of a grey object at the frame centre, brightest channel
    double spread = 0.15;        // a region's pixels of one colour spread evenly over mean (1 +- spread)
    double noise = 0.0;          // relative standard deviation of each region's channel sums
    uint64_t seed = 0;           // of the noise
    double texture = 0.0;        // relative standard deviation of each region's R/G and B/G (0: none)
    uint64_t texture_seed = 0;   // of the texture: the same on every frame
    // Part of the frame badly counted: in every region whose centre is in
    // `clip_area`, clip_percent % of the pixels are left out of count and sum.
    int clip_area = -1;  // a ClipArea, -1: none
    int clip_percent = 0;
    bool reset_before = false;  // vexnar_ctx_reset_history before this frame (a scene cut)
};

enum class SceneKind {
    kGreyCard,
    kGreyNoise,
    kPatches,
    kPatchesNoise,
    kPan,
    kLowLight,
    kGradient,
    kChart,
    kLayouts,
    // The groups beyond the core scenes: still scenes run for kStillFrames
    // frames in every mode, and the scene cut.
    kTexture,
    kBusy,
    kClipped,
    kCut,
    kOffCal,
    kGradientH,
    kGradientV,
    kGradientD,
    kRadial,
};

enum ClipArea : int { kBottomQuarter, kLeftHalf, kRightHalf, kTopHalf, kBottomHalf, kTopFiveEighths, kRightAndBottom };

// Frames of the still scenes beyond the core ones, through one instance in
// every mode: modes 0 and 1 score their worst frame, the temporal mode its last.
inline constexpr int kStillFrames = 10;

struct SceneInfo {
    SceneKind kind;
    std::string name;                      // as the command line and the table name it
    std::string what;                      // one line for the help text
    std::string group;                     // core, gradients, busy, clipped, offcal
    double param = 0.0;                    // texture (kTexture), patches (kBusy)
    int clip_area = -1, clip_percent = 0;  // kClipped
    LensVariant lens{};                    // kOffCal
};

const std::vector<SceneInfo> &scene_list();

// Frames a scene has: `frames` for the pan and the random layouts, one for
// the other core scenes.
int scene_frames(SceneKind kind, int frames);
int scene_frames(const SceneInfo &scene, int frames);

// Frame `index` of a scene (0 <= index < scene_frames).
SceneFrame make_scene(SceneKind kind, int index);
SceneFrame make_scene(const SceneInfo &scene, int index);

// Whether a region's centre lies in a clip area.
bool in_clip_area(int area, int rx, int ry);

// A standard normal deviate to a good approximation (the Irwin-Hall sum of
// twelve uniforms): the same on every platform, no library function involved.
double normal(kit::CounterRng &rng);

// The four channels' statistics of a frame seen through the camera's lens
// with `applied` programmed. A pixel that reaches 255 is left out of its
// region's count and sum.
kit::FrameStats render(const Camera &s, const SceneFrame &f, const vexnar_mesh_t &applied);

}  // namespace vexnar::quality
