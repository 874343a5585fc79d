// SPDX-License-Identifier: BSD-2-Clause
// The robust gradient edit (VEXNAR_MODE_ROBUST): instead of dropping the
// steps above a threshold, fit a smooth model of the shading to the steps by
// reweighted least squares and let every step that the fit calls an edge of
// the scene (or that touches a badly counted cell) take the model's step.
// A colour edge that cuts a cell, or a step too small for the threshold,
// then stays out of the correction instead of tinting it.
//
// The fit is double, in one order on every target: sums run over each row's
// pairs in x order, then over rows; vectors only ever hold independent
// values (the entries of a row sum, the pairs of a residual step), each lane
// doing the scalar operations. Floats come in at stated points: the squared
// residuals, which only choose the inliers, are formed in float from the
// row's model coefficients rounded once; the model's step is rounded once
// where it replaces a pair's step.
//
// Arena use, from the log-chroma images in W1, W2: the periodic differences
// in W3..W6 where the thresholded edit keeps them, and the squared residual
// of every pair in W7 (horizontal pairs) and W8 (vertical), +inf for pairs
// that touch a badly counted cell and for the wrap-around places.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/arena.h"
#include "core/module.h"
#include "core/simd.h"
#include "pipeline/robust_fit.h"
#include "pipeline/robust_state.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "platform/log.h"

