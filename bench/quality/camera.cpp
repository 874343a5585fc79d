// SPDX-License-Identifier: BSD-2-Clause
#include "camera.h"

#include <algorithm>

namespace vexnar::quality {

namespace {

// Luminance gain at a strength s, as a tuning programs it: (lut - 1) s + 1.
double luminance_gain(const Module &m, double fx, double fy) {
    return (table_at(m.luminance, fx, fy) - 1.0) * m.luminance_strength + 1.0;
}

}  // namespace

Camera::Camera(const Module &m, const kit::Geometry &g) : m_(&m), g_(g) {
    // Node (t, u) sits at pixel (u * width / 16, t * height / 12): at the
    // fractions u / 16, t / 12 of the frame.
    for (int t = 0; t < VEXNAR_MESH_ROWS; ++t) {
        for (int u = 0; u < VEXNAR_MESH_COLS; ++u) {
            const double fx = double(u) / (VEXNAR_MESH_COLS - 1);
            const double fy = double(t) / (VEXNAR_MESH_ROWS - 1);
            const double lum = luminance_gain(m, fx, fy);
            const auto n = std::size_t(t * VEXNAR_MESH_COLS + u);
            base_.r[n] = float(table_at(m.cr_base, fx, fy) * lum);
            base_.gr[n] = float(lum);
            base_.gb[n] = float(lum);
            base_.b[n] = float(table_at(m.cb_base, fx, fy) * lum);
        }
    }
    const double cx = g.width / 2.0;
    const double cy = g.height / 2.0;
    const double lens = green(cx, cy);
    const double brightest = std::max({lens * kit::mesh_value_at(base_.gr, g, cx, cy),
                                       lens * shade_r(cx, cy) * kit::mesh_value_at(base_.r, g, cx, cy),
                                       lens * shade_b(cx, cy) * kit::mesh_value_at(base_.b, g, cx, cy)});
    exposure_ = 1.0 / brightest;
}

double Camera::shade_r(double px, double py) const {
    return 1.0 / table_at(m_->cr_true, px / g_.width, py / g_.height);
}

double Camera::shade_b(double px, double py) const {
    return 1.0 / table_at(m_->cb_true, px / g_.width, py / g_.height);
}

double Camera::green(double px, double py) const {
    return 1.0 / table_at(m_->luminance, px / g_.width, py / g_.height);
}

}  // namespace vexnar::quality
