// SPDX-License-Identifier: BSD-2-Clause
// The robust edit's state (VEXNAR_MODE_ROBUST), which an instance keeps
// beside its arena: the tables of the smooth shading model, the normal
// equations of the last fit with their factor, the fit itself, the fit's
// per-frame scratch and whether the fit's guard is firing. The default
// instance has none; the defined edit never touches it.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "vexnar.h"

namespace vexnar {

// The model: products P_i(u) P_j(v) of Legendre polynomials, 1 <= i + j <= 4,
// at the cell centres u = -1 + (2x + 1) / 32, v = -1 + (2y + 1) / 16.
inline constexpr int kModelDegree = 4;
inline constexpr int kLegendre = kModelDegree + 1;  // P_0 .. P_4
inline constexpr int kTerms = 14;
// A step sees four polynomials across it (dP_1..dP_4 across a horizontal
// step, P_0..P_3 along a vertical one), and the normal equations need the
// ten products of two of them.
inline constexpr int kStepPolys = 4;
inline constexpr int kProducts = 10;

// The difference pairs the fit sees: the steps between neighbouring cells,
// not the wrap-around ones. 16 rows of 31 horizontal pairs, 15 rows of 32
// vertical ones: 976. Per-pair data is kept as two cell grids laid out like
// the difference images (element y * 32 + x), wrap-around places unused.
inline constexpr int kPairRowsH = kGridRows;
inline constexpr int kPairRowsV = kGridRows - 1;
inline constexpr int kPairs = kPairRowsH * (kGridCols - 1) + kPairRowsV * kGridCols;

// Why a frame's fit is not used; the values are the header's VEXNAR_FIT_*
// (none: the fit corrects the frame).
enum class RobustGuard : uint8_t { none, too_few_pairs, singular, too_rough, unsupported, below_noise };
inline constexpr int kGuardReasons = 6;

static_assert(kGuardReasons == VEXNAR_FIT_REASON_COUNT, "a reason of the header for each guard");

// What a robust frame gave: its fit, the last committed correction held, or
// no correction (gains 1.0).
enum class FitOutcome : uint8_t { fitted, held, none };

// Sums over one row's inlier pairs, x ascending: the products of the step
// polynomials, and the steps of both channels (rg, bg) weighted by each.
struct RobustRowSums {
    double products[kProducts];
    double steps[kStepPolys][2];
};

// The support zones: 8 x 4 cells each, 4 x 4 of them.
inline constexpr int kZoneCols = 8, kZoneRows = 4;
inline constexpr int kZonesX = kGridCols / kZoneCols, kZonesY = kGridRows / kZoneRows;

struct RobustState {
    // Built once, when the instance first enters the robust mode. Columns
    // padded to 32: the step across the wrap-around place is 0.
    bool basis_ready;
    double pu[kLegendre][kGridCols];            // P_i(u_x)
    double dpu[kLegendre][kGridCols];           // P_i(u_x+1) - P_i(u_x), 0 at x = 31
    double pv[kLegendre][kGridRows];            // P_j(v_y)
    double dpv[kLegendre][kGridRows];           // P_j(v_y+1) - P_j(v_y), 0 at y = 15
    double dpu_products[kGridCols][kProducts];  // dpu_a+1 dpu_b+1, a <= b
    double pu_products[kGridCols][kProducts];   // pu_a pu_b, a <= b
    float across_f[kStepPolys][kGridCols];      // dpu_1..dpu_4 rounded to float, for the residuals
    float along_f[kStepPolys][kGridCols];       // pu_0..pu_3 rounded to float
    double pv_products[kGridRows][kProducts];   // pv_a pv_b, a <= b (the row weights across)
    double dpv_products[kGridRows][kProducts];  // dpv_a+1 dpv_b+1, a <= b (the row weights along)

    // The last fit: its pairs (1 = in the set, pair grids as above) and
    // their rows' sums, which the next fit updates, the normal matrix (upper triangle) and
    // right-hand sides, the factor A = L D L^T (strict lower triangle of l,
    // diagonal d), the coefficients, the pairs it used, and the squared
    // robust scale of its residuals.
    uint8_t in_set[2 * kGridSize];
    RobustRowSums rows_h[kPairRowsH];
    RobustRowSums rows_v[kPairRowsV];
    double normal[kTerms][kTerms];
    double rhs_rg[kTerms];
    double rhs_bg[kTerms];
    double l[kTerms][kTerms];
    double d[kTerms];
    double coef_rg[kTerms];
    double coef_bg[kTerms];
    int32_t fit_pairs;
    double scale2;      // floored, for the inlier limit
    double raw_scale2;  // as measured, for the decisions

    // The frame's noise: the squared scale that its cells' noise alone
    // gives the steps (see robust_gradients.cpp), and the scratch of its
    // estimate.
    double noise2;
    double noise_steps[kPairs];
    double green_balance[kGridSize];

    // Per frame: which cells are counted well enough, and the squared
    // residuals of both pair grids in one block for the selection.
    uint8_t cell_valid[kGridSize];
    // Per support zone: whether the last fit's inliers reach it, and whether
    // the model fills its badly counted cells (it and its neighbours have
    // inliers).
    uint8_t zone_inliers[kZonesY][kZonesX];
    uint8_t zone_fills[kZonesY][kZonesX];
    float selection[2 * kGridSize];
};

// Fills the model tables once; later calls keep them.
void build_robust_basis(RobustState &r);

}  // namespace vexnar