namespace vexnar {
namespace {

typedef double f64x2 __attribute__((vector_size(16)));
using simd::f32x4;

// A cell with more than 1 / 50 of its pixels missing in any channel is
// badly counted (saturation, a defect map): its mean is not the scene's.
constexpr uint64_t kMissingFraction = 50;
// The first fit starts from the pairs whose joint step is at most this.
constexpr double kStartStep = 0.03;
// Three fits, each on the inliers of the one before.
constexpr int kFits = 3;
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
// Above this scale the cells are too noisy for the fit (low light), and the
// thresholded edit does better.
constexpr double kLowLightScale = 0.006;
// Squared residuals are capped, so that the selection sees only finite
// values for pairs that count; +inf marks the pairs that do not.
constexpr double kResidualCap2 = 1e30;
constexpr float kNotAPair = std::numeric_limits<float>::infinity();

constexpr int kLastCol = kGridCols - 1;
constexpr int kLastRow = kGridRows - 1;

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

constexpr int at(int y, int x) { return y * kGridCols + x; }

// P_0..P_4 at t, by Bonnet's recurrence (n + 1) P_n+1 = (2n + 1) t P_n - n P_n-1.
void legendre(double t, double p[kLegendre]) {
    p[0] = 1.0;
    p[1] = t;
    for (int n = 1; n + 1 < kLegendre; ++n) {
        const double a = 2.0 * n + 1.0, b = n, c = n + 1.0;
        p[n + 1] = (a * (t * p[n]) - b * p[n - 1]) / c;
    }
}

// The frame's images: the periodic differences (slot plan of the thresholded
// edit) and the squared residuals of both pair grids.
struct Images {
    const float *dx_rg, *dx_bg, *dy_rg, *dy_bg;
    float *res_h, *res_v;
};

Images images(Arena &a) {
    return Images{a.floats(Slot::W4), a.floats(Slot::W3), a.floats(Slot::W6),
                  a.floats(Slot::W5), a.floats(Slot::W7), a.floats(Slot::W8)};
}
static_assert(slot_offset(Slot::W8) == slot_offset(Slot::W7) + kGridBytes, "both residual grids in one block");

double wide(float v) { return static_cast<double>(v); }

f64x2 pair_of(const double *p) {
    f64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ---- Validity --------------------------------------------------------------

using simd::u32x4;

// Counts add saturating at 2^32 - 1, which is more than a cell holds: a cell
// is then as well counted as the exact (64-bit) sum says.
u32x4 add_counts(u32x4 a, u32x4 b) {
    const u32x4 s = a + b;
    return s < a ? u32x4{~0u, ~0u, ~0u, ~0u} : s;
}

// Counts of four consecutive regions summed over the three region rows of a
// cell row; p at the first of them in the top row.
u32x4 column_counts(const uint32_t *p) {
    u32x4 v[3];
    for (int row = 0; row < 3; ++row) std::memcpy(&v[row], p + row * kStatsCols, sizeof v[row]);
    return add_counts(add_counts(v[0], v[1]), v[2]);
}

// cell_valid: 0 for every cell of which some channel misses more than
// 1 / 50 of FullCnt pixels, else 1. 50 (FullCnt - counted) > FullCnt is
// counted < 49 FullCnt / 50, that is counted below ceil(49 FullCnt / 50).
// Four cells at a time.
void mark_valid_cells(const vexnar_bg_channel_t *const channels[4], uint32_t full_cnt, uint8_t *cell_valid) {
    const uint64_t scaled = (kMissingFraction - 1) * uint64_t{full_cnt};
    const auto least = static_cast<uint32_t>((scaled + kMissingFraction - 1) / kMissingFraction);
    const u32x4 enough = {least, least, least, least};
    constexpr int kCellsAtOnce = 4;
    for (int cy = 0; cy < kGridRows; ++cy) {
        for (int cx = 0; cx < kGridCols; cx += kCellsAtOnce) {
            const int first = 3 * cy * kStatsCols + 2 * cx;
            simd::i32x4 valid = {-1, -1, -1, -1};
            for (int k = 0; k < 4; ++k) {
                const u32x4 a = column_counts(channels[k]->cnt + first);
                const u32x4 b = column_counts(channels[k]->cnt + first + kCellsAtOnce);
                const u32x4 cells = add_counts(__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7));
                valid = valid & (cells >= enough);
            }
            for (int l = 0; l < kCellsAtOnce; ++l) cell_valid[at(cy, cx + l)] = valid[l] != 0 ? 1 : 0;
        }
    }
}

// ---- The first set ---------------------------------------------------------

float capped(double e2) {
    return static_cast<float>(e2 < kResidualCap2 ? e2 : kResidualCap2);  // a NaN takes the cap
}

f64x2 wide2(const float *p) { return f64x2{wide(p[0]), wide(p[1])}; }

// One row of one pair grid, two pairs at a time; pair x joins cell x to
// cell x + step, and pairs at or beyond `pairs` are wrap-around places.
int start_row(float *res, const float *rg, const float *bg, const uint8_t *valid, int step, int pairs) {
    int n = 0;
    for (int x = 0; x < kGridCols; x += 2) {
        const f64x2 g_rg = wide2(rg + x), g_bg = wide2(bg + x);
        const f64x2 e2 = g_rg * g_rg + g_bg * g_bg;
        for (int l = 0; l < 2; ++l) {
            const bool counts = x + l < pairs && (valid[x + l] & valid[x + l + step]) != 0;
            res[x + l] = counts ? capped(e2[l]) : kNotAPair;
            n += counts ? 1 : 0;
        }
    }
    return n;
}

// Each pair's squared joint step, its residual against the zero model, so
// that the first set is the pairs at most kStartStep; +inf where a cell is
// badly counted and at the wrap-around places. Returns the pairs that count.
int start_residuals(const RobustState &r, const Images &m) {
    int n = 0;
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        n += start_row(m.res_h + c, m.dx_rg + c, m.dx_bg + c, r.cell_valid + c, 1, kLastCol);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        n += start_row(m.res_v + c, m.dy_rg + c, m.dy_bg + c, r.cell_valid + c, kGridCols, kGridCols);
    }
    for (int x = 0; x < kGridCols; ++x) m.res_v[at(kLastRow, x)] = kNotAPair;
    return n;
}

// ---- Normal equations --------------------------------------------------------

void store_pair(double *p, f64x2 v) { std::memcpy(p, &v, sizeof v); }

// One pair's share of its row's sums, added or taken back; two entries per
// operation. products: the pair's ten polynomial products; poly[i][x]: its
// four step polynomials.
template <bool kAdd>
void share(RobustRowSums &s, const double *products, const double *const poly[kStepPolys], int x, f64x2 g) {
    const auto with = [](f64x2 sum, f64x2 term) { return kAdd ? sum + term : sum - term; };
    for (int p = 0; p < kProducts; p += 2) store_pair(s.products + p, with(pair_of(s.products + p), pair_of(products + p)));
    for (int i = 0; i < kStepPolys; ++i) store_pair(s.steps[i], with(pair_of(s.steps[i]), poly[i][x] * g));
}

// Brings one row's sums from the last fit's set to the pairs within limit,
// x ascending: a pair that joins is added, one that leaves is taken back
// (the first fit starts from an empty set, so its sums are plain sums).
// Returns the change in the number of pairs.
int32_t update_row(RobustRowSums &row, uint8_t *in_set, const float *res, const float *rg, const float *bg,
                   float limit, const double (*products)[kProducts], const double *const poly[kStepPolys]) {
    RobustRowSums s = row;  // a local copy, which the tables cannot alias: kept in registers
    uint8_t now[kGridCols];
    for (int x = 0; x < kGridCols; ++x) now[x] = res[x] <= limit ? 1 : 0;
    int32_t change = 0;
    constexpr int kBlock = 8;  // pairs compared at once, to skip the unchanged quickly
    for (int x0 = 0; x0 < kGridCols; x0 += kBlock) {
        uint64_t was_block, now_block;
        std::memcpy(&was_block, in_set + x0, kBlock);
        std::memcpy(&now_block, now + x0, kBlock);
        if (was_block == now_block) continue;
        for (int x = x0; x < x0 + kBlock; ++x) {
            if (now[x] == in_set[x]) continue;
            const f64x2 g = {wide(rg[x]), wide(bg[x])};
            if (now[x] != 0) {
                share<true>(s, products[x], poly, x, g);
                ++change;
            } else {
                share<false>(s, products[x], poly, x, g);
                --change;
            }
        }
    }
    std::memcpy(in_set, now, kGridCols);
    row = s;
    return change;
}

void update_row_sums(RobustState &r, const Images &m, float limit) {
    const double *across[kStepPolys] = {r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]};
    const double *along[kStepPolys] = {r.pu[0], r.pu[1], r.pu[2], r.pu[3]};
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        r.fit_pairs += update_row(r.rows_h[y], r.in_set + c, m.res_h + c, m.dx_rg + c, m.dx_bg + c, limit,
                                  r.dpu_products, across);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        r.fit_pairs += update_row(r.rows_v[y], r.in_set + kGridSize + c, m.res_v + c, m.dy_rg + c, m.dy_bg + c,
                                  limit, r.pu_products, along);
    }
}

