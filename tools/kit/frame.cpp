// SPDX-License-Identifier: BSD-2-Clause
#include "kit/frame.h"

#include <algorithm>

namespace vexnar::kit {

// Scales the pixel position to node units, clamped so that points outside the frame take the edge
// value, then blends the four surrounding nodes.
double mesh_value_at(const float *plane, const Geometry &g, double px, double py) {
    const double x = std::clamp(px * (VEXNAR_MESH_COLS - 1) / g.width, 0.0, double(VEXNAR_MESH_COLS - 1));
    const double y = std::clamp(py * (VEXNAR_MESH_ROWS - 1) / g.height, 0.0, double(VEXNAR_MESH_ROWS - 1));
    // At the right edge x is VEXNAR_MESH_COLS - 1; capping u one lower gives wx = 1, so u + 1 is
    // still the last column.
    const int u = std::min(int(x), VEXNAR_MESH_COLS - 2);
    const int t = std::min(int(y), VEXNAR_MESH_ROWS - 2);
    const double wx = x - u;
    const double wy = y - t;
    const auto at = [&](int tt, int uu) { return double(plane[tt * VEXNAR_MESH_COLS + uu]); };
    return (1 - wy) * ((1 - wx) * at(t, u) + wx * at(t, u + 1)) +
           wy * ((1 - wx) * at(t + 1, u) + wx * at(t + 1, u + 1));
}

}  // namespace vexnar::kit
