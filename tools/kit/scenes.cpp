// SPDX-License-Identifier: BSD-2-Clause
#include "kit/scenes.h"

#include <algorithm>
#include <cmath>

namespace vexnar::kit {

// Turns a scene function into per-region counts and sums. The scene and shading functions get the
// region centre in normalised coordinates, while mesh_value_at gets it in pixels; their product is
// the channel mean, stored as a pixel count and a rounded sum.
FrameStats render_regions(const Geometry &g, const ColourField &scene, const Field &shade_r, const Field &shade_b,
                          const vexnar_mesh_t &applied) {
    FrameStats f;
    const uint32_t off_h = (g.width - 64 * g.elem_width) / 2;
    const uint32_t off_v = (g.height - 48 * g.elem_height) / 2;
    // A quarter of the region belongs to each channel: 30 x 22 pixels give 165.
    const uint32_t pixels = g.elem_width * g.elem_height / 4;
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const double px = off_h + (rx + 0.5) * g.elem_width;
            const double py = off_v + (ry + 0.5) * g.elem_height;
            const double x = 2.0 * px / g.width - 1.0;
            const double y = 2.0 * py / g.height - 1.0;
            const Colour c = scene(x, y);
            const double means[4] = {
                c.r * shade_r(x, y) * mesh_value_at(applied.r, g, px, py),
                c.g * mesh_value_at(applied.gr, g, px, py),
                c.g * mesh_value_at(applied.gb, g, px, py),
                c.b * shade_b(x, y) * mesh_value_at(applied.b, g, px, py),
            };
            const auto i = static_cast<std::size_t>(ry * VEXNAR_STATS_COLS + rx);
            for (std::size_t k = 0; k < 4; ++k) {
                const double mean = means[k];
                ChannelStats &ch = f.ch[k];
                if (mean >= 255.0) {  // saturated: a third of the pixels clip
                    // Of 165 pixels 55 are dropped, and the 110 kept sum to 27500, a mean of 250.
                    const uint32_t kept = pixels - pixels / 3;
                    ch.cnt[i] = kept;
                    ch.sum[i] = static_cast<uint32_t>(std::lround(kept * 250.0));
                } else {
                    ch.cnt[i] = pixels;
                    // A negative mean becomes zero, as a negative sum would wrap in the unsigned
                    // cast.
                    ch.sum[i] = static_cast<uint32_t>(std::lround(std::max(mean, 0.0) * pixels));
                }
            }
        }
    }
    return f;
}

Field radial_falloff(double depth) {
    // The squared radius is 2 at a corner, hence the halving: depth 0.4 gives 0.6 there and 0.8 at
    // the middle of an edge.
    return [depth](double x, double y) { return 1.0 - depth * (x * x + y * y) / 2.0; };
}

}  // namespace vexnar::kit
