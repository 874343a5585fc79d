// SPDX-License-Identifier: BSD-2-Clause
// The robust gradient edit (VEXNAR_MODE_ROBUST): instead of dropping the
// steps above a threshold, fit a smooth model of the shading to the steps by
// reweighted least squares and let every step that the fit calls an edge of
// the scene (or that touches a badly counted cell) take the model's step.
// A colour edge that cuts a cell, or a step too small for the threshold,
// then stays out of the correction instead of tinting it.
//
// Everything in the fit is double, in one scalar order on every target:
// sums run over pairs in pair order, row by row, and the model's values are
// rounded to float once, where they replace a step. Per-frame scratch lives
// in slots the defined edit would use at this point (see core/arena.h):
// the squared residuals and their selection copy in W3..W6, one flag byte
// per pair and per cell in W7.
#include <algorithm>
#include <cstdint>

#include "core/arena.h"
#include "core/module.h"
#include "pipeline/robust_state.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "platform/log.h"

namespace vexnar {
namespace {

// A cell with more than 1 / 50 of its pixels missing in any channel is
// badly counted (saturation, a defect map): its mean is not the scene's.
constexpr int64_t kMissingFraction = 50;
// The first fit starts from the pairs whose joint step is at most this.
constexpr double kStartStep = 0.03;
constexpr double kStartStep2 = kStartStep * kStartStep;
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
constexpr double kQuartileOfUnitNoise2 = kQuartileOfUnitNoise * kQuartileOfUnitNoise;
// The floor keeps the steps of a strongly shaded lens that a degree-4 model
// follows only to a few 1e-3 (imx219's corners) among the inliers.
constexpr double kScaleFloor = 0.0025;
constexpr double kScaleFloor2 = kScaleFloor * kScaleFloor;
constexpr double kInlierScales2 = 3.0 * 3.0;
// Above this scale the cells are too noisy for the fit (low light), and the
// thresholded edit does better.
constexpr double kLowLightScale = 0.006;
constexpr double kLowLightScale2 = kLowLightScale * kLowLightScale;
// Squared residuals are kept as floats and capped, so that the selection
// only ever sees finite values.
constexpr double kResidualCap2 = 1e30;

// Pair flags.
constexpr uint8_t kValid = 1;   // both cells counted well enough
constexpr uint8_t kInlier = 2;  // in the current fit's set

// The model's terms (i, j): P_i(u) P_j(v), by total degree.
struct Term {
    int i, j;
};
constexpr Term kModelTerms[kTerms] = {{1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {2, 1},
                                      {1, 2}, {0, 3}, {4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}};

// A horizontal step sees only the terms with i >= 1 (through dP_i(u)), a
// vertical one only those with j >= 1; each through four polynomials,
// P_1..P_4 across a horizontal step, P_0..P_3 along a vertical one.
constexpr int kStepPolys = 4;

// Index of the product of polynomials a <= b (0..3) among the ten.
constexpr int product_index(int a, int b) {
    if (a > b) std::swap(a, b);
    return a * kStepPolys - a * (a - 1) / 2 + (b - a);
}

constexpr int cell(int y, int x) { return y * kGridCols + x; }
constexpr int horizontal_pair(int y, int x) { return y * kPairCols + x; }
constexpr int vertical_pair(int y, int x) { return kHorizontalPairs + y * kGridCols + x; }

// P_0..P_4 at t, by Bonnet's recurrence (n + 1) P_n+1 = (2n + 1) t P_n - n P_n-1.
void legendre(double t, double p[kLegendre]) {
    p[0] = 1.0;
    p[1] = t;
    for (int n = 1; n + 1 < kLegendre; ++n) {
        const double a = 2.0 * n + 1.0, b = n, c = n + 1.0;
        p[n + 1] = (a * (t * p[n]) - b * p[n - 1]) / c;
    }
}

// Views of the per-frame scratch in the arena.
struct Scratch {
    std::byte *pair_flags;  // W7: kPairs bytes
    std::byte *cell_valid;  // W7 + 1024: kGridSize bytes, 1 = valid
    F32 residual2;          // W3: kPairs floats, in pair order
    float *selection;       // after them: up to kPairs floats, permuted by the selection
    CF32 lrg, lbg;
};
constexpr std::size_t kCellFlagsOffset = 1024;
static_assert(kPairs <= static_cast<int>(kCellFlagsOffset) && kCellFlagsOffset + kGridSize <= kGridBytes);
static_assert(2 * kPairs * sizeof(float) <= slot_offset(Slot::W7) - slot_offset(Slot::W3));

Scratch scratch(Arena &a) {
    return Scratch{a.at(Slot::W7), a.at(Slot::W7) + kCellFlagsOffset, a.f32(Slot::W3),
                   typed<float>(a.at(Slot::W3) + kPairs * sizeof(float), kPairs), a.f32(Slot::W1),
                   a.f32(Slot::W2)};
}

uint8_t flags(const Scratch &w, int p) { return static_cast<uint8_t>(w.pair_flags[p]); }
void set_flags(const Scratch &w, int p, uint8_t f) { w.pair_flags[p] = static_cast<std::byte>(f); }

// ---- Validity --------------------------------------------------------------

// D = FullCnt - (the six counts) in 64 bits; D < 0 (overfull) counts as valid.
bool cell_counted(const vexnar_bg_channel_t &c, int cy, int cx, uint32_t full_cnt) {
    const int base = 3 * cy * kStatsCols + 2 * cx;
    uint64_t counted = 0;
    for (int row = 0; row < 3; ++row) {
        counted += c.cnt[base + row * kStatsCols];
        counted += c.cnt[base + row * kStatsCols + 1];
    }
    const int64_t missing = static_cast<int64_t>(full_cnt) - static_cast<int64_t>(counted);
    return !(kMissingFraction * missing > static_cast<int64_t>(full_cnt));
}

void mark_valid_cells(const Scratch &w, const vexnar_bg_channel_t *const channels[4], uint32_t full_cnt) {
    for (int cy = 0; cy < kGridRows; ++cy) {
        for (int cx = 0; cx < kGridCols; ++cx) {
            bool valid = true;
            for (int k = 0; k < 4; ++k) valid = valid && cell_counted(*channels[k], cy, cx, full_cnt);
            w.cell_valid[cell(cy, cx)] = static_cast<std::byte>(valid ? 1 : 0);
        }
    }
}

bool cell_valid(const Scratch &w, int c) { return w.cell_valid[c] != std::byte{0}; }

// ---- Steps -----------------------------------------------------------------

// A pair's step in one image, formed as the defined edit forms it: the
// neighbour minus the cell, in float.
float step(CF32 img, int from, int to) { return img[to] - img[from]; }
double wide_step(CF32 img, int from, int to) { return static_cast<double>(step(img, from, to)); }

double joint2(double rg, double bg) { return rg * rg + bg * bg; }

uint8_t start_flags(const Scratch &w, int from, int to) {
    if (!cell_valid(w, from) || !cell_valid(w, to)) return 0;
    const double rg = wide_step(w.lrg, from, to), bg = wide_step(w.lbg, from, to);
    return joint2(rg, bg) <= kStartStep2 ? kValid | kInlier : kValid;
}

// Validity of every pair, and the first fit's set S0.
void mark_pairs(const Scratch &w) {
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kPairCols; ++x) set_flags(w, horizontal_pair(y, x), start_flags(w, cell(y, x), cell(y, x + 1)));
    }
    for (int y = 0; y < kPairRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) set_flags(w, vertical_pair(y, x), start_flags(w, cell(y, x), cell(y + 1, x)));
    }
}

