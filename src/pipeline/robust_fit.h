// SPDX-License-Identifier: BSD-2-Clause
// What the robust edits share: the smooth model's fit to the steps
// (pipeline/robust_fit.cpp) and the robust edit's pieces that the temporal
// edit reuses (pipeline/robust_gradients.cpp). Images as
// pipeline/gradient_images.h places them, with the squared residual of every
// pair in the residual slots, +inf for the pairs that do not count.
#pragma once

#include <cstdint>
#include <limits>

#include "core/arena.h"
#include "core/simd.h"
#include "core/state.h"
#include "pipeline/robust_state.h"
#include "vexnar.h"

namespace vexnar {

// Squared residuals are capped, so that the selection sees only finite
// values for pairs that count; +inf marks the pairs that do not.
inline constexpr double kResidualCap2 = 1e30;
inline constexpr float kNotAPair = std::numeric_limits<float>::infinity();

// The frame's images: the periodic differences and the squared residuals of
// both pair grids.
struct RobustImages {
    const float *dx_rg, *dx_bg, *dy_rg, *dy_bg;
    float *res_h, *res_v;
};
RobustImages robust_images(Arena &a);

// A row's sums while its pairs are added: two entries per vector, unrolled,
// so that they stay in registers and each addition waits only for the one
// before it in the same entries.
struct RowSumLanes {
    simd::f64x2 products[kProducts / 2];
    simd::f64x2 steps[kStepPolys];
};

VEXNAR_LANES RowSumLanes load_lanes(const RobustRowSums &s) {
    RowSumLanes l;
#pragma GCC unroll 5
    for (int k = 0; k < kProducts / 2; ++k) l.products[k] = simd::load2(s.products + 2 * k);
#pragma GCC unroll 4
    for (int i = 0; i < kStepPolys; ++i) l.steps[i] = simd::load2(s.steps[i]);
    return l;
}

VEXNAR_LANES void store_lanes(RobustRowSums &s, const RowSumLanes &l) {
#pragma GCC unroll 5
    for (int k = 0; k < kProducts / 2; ++k) simd::store2(s.products + 2 * k, l.products[k]);
#pragma GCC unroll 4
    for (int i = 0; i < kStepPolys; ++i) simd::store2(s.steps[i], l.steps[i]);
}

// One pair's share of the sums, added or taken back: products (its ten
// polynomial products) times w, and its four step polynomials poly[i][x]
// times g (its steps, or its weighted ones), each product rounded first.
template <bool kAdd, bool kWeighted>
VEXNAR_LANES void share_lanes(RowSumLanes &l, const double *products, const double *const poly[kStepPolys], int x,
                              simd::f64x2 w, simd::f64x2 g) {
    const auto with = [](simd::f64x2 sum, simd::f64x2 term) { return kAdd ? sum + term : sum - term; };
#pragma GCC unroll 5
    for (int k = 0; k < kProducts / 2; ++k) {
        const simd::f64x2 p = simd::load2(products + 2 * k);
        l.products[k] = with(l.products[k], kWeighted ? p * w : p);
    }
#pragma GCC unroll 4
    for (int i = 0; i < kStepPolys; ++i) l.steps[i] = with(l.steps[i], poly[i][x] * g);
}

// The four step polynomials of each direction at every column: across a
// horizontal step dP_1..dP_4 (u), along a vertical one P_0..P_3 (u).
struct StepPolys {
    const double *across[kStepPolys];
    const double *along[kStepPolys];
};
StepPolys step_polys(const RobustState &r);

// Along row y the model's step at column x is sum_i poly_i(x) h_i: across,
// poly_i = dP_i+1(u) and h_i = sum_j c_(i+1,j) P_j(v_y); along, poly_i =
// P_i(u) and h_i = sum_j c_(i,j) dP_j(v_y); terms in order.
struct RowModel {
    double rg[kStepPolys];
    double bg[kStepPolys];
};
RowModel row_model(const RobustState &r, int y, bool across);
double model_step(const double *const poly[kStepPolys], int x, const double h[kStepPolys]);

// The frame's periodic differences, which cells are counted well enough
// (r.cell_valid) and each pair's squared joint step as its first residual.
// Returns the pairs that count.
int robust_steps(EstimatorState &s, const vexnar_bg_channel_t *const channels[4]);

// The robust mode's three reweighted fits from the small steps, on the n
// pairs that count; limit: the inlier limit on squared residuals after the
// last fit, which the edit applies.
RobustGuard robust_fit(RobustState &r, Arena &a, int n, float &limit);

// One least-squares fit on the pairs whose squared residual is at most
// limit (no reweighting): the coefficients, normal matrix and factor.
RobustGuard fit_within(RobustState &r, Arena &a, float limit);

// The squared residuals of the frame's steps against r.coef_rg / r.coef_bg,
// their robust scale (r.scale2) and the inlier limit three scales give.
// scratch: 2 * 512 floats for the selection (r.selection, or another
// block where that is in use).
float robust_limit(RobustState &r, Arena &a, int n, float *scratch);

// Whether the robust scale of the last fit or limit says the steps scatter
// too much about it for the fit to be trusted (texture or low light).
bool too_rough(const RobustState &r);

// Whether the fit (its coefficients against its right-hand sides: the part of
// the steps it explains) explains less than the frame's noise alone would,
// with a higher bar when fewer than all pairs count (counted of kPairs).
bool below_noise(const RobustState &r, int counted);

// Whether that scale is what the frame's noise (r.noise2) gives the steps,
// rather than the scene's texture: evidence that frames can average.
bool noise_explains(const RobustState &r);

// The fit on the row sums in r.rows_h, r.rows_v over r.fit_pairs pairs:
// the normal equations, their factor and the coefficients, or why not.
RobustGuard solve_fit(RobustState &r);

// Every pair whose squared residual is beyond limit takes the fit's step
// (rounded to float once); the others keep the step in the images.
void replace_outliers(const RobustState &r, Arena &a, float limit);

// No correction: a zero divergence reconstructs to zero shading, gains 1.0.
void no_correction(Arena &a);

// Marks which zones of the frame hold inliers (squared residual at most
// limit; r.zone_inliers) and where the model fills badly counted cells
// (r.zone_fills, which replace_outliers reads); false when a zone that holds
// well counted pairs has no inlier.
bool mark_support(RobustState &r, Arena &a, float limit);

// Whether every zone in which the frame counts enough pairs well is marked
// in zones (a fit's r.zone_inliers).
bool zones_cover_frame(const RobustState &r, const uint8_t (&zones)[kZonesY][kZonesX]);

// The fit's reason not to be used after its guard (too_rough, unsupported)
// or none.
RobustGuard trust_fit(RobustState &r, Arena &a, int counted, float limit);

// Records what the frame gave and why (counted when it is committed), and
// writes a debug line when the reason changes, through the instance's sink
// or else the host's debug log; never a line per frame.
void report_fit(EstimatorState &s, RobustGuard now, FitOutcome outcome);

}  // namespace vexnar
