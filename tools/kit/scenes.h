// SPDX-License-Identifier: BSD-2-Clause
// Scenes given as functions of the frame position, rendered at each region's
// centre: the frames the golden vectors and the end-to-end tests are made of.
// (kit/synth.h renders the textured scene pixel by pixel instead.)
#pragma once

#include <functional>

#include "kit/frame.h"

namespace vexnar::kit {

// A function of normalised frame position: x, y in [-1, 1] from the frame
// centre to its edges.
using Field = std::function<double(double x, double y)>;

// Per-channel means of a scene at a region centre, before the lens.
struct Colour {
    double r, g, b;
};
using ColourField = std::function<Colour(double x, double y)>;

// Renders the statistics of one frame: each region's channel mean is the
// scene colour times the lens shading of that channel (R and B relative to
// G), times the applied table's gain for that channel, rounded into 8-bit
// sums over fully counted regions. Values above 255 saturate: those pixels
// are left out of the count.
FrameStats render_regions(const Geometry &g, const ColourField &scene, const Field &shade_r, const Field &shade_b,
                          const vexnar_mesh_t &applied);

// Radial fall-off 1 - depth * r^2, r = 1 at the frame corners.
Field radial_falloff(double depth);

}  // namespace vexnar::kit
