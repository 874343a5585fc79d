// SPDX-License-Identifier: BSD-2-Clause
// The smooth shading model that the robust edits fit to the steps: its
// basis, the normal equations from the row sums, their solution, and the
// residuals of the steps against a fit with their robust scale.
//
// The fit is double, in one order on every target: sums run over each row's
// pairs in x order, then over rows; vectors only ever hold independent
// values (the entries of a row sum, the pairs of a residual step), each lane
// doing the scalar operations. Floats come in at stated points: the squared
// residuals, which only choose the inliers, are formed in float from the
// row's model coefficients rounded once; the model's step is rounded once
// where it replaces a pair's step.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/arena.h"
#include "core/select.h"
#include "core/simd.h"
#include "pipeline/gradient_images.h"
#include "pipeline/robust_fit.h"
#include "pipeline/robust_state.h"

namespace vexnar {
namespace {

using simd::f32x4;

// Eight pairs per term at least, else the fit is not trusted.
constexpr int32_t kMinPairs = 8 * kTerms;
// A pivot at or below this fraction of its diagonal means the inliers do
// not pin down every term (all in two rows, no vertical pair, ...).
constexpr double kPivotFloor = 1e-10;
// The robust scale: the lower quartile of the joint residual, over the
// quartile of that residual's distribution for Gaussian noise (the lower
// quartile, since about 40 % of a textured scene's pairs are edges), never
// below a floor; inliers lie within three scales. All kept as squares.
constexpr double kQuartileOfUnitNoise = 0.7585;
// The floor keeps among the inliers the steps of a strongly shaded lens
// that a degree-4 model follows only to a few 1e-3 (imx219's corners).
constexpr double kScaleFloor = 0.0025;
constexpr double kInlierScales = 3.0;
// Above this scale the steps scatter about the fit too much for it to be
// trusted, whether from the scene's texture or from noise.
constexpr double kRoughScale = 0.006;
// The scale is the cells' noise when it is at most this many times the
// scale their noise alone gives.
constexpr double kNoiseScales = 2.0;
// A least-squares fit of k terms to steps of noise alone explains k times
// the noise's variance per channel on average: 2 x 14 here. A fit that
// explains less than one channel's share of that finds no shading the noise
// does not hide, and its correction would be noise (a lens as flat as
// imx296's behind 0.5 % noise: 0.70 % cast against 0.31 % uncorrected).
constexpr double kSignificantTerms = kTerms;
// Over part of the frame (clipped cells) the bar rises with the square of
// all pairs over those that count: once as the shading's part of the
// explained steps falls with the pairs while the noise's part does not, and
// once more as the rest of the frame only continues the correction from the
// edge of the counted part, which the fitted noise there shifts as a whole
// (imx296 and imx477 with half the frame clipped: 0.8 % and 1.0 % cast
// against 0.31 % and 0.96 % uncorrected with the bar held; the first power
// alone still leaves a quarter clipped on imx296 at 0.46 %).
double significance_bar(const RobustState &r, int counted) {
    if (counted <= 0) return kSignificantTerms * r.noise2;
    const double missing = static_cast<double>(kPairs) / static_cast<double>(counted);
    return (kSignificantTerms * r.noise2) * (missing * missing);
}

// The model's terms (i, j): P_i(u) P_j(v), by total degree.
struct Term {
    int i, j;
};
constexpr Term kModelTerms[kTerms] = {{1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1},
                                      {1, 2}, {0, 3}, {4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}};
// Which of its four step polynomials a term reaches a step through, or -1
// for a term that the direction does not see (P_0 across, P_0 along).
constexpr int across_poly(const Term &t) { return t.i - 1; }
constexpr int along_poly(const Term &t) { return t.j >= 1 ? t.i : -1; }

// Index of the product of step polynomials a <= b (0..3) among the ten.
constexpr int product_index(int a, int b) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return lo * kStepPolys - lo * (lo - 1) / 2 + (hi - lo);
}

// ---- Basis -------------------------------------------------------------------

// P_0..P_4 at t, by Bonnet's recurrence (n + 1) P_n+1 = (2n + 1) t P_n - n P_n-1.
void legendre(double t, double p[kLegendre]) {
    p[0] = 1.0;
    p[1] = t;
    for (int n = 1; n + 1 < kLegendre; ++n) {
        const double a = 2.0 * n + 1.0, b = n, c = n + 1.0;
        p[n + 1] = (a * (t * p[n]) - b * p[n - 1]) / c;
    }
}

// The polynomials at the cell centres and their steps, 0 across the
// wrap-around places.
void sample_legendre(RobustState &r) {
    double p[kLegendre];
    for (int x = 0; x < kGridCols; ++x) {
        legendre(-1.0 + (2.0 * x + 1.0) / kGridCols, p);
        for (int i = 0; i < kLegendre; ++i) r.pu[i][x] = p[i];
    }
    for (int y = 0; y < kGridRows; ++y) {
        legendre(-1.0 + (2.0 * y + 1.0) / kGridRows, p);
        for (int j = 0; j < kLegendre; ++j) r.pv[j][y] = p[j];
    }
    for (int i = 0; i < kLegendre; ++i) {
        for (int x = 0; x < kLastCol; ++x) r.dpu[i][x] = r.pu[i][x + 1] - r.pu[i][x];
        for (int y = 0; y < kLastRow; ++y) r.dpv[i][y] = r.pv[i][y + 1] - r.pv[i][y];
        r.dpu[i][kLastCol] = 0.0;
        r.dpv[i][kLastRow] = 0.0;
    }
}

// The products of two step polynomials that the row sums and the row
// weights need, and the float tables of the residuals.
void tabulate_products(RobustState &r) {
    for (int a = 0; a < kStepPolys; ++a) {
        for (int b = a; b < kStepPolys; ++b) {
            const int m = product_index(a, b);
            for (int x = 0; x < kGridCols; ++x) {
                r.dpu_products[x][m] = r.dpu[a + 1][x] * r.dpu[b + 1][x];
                r.pu_products[x][m] = r.pu[a][x] * r.pu[b][x];
            }
            for (int y = 0; y < kGridRows; ++y) {
                r.pv_products[y][m] = r.pv[a][y] * r.pv[b][y];
                r.dpv_products[y][m] = r.dpv[a + 1][y] * r.dpv[b + 1][y];
            }
        }
    }
    for (int i = 0; i < kStepPolys; ++i) {
        for (int x = 0; x < kGridCols; ++x) {
            r.across_f[i][x] = static_cast<float>(r.dpu[i + 1][x]);
            r.along_f[i][x] = static_cast<float>(r.pu[i][x]);
        }
    }
}

// ---- Normal equations --------------------------------------------------------

// Where an entry (k, l) of the normal matrix takes its row sums from: the
// product of step polynomials and the product of row weights, across and
// along, -1 where the two terms do not both reach steps of that direction.
struct EntrySource {
    int8_t across_p, across_q, along_p, along_q;
};

constexpr std::array<std::array<EntrySource, kTerms>, kTerms> entry_sources() {
    std::array<std::array<EntrySource, kTerms>, kTerms> e{};
    for (int k = 0; k < kTerms; ++k) {
        for (int l = 0; l < kTerms; ++l) {
            const Term tk = kModelTerms[k], tl = kModelTerms[l];
            const bool across = across_poly(tk) >= 0 && across_poly(tl) >= 0;
            const bool along = along_poly(tk) >= 0 && along_poly(tl) >= 0;
            e[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] =
                EntrySource{static_cast<int8_t>(across ? product_index(across_poly(tk), across_poly(tl)) : -1),
                            static_cast<int8_t>(across ? product_index(tk.j, tl.j) : -1),
                            static_cast<int8_t>(along ? product_index(along_poly(tk), along_poly(tl)) : -1),
                            static_cast<int8_t>(along ? product_index(tk.j - 1, tl.j - 1) : -1)};
        }
    }
    return e;
}
constexpr auto kEntrySources = entry_sources();

// The normal equations from the row sums: each entry is the sum over the
// horizontal rows, then the vertical ones, of the row's product times the
// two terms' row weights (P_j(v_y) across, dP_j(v_y) along).
void normal_equations(RobustState &r) {
    for (int k = 0; k < kTerms; ++k) {
        const Term tk = kModelTerms[k];
        for (int l = k; l < kTerms; ++l) {
            const EntrySource e = kEntrySources[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
            double a = 0.0;
            if (e.across_p >= 0) {
                for (int y = 0; y < kPairRowsH; ++y)
                    a = a + r.rows_h[y].products[e.across_p] * r.pv_products[y][e.across_q];
            }
            if (e.along_p >= 0) {
                for (int y = 0; y < kPairRowsV; ++y)
                    a = a + r.rows_v[y].products[e.along_p] * r.dpv_products[y][e.along_q];
            }
            r.normal[k][l] = a;
        }
        double b_rg = 0.0, b_bg = 0.0;
        if (across_poly(tk) >= 0) {
            for (int y = 0; y < kPairRowsH; ++y) {
                b_rg = b_rg + r.rows_h[y].steps[across_poly(tk)][0] * r.pv[tk.j][y];
                b_bg = b_bg + r.rows_h[y].steps[across_poly(tk)][1] * r.pv[tk.j][y];
            }
        }
        if (along_poly(tk) >= 0) {
            for (int y = 0; y < kPairRowsV; ++y) {
                b_rg = b_rg + r.rows_v[y].steps[along_poly(tk)][0] * r.dpv[tk.j][y];
                b_bg = b_bg + r.rows_v[y].steps[along_poly(tk)][1] * r.dpv[tk.j][y];
            }
        }
        r.rhs_rg[k] = b_rg;
        r.rhs_bg[k] = b_bg;
    }
}

// ---- Solve -----------------------------------------------------------------

// A = L D L^T, column by column; every sum in k ascending. False when a pivot
// is at or below kPivotFloor times its diagonal (or not a number).
bool factor_normal_matrix(RobustState &r) {
    for (int j = 0; j < kTerms; ++j) {
        double pivot = r.normal[j][j];
        for (int k = 0; k < j; ++k) pivot = pivot - r.l[j][k] * (r.l[j][k] * r.d[k]);
        if (!(pivot > kPivotFloor * r.normal[j][j])) return false;
        r.d[j] = pivot;
        for (int i = j + 1; i < kTerms; ++i) {
            double a = r.normal[j][i];
            for (int k = 0; k < j; ++k) a = a - r.l[i][k] * (r.l[j][k] * r.d[k]);
            r.l[i][j] = a / pivot;
        }
    }
    return true;
}

// L y = b, z = y / D, L^T c = z.
void solve_with_factor(const RobustState &r, const double b[kTerms], double c[kTerms]) {
    double y[kTerms];
    for (int i = 0; i < kTerms; ++i) {
        double v = b[i];
        for (int k = 0; k < i; ++k) v = v - r.l[i][k] * y[k];
        y[i] = v;
    }
    for (int i = kTerms - 1; i >= 0; --i) {
        double v = y[i] / r.d[i];
        for (int k = i + 1; k < kTerms; ++k) v = v - r.l[k][i] * c[k];
        c[i] = v;
    }
}

// ---- Residuals and the robust scale -----------------------------------------

// The residuals only choose the inliers, so they are formed in float, four
// pairs at a time: the row's model coefficients rounded to float once, the
// polynomial tables rounded at build time, then the model step, the residual
// and the squared joint residual, each operation rounded on its own.
struct RowModelF {
    float rg[kStepPolys];
    float bg[kStepPolys];
};

RowModelF narrow(const RowModel &m) {
    RowModelF f{};
    for (int i = 0; i < kStepPolys; ++i) {
        f.rg[i] = static_cast<float>(m.rg[i]);
        f.bg[i] = static_cast<float>(m.bg[i]);
    }
    return f;
}

VEXNAR_LANES f32x4 model_steps4(const float (*poly)[kGridCols], int x, const float h[kStepPolys]) {
    return ((simd::load(poly[0] + x) * h[0] + simd::load(poly[1] + x) * h[1]) + simd::load(poly[2] + x) * h[2]) +
           simd::load(poly[3] + x) * h[3];
}

// One row's squared residuals against the fit, capped (a NaN takes the cap);
// the places marked +inf keep the mark.
void row_residuals(float *res, const float *rg, const float *bg, const RowModelF &h, const float (*poly)[kGridCols]) {
    const f32x4 cap = simd::splat(static_cast<float>(kResidualCap2)), mark = simd::splat(kNotAPair);
    for (int x = 0; x < kGridCols; x += simd::kLanes) {
        const f32x4 r_rg = simd::load(rg + x) - model_steps4(poly, x, h.rg);
        const f32x4 r_bg = simd::load(bg + x) - model_steps4(poly, x, h.bg);
        const f32x4 e2 = r_rg * r_rg + r_bg * r_bg;
        const f32x4 kept = e2 < cap ? e2 : cap;
        const f32x4 old = simd::load(res + x);
        simd::store(res + x, old == mark ? mark : kept);
    }
}

void residuals(const RobustState &r, const RobustImages &m) {
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        row_residuals(m.res_h + c, m.dx_rg + c, m.dx_bg + c, narrow(row_model(r, y, true)), r.across_f);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        row_residuals(m.res_v + c, m.dy_rg + c, m.dy_bg + c, narrow(row_model(r, y, false)), r.along_f);
    }
}

// The squared scale from the element of rank floor(n / 4) of the n squared
// residuals that count (a value, so the same whichever selection finds it).
// The +inf marks sort after all of them, so only the finite residuals are
// gathered into scratch (2 * 512 floats) to select from, and a rank beyond
// them is +inf.
double robust_scale2(const RobustImages &m, int n, float *scratch) {
    int finite = 0;
    for (int i = 0; i < 2 * kGridSize; ++i) {
        const float e2 = m.res_h[i];
        scratch[finite] = e2;
        finite += e2 < kNotAPair ? 1 : 0;
    }
    const int rank = n / 4;
    const float quartile = rank < finite ? select_rank(scratch, finite, rank) : kNotAPair;
    return static_cast<double>(quartile) / (kQuartileOfUnitNoise * kQuartileOfUnitNoise);
}

double floored(double scale2) {
    const double floor2 = kScaleFloor * kScaleFloor;
    return scale2 > floor2 ? scale2 : floor2;
}

// The inlier limit on squared residuals for the next fit or the edit,
// rounded to float once.
float inlier_limit(double scale2) { return static_cast<float>((kInlierScales * kInlierScales) * scale2); }

}  // namespace

