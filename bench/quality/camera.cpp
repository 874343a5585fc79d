// SPDX-License-Identifier: BSD-2-Clause
#include "camera.h"

#include <algorithm>

namespace vexnar::quality {

namespace {

// Luminance gain at a strength s, as a tuning programs it: (lut - 1) s + 1.
double luminance_gain(const Module &m, double fx, double fy) {
    return (table_at(m.luminance, fx, fy) - 1.0) * m.luminance_strength + 1.0;
}

// The table a tuning programs for colour tables cr, cb: R = Cr x L, B = Cb x L,
// both greens L. Node (t, u) sits at pixel (u * width / 16, t * height / 12):
// at the fractions u / 16, t / 12 of the frame.
vexnar_mesh_t tuned_table(const Module &m, const CellTable &cr, const CellTable &cb) {
    vexnar_mesh_t out{};
    for (int t = 0; t < VEXNAR_MESH_ROWS; ++t) {
        for (int u = 0; u < VEXNAR_MESH_COLS; ++u) {
            const double fx = double(u) / (VEXNAR_MESH_COLS - 1);
            const double fy = double(t) / (VEXNAR_MESH_ROWS - 1);
            const double lum = luminance_gain(m, fx, fy);
            const auto n = std::size_t(t * VEXNAR_MESH_COLS + u);
            out.r[n] = float(table_at(cr, fx, fy) * lum);
            out.gr[n] = float(lum);
            out.gb[n] = float(lum);
            out.b[n] = float(table_at(cb, fx, fy) * lum);
        }
    }
    return out;
}

}  // namespace

Camera::Camera(const Module &m, const kit::Geometry &g, const LensVariant &lens) : m_(&m), g_(g), lens_(lens) {
    base_ = tuned_table(m, m.cr_base, m.cb_base);
    for (const Module::Calibrated &c : m.calibrations) {
        cal_tables_.push_back(tuned_table(m, c.cr, c.cb));
        cal_kelvin_.push_back(c.ct);
    }
    const double cx = g.width / 2.0;
    const double cy = g.height / 2.0;
    const double centre_green = green(cx, cy);
    const double brightest = std::max({centre_green * kit::mesh_value_at(base_.gr, g, cx, cy),
                                       centre_green * shade_r(cx, cy) * kit::mesh_value_at(base_.r, g, cx, cy),
                                       centre_green * shade_b(cx, cy) * kit::mesh_value_at(base_.b, g, cx, cy)});
    exposure_ = 1.0 / brightest;
}

double Camera::lens_at(const CellTable &t, double px, double py) const {
    const double fx = px / g_.width - lens_.shift_x, fy = py / g_.height - lens_.shift_y;
    return lens_.extend ? table_at_extended(t, fx, fy) : table_at(t, fx, fy);
}

double Camera::shade_r(double px, double py) const {
    return 1.0 / lens_at(lens_.mid_ct ? m_->cr_mid : m_->cr_true, px, py);
}

double Camera::shade_b(double px, double py) const {
    return 1.0 / lens_at(lens_.mid_ct ? m_->cb_mid : m_->cb_true, px, py);
}

double Camera::green(double px, double py) const { return 1.0 / lens_at(m_->luminance, px, py); }

}  // namespace vexnar::quality
