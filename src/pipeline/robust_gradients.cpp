// SPDX-License-Identifier: BSD-2-Clause
// The robust gradient edit (VEXNAR_MODE_ROBUST): instead of dropping the
// steps above a threshold, fit a smooth model of the shading to the steps by
// reweighted least squares and let every step that the fit calls an edge of
// the scene (or that touches a badly counted cell) take the model's step.
// A colour edge that cuts a cell, or a step too small for the threshold,
// then stays out of the correction instead of tinting it. The model and its
// fit: pipeline/robust_fit.cpp.
//
// Arena use, from the log-chroma images: the periodic differences where the
// thresholded edit keeps them, and the squared residual of every pair in the
// residual slots (pipeline/gradient_images.h), +inf for pairs that touch a
// badly counted cell and for the wrap-around places.
#include <cstdint>
#include <cstring>

#include "core/arena.h"
#include "core/simd.h"
#include "core/state.h"
#include "pipeline/gradient_images.h"
#include "pipeline/robust_fit.h"
#include "pipeline/robust_state.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "platform/log.h"

namespace vexnar {
namespace {

typedef double f64x2 __attribute__((vector_size(16)));

// A cell with more than 1 / 50 of its pixels missing in any channel is
// badly counted (saturation, a defect map): its mean is not the scene's.
constexpr uint64_t kMissingFraction = 50;
// The first fit starts from the pairs whose joint step is at most this.
constexpr double kStartStep = 0.03;
// Three fits, each on the inliers of the one before.
constexpr int kFits = 3;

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
int start_residuals(const RobustState &r, const RobustImages &m) {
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

void update_row_sums(RobustState &r, const RobustImages &m, float limit) {
    const StepPolys polys = step_polys(r);
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        r.fit_pairs += update_row(r.rows_h[y], r.in_set + c, m.res_h + c, m.dx_rg + c, m.dx_bg + c, limit,
                                  r.dpu_products, polys.across);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        r.fit_pairs += update_row(r.rows_v[y], r.in_set + kGridSize + c, m.res_v + c, m.dy_rg + c, m.dy_bg + c,
                                  limit, r.pu_products, polys.along);
    }
}

// An empty set before the frame's first fit.
void clear_set(RobustState &r) {
    std::memset(r.in_set, 0, sizeof r.in_set);
    for (RobustRowSums &s : r.rows_h) s = RobustRowSums{};
    for (RobustRowSums &s : r.rows_v) s = RobustRowSums{};
    r.fit_pairs = 0;
}

// One reweighted fit on the pairs within limit; leaves the limit of the next.
RobustGuard fit_once(RobustState &r, Arena &a, int n, float &limit) {
    update_row_sums(r, robust_images(a), limit);
    const RobustGuard guard = solve_fit(r);
    if (guard != RobustGuard::none) return guard;
    limit = robust_limit(r, a, n, r.selection);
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
    const RobustImages m = robust_images(a);
    float *dx_rg = a.floats(kDxRgSlot), *dx_bg = a.floats(kDxBgSlot);
    float *dy_rg = a.floats(kDyRgSlot), *dy_bg = a.floats(kDyBgSlot);
    const StepPolys polys = step_polys(r);
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        replace_row(dx_rg + c, dx_bg + c, m.res_h + c, limit, row_model(r, y, true), polys.across, kLastCol);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        replace_row(dy_rg + c, dy_bg + c, m.res_v + c, limit, row_model(r, y, false), polys.along, kGridCols);
    }
}

void no_correction(Arena &a) {
    const F32 div_rg = a.f32(kDivRgSlot), div_bg = a.f32(kDivBgSlot);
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

void report_guard(EstimatorState &s, RobustGuard now, const char *outcome) {
    RobustState &r = *s.robust;
    const bool was = r.guard != RobustGuard::none, is = now != RobustGuard::none;
    r.guard = now;
    if (was == is) return;
    constexpr const char *kOn = "%s  robust fit guarded (%s, %d pairs): %s";
    constexpr const char *kOff = "%s  robust fit holds again (%d pairs)";
    const int32_t pairs = r.fit_pairs;
    if (is) {
        platform::log_debug(s.log, kEstimateName, kGuardOnLine, kOn, kEstimateName, guard_reason(now), pairs, outcome);
    } else {
        platform::log_debug(s.log, kEstimateName, kGuardOffLine, kOff, kEstimateName, pairs);
    }
}

int robust_steps(EstimatorState &s, const vexnar_bg_channel_t *const channels[4]) {
    Arena &a = *s.arena;
    periodic_differences(a.at(kLrgSlot), a.at(kLbgSlot), a.at(kDxRgSlot), a.at(kDxBgSlot), a.at(kDyRgSlot),
                         a.at(kDyBgSlot));
    mark_valid_cells(channels, s.FullCnt, s.robust->cell_valid);
    return start_residuals(*s.robust, robust_images(a));
}

RobustGuard robust_fit(RobustState &r, Arena &a, int n, float &limit) {
    clear_set(r);
    limit = static_cast<float>(kStartStep * kStartStep);
    RobustGuard guard = RobustGuard::none;
    for (int k = 0; k < kFits && guard == RobustGuard::none; ++k) guard = fit_once(r, a, n, limit);
    return guard;
}

void edit_gradients_robust(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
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
