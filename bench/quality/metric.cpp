// SPDX-License-Identifier: BSD-2-Clause
#include "metric.h"

#include <algorithm>
#include <cmath>

namespace vexnar::quality {

namespace {

struct Chroma {
    double r, b;
};

// shade_r and shade_b are already relative to the lens's green, so only the table's green gain is
// divided out and Camera::green isn't needed.
Chroma corrected_chroma(const Camera &s, const vexnar_mesh_t &t, double px, double py) {
    const kit::Geometry &g = s.geometry();
    const double green = 0.5 * (kit::mesh_value_at(t.gr, g, px, py) + kit::mesh_value_at(t.gb, g, px, py));
    return {s.shade_r(px, py) * kit::mesh_value_at(t.r, g, px, py) / green,
            s.shade_b(px, py) * kit::mesh_value_at(t.b, g, px, py) / green};
}

}  // namespace

Residual residual_shading(const Camera &s, const vexnar_mesh_t &table) {
    const kit::Geometry &g = s.geometry();
    // Dividing by the centre removes any constant colour cast, leaving the variation across the
    // frame: 0.52 against 0.50 at the centre is a deviation of 0.04, or 4 %.
    const Chroma centre = corrected_chroma(s, table, g.width / 2.0, g.height / 2.0);
    double worst = 0.0, squares = 0.0;
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const double px = g.window_left() + (rx + 0.5) * g.elem_width;
            const double py = g.window_top() + (ry + 0.5) * g.elem_height;
            const Chroma c = corrected_chroma(s, table, px, py);
            const double dr = c.r / centre.r - 1.0;
            const double db = c.b / centre.b - 1.0;
            worst = std::max({worst, std::fabs(dr), std::fabs(db)});
            // The sum keeps a NaN, whereas std::max can drop one because comparisons with it are
            // false. That is why the test below looks at squares and not at worst.
            squares += dr * dr + db * db;
        }
    }
    // A NaN anywhere (a broken table) must not read as a perfect score.
    if (!std::isfinite(squares)) return {INFINITY, INFINITY};
    return {100.0 * worst, 100.0 * std::sqrt(squares / (2.0 * VEXNAR_STATS_SIZE))};
}

}  // namespace vexnar::quality