// An empty set before the frame's first fit.
void clear_set(RobustState &r) {
    std::memset(r.in_set, 0, sizeof r.in_set);
    for (RobustRowSums &s : r.rows_h) s = RobustRowSums{};
    for (RobustRowSums &s : r.rows_v) s = RobustRowSums{};
    r.fit_pairs = 0;
}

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
            e[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] = EntrySource{
                static_cast<int8_t>(across ? product_index(across_poly(tk), across_poly(tl)) : -1),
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
                for (int y = 0; y < kPairRowsH; ++y) a = a + r.rows_h[y].products[e.across_p] * r.pv_products[y][e.across_q];
            }
            if (e.along_p >= 0) {
                for (int y = 0; y < kPairRowsV; ++y) a = a + r.rows_v[y].products[e.along_p] * r.dpv_products[y][e.along_q];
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

// ---- The model's steps -------------------------------------------------------

// Along row y the model's step at column x is sum_i poly_i(x) h_i: across,
// poly_i = dP_i+1(u) and h_i = sum_j c_(i+1,j) P_j(v_y); along, poly_i =
// P_i(u) and h_i = sum_j c_(i,j) dP_j(v_y); terms in order.
struct RowModel {
    double rg[kStepPolys];
    double bg[kStepPolys];
};

RowModel row_model(const RobustState &r, int y, bool across) {
    RowModel m{};
    for (int k = 0; k < kTerms; ++k) {
        const Term t = kModelTerms[k];
        const int p = across ? across_poly(t) : along_poly(t);
        if (p < 0) continue;
        const double w = across ? r.pv[t.j][y] : r.dpv[t.j][y];
        m.rg[p] = m.rg[p] + r.coef_rg[k] * w;
        m.bg[p] = m.bg[p] + r.coef_bg[k] * w;
    }
    return m;
}

double model_step(const double *const poly[kStepPolys], int x, const double h[kStepPolys]) {
    return ((poly[0][x] * h[0] + poly[1][x] * h[1]) + poly[2][x] * h[2]) + poly[3][x] * h[3];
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

f32x4 model_steps4(const float (*poly)[kGridCols], int x, const float h[kStepPolys]) {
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

void residuals(const RobustState &r, const Images &m) {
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
// residuals that count (a value, so the same whichever selection finds it;
// the +inf marks sort after all of them), selected in scratch (2 * 512
// floats).
double robust_scale2(const Images &m, int n, float *scratch) {
    std::memcpy(scratch, m.res_h, 2 * kGridBytes);
    float *first = scratch, *nth = first + n / 4;
    std::nth_element(first, nth, first + 2 * kGridSize);
    const double scale2 = wide(*nth) / (kQuartileOfUnitNoise * kQuartileOfUnitNoise);
    const double floor2 = kScaleFloor * kScaleFloor;
    return scale2 > floor2 ? scale2 : floor2;
}

// The inlier limit on squared residuals for the next fit or the edit,
// rounded to float once.
float inlier_limit(double scale2) { return static_cast<float>((kInlierScales * kInlierScales) * scale2); }

float limit_of_fit(RobustState &r, const Images &m, int n, float *scratch) {
    residuals(r, m);
    r.scale2 = robust_scale2(m, n, scratch);
    return inlier_limit(r.scale2);
}

}  // namespace

RobustGuard solve_fit(RobustState &r) {
    if (r.fit_pairs < kMinPairs) return RobustGuard::too_few_pairs;
    normal_equations(r);
    if (!factor_normal_matrix(r)) return RobustGuard::singular;
    solve_with_factor(r, r.rhs_rg, r.coef_rg);
    solve_with_factor(r, r.rhs_bg, r.coef_bg);
    return RobustGuard::none;
}

namespace {

// One reweighted fit on the pairs within limit; leaves the limit of the next.
RobustGuard fit_once(RobustState &r, const Images &m, int n, float &limit) {
    update_row_sums(r, m, limit);
    const RobustGuard guard = solve_fit(r);
    if (guard != RobustGuard::none) return guard;
    limit = limit_of_fit(r, m, n, r.selection);
    return RobustGuard::none;
}

// ---- The edited field --------------------------------------------------------

// Every pair beyond limit (badly counted ones included) takes the last fit's
// step, rounded to float here; inliers keep theirs.
void replace_row(float *rg, float *bg, const float *res, float limit, const RowModel &h,
                 const double *const poly[kStepPolys], int pairs) {
    for (int x = 0; x < pairs; ++x) {
        if (res[x] <= limit) continue;
        rg[x] = static_cast<float>(model_step(poly, x, h.rg));
        bg[x] = static_cast<float>(model_step(poly, x, h.bg));
    }
}

}  // namespace

void replace_outliers(const RobustState &r, Arena &a, float limit) {
    const Images m = images(a);
    float *dx_rg = a.floats(Slot::W4), *dx_bg = a.floats(Slot::W3);
    float *dy_rg = a.floats(Slot::W6), *dy_bg = a.floats(Slot::W5);
    const double *across[kStepPolys] = {r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]};
    const double *along[kStepPolys] = {r.pu[0], r.pu[1], r.pu[2], r.pu[3]};
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        replace_row(dx_rg + c, dx_bg + c, m.res_h + c, limit, row_model(r, y, true), across, kLastCol);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        replace_row(dy_rg + c, dy_bg + c, m.res_v + c, limit, row_model(r, y, false), along, kGridCols);
    }
}

void no_correction(Arena &a) {
    const F32 div_rg = a.f32(Slot::W7), div_bg = a.f32(Slot::W8);
    for (int i = 0; i < kGridSize; ++i) {
        div_rg.set(i, 0.0f);
        div_bg.set(i, 0.0f);
    }
}

namespace {

// ---- The guard's lines ---------------------------------------------------------

constexpr const char *kEstimateName = "vexnar_ctx_estimate";
constexpr int32_t kGuardOnLine = 1;
constexpr int32_t kGuardOffLine = 2;

const char *guard_reason(RobustGuard g) {
    return g == RobustGuard::too_few_pairs ? "too few pairs" : "the pairs do not determine the model";
}

}  // namespace

void report_guard(ModuleState &s, RobustGuard now, const char *outcome) {
    RobustState &r = *s.robust;
    const bool was = r.guard != RobustGuard::none, is = now != RobustGuard::none;
    r.guard = now;
    if (was == is) return;
    constexpr const char *kOn = "%s  robust fit guarded (%s, %d pairs): %s";
    constexpr const char *kOff = "%s  robust fit holds again (%d pairs)";
    const int32_t pairs = r.fit_pairs;
    if (s.log.fn != nullptr) {
        if (is) platform::log_to_sink(s.log, platform::kPriorityDebug, kOn, kEstimateName, guard_reason(now), pairs, outcome);
        if (!is) platform::log_to_sink(s.log, platform::kPriorityDebug, kOff, kEstimateName, pairs);
        return;
    }
    if (!platform::host_debug_enabled()) return;
    if (is) platform::host_debug_sink()(0, 1, kEstimateName, kGuardOnLine, kOn, kEstimateName, guard_reason(now), pairs, outcome);
    if (!is) platform::host_debug_sink()(0, 1, kEstimateName, kGuardOffLine, kOff, kEstimateName, pairs);
}

void build_robust_basis(RobustState &r) {
    if (r.basis_ready) return;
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
    r.basis_ready = true;
}

int robust_steps(ModuleState &s, const vexnar_bg_channel_t *const channels[4]) {
    Arena &a = *s.arena;
    periodic_differences(a.at(Slot::W1), a.at(Slot::W2), a.at(Slot::W4), a.at(Slot::W3), a.at(Slot::W6),
                         a.at(Slot::W5));
    mark_valid_cells(channels, s.FullCnt, s.robust->cell_valid);
    return start_residuals(*s.robust, images(a));
}

RobustGuard robust_fit(RobustState &r, Arena &a, int n, float &limit) {
    const Images m = images(a);
    clear_set(r);
    limit = static_cast<float>(kStartStep * kStartStep);
    RobustGuard guard = RobustGuard::none;
    for (int k = 0; k < kFits && guard == RobustGuard::none; ++k) guard = fit_once(r, m, n, limit);
    return guard;
}

float robust_limit(RobustState &r, Arena &a, int n, float *scratch) {
    return limit_of_fit(r, images(a), n, scratch);
}

bool low_light(const RobustState &r) { return r.scale2 > kLowLightScale * kLowLightScale; }


void edit_gradients_robust(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                           const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    RobustState &rs = *s.robust;
    const vexnar_bg_channel_t *const channels[4] = {&r, &gr, &gb, &b};
    const int n = robust_steps(s, channels);
    float limit = 0.0f;
    const RobustGuard guard = robust_fit(rs, a, n, limit);
    report_guard(s, guard, "no correction");
    if (guard != RobustGuard::none) {
        no_correction(a);
        return;
    }
    if (low_light(rs)) {
        edit_gradients(s);
        return;
    }
    replace_outliers(rs, a, limit);
    close_and_diverge(a, Closure::forced);
}

}  // namespace vexnar
