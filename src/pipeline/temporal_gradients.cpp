// SPDX-License-Identifier: BSD-2-Clause
// The temporal robust edit (VEXNAR_MODE_ROBUST_TEMPORAL). Shading persists
// from frame to frame while noise and moving scene edges do not, so the
// robust edit's evidence is gathered over frames:
//
// 1. Gate: the frame's pairs that count are compared with the last
//    committed fit, and those within three robust scales of it (the scale
//    from this frame's residuals, as the robust edit takes it) are accepted.
//    Without a committed fit (the first frame after a reset), or when the
//    frame's residuals against it say low light (the fit may be stale: a
//    new light), the frame's own robust fit is the reference. When a fit of
//    the frame's own pairs has moved from the committed one beyond its
//    noise (pipeline/temporal_change.cpp: a new light, a scene cut) and its
//    own robust fit is trusted, the history restarts from this frame
//    (lambda = 0 below), which the own fit gates: a step is then followed
//    as the robust edit follows it, and only the damping filter sets the
//    pace.
// 2. Texture: when the reference's residuals scatter more than the frame's
//    noise explains, the frame neither gates nor accumulates and holds the
//    last correction; its history is left as it was. A scatter that the
//    noise explains (low light) gates and accumulates: the sums average it.
// 3. Accumulate, per pair and in double: S <- (lambda S) + g for each of the
//    two channels and W <- (lambda W) + 1 for an accepted pair, S <- lambda S
//    and W <- lambda W for any other, lambda = 15/16; each product and sum
//    rounded on its own.
// 4. Fit the smooth model to the accumulated field: where W >= 1/2 a pair's
//    step is S / W with weight W (so its weighted step is S itself); pairs
//    below are missing and take the fit's step, as the robust edit's
//    outliers do. So do the pairs of the field beyond 2.5 robust scales of
//    the field's own residuals from that fit: an edge the gate let in
//    now and then stays in the sums for a long while, but is far from the
//    smooth field the noise averages to. Closure, divergence and every stage
//    after as in the robust edit.
// 5. Low light: while the sums still carry much noise (the frames' noise
//    estimates, decayed as the sums are), the field is not used and the
//    frame holds, as the noise averages away.
// 6. When the fit cannot be made (the robust edit's guard), hold the last
//    committed correction (its log gains per cell, on this frame's base
//    table), or give no correction when there is none.
//
// The history is kept once. The frame computes the new sums where the fit
// reads them, from the committed ones and its accepted steps, which it keeps
// (compacted, +inf for a pair not accepted) in the robust state's selection
// scratch and the state's frame_bg; its fit waits in the state's frame_fit and its correction in W7,
// W8 (free from smoothing on). commit_temporal folds them in with the same
// operations, which the driver does only for a frame whose table is valid,
// as it commits the damping filter.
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
#include "pipeline/temporal_change.h"
#include "pipeline/temporal_state.h"

