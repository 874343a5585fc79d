// SPDX-License-Identifier: BSD-2-Clause
// Synthetic frames for end-to-end tests: statistics rendered from a scene,
// a lens colour shading and the tables, all generated in code.
#pragma once

#include <cstdint>
#include <functional>

#include "support/fixtures.h"

namespace vexnar::test {

// A deterministic generator that behaves the same on every platform.
class SplitMix {
  public:
    explicit SplitMix(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  private:
    uint64_t s_;
};

struct Geometry {
    uint32_t width, height, elem_w, elem_h;
};

// A function of normalised frame position: x, y in [-1, 1] from the frame
// centre to its edges.
using Field = std::function<double(double x, double y)>;

// Per-channel means of a scene at a region centre, before the lens.
struct Colour {
    double r, g, b;
};
using Scene = std::function<Colour(double x, double y)>;

// Renders the statistics of one frame: each region's channel mean is the
// scene colour times the lens shading of that channel (R and B relative to
// G), times the applied table's gain for that channel, rounded into 8-bit
// sums over fully counted regions. Values above 255 saturate: those pixels
// are left out of the count.
Frame render_frame(const Geometry &g, const Scene &scene, const Field &shade_r, const Field &shade_b,
                   const vexnar_mesh_t &applied);

// Bilinear interpolation of a mesh plane at a frame position in pixels.
double sample_mesh(const float *plane, const Geometry &g, double px, double py);

// Radial fall-off 1 - depth * r^2, r = 1 at the frame corners.
Field radial_falloff(double depth);

}  // namespace vexnar::test
