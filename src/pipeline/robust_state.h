// SPDX-License-Identifier: BSD-2-Clause
// The robust edit's state (VEXNAR_MODE_ROBUST), which an instance keeps
// beside its arena: the tables of the smooth shading model, the normal
// equations of the last fit with their factor, the fit itself and whether
// the fit's guard is firing. The default instance has none; the defined
// edit never touches it.
#pragma once

#include <cstdint>

#include "core/arena.h"

namespace vexnar {

// The model: products P_i(u) P_j(v) of Legendre polynomials, 1 <= i + j <= 4,
// at the cell centres u = -1 + (2x + 1) / 32, v = -1 + (2y + 1) / 16.
inline constexpr int kModelDegree = 4;
inline constexpr int kLegendre = kModelDegree + 1;  // P_0 .. P_4
inline constexpr int kTerms = 14;
// Per-pair products of two of four polynomials (i <= i'), for the row sums.
inline constexpr int kProducts = 10;

// The difference pairs the fit sees: the steps between neighbouring cells,
// not the wrap-around ones. Horizontal pair y * 31 + x (x = 0..30), then
// vertical pair 496 + y * 32 + x (y = 0..14).
inline constexpr int kPairCols = kGridCols - 1;
inline constexpr int kPairRows = kGridRows - 1;
inline constexpr int kHorizontalPairs = kGridRows * kPairCols;  // 496
inline constexpr int kPairs = kHorizontalPairs + kPairRows * kGridCols;  // 976

// Why the guard fires.
enum class RobustGuard : uint8_t { none, too_few_pairs, singular };

struct RobustState {
    // Built once, when the instance first enters the robust mode.
    bool basis_ready;
    double pu[kLegendre][kGridCols];        // P_i(u_x)
    double dpu[kLegendre][kPairCols];       // P_i(u_x+1) - P_i(u_x)
    double pv[kLegendre][kGridRows];        // P_j(v_y)
    double dpv[kLegendre][kPairRows];       // P_j(v_y+1) - P_j(v_y)
    double dpu_products[kPairCols][kProducts];  // dpu_i dpu_i', 1 <= i <= i' <= 4
    double pu_products[kGridCols][kProducts];   // pu_i pu_i', 0 <= i <= i' <= 3

    // The last fit: normal matrix (upper triangle), right-hand sides, the
    // factor A = L D L^T (strict lower triangle of l, diagonal d), the
    // coefficients, the pairs it used, and the robust scale of its residuals.
    double normal[kTerms][kTerms];
    double rhs_rg[kTerms];
    double rhs_bg[kTerms];
    double l[kTerms][kTerms];
    double d[kTerms];
    double coef_rg[kTerms];
    double coef_bg[kTerms];
    int32_t fit_pairs;
    double scale2;  // the squared robust scale of the residuals

    // The guard's state, so that only its changes are logged.
    RobustGuard guard;
};

// Fills the model tables once; later calls keep them.
void build_robust_basis(RobustState &r);

}  // namespace vexnar
