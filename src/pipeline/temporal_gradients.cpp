// SPDX-License-Identifier: BSD-2-Clause
// The temporal robust edit (VEXNAR_MODE_ROBUST_TEMPORAL). Shading persists
// from frame to frame while noise and moving scene edges do not, so the
// robust edit's evidence is gathered over frames:
//
// 1. Gate: the frame's pairs that count are compared with the last
//    committed fit, and those within three robust scales of it (the scale
//    from this frame's residuals, as the robust edit takes it) are accepted.
//    Without a committed fit (the first frame after a reset) the frame's own
//    robust fit is the reference.
// 2. Accumulate, per pair and in double: S <- (lambda S) + (w g) for each of
//    the two channels and W <- (lambda W) + w, w = 1 for an accepted pair and
//    0 for any other, lambda = 15/16; each product and sum rounded on its own.
// 3. Fit the smooth model to the accumulated field: where W >= 1/2 a pair's
//    step is S / W with weight W (so its weighted step is S itself); pairs
//    below are missing and take the fit's step, as the robust edit's
//    outliers do; closure, divergence and every stage after as there.
// 4. When the fit cannot be made (the robust edit's guard), hold the last
//    committed correction (its log gains per cell, on this frame's base
//    table), or give no correction when there is none.
//
// The frame writes the history it does not read; commit_temporal makes it
// the committed one, which the driver does only for a frame whose table is
// valid, as it commits the damping filter.
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/arena.h"
#include "core/module.h"
#include "pipeline/robust_fit.h"
#include "pipeline/robust_state.h"
#include "pipeline/stages.h"
#include "pipeline/temporal_state.h"

