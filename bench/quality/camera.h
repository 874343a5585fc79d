// SPDX-License-Identifier: BSD-2-Clause
// One module on one sensor: the lens it really has (the colour shading of its
// lowest calibrated colour temperature and the green fall-off of its
// luminance table) and the base table a tuning would program (the colour
// tables of its highest colour temperature, the luminance table at the
// module's strength). The benchmark programs the base table as the applied
// table too, so what the estimator sees is the shading difference between the
// two colour temperatures.
#pragma once

#include "kit/frame.h"
#include "modules.h"

namespace vexnar::quality {

// How the lens differs from what its calibration says (the base table is
// made from the calibration as it is).
struct LensVariant {
    bool extend = false;   // the tables extended linearly to the frame edge, not held at the edge cells
    double shift_x = 0.0;  // the lens moved right by this fraction of the frame width
    double shift_y = 0.0;  // and down by this fraction of its height
    bool mid_ct = false;   // at the colour temperature halfway (in mired) between the module's extremes
};

class Camera {
  public:
    Camera(const Module &m, const kit::Geometry &g, const LensVariant &lens = {});

    const Module &module() const { return *m_; }
    const kit::Geometry &geometry() const { return g_; }
    const vexnar_mesh_t &base() const { return base_; }
    // The module's calibration as a host gives it to the library: each
    // calibrated colour temperature's table, made as the base table is.
    const std::vector<vexnar_mesh_t> &calibration_tables() const { return cal_tables_; }
    const std::vector<uint32_t> &calibration_kelvin() const { return cal_kelvin_; }
    // The colour temperature whose shading the lens has.
    uint32_t lens_kelvin() const { return lens_.mid_ct ? m_->ct_mid : m_->ct_true; }

    // The lens's response of R and B relative to G at a pixel: 1 / Cr and
    // 1 / Cb of the true tables. They keep the white-balance ratio of that
    // colour temperature, as the tables do: behind the base table a grey
    // object is as far from neutral as the two illuminants are apart.
    double shade_r(double px, double py) const;
    double shade_b(double px, double py) const;
    // The lens's green response at a pixel, 1 where the luminance table is 1.
    double green(double px, double py) const;
    // The exposure that brings a grey object at the frame centre to a mean of
    // 1.0 in its brightest channel behind the base table.
    double exposure() const { return exposure_; }

  private:
    double lens_at(const CellTable &t, double px, double py) const;

    const Module *m_;
    kit::Geometry g_;
    LensVariant lens_;
    vexnar_mesh_t base_{};
    std::vector<vexnar_mesh_t> cal_tables_;
    std::vector<uint32_t> cal_kelvin_;
    double exposure_ = 1.0;
};

}  // namespace vexnar::quality