// ---- Normal equations --------------------------------------------------------

void clear_normal_equations(RobustState &r) {
    for (int k = 0; k < kTerms; ++k) {
        for (int l = 0; l < kTerms; ++l) r.normal[k][l] = 0.0;
        r.rhs_rg[k] = 0.0;
        r.rhs_bg[k] = 0.0;
    }
}

// Sums over one row's inlier pairs, x ascending: the products of the step
// polynomials and the steps weighted by each.
struct RowSums {
    double products[kProducts];
    double rg[kStepPolys];
    double bg[kStepPolys];
    int32_t pairs;
};

void add_pair(RowSums &s, const double *products, const double *const poly[kStepPolys], int x, double rg,
              double bg) {
    for (int m = 0; m < kProducts; ++m) s.products[m] = s.products[m] + products[m];
    for (int i = 0; i < kStepPolys; ++i) {
        s.rg[i] = s.rg[i] + poly[i][x] * rg;
        s.bg[i] = s.bg[i] + poly[i][x] * bg;
    }
    ++s.pairs;
}

// One row's sums into the normal equations: a term (i, j) enters through
// step polynomial `poly_of` and row weight w_j; terms that the direction
// does not see have poly_of < 0. Upper triangle, terms in order.
void add_row(RobustState &r, const RowSums &s, const int poly_of[kTerms], const double weight[kTerms]) {
    for (int k = 0; k < kTerms; ++k) {
        if (poly_of[k] < 0) continue;
        for (int l = k; l < kTerms; ++l) {
            if (poly_of[l] < 0) continue;
            const double w = weight[k] * weight[l];
            r.normal[k][l] = r.normal[k][l] + s.products[product_index(poly_of[k], poly_of[l])] * w;
        }
        r.rhs_rg[k] = r.rhs_rg[k] + s.rg[poly_of[k]] * weight[k];
        r.rhs_bg[k] = r.rhs_bg[k] + s.bg[poly_of[k]] * weight[k];
    }
}

