// SPDX-License-Identifier: BSD-2-Clause
// The camera module's calibration (vexnar_ctx_set_calibration), which an
// instance keeps beside its robust state: each calibrated table's chroma
// ratios at the mesh nodes, the path they trace on the cell grid once the
// geometry is known, and where the last robust frame placed the scene on it.
// The default instance has none.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "vexnar.h"

namespace vexnar {

inline constexpr int kCalibrationMax = static_cast<int>(VEXNAR_CALIBRATION_MAX);
inline constexpr double kPathUnit = 1.0 / 8192.0;  // of the path's log chroma

// What the prior did to a frame; the values are the header's VEXNAR_PRIOR_*.
enum class PriorOutcome : uint8_t { off, kept, replaced, path_fit, unsupported };
inline constexpr int kPriorReasons = 5;
static_assert(kPriorReasons == VEXNAR_PRIOR_REASON_COUNT, "a reason of the header for each outcome");

struct CalibrationState {
    // As set: count 0 (none) or 2..kCalibrationMax tables, kelvin strictly
    // increasing. Only the chroma of a table matters to the prior: its
    // 2R / (Gr + Gb) and 2B / (Gr + Gb), formed as the base reference's are.
    uint32_t count;
    uint32_t kelvin[kCalibrationMax];
    float ratio_rg[kCalibrationMax][kMeshNodes];
    float ratio_bg[kCalibrationMax][kMeshNodes];

    // The path on the cell grid: each table's log chroma, its mean removed,
    // for the geometry of the last configuration (built on the first robust
    // frame after a setting or a configuration). In units of kPathUnit: eight
    // tables' grids in 32-bit words would not fit in VEXNAR_CTX_BYTES, and
    // the unit is far below what a prior needs to tell (a log chroma of
    // +-4, a table's range, at 1.2e-4).
    bool path_ready;
    int16_t path_rg[kCalibrationMax][kGridSize];
    int16_t path_bg[kCalibrationMax][kGridSize];

    // Built with the path: each table's mired (1e6 / kelvin), the path's
    // inner products (both channels, log units squared) among the tables and
    // with the base reference R (the Q16 reference of the cell grid, its
    // mean removed), and R's per-channel mean (Q16).
    double mired[kCalibrationMax];
    double gram[kCalibrationMax][kCalibrationMax];
    double ref_dot[kCalibrationMax];
    double ref_norm2;
    // The same with each channel's ramps across and down the frame left
    // free: each table's and R's products with the four ramps (rg across,
    // rg down, bg across, bg down), and the tables' inner products without
    // them.
    double path_ramps[kCalibrationMax][4];
    double ref_ramps[4];
    double gram_free[kCalibrationMax][kCalibrationMax];
    double ref_mean_rg, ref_mean_bg;

    // Where the last robust frame with the calibration placed the scene.
    bool has_estimate;
    uint32_t estimated_kelvin;
    float confidence;

    // The frame's, until it is counted: what the prior did (VEXNAR_PRIOR_*)
    // and, where it placed the scene, where and how well.
    uint32_t frame_prior;
    bool frame_placed;
    uint32_t frame_kelvin;
    float frame_confidence;
};

// Keeps n calibrated tables (checked by the caller), or none for n = 0;
// forgets the path and the estimate.
void keep_calibration(CalibrationState &c, const vexnar_mesh_t *tables, const uint32_t *kelvin, uint32_t n);

// Forgets what depends on the configuration or the frames seen: the path
// (rebuilt for the next geometry) and the estimate.
void forget_calibration_frames(CalibrationState &c);

}  // namespace vexnar