namespace vexnar {
namespace {

// Evidence older by n frames counts (15/16)^n: half after 11 frames.
constexpr double kDecay = 15.0 / 16.0;
// A pair that has been accepted less than this much lately is missing.
constexpr double kLeastWeight = 0.5;
// The accumulated field is less noisy than a frame, so its outliers are
// told apart more tightly than the gate's (three scales): measured on the
// quality benchmark's noisy patches, 2.5 scales halve the cast that 3 leave
// on the flattest lens and change no still scene.
constexpr double kFieldScales = 2.5;

// The images of one pair grid: its steps and squared residuals, and where
// its pairs start in the compacted list of accepted steps (rows of pairs
// pairs each, x ascending).
struct PairGrid {
    float *rg, *bg, *res;
    int offset;  // of the grid in the history's pair arrays
    int first;   // of its first pair in the accepted steps
    int pairs;   // per row
    int rows;
};

constexpr int kPairsH = kPairRowsH * kLastCol;
static_assert(kPairs <= 2 * kGridSize, "the accepted rg steps fit the selection scratch");

PairGrid horizontal_pairs(Arena &a) {
    return {a.floats(kDxRgSlot), a.floats(kDxBgSlot), a.floats(kResidualHSlot), 0, 0, kLastCol, kPairRowsH};
}
PairGrid vertical_pairs(Arena &a) {
    return {a.floats(kDyRgSlot), a.floats(kDyBgSlot), a.floats(kResidualVSlot), kGridSize, kPairsH,
            kGridCols,           kPairRowsV};
}

// The frame's accepted steps, pair i at [i]: rg in the robust state's
// selection scratch (+inf: not accepted), bg in the temporal state.
struct AcceptedSteps {
    float *rg, *bg;
};

AcceptedSteps accepted_steps(RobustState &r, TemporalState &t) { return {r.selection, t.frame_bg}; }

// ---- Gate and accumulation ---------------------------------------------------

// The accepted pairs of one grid (squared residual at most limit; +inf
// marks the pairs that do not count) kept as the frame's accepted steps;
// every other pair is marked +inf. A closed gate accepts none.
void gate(const AcceptedSteps &steps, const PairGrid &g, bool open, float limit) {
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.pairs; ++x) {
            const int c = at(y, x), i = g.first + y * g.pairs + x;
            const bool accepted = open && g.res[c] < kNotAPair && g.res[c] <= limit;
            steps.rg[i] = accepted ? g.rg[c] : kNotAPair;
            steps.bg[i] = accepted ? g.bg[c] : 0.0f;
        }
    }
}

// One pair's decayed sums with the frame's step i added when accepted.
struct PairSums {
    double rg, bg, w;
};

PairSums decayed(const TemporalState &t, const AcceptedSteps &steps, int p, int i) {
    const double decay = t.frame_decay;
    PairSums s{decay * t.sum_rg[p], decay * t.sum_bg[p], decay * t.weight[p]};
    if (steps.rg[i] < kNotAPair) {
        s.rg = s.rg + static_cast<double>(steps.rg[i]);
        s.bg = s.bg + static_cast<double>(steps.bg[i]);
        s.w = s.w + 1.0;
    }
    return s;
}

void commit_sums(TemporalState &t, const AcceptedSteps &steps, const PairGrid &g) {
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.pairs; ++x) {
            const int p = g.offset + at(y, x);
            const PairSums s = decayed(t, steps, p, g.first + y * g.pairs + x);
            t.sum_rg[p] = s.rg;
            t.sum_bg[p] = s.bg;
            t.weight[p] = s.w;
        }
    }
}

// The frame's own robust fit as the gate's reference, or why it cannot be:
// its guard, or too_rough when its residuals scatter more than the frame's
// noise explains (the scene's texture, which more frames do not average
// away); a scatter that the noise explains (low light) opens the gate, since
// the sums average the noise over frames.
RobustGuard own_gate(RobustState &r, Arena &a, int n, float &limit) {
    const RobustGuard guard = robust_fit(r, a, n, limit);
    if (guard != RobustGuard::none) return guard;
    return too_rough(r) && !noise_explains(r) ? RobustGuard::too_rough : RobustGuard::none;
}

void use_fit(RobustState &r, const double (&rg)[kTerms], const double (&bg)[kTerms]) {
    std::memcpy(r.coef_rg, rg, sizeof r.coef_rg);
    std::memcpy(r.coef_bg, bg, sizeof r.coef_bg);
}

// Whether the frame's own evidence has moved away from the committed fit
// (which r holds, with its residuals, scale and the gate's limit): one fit
// on the pairs that the gate accepts, against the committed one. Cheaper
// than the frame's own robust fit, which only a moved frame needs; leaves
// the committed fit's coefficients in r again.
bool gated_fit_moved(RobustState &r, Arena &a, const TemporalFit &last, float limit) {
    const double scale2 = r.scale2, raw_scale2 = r.raw_scale2;
    const bool moved = fit_within(r, a, limit) == RobustGuard::none && fit_moved(r, last, scale2);
    use_fit(r, last.coef_rg, last.coef_bg);
    r.scale2 = scale2;
    r.raw_scale2 = raw_scale2;
    return moved;
}

