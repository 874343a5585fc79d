// SPDX-License-Identifier: BSD-2-Clause
// Synthetic frames: a scene seen through a lens with vignetting and a radial
// colour shading that differs between red and blue, turned into the four
// channels' statistics (sums of 8-bit pixel values; a pixel that reached 255
// is left out of its region's count) behind an applied table that corrects
// the shading only in part. Deterministic for a given geometry, frame index
// and seed, whatever the number of threads.
#pragma once

#include <cstdint>

#include "kit/frame.h"

namespace vexnar::kit {

enum class Scene {
    kTextured,  // smooth neutral light on a wall with coloured, textured patches and a few lamps
    kGreyCard,  // an evenly lit grey card filling the frame: what a tuning engineer measures on
};

struct SynthFrame {
    FrameStats stats;
    vexnar_mesh_t applied;  // in effect when the statistics were gathered
    vexnar_mesh_t base;
};

// Textured scene, panning a little from frame to frame, behind partial_applied_table.
SynthFrame synth_frame(const Geometry &g, int32_t frame_index, uint64_t seed);

// The statistics of a frame taken with `applied` programmed. The geometry's
// window must fit in the frame. With `falloff`, the lens is that one (its
// planes the relative response per channel at the mesh nodes, bilinear
// between them; see lens.h) instead of the built-in one.
FrameStats render_statistics(const Geometry &g, Scene scene, int32_t frame_index, uint64_t seed,
                             const vexnar_mesh_t &applied, const vexnar_mesh_t *falloff = nullptr);

// A table tuned on another unit of the module: centred, it takes out most of
// the vignetting but less than half of the colour shading.
vexnar_mesh_t partial_applied_table(const Geometry &g);

// The tuning's reference table: full vignetting correction and the colour
// shading of another illuminant.
vexnar_mesh_t base_table(const Geometry &g);

// The lens itself, for tests: the relative response of channel c at a pixel
// (vignetting times colour shading, 1 at the optical centre of green).
double lens_response(const Geometry &g, int channel, double px, double py);

}  // namespace vexnar::kit
