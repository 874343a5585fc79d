// SPDX-License-Identifier: BSD-2-Clause
#include "support/scenes.h"

#include <algorithm>
#include <cmath>

namespace vexnar::test {

// Builds a statistics frame by sampling a scene once at each region's centre. render_frame
// multiplies the scene colour by the R or B shading and by the applied gain, which sample_mesh
// interpolates at the same point, then stores each channel mean as a count and a sum.
// radial_falloff makes a shading function that can be passed in.
double sample_mesh(const float *plane, const Geometry &g, double px, double py) {
    const double x = std::clamp(px * 16.0 / g.width, 0.0, 16.0);
    const double y = std::clamp(py * 12.0 / g.height, 0.0, 12.0);
    // Capping the cell at 15 keeps u + 1 on the last node: at the right edge x = 16 gives u = 15
    // and fx = 1, so node 16 takes the full weight.
    const int u = std::min(static_cast<int>(x), 15);
    const int t = std::min(static_cast<int>(y), 11);
    const double fx = x - u, fy = y - t;
    const auto m = [&](int tt, int uu) { return static_cast<double>(plane[tt * VEXNAR_MESH_COLS + uu]); };
    return (1 - fy) * ((1 - fx) * m(t, u) + fx * m(t, u + 1)) + fy * ((1 - fx) * m(t + 1, u) + fx * m(t + 1, u + 1));
}

Frame render_frame(const Geometry &g, const Scene &scene, const Field &shade_r, const Field &shade_b,
                   const vexnar_mesh_t &applied) {
    Frame f;
    f.applied = applied;
    // The regions must fit in the frame, since the difference is unsigned: width 4208 with
    // 64-pixel regions leaves (4208 - 4096) / 2 = 56.
    const uint32_t off_h = (g.width - 64 * g.elem_w) / 2;
    const uint32_t off_v = (g.height - 48 * g.elem_h) / 2;
    const uint32_t pixels = g.elem_w * g.elem_h / 4;
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const double px = off_h + (rx + 0.5) * g.elem_w;
            const double py = off_v + (ry + 0.5) * g.elem_h;
            const double x = 2.0 * px / g.width - 1.0;
            const double y = 2.0 * py / g.height - 1.0;
            const Colour c = scene(x, y);
            const double means[4] = {
                c.r * shade_r(x, y) * sample_mesh(applied.r, g, px, py),
                c.g * sample_mesh(applied.gr, g, px, py),
                c.g * sample_mesh(applied.gb, g, px, py),
                c.b * shade_b(x, y) * sample_mesh(applied.b, g, px, py),
            };
            ChannelStats *channels[4] = {&f.r, &f.gr, &f.gb, &f.b};
            const int i = ry * VEXNAR_STATS_COLS + rx;
            for (int k = 0; k < 4; ++k) {
                const double mean = means[k];
                if (mean >= 255.0) {  // saturated: a third of the pixels clip
                    // Of 1024 pixels 341 clip and 683 stay, so the sum is 170750.
                    const uint32_t kept = pixels - pixels / 3;
                    channels[k]->cnt[i] = kept;
                    channels[k]->sum[i] = static_cast<uint32_t>(std::lround(kept * 250.0));
                } else {
                    channels[k]->cnt[i] = pixels;
                    channels[k]->sum[i] = static_cast<uint32_t>(std::lround(std::max(mean, 0.0) * pixels));
                }
            }
        }
    }
    return f;
}

Field radial_falloff(double depth) {
    return [depth](double x, double y) { return 1.0 - depth * (x * x + y * y) / 2.0; };
}

}  // namespace vexnar::test