// The frame's own robust fit as the gate's reference, restarting the
// history when it can be trusted and has moved from the committed fit.
RobustGuard own_reference(RobustState &r, TemporalState &t, Arena &a, int n, float &limit) {
    const RobustGuard own = own_gate(r, a, n, limit);
    if (own == RobustGuard::none && t.fit.has_fit && fit_moved(r, t.fit, r.scale2)) t.frame_decay = 0.0;
    return own;
}

// The gate's reference and limit, and how much of the history the frame
// keeps (t.frame_decay). The committed fit is the reference, as it averages
// more noise, unless its inliers did not reach a part of the frame that this
// one counts (the model is an extrapolation there: a clipped sky that
// cleared) or its residuals scatter too much; then the frame's own robust
// fit is, if it can be (own_gate). When the frame's evidence has moved away
// from the committed fit by more than its noise allows (a new light, a scene
// cut), the history restarts from this frame, which its own fit gates, so
// a step is followed as fast as the robust mode follows it. Returns why
// nothing can be accepted.
RobustGuard open_gate(RobustState &r, TemporalState &t, Arena &a, int n, float &limit) {
    t.frame_decay = kDecay;
    const TemporalFit &last = t.fit;
    if (!last.has_fit || n == 0 || !zones_cover_frame(r, last.zones)) return own_reference(r, t, a, n, limit);
    use_fit(r, last.coef_rg, last.coef_bg);
    const float committed = robust_limit(r, a, n, r.selection);
    if (too_rough(r)) return own_reference(r, t, a, n, limit);
    if (!gated_fit_moved(r, a, last, committed)) {
        limit = committed;
        return RobustGuard::none;
    }
    const RobustGuard own = own_reference(r, t, a, n, limit);
    if (own == RobustGuard::none) return own;
    // The own fit cannot be trusted: the committed one gates, as before.
    t.frame_decay = kDecay;
    use_fit(r, last.coef_rg, last.coef_bg);
    limit = robust_limit(r, a, n, r.selection);
    return RobustGuard::none;
}

// ---- The accumulated field -----------------------------------------------------

// The field's noise after the frame: decayed as the sums are, with the
// frame's added when its gate is open (its steps enter the sums).
FieldNoise frame_field_noise(const TemporalState &t, const RobustState &r, bool open) {
    const double decay = t.frame_decay;
    const FieldNoise kept{decay * t.field_noise.frames, (decay * decay) * t.field_noise.noise};
    return open ? FieldNoise{kept.frames + 1.0, kept.noise + r.noise2} : kept;
}

// The accumulated field's steps S / W where the weight suffices, rounded to
// float once, into the images with residual 0; elsewhere the residual is
// +inf, so the pair takes the fit's step. Both divisions in one operation.
void field_steps(const TemporalState &t, const AcceptedSteps &steps, const PairGrid &g) {
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.pairs; ++x) {
            const int c = at(y, x);
            const PairSums h = decayed(t, steps, g.offset + c, g.first + y * g.pairs + x);
            if (!(h.w >= kLeastWeight)) {
                g.res[c] = kNotAPair;
                continue;
            }
            const simd::f64x2 step = simd::f64x2{h.rg, h.bg} / simd::f64x2{h.w, h.w};
            g.rg[c] = static_cast<float>(step[0]);
            g.bg[c] = static_cast<float>(step[1]);
            g.res[c] = 0.0f;
        }
        for (int x = g.pairs; x < kGridCols; ++x) g.res[at(y, x)] = kNotAPair;
    }
}