// Horizontal rows y = 0..15, then vertical rows y = 0..14.
void accumulate_normal_equations(RobustState &r, const Scratch &w) {
    clear_normal_equations(r);
    r.fit_pairs = 0;
    int poly_of[kTerms];
    double weight[kTerms];
    const double *across[kStepPolys] = {r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]};
    for (int y = 0; y < kGridRows; ++y) {
        RowSums s{};
        for (int x = 0; x < kPairCols; ++x) {
            if ((flags(w, horizontal_pair(y, x)) & kInlier) == 0) continue;
            add_pair(s, r.dpu_products[x], across, x, wide_step(w.lrg, cell(y, x), cell(y, x + 1)),
                     wide_step(w.lbg, cell(y, x), cell(y, x + 1)));
        }
        for (int k = 0; k < kTerms; ++k) {
            poly_of[k] = kModelTerms[k].i - 1;
            weight[k] = r.pv[kModelTerms[k].j][y];
        }
        add_row(r, s, poly_of, weight);
        r.fit_pairs += s.pairs;
    }
    const double *along[kStepPolys] = {r.pu[0], r.pu[1], r.pu[2], r.pu[3]};
    for (int y = 0; y < kPairRows; ++y) {
        RowSums s{};
        for (int x = 0; x < kGridCols; ++x) {
            if ((flags(w, vertical_pair(y, x)) & kInlier) == 0) continue;
            add_pair(s, r.pu_products[x], along, x, wide_step(w.lrg, cell(y, x), cell(y + 1, x)),
                     wide_step(w.lbg, cell(y, x), cell(y + 1, x)));
        }
        for (int k = 0; k < kTerms; ++k) {
            poly_of[k] = kModelTerms[k].j >= 1 ? kModelTerms[k].i : -1;
            weight[k] = r.dpv[kModelTerms[k].j][y];
        }
        add_row(r, s, poly_of, weight);
        r.fit_pairs += s.pairs;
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

// Along row y the model's horizontal step at column x is
// sum_i dP_i(u_x) h_i with h_i = sum_j c_(i,j) P_j(v_y) (terms in order);
// its vertical step is sum_i P_i(u_x) g_i with g_i = sum_j c_(i,j) dP_j(v_y).
struct RowModel {
    double rg[kStepPolys];
    double bg[kStepPolys];
};

RowModel horizontal_row_model(const RobustState &r, int y) {
    RowModel m{};
    for (int k = 0; k < kTerms; ++k) {
        const Term t = kModelTerms[k];
        if (t.i < 1) continue;
        m.rg[t.i - 1] = m.rg[t.i - 1] + r.coef_rg[k] * r.pv[t.j][y];
        m.bg[t.i - 1] = m.bg[t.i - 1] + r.coef_bg[k] * r.pv[t.j][y];
    }
    return m;
}

RowModel vertical_row_model(const RobustState &r, int y) {
    RowModel m{};
    for (int k = 0; k < kTerms; ++k) {
        const Term t = kModelTerms[k];
        if (t.j < 1) continue;
        m.rg[t.i] = m.rg[t.i] + r.coef_rg[k] * r.dpv[t.j][y];
        m.bg[t.i] = m.bg[t.i] + r.coef_bg[k] * r.dpv[t.j][y];
    }
    return m;
}

double model_step(const double *const poly[kStepPolys], int x, const double row[kStepPolys]) {
    return ((poly[0][x] * row[0] + poly[1][x] * row[1]) + poly[2][x] * row[2]) + poly[3][x] * row[3];
}

// ---- Residuals and the robust scale -----------------------------------------

float capped_residual2(const Scratch &w, int from, int to, double model_rg, double model_bg) {
    const double e2 = joint2(wide_step(w.lrg, from, to) - model_rg, wide_step(w.lbg, from, to) - model_bg);
    return static_cast<float>(e2 < kResidualCap2 ? e2 : kResidualCap2);  // a NaN takes the cap
}

// Squared joint residuals of every valid pair against the fit; returns the
// number of valid pairs, whose residuals are also copied for the selection.
int residuals(const RobustState &r, const Scratch &w) {
    int n = 0;
    const auto keep = [&](int p, int from, int to, const RowModel &m, const double *const poly[kStepPolys], int x) {
        if ((flags(w, p) & kValid) == 0) return;
        const float e2 = capped_residual2(w, from, to, model_step(poly, x, m.rg), model_step(poly, x, m.bg));
        w.residual2.set(p, e2);
        w.selection[n++] = e2;
    };
    const double *across[kStepPolys] = {r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]};
    for (int y = 0; y < kGridRows; ++y) {
        const RowModel m = horizontal_row_model(r, y);
        for (int x = 0; x < kPairCols; ++x) keep(horizontal_pair(y, x), cell(y, x), cell(y, x + 1), m, across, x);
    }
    const double *along[kStepPolys] = {r.pu[0], r.pu[1], r.pu[2], r.pu[3]};
    for (int y = 0; y < kPairRows; ++y) {
        const RowModel m = vertical_row_model(r, y);
        for (int x = 0; x < kGridCols; ++x) keep(vertical_pair(y, x), cell(y, x), cell(y + 1, x), m, along, x);
    }
    return n;
}