void build_robust_basis(RobustState &r) {
    if (r.basis_ready) return;
    sample_legendre(r);
    tabulate_products(r);
    r.basis_ready = true;
}

StepPolys step_polys(const RobustState &r) {
    return StepPolys{{r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]}, {r.pu[0], r.pu[1], r.pu[2], r.pu[3]}};
}

RobustImages robust_images(Arena &a) {
    return RobustImages{a.floats(kDxRgSlot), a.floats(kDxBgSlot),      a.floats(kDyRgSlot),
                        a.floats(kDyBgSlot), a.floats(kResidualHSlot), a.floats(kResidualVSlot)};
}

RobustGuard solve_fit(RobustState &r) {
    if (r.fit_pairs < kMinPairs) return RobustGuard::too_few_pairs;
    normal_equations(r);
    if (!factor_normal_matrix(r)) return RobustGuard::singular;
    solve_with_factor(r, r.rhs_rg, r.coef_rg);
    solve_with_factor(r, r.rhs_bg, r.coef_bg);
    return RobustGuard::none;
}

namespace {

// One direction's row model, its terms unrolled, so that which polynomial
// and row weight each term takes is fixed when compiling.
template <bool kAcross>
RowModel row_model_of(const RobustState &r, int y) {
    RowModel m{};
#pragma GCC unroll 14
    for (int k = 0; k < kTerms; ++k) {
        const Term t = kModelTerms[k];
        const int p = kAcross ? across_poly(t) : along_poly(t);
        if (p < 0) continue;
        const double w = kAcross ? r.pv[t.j][y] : r.dpv[t.j][y];
        m.rg[p] = m.rg[p] + r.coef_rg[k] * w;
        m.bg[p] = m.bg[p] + r.coef_bg[k] * w;
    }
    return m;
}

}  // namespace