// One row of a pair grid as the fit sees it: the row's sums take every pair
// whose weight suffices and whose residual is within keep, with weight W
// (its weighted steps are the sums S); any other pair's residual becomes
// +inf. Pairs x ascending, as the robust fit's rows, two entries per
// operation. Returns the pairs present.
int32_t field_row(RobustRowSums &row, const TemporalState &t, const AcceptedSteps &steps, const PairGrid &g, int y,
                  const double (*products)[kProducts], const double *const poly[kStepPolys], float keep) {
    RowSumLanes s = load_lanes(RobustRowSums{});
    int32_t present = 0;
    for (int x = 0; x < g.pairs; ++x) {
        const int c = at(y, x);
        const PairSums h = decayed(t, steps, g.offset + c, g.first + y * g.pairs + x);
        if (!(h.w >= kLeastWeight) || !(g.res[c] <= keep)) {
            g.res[c] = kNotAPair;
            continue;
        }
        g.res[c] = 0.0f;
        share_lanes<true, true>(s, products[x], poly, x, simd::f64x2{h.w, h.w}, simd::f64x2{h.rg, h.bg});
        ++present;
    }
    store_lanes(row, s);
    return present;
}

void field_sums(RobustState &r, const TemporalState &t, const AcceptedSteps &steps, Arena &a, float keep) {
    const StepPolys polys = step_polys(r);
    const PairGrid hp = horizontal_pairs(a), vp = vertical_pairs(a);
    r.fit_pairs = 0;
    for (int y = 0; y < kPairRowsH; ++y)
        r.fit_pairs += field_row(r.rows_h[y], t, steps, hp, y, r.dpu_products, polys.across, keep);
    for (int y = 0; y < kPairRowsV; ++y)
        r.fit_pairs += field_row(r.rows_v[y], t, steps, vp, y, r.pu_products, polys.along, keep);
    for (int x = 0; x < kGridCols; ++x) vp.res[at(kLastRow, x)] = kNotAPair;
}

// The accumulated field's steps and the sums of all its pairs present.
void field_from_history(RobustState &r, const TemporalState &t, const AcceptedSteps &steps, Arena &a) {
    field_steps(t, steps, horizontal_pairs(a));
    field_steps(t, steps, vertical_pairs(a));
    field_sums(r, t, steps, a, kNotAPair);
}

// The limit beyond which a pair of the accumulated field takes the fit's
// step: kFieldScales robust scales of the present pairs' residuals from the
// field's fit (the missing ones keep their +inf mark), rounded to float once. The selection runs in W1, W2,
// free from the steps on until the reconstruction, since the robust state's
// selection scratch holds the frame's accepted rg steps.
float field_limit(RobustState &r, Arena &a) {
    static_assert(slot_offset(kLbgSlot) == slot_offset(kLrgSlot) + kGridBytes, "lrg, lbg in one block");
    robust_limit(r, a, r.fit_pairs, a.floats(kLrgSlot, 2 * kGridSize));
    return static_cast<float>((kFieldScales * kFieldScales) * r.scale2);
}

// ---- Low light ------------------------------------------------------------------

// A field whose sums still carry more noise than kQuietStep per step (the
// frames' own noise estimates, averaged as the sums average them; the noisy
// patches at 0.5 % carry about half of that by their tenth frame) is not
// used, even where its scatter looks smooth: a fit to it follows the noise
// on a weakly shaded lens (imx296's 0.31 % in the quality benchmark's low
// light became 1.40 % once its field scattered less than too_rough's limit),
// and a scene's large structure that the noise hides (a photograph's sky, in
// low light) passes every test of scatter.
constexpr double kQuietStep = 0.004;

bool noisy_field(const FieldNoise &n) { return n.noise > (kQuietStep * kQuietStep) * (n.frames * n.frames); }

// The last committed correction -> the Q16 smoothed shading in W1, W2, in
// place of the reconstruction and smoothing.
void hold_correction(const TemporalState &t, Arena &a) {
    std::memcpy(a.ints(Slot::W1), t.held_rg, kGridBytes);
    std::memcpy(a.ints(Slot::W2), t.held_bg, kGridBytes);
}

}  // namespace

void clear_temporal_history(TemporalState &t) {
    t.field_noise = FieldNoise{};
    std::memset(t.sum_rg, 0, sizeof t.sum_rg);
    std::memset(t.sum_bg, 0, sizeof t.sum_bg);
    std::memset(t.weight, 0, sizeof t.weight);
    t.fit.has_fit = false;
    t.has_correction = false;
}