// The squared scale from the element of rank floor(n / 4) of the squared
// residuals (a value, so the same whichever selection finds it).
double robust_scale2(const Scratch &w, int n) {
    float *first = w.selection, *nth = first + n / 4;
    std::nth_element(first, nth, first + n);
    const double scale2 = static_cast<double>(*nth) / kQuartileOfUnitNoise2;
    return scale2 > kScaleFloor2 ? scale2 : kScaleFloor2;
}

void select_inliers(const Scratch &w, double limit2) {
    for (int p = 0; p < kPairs; ++p) {
        const uint8_t f = flags(w, p) & kValid;
        const bool in = f != 0 && static_cast<double>(w.residual2[p]) <= limit2;
        set_flags(w, p, static_cast<uint8_t>(f | (in ? kInlier : 0)));
    }
}

// One reweighted fit on the current inliers, leaving the next inliers.
RobustGuard fit_once(RobustState &r, const Scratch &w) {
    accumulate_normal_equations(r, w);
    if (r.fit_pairs < kMinPairs) return RobustGuard::too_few_pairs;
    if (!factor_normal_matrix(r)) return RobustGuard::singular;
    solve_with_factor(r, r.rhs_rg, r.coef_rg);
    solve_with_factor(r, r.rhs_bg, r.coef_bg);
    const int n = residuals(r, w);
    r.scale2 = robust_scale2(w, n);
    select_inliers(w, kInlierScales2 * r.scale2);
    return RobustGuard::none;
}

// ---- The edited field --------------------------------------------------------

// Inliers keep their step, every other pair takes the last fit's step,
// rounded to float here; wrap-around steps are left for the closure.
void write_edited_steps(const RobustState &r, const Scratch &w, std::byte *dx_rg, std::byte *dx_bg, std::byte *dy_rg,
                        std::byte *dy_bg) {
    const F32 hx_rg(dx_rg), hx_bg(dx_bg), vy_rg(dy_rg), vy_bg(dy_bg);
    const auto edit = [&](F32 out_rg, F32 out_bg, int p, int from, int to, const RowModel &m,
                          const double *const poly[kStepPolys], int x) {
        if ((flags(w, p) & kInlier) != 0) {
            out_rg.set(from, step(w.lrg, from, to));
            out_bg.set(from, step(w.lbg, from, to));
        } else {
            out_rg.set(from, static_cast<float>(model_step(poly, x, m.rg)));
            out_bg.set(from, static_cast<float>(model_step(poly, x, m.bg)));
        }
    };
    const double *across[kStepPolys] = {r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]};
    for (int y = 0; y < kGridRows; ++y) {
        const RowModel m = horizontal_row_model(r, y);
        for (int x = 0; x < kPairCols; ++x) edit(hx_rg, hx_bg, horizontal_pair(y, x), cell(y, x), cell(y, x + 1), m, across, x);
        hx_rg.set(cell(y, kPairCols), 0.0f);
        hx_bg.set(cell(y, kPairCols), 0.0f);
    }
    const double *along[kStepPolys] = {r.pu[0], r.pu[1], r.pu[2], r.pu[3]};
    for (int y = 0; y < kPairRows; ++y) {
        const RowModel m = vertical_row_model(r, y);
        for (int x = 0; x < kGridCols; ++x) edit(vy_rg, vy_bg, vertical_pair(y, x), cell(y, x), cell(y + 1, x), m, along, x);
    }
    for (int x = 0; x < kGridCols; ++x) {
        vy_rg.set(cell(kPairRows, x), 0.0f);
        vy_bg.set(cell(kPairRows, x), 0.0f);
    }
}