RowModel row_model(const RobustState &r, int y, bool across) {
    return across ? row_model_of<true>(r, y) : row_model_of<false>(r, y);
}

double model_step(const double *const poly[kStepPolys], int x, const double h[kStepPolys]) {
    return ((poly[0][x] * h[0] + poly[1][x] * h[1]) + poly[2][x] * h[2]) + poly[3][x] * h[3];
}

float robust_limit(RobustState &r, Arena &a, int n, float *scratch) {
    const RobustImages m = robust_images(a);
    residuals(r, m);
    r.raw_scale2 = robust_scale2(m, n, scratch);
    r.scale2 = floored(r.raw_scale2);
    return inlier_limit(r.scale2);
}

bool too_rough(const RobustState &r) { return r.raw_scale2 > kRoughScale * kRoughScale; }

bool below_noise(const RobustState &r, int counted) {
    double explained = 0.0;
    for (int k = 0; k < kTerms; ++k) explained = explained + r.coef_rg[k] * r.rhs_rg[k];
    for (int k = 0; k < kTerms; ++k) explained = explained + r.coef_bg[k] * r.rhs_bg[k];
    return explained < significance_bar(r, counted);
}

bool noise_explains(const RobustState &r) { return r.raw_scale2 <= (kNoiseScales * kNoiseScales) * r.noise2; }

}  // namespace vexnar