namespace {

// The last committed correction held, or none when there is none yet.
Edited hold_or_none(EstimatorState &s, RobustGuard why) {
    TemporalState &t = *s.temporal;
    t.frame_fit = t.fit;
    report_fit(s, why, t.has_correction ? FitOutcome::held : FitOutcome::none);
    if (!t.has_correction) {
        no_correction(*s.arena);
        return Edited::divergence;
    }
    hold_correction(t, *s.arena);
    return Edited::held;
}

}  // namespace

Edited edit_gradients_temporal(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                               const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    RobustState &rs = *s.robust;
    TemporalState &t = *s.temporal;
    const vexnar_bg_channel_t *const channels[4] = {&r, &gr, &gb, &b};

    const int n = robust_steps(s, channels);
    float limit = 0.0f;
    const RobustGuard gate_guard = open_gate(rs, t, a, n, limit);
    t.frame_counts = gate_guard != RobustGuard::too_rough;
    if (!t.frame_counts) return hold_or_none(s, gate_guard);
    const bool open = gate_guard == RobustGuard::none;
    t.frame_noise = frame_field_noise(t, rs, open);
    const AcceptedSteps steps = accepted_steps(rs, t);
    gate(steps, horizontal_pairs(a), open, limit);
    gate(steps, vertical_pairs(a), open, limit);

    field_from_history(rs, t, steps, a);
    RobustGuard guard = solve_fit(rs);
    if (guard != RobustGuard::none) return hold_or_none(s, guard);
    // Refitted without the field's outliers: an edge that the gate let in
    // now and then would otherwise bend the fit that tells it apart.
    float field = field_limit(rs, a);
    field_sums(rs, t, steps, a, field);
    guard = solve_fit(rs);
    if (guard != RobustGuard::none) return hold_or_none(s, guard);
    field = field_limit(rs, a);
    if (too_rough(rs)) return hold_or_none(s, RobustGuard::too_rough);
    // The calibration prior's hook: where the module's calibration is given,
    // the accumulated field (of a moving camera, or of low light here, which
    // no test of scatter can tell from a scene's large structure) is to be
    // checked against the prior's path before it is used.
    if (noisy_field(t.frame_noise)) return hold_or_none(s, RobustGuard::below_noise);
    if (!mark_support(rs, a, field)) return hold_or_none(s, RobustGuard::unsupported);
    report_fit(s, RobustGuard::none, FitOutcome::fitted);
    t.frame_fit.has_fit = true;
    std::memcpy(t.frame_fit.coef_rg, rs.coef_rg, sizeof t.frame_fit.coef_rg);
    std::memcpy(t.frame_fit.coef_bg, rs.coef_bg, sizeof t.frame_fit.coef_bg);
    std::memcpy(t.frame_fit.zones, rs.zone_inliers, sizeof t.frame_fit.zones);
    replace_outliers(rs, a, field);
    close_and_diverge(a, Closure::forced);
    return Edited::divergence;
}

void keep_correction(EstimatorState &s) {
    Arena &a = *s.arena;
    std::memcpy(a.ints(Slot::W7), a.ints(Slot::W1), kGridBytes);
    std::memcpy(a.ints(Slot::W8), a.ints(Slot::W2), kGridBytes);
}

void commit_temporal(EstimatorState &s) {
    Arena &a = *s.arena;
    TemporalState &t = *s.temporal;
    if (!t.frame_counts) return;  // a frame too rough to gate leaves the history
    const AcceptedSteps steps = accepted_steps(*s.robust, t);
    commit_sums(t, steps, horizontal_pairs(a));
    commit_sums(t, steps, vertical_pairs(a));
    t.field_noise = t.frame_noise;
    t.fit = t.frame_fit;
    t.has_correction = t.has_correction || t.fit.has_fit;  // a fit corrects; a held frame keeps what was
    std::memcpy(t.held_rg, a.ints(Slot::W7), kGridBytes);
    std::memcpy(t.held_bg, a.ints(Slot::W8), kGridBytes);
}

}  // namespace vexnar