// No correction: a zero divergence reconstructs to zero shading, gains 1.0.
void no_correction(Arena &a) {
    const F32 div_rg = a.f32(Slot::W7), div_bg = a.f32(Slot::W8);
    for (int i = 0; i < kGridSize; ++i) {
        div_rg.set(i, 0.0f);
        div_bg.set(i, 0.0f);
    }
}

// ---- The guard's lines ---------------------------------------------------------

constexpr const char *kEstimateName = "vexnar_ctx_estimate";
constexpr int32_t kGuardOnLine = 1;
constexpr int32_t kGuardOffLine = 2;

const char *guard_reason(RobustGuard g) {
    return g == RobustGuard::too_few_pairs ? "too few pairs" : "the pairs do not determine the model";
}

// One line when the guard starts firing and one when it stops, through the
// instance's sink or else the host's debug log; never a line per frame.
void report_guard(ModuleState &s, RobustGuard now) {
    RobustState &r = *s.robust;
    const bool was = r.guard != RobustGuard::none, is = now != RobustGuard::none;
    r.guard = now;
    if (was == is) return;
    constexpr const char *kOn = "%s  robust fit guarded (%s, %d pairs): no correction";
    constexpr const char *kOff = "%s  robust fit holds again (%d pairs)";
    const int32_t pairs = r.fit_pairs;
    if (s.log.fn != nullptr) {
        if (is) platform::log_to_sink(s.log, platform::kPriorityDebug, kOn, kEstimateName, guard_reason(now), pairs);
        if (!is) platform::log_to_sink(s.log, platform::kPriorityDebug, kOff, kEstimateName, pairs);
        return;
    }
    if (!platform::host_debug_enabled()) return;
    if (is) platform::host_debug_sink()(0, 1, kEstimateName, kGuardOnLine, kOn, kEstimateName, guard_reason(now), pairs);
    if (!is) platform::host_debug_sink()(0, 1, kEstimateName, kGuardOffLine, kOff, kEstimateName, pairs);
}

}  // namespace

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
        for (int x = 0; x < kPairCols; ++x) r.dpu[i][x] = r.pu[i][x + 1] - r.pu[i][x];
        for (int y = 0; y < kPairRows; ++y) r.dpv[i][y] = r.pv[i][y + 1] - r.pv[i][y];
    }
    for (int a = 0; a < kStepPolys; ++a) {
        for (int b = a; b < kStepPolys; ++b) {
            const int m = product_index(a, b);
            for (int x = 0; x < kPairCols; ++x) r.dpu_products[x][m] = r.dpu[a + 1][x] * r.dpu[b + 1][x];
            for (int x = 0; x < kGridCols; ++x) r.pu_products[x][m] = r.pu[a][x] * r.pu[b][x];
        }
    }
    r.basis_ready = true;
}

void edit_gradients_robust(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                           const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    RobustState &rs = *s.robust;
    const Scratch w = scratch(a);
    const vexnar_bg_channel_t *const channels[4] = {&r, &gr, &gb, &b};
    mark_valid_cells(w, channels, s.FullCnt);
    mark_pairs(w);
    RobustGuard guard = RobustGuard::none;
    for (int k = 0; k < kFits && guard == RobustGuard::none; ++k) guard = fit_once(rs, w);
    report_guard(s, guard);
    if (guard != RobustGuard::none) {
        no_correction(a);
        return;
    }
    if (rs.scale2 > kLowLightScale2) {
        edit_gradients(s);
        return;
    }
    std::byte *dx_rg = a.at(Slot::W4), *dy_rg = a.at(Slot::W6);
    std::byte *dx_bg = a.at(Slot::W3), *dy_bg = a.at(Slot::W5);
    write_edited_steps(rs, w, dx_rg, dx_bg, dy_rg, dy_bg);
    close_rows(dx_rg, Closure::forced);
    close_rows(dx_bg, Closure::forced);
    close_columns(dy_rg, Closure::forced);
    close_columns(dy_bg, Closure::forced);
    divergence(dx_rg, dy_rg, a.at(Slot::W7));
    divergence(dx_bg, dy_bg, a.at(Slot::W8));
}

}  // namespace vexnar