namespace vexnar {
namespace {

// Evidence older by n frames counts (15/16)^n: half after 11 frames.
constexpr double kDecay = 15.0 / 16.0;
// A pair that has been accepted less than this much lately is missing.
constexpr double kLeastWeight = 0.5;
constexpr float kNotAPair = std::numeric_limits<float>::infinity();

constexpr int kLastCol = kGridCols - 1;
constexpr int kLastRow = kGridRows - 1;

constexpr int at(int y, int x) { return y * kGridCols + x; }

TemporalHistory &committed(TemporalState &t) { return t.history[t.committed]; }
TemporalHistory &pending(TemporalState &t) { return t.history[t.committed ^ 1]; }

// The images of one pair grid: its steps and squared residuals.
struct PairGrid {
    float *rg, *bg, *res;
    int offset;  // of the grid in the history's pair arrays
};

PairGrid horizontal_pairs(Arena &a) { return {a.floats(Slot::W4), a.floats(Slot::W3), a.floats(Slot::W7), 0}; }
PairGrid vertical_pairs(Arena &a) { return {a.floats(Slot::W6), a.floats(Slot::W5), a.floats(Slot::W8), kGridSize}; }

// ---- Gate and accumulation ---------------------------------------------------

// The accepted pairs of one grid (squared residual at most limit; +inf
// marks the pairs that do not count and the wrap-around places) added to the
// decayed sums. A closed gate accepts none.
void accumulate(const TemporalHistory &from, TemporalHistory &to, const PairGrid &g, bool open, float limit) {
    for (int c = 0; c < kGridSize; ++c) {
        const int p = g.offset + c;
        const bool accepted = open && g.res[c] < kNotAPair && g.res[c] <= limit;
        const double w = accepted ? 1.0 : 0.0;
        to.sum_rg[p] = kDecay * from.sum_rg[p] + w * static_cast<double>(g.rg[c]);
        to.sum_bg[p] = kDecay * from.sum_bg[p] + w * static_cast<double>(g.bg[c]);
        to.weight[p] = kDecay * from.weight[p] + w;
    }
}

// The gate's reference and limit: the committed fit, or without one the
// frame's own robust fit. False: nothing can be accepted.
bool open_gate(RobustState &r, const TemporalHistory &last, Arena &a, int n, float &limit) {
    if (!last.has_fit) return robust_fit(r, a, n, limit) == RobustGuard::none;
    if (n == 0) return false;
    std::memcpy(r.coef_rg, last.coef_rg, sizeof r.coef_rg);
    std::memcpy(r.coef_bg, last.coef_bg, sizeof r.coef_bg);
    limit = robust_limit(r, a, n);
    return true;
}

// ---- The accumulated field -----------------------------------------------------

// One row of a pair grid as the fit sees it: where the weight suffices, the
// step S / W goes into the images (rounded to float once) with residual 0,
// and the row's sums take the pair with weight W; elsewhere the residual is
// +inf, so the pair takes the fit's step. Pairs x ascending, as the robust
// fit's rows. Returns the pairs present.
int32_t field_row(RobustRowSums &row, const TemporalHistory &h, const PairGrid &g, int y, int pairs,
                  const double (*products)[kProducts], const double *const poly[kStepPolys]) {
    RobustRowSums s{};
    int32_t present = 0;
    for (int x = 0; x < kGridCols; ++x) {
        const int c = at(y, x), p = g.offset + c;
        const double w = h.weight[p];
        if (x >= pairs || !(w >= kLeastWeight)) {
            g.res[c] = kNotAPair;
            continue;
        }
        const double s_rg = h.sum_rg[p], s_bg = h.sum_bg[p];
        g.rg[c] = static_cast<float>(s_rg / w);
        g.bg[c] = static_cast<float>(s_bg / w);
        g.res[c] = 0.0f;
        for (int k = 0; k < kProducts; ++k) s.products[k] = s.products[k] + products[x][k] * w;
        for (int i = 0; i < kStepPolys; ++i) {
            s.steps[i][0] = s.steps[i][0] + poly[i][x] * s_rg;
            s.steps[i][1] = s.steps[i][1] + poly[i][x] * s_bg;
        }
        ++present;
    }
    row = s;
    return present;
}

void field_sums(RobustState &r, const TemporalHistory &h, Arena &a) {
    const double *across[kStepPolys] = {r.dpu[1], r.dpu[2], r.dpu[3], r.dpu[4]};
    const double *along[kStepPolys] = {r.pu[0], r.pu[1], r.pu[2], r.pu[3]};
    const PairGrid hp = horizontal_pairs(a), vp = vertical_pairs(a);
    r.fit_pairs = 0;
    for (int y = 0; y < kPairRowsH; ++y) r.fit_pairs += field_row(r.rows_h[y], h, hp, y, kLastCol, r.dpu_products, across);
    for (int y = 0; y < kPairRowsV; ++y) r.fit_pairs += field_row(r.rows_v[y], h, vp, y, kGridCols, r.pu_products, along);
    for (int x = 0; x < kGridCols; ++x) vp.res[at(kLastRow, x)] = kNotAPair;
}

}  // namespace

void clear_temporal_history(TemporalState &t) {
    TemporalHistory &h = committed(t);
    std::memset(h.sum_rg, 0, sizeof h.sum_rg);
    std::memset(h.sum_bg, 0, sizeof h.sum_bg);
    std::memset(h.weight, 0, sizeof h.weight);
    h.has_fit = false;
    h.has_correction = false;
}

bool edit_gradients_temporal(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                             const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    RobustState &rs = *s.robust;
    TemporalState &t = *s.temporal;
    const TemporalHistory &last = committed(t);
    TemporalHistory &next = pending(t);

    const vexnar_bg_channel_t *const channels[4] = {&r, &gr, &gb, &b};
    const int n = robust_steps(s, channels);
    float limit = 0.0f;
    const bool open = open_gate(rs, last, a, n, limit);
    accumulate(last, next, horizontal_pairs(a), open, limit);
    accumulate(last, next, vertical_pairs(a), open, limit);

    field_sums(rs, next, a);
    const RobustGuard guard = solve_fit(rs);
    report_guard(s, guard, last.has_correction ? "the last correction held" : "no correction");
    if (guard == RobustGuard::none) {
        next.has_fit = true;
        std::memcpy(next.coef_rg, rs.coef_rg, sizeof next.coef_rg);
        std::memcpy(next.coef_bg, rs.coef_bg, sizeof next.coef_bg);
        next.has_correction = true;
        replace_outliers(rs, a, 0.0f);  // the missing pairs, marked +inf
        close_and_diverge(a);
        return false;
    }
    next.has_fit = last.has_fit;
    std::memcpy(next.coef_rg, last.coef_rg, sizeof next.coef_rg);
    std::memcpy(next.coef_bg, last.coef_bg, sizeof next.coef_bg);
    next.has_correction = last.has_correction;
    if (!last.has_correction) no_correction(a);
    return last.has_correction;
}

void hold_correction(ModuleState &s) {
    Arena &a = *s.arena;
    const TemporalHistory &last = committed(*s.temporal);
    std::memcpy(a.ints(Slot::W1), last.held_rg, kGridBytes);
    std::memcpy(a.ints(Slot::W2), last.held_bg, kGridBytes);
}

void keep_correction(ModuleState &s) {
    Arena &a = *s.arena;
    TemporalHistory &next = pending(*s.temporal);
    std::memcpy(next.held_rg, a.ints(Slot::W1), kGridBytes);
    std::memcpy(next.held_bg, a.ints(Slot::W2), kGridBytes);
}

void commit_temporal(ModuleState &s) { s.temporal->committed ^= 1; }

}  // namespace vexnar
