// SPDX-License-Identifier: BSD-2-Clause
// Synthetic frames for end-to-end tests, from the kit's scenes, as the
// tests' Frame.
#pragma once

#include <cstddef>

#include "kit/random.h"
#include "kit/scenes.h"
#include "support/fixtures.h"

namespace vexnar::test {

using kit::Colour;
using kit::Field;
using kit::Geometry;
using kit::radial_falloff;
using kit::SplitMix;
using Scene = kit::ColourField;

// The kit's region-centre rendering, as the tests' Frame.
inline Frame render_frame(const Geometry &g, const Scene &scene, const Field &shade_r, const Field &shade_b,
                          const vexnar_mesh_t &applied) {
    const kit::FrameStats s = kit::render_regions(g, scene, shade_r, shade_b, applied);
    Frame f;
    f.applied = applied;
    ChannelStats *channels[4] = {&f.r, &f.gr, &f.gb, &f.b};
    for (std::size_t k = 0; k < 4; ++k) {
        channels[k]->cnt.assign(s.ch[k].cnt.begin(), s.ch[k].cnt.end());
        channels[k]->sum.assign(s.ch[k].sum.begin(), s.ch[k].sum.end());
    }
    return f;
}

// Bilinear interpolation of a mesh plane at a frame position in pixels.
inline double sample_mesh(const float *plane, const Geometry &g, double px, double py) {
    return kit::mesh_value_at(plane, g, px, py);
}

}  // namespace vexnar::test
