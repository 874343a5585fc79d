// SPDX-License-Identifier: BSD-2-Clause
// The camera module's calibration as a prior on the robust modes' frames.
//
// A frame's residual shading, between the base table's illuminant and the
// scene's, lies to first order on the path that the calibrated tables trace
// as the colour temperature changes: P(t) = R - L(t) on the cell grid, R the
// base reference's log chroma and L(t) the calibrated tables' (each mean
// removed), L linear in mired between neighbouring tables and carried on
// past the two ends by a fifth of the path's span. One frame's gradients
// cannot tell a frame-filling colour gradient (a sky, a sunset) from
// shading; the path can, as a scene's gradient is not shaped like the
// change of the lens with the light. So:
// - a fitted frame's correction is kept where it lies near the path (the
//   truth may lie off it: a lens off its calibration, a light not
//   calibrated), and replaced by the path's closest point where it does not;
// - a frame whose own fit is not trusted takes the path point whose steps
//   best explain the frame's cell steps, where that beats no correction.
#include "pipeline/calibration_prior.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/arena.h"
#include "core/fixed_point.h"
#include "core/q16_math.h"
#include "pipeline/calibration_state.h"
#include "pipeline/robust_state.h"
#include "pipeline/stage_parts.h"

namespace vexnar {

namespace {

constexpr double kQ16 = 65536.0;
constexpr double kPerQ16 = 1.0 / kQ16;            // exact: a product by it is the quotient by kQ16
constexpr double kPathPerQ16 = kPathUnit * kQ16;  // Q16 units in one path unit (8)
constexpr double kMiredPerKelvin = 1e6;           // mired = 1e6 / kelvin
// The path goes on past either end by this share of its span in mired.
constexpr double kPathExtension = 0.2;
// ... but never to half the end's mired or less (towards infinite kelvin).
constexpr double kLeastMiredShare = 0.5;

// A fitted correction within this RMS distance of the path (log units, both
// channels) is kept: the truth may lie off the path (a lens moved 3 % / 2 %
// against its calibration leaves up to 0.0134 on the benchmark's modules, a
// grey card 0.002), while a scene's colour gradient that the fit took for
// shading lies further off (0.029 to 0.031 for a +-6 % one; a radial cast
// 0.010 to 0.0156, the lower ones where the lens's own change with the light
// is radial and no prior could tell the two apart).
constexpr double kAgreement = 0.0145;
// Confidence of a kept fit: 1 up to the distance a grey card leaves (the
// fit's own model error), falling to one half at the limit of agreement.
constexpr double kGreyCardDistance = 0.003;

// The path's own fit to the frame's steps: each pair of neighbouring cells
// costs |step rg| + |step bg| of the corrected frame, at most kStepCap (an
// edge of the scene costs no more than that, whatever its height); 10
// places along the path, then 6 between the best one's neighbours (the
// path is smooth in its place: more places find the same point).
constexpr float kStepCap = 0.03f;
constexpr double kNoiseCaps = 4.0;
constexpr int kCoarsePlaces = 10;
constexpr int kFinePlaces = 6;
// The path's best point must cost at most this share of what no correction
// costs, or the frame stays uncorrected: it is not the path that explains
// the frame's steps.
constexpr double kBetterThanNone = 0.9;

double to_log(int32_t q16) { return static_cast<double>(q16) * kPerQ16; }

// The nearest integer, halves away from zero, for the Q16 range (|v| far
// below 2^31): inline, where std::lround is a call per cell.
int32_t nearest(double v) { return v < 0.0 ? -static_cast<int32_t>(0.5 - v) : static_cast<int32_t>(v + 0.5); }

// ---- The path ------------------------------------------------------------

// A place on the path: segment k (tables k, k + 1) and the share s of the
// way from k to k + 1, below 0 or above 1 on the extended end segments.
struct Place {
    int k;
    double s;
};

int segments(const CalibrationState &c) { return static_cast<int>(c.count) - 1; }

// How far the path goes on past its first and its last table, in shares of
// the end segment.
double extension_before(const CalibrationState &c) {
    const double span = c.mired[0] - c.mired[c.count - 1];
    return kPathExtension * span / (c.mired[0] - c.mired[1]);
}
double extension_after(const CalibrationState &c) {
    const int last = segments(c);
    const double span = c.mired[0] - c.mired[last];
    const double room = std::min(kPathExtension * span, kLeastMiredShare * c.mired[last]);
    return room / (c.mired[last - 1] - c.mired[last]);
}

// The share s of segment k bounded to the path.
double bounded_share(const CalibrationState &c, int k, double s) {
    const double lo = k == 0 ? -extension_before(c) : 0.0;
    const double hi = k == segments(c) - 1 ? 1.0 + extension_after(c) : 1.0;
    return std::clamp(s, lo, hi);
}

uint32_t kelvin_at(const CalibrationState &c, const Place &p) {
    const double mired = c.mired[p.k] + p.s * (c.mired[p.k + 1] - c.mired[p.k]);
    return static_cast<uint32_t>(std::lround(kMiredPerKelvin / mired));
}

// L(p) at cell i of a channel's path, in Q16 units.
double path_q16(const int16_t (*path)[kGridSize], const Place &p, int i) {
    const double a = path[p.k][i], b = path[p.k + 1][i];
    return ((1.0 - p.s) * a + p.s * b) * kPathPerQ16;
}

// One table's log chroma on the cell grid, mean removed, in path units. The
// ratio is resampled and then taken to the log, as the base reference is.
void build_path_channel(const GridSampling &g, const float *ratios, Arena &a, int16_t *out) {
    const F32 grid = a.f32(Slot::W3);
    mesh_to_grid(g, CF32(reinterpret_cast<const std::byte *>(ratios)), grid);
    q16_log_many(grid.bytes(), grid.bytes(), kGridSize);
    const I32 logs = a.i32(Slot::W3);
    double sum = 0.0;
    for (int i = 0; i < kGridSize; ++i) sum += logs[i];
    const double mean = sum / kGridSize;
    for (int i = 0; i < kGridSize; ++i) {
        const long v = std::lround((logs[i] - mean) / kPathPerQ16);
        out[i] = static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
    }
}

double path_dot(const int16_t *a, const int16_t *b) {
    double sum = 0.0;
    for (int i = 0; i < kGridSize; ++i) sum += static_cast<double>(a[i]) * b[i];
    return sum * (kPathUnit * kPathUnit);
}

double grid_mean(CI32 q) {
    double sum = 0.0;
    for (int i = 0; i < kGridSize; ++i) sum += q[i];
    return sum / kGridSize;
}

// R = ref - mean(ref) against a path grid (log units).
double ref_dot_path(CI32 ref, double mean, const int16_t *path) {
    double sum = 0.0;
    for (int i = 0; i < kGridSize; ++i) sum += ((ref[i] - mean) * kPerQ16) * (path[i] * kPathUnit);
    return sum;
}

// ---- Ramps ----------------------------------------------------------------

// A scene's colour gradient (a sky, a sunset) is, to first order, a ramp of
// each channel across or down the frame; the lens's change with the light
// is not. The point that replaces a fit is chosen with each channel's ramps
// left free, so that the scene's gradient does not pull it along the path.
// The ramps: the cell's column and row about the grid's centre, orthogonal
// to each other and to a constant.
constexpr double ramp(int m, int i) {
    const bool across = m % 2 == 0;
    return across ? (i % kGridCols) - 0.5 * (kGridCols - 1) : (i / kGridCols) - 0.5 * (kGridRows - 1);
}
constexpr double ramp_sum_of_squares(int m) {
    double sum = 0.0;
    for (int i = 0; i < kGridSize; ++i) sum += ramp(m, i) * ramp(m, i);
    return sum;
}
constexpr double kRampNorm2[2] = {ramp_sum_of_squares(0), ramp_sum_of_squares(1)};  // across, down
constexpr double ramp_norm2(int m) { return kRampNorm2[m % 2]; }

// Products with the four ramps (rg across, rg down, bg across, bg down) of a
// pair of channel grids given cell by cell (log units).
template <class Cell>
void ramp_products(Cell cell, double out[4]) {
    for (int m = 0; m < 4; ++m) {
        double sum = 0.0;
        for (int i = 0; i < kGridSize; ++i) sum += cell(m < 2, i) * ramp(m, i);
        out[m] = sum;
    }
}

// A Q16 grid's products with the ramps across and down (log units), from its
// column and row sums: one pass over the grid.
void q16_ramp_products(CI32 grid, double &across, double &down) {
    double columns[kGridCols] = {}, rows[kGridRows] = {};
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            const double v = grid[y * kGridCols + x];
            columns[x] += v;
            rows[y] += v;
        }
    }
    across = 0.0;
    down = 0.0;
    for (int x = 0; x < kGridCols; ++x) across += columns[x] * ramp(0, x);
    for (int y = 0; y < kGridRows; ++y) down += rows[y] * ramp(1, y * kGridCols);
    across *= kPerQ16;
    down *= kPerQ16;
}

// a . b with both ramps of each channel removed from a, given their ramp products.
double without_ramps(double dot, const double a[4], const double b[4]) {
    for (int m = 0; m < 4; ++m) dot -= a[m] * b[m] / ramp_norm2(m);
    return dot;
}

void build_ramp_products(CalibrationState &c, CI32 ref_rg, CI32 ref_bg) {
    const int n = static_cast<int>(c.count);
    for (int k = 0; k < n; ++k) {
        ramp_products([&](bool rg, int i) { return (rg ? c.path_rg[k][i] : c.path_bg[k][i]) * kPathUnit; },
                      c.path_ramps[k]);
    }
    ramp_products(
        [&](bool rg, int i) {
            return rg ? (ref_rg[i] - c.ref_mean_rg) * kPerQ16 : (ref_bg[i] - c.ref_mean_bg) * kPerQ16;
        },
        c.ref_ramps);
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k) c.gram_free[j][k] = without_ramps(c.gram[j][k], c.path_ramps[j], c.path_ramps[k]);
    }
}

void build_path(EstimatorState &s, CalibrationState &c) {
    Arena &a = *s.arena;
    GridSampling g;
    grid_sampling(s, g);
    const int n = static_cast<int>(c.count);
    for (int k = 0; k < n; ++k) {
        build_path_channel(g, c.ratio_rg[k], a, c.path_rg[k]);
        build_path_channel(g, c.ratio_bg[k], a, c.path_bg[k]);
        c.mired[k] = kMiredPerKelvin / c.kelvin[k];
    }
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k)
            c.gram[j][k] = path_dot(c.path_rg[j], c.path_rg[k]) + path_dot(c.path_bg[j], c.path_bg[k]);
    }
    const CI32 ref_rg(a.at(Slot::ref_lrg)), ref_bg(a.at(Slot::ref_lbg));
    c.ref_mean_rg = grid_mean(ref_rg);
    c.ref_mean_bg = grid_mean(ref_bg);
    c.ref_norm2 = 0.0;
    for (int i = 0; i < kGridSize; ++i) {
        const double r = (ref_rg[i] - c.ref_mean_rg) * kPerQ16, b = (ref_bg[i] - c.ref_mean_bg) * kPerQ16;
        c.ref_norm2 += r * r + b * b;
    }
    for (int k = 0; k < n; ++k) {
        c.ref_dot[k] =
            ref_dot_path(ref_rg, c.ref_mean_rg, c.path_rg[k]) + ref_dot_path(ref_bg, c.ref_mean_bg, c.path_bg[k]);
    }
    build_ramp_products(c, ref_rg, ref_bg);
    c.path_ready = true;
}

// The path point P(p) = R - L(p) as Q16 shading in W1, W2, each channel
// offset to the given mean (Q16).
void write_path_point(EstimatorState &s, const CalibrationState &c, const Place &p, double mean_rg, double mean_bg) {
    Arena &a = *s.arena;
    const CI32 ref_rg(a.at(Slot::ref_lrg)), ref_bg(a.at(Slot::ref_lbg));
    const I32 out_rg = a.i32(Slot::W1), out_bg = a.i32(Slot::W2);
    for (int i = 0; i < kGridSize; ++i) {
        const double rg = ((ref_rg[i] - c.ref_mean_rg) - path_q16(c.path_rg, p, i)) + mean_rg;
        const double bg = ((ref_bg[i] - c.ref_mean_bg) - path_q16(c.path_bg, p, i)) + mean_bg;
        out_rg.set(i, nearest(rg));
        out_bg.set(i, nearest(bg));
    }
}

void place_frame(CalibrationState &c, PriorOutcome outcome, const Place &p, double confidence) {
    c.frame_prior = static_cast<uint32_t>(outcome);
    c.frame_placed = true;
    c.frame_kelvin = kelvin_at(c, p);
    c.frame_confidence = static_cast<float>(std::clamp(confidence, 0.0, 1.0));
}

// ---- The closest point ---------------------------------------------------

// The closest place to f (the frame's shading minus R, through its inner
// products with the tables and its squared norm), and its squared distance.
struct Closest {
    Place place;
    double distance2;
};

Closest closest_place(const CalibrationState &c, const double (*gram)[kCalibrationMax], const double *f_dot,
                      double f_norm2) {
    Closest best{{0, 0.0}, 0.0};
    bool found = false;
    for (int k = 0; k < segments(c); ++k) {
        const double f_d = f_dot[k + 1] - f_dot[k];
        const double l_d = gram[k][k + 1] - gram[k][k];
        const double d2 = (gram[k + 1][k + 1] - 2.0 * gram[k][k + 1]) + gram[k][k];
        const double s = bounded_share(c, k, d2 > 0.0 ? -(f_d + l_d) / d2 : 0.0);
        // |f + L_k + s D|^2
        const double dist2 = (((f_norm2 + 2.0 * f_dot[k]) + gram[k][k]) + 2.0 * s * (f_d + l_d)) + s * s * d2;
        if (!found || dist2 < best.distance2) best = {{k, s}, dist2};
        found = true;
    }
    return best;
}

// A kept fit's confidence, in [0.5, 1]; a replaced fit's, in (0, 0.5): the
// further the fit lay off the path, the more of the correction is the
// prior's alone.
double kept_confidence(double rms) {
    return 1.0 - 0.5 * std::clamp((rms - kGreyCardDistance) / (kAgreement - kGreyCardDistance), 0.0, 1.0);
}
double replaced_confidence(double rms) { return 0.5 * kAgreement / rms; }

// ---- The path's own fit ----------------------------------------------------

// The place p in [0, segments] as a segment and a share (the extensions
// below 0 and above the last segment included).
Place place_at(const CalibrationState &c, double p) {
    const int k = std::clamp(static_cast<int>(std::floor(p)), 0, segments(c) - 1);
    return {k, p - k};
}

// The cap on a step's cost: kStepCap, or a few times what the frame's noise
// gives a step where that is more (low light), so that noise does not
// reach the cap and every place costs the same.
float step_cap(const EstimatorState &s) {
    const double noise = std::sqrt(std::max(s.robust->noise2, 0.0));
    return static_cast<float>(std::max(static_cast<double>(kStepCap), kNoiseCaps * noise));
}

// The capped L1 cost of the steps of w (rg in w_rg, bg in w_bg) between
// neighbouring well counted cells.
// Four sums (across and along, rg and bg), so that the additions of one
// do not wait for another's.
double step_cost(CF32 w_rg, CF32 w_bg, const uint8_t *valid, float cap) {
    double across_rg = 0.0, across_bg = 0.0, along_rg = 0.0, along_bg = 0.0;
    const auto capped = [cap](float a, float b) { return static_cast<double>(std::min(std::fabs(b - a), cap)); };
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            const int i = y * kGridCols + x;
            if (valid[i] == 0) continue;
            if (x + 1 < kGridCols && valid[i + 1] != 0) {
                across_rg += capped(w_rg[i], w_rg[i + 1]);
                across_bg += capped(w_bg[i], w_bg[i + 1]);
            }
            if (y + 1 < kGridRows && valid[i + kGridCols] != 0) {
                along_rg += capped(w_rg[i], w_rg[i + kGridCols]);
                along_bg += capped(w_bg[i], w_bg[i + kGridCols]);
            }
        }
    }
    return (across_rg + across_bg) + (along_rg + along_bg);
}

// The frame's log chroma corrected by the path point at p: lrg - P(p) =
// (lrg - R) + L(p), with u = lrg - ref in W5, W6; into W3, W4. (R's mean
// is a constant, which no step sees.)
double cost_at(EstimatorState &s, const CalibrationState &c, double p) {
    Arena &a = *s.arena;
    const Place at = place_at(c, p);
    const CF32 u_rg(a.at(Slot::W5)), u_bg(a.at(Slot::W6));
    const F32 w_rg = a.f32(Slot::W3), w_bg = a.f32(Slot::W4);
    for (int i = 0; i < kGridSize; ++i) {
        w_rg.set(i, static_cast<float>(static_cast<double>(u_rg[i]) + path_q16(c.path_rg, at, i) * kPerQ16));
        w_bg.set(i, static_cast<float>(static_cast<double>(u_bg[i]) + path_q16(c.path_bg, at, i) * kPerQ16));
    }
    return step_cost(CF32(w_rg.bytes()), CF32(w_bg.bytes()), s.robust->cell_valid, step_cap(s));
}

struct Best {
    double p, cost;
};

// The lowest cost among `places` places from lo to hi, both included.
Best cheapest_of(EstimatorState &s, const CalibrationState &c, double lo, double hi, int places, Best best) {
    for (int j = 0; j < places; ++j) {
        const double p = lo + (hi - lo) * j / (places - 1);
        const double cost = cost_at(s, c, p);
        if (cost < best.cost) best = {p, cost};
    }
    return best;
}

CalibrationState &calibration(EstimatorState &s) { return *s.calibration; }

}  // namespace

bool has_calibration(const EstimatorState &s) { return s.calibration != nullptr && s.calibration->count != 0; }

void prepare_prior(EstimatorState &s) {
    if (s.calibration == nullptr) return;
    CalibrationState &c = calibration(s);
    c.frame_prior = static_cast<uint32_t>(PriorOutcome::off);
    c.frame_placed = false;
    if (c.count != 0 && !c.path_ready) build_path(s, c);
}

Edited fall_back_on_path(EstimatorState &s, Edited edited) {
    CalibrationState &c = calibration(s);
    Arena &a = *s.arena;
    const CF32 lrg(a.at(Slot::W1)), lbg(a.at(Slot::W2));
    const CI32 ref_rg(a.at(Slot::ref_lrg)), ref_bg(a.at(Slot::ref_lbg));
    const F32 u_rg = a.f32(Slot::W5), u_bg = a.f32(Slot::W6);
    for (int i = 0; i < kGridSize; ++i) {
        u_rg.set(i, static_cast<float>(static_cast<double>(lrg[i]) - to_log(ref_rg[i])));
        u_bg.set(i, static_cast<float>(static_cast<double>(lbg[i]) - to_log(ref_bg[i])));
    }
    const double none = step_cost(lrg, lbg, s.robust->cell_valid, step_cap(s));
    const double lo = -extension_before(c), hi = segments(c) + extension_after(c);
    const double step = (hi - lo) / (kCoarsePlaces - 1);
    Best best = cheapest_of(s, c, lo, hi, kCoarsePlaces, {lo, HUGE_VAL});
    const double fine_lo = std::max(lo, best.p - step), fine_hi = std::min(hi, best.p + step);
    best = cheapest_of(s, c, fine_lo, fine_hi, kFinePlaces, best);
    const Place p = place_at(c, best.p);
    if (!(none > 0.0) || best.cost > kBetterThanNone * none) {
        place_frame(c, PriorOutcome::unsupported, p, 0.0);
        return edited;
    }
    write_path_point(s, c, p, 0.0, 0.0);
    place_frame(c, PriorOutcome::path_fit, p, 1.0 - best.cost / none);
    return Edited::held;
}

void check_against_path(EstimatorState &s) {
    CalibrationState &c = calibration(s);
    Arena &a = *s.arena;
    const CI32 v_rg(a.at(Slot::W1)), v_bg(a.at(Slot::W2));
    const CI32 ref_rg(a.at(Slot::ref_lrg)), ref_bg(a.at(Slot::ref_lbg));
    const double mean_rg = grid_mean(v_rg), mean_bg = grid_mean(v_bg);
    // e = v - mean(v); f = e - R: |f|^2 and f . L_k from e's products.
    double e_norm2 = 0.0, e_ref = 0.0;
    for (int i = 0; i < kGridSize; ++i) {
        const double er = (v_rg[i] - mean_rg) * kPerQ16, eb = (v_bg[i] - mean_bg) * kPerQ16;
        e_norm2 += er * er + eb * eb;
        e_ref += er * ((ref_rg[i] - c.ref_mean_rg) * kPerQ16) + eb * ((ref_bg[i] - c.ref_mean_bg) * kPerQ16);
    }
    // A table at a time: its sum in a register of its own.
    double f_dot[kCalibrationMax] = {};
    const int n = static_cast<int>(c.count);
    for (int k = 0; k < n; ++k) {
        double e_dot = 0.0;
        for (int i = 0; i < kGridSize; ++i) {
            const double er = (v_rg[i] - mean_rg) * kPerQ16, eb = (v_bg[i] - mean_bg) * kPerQ16;
            e_dot += er * (c.path_rg[k][i] * kPathUnit) + eb * (c.path_bg[k][i] * kPathUnit);
        }
        f_dot[k] = e_dot - c.ref_dot[k];
    }
    const double f_norm2 = (e_norm2 - 2.0 * e_ref) + c.ref_norm2;
    const Closest near = closest_place(c, c.gram, f_dot, f_norm2);
    const double rms = std::sqrt(std::max(near.distance2, 0.0) / (2 * kGridSize));
    if (rms <= kAgreement) {
        place_frame(c, PriorOutcome::kept, near.place, kept_confidence(rms));
        return;
    }
    // The replacement: the closest point with the ramps left free.
    // (The ramps sum to zero: the means do not enter their products.)
    double e_ramps[4], f_ramps[4];
    q16_ramp_products(v_rg, e_ramps[0], e_ramps[1]);
    q16_ramp_products(v_bg, e_ramps[2], e_ramps[3]);
    for (int m = 0; m < 4; ++m) f_ramps[m] = e_ramps[m] - c.ref_ramps[m];
    double f_dot_free[kCalibrationMax] = {};
    for (int k = 0; k < n; ++k) f_dot_free[k] = without_ramps(f_dot[k], f_ramps, c.path_ramps[k]);
    const double f_norm2_free = without_ramps(f_norm2, f_ramps, f_ramps);
    const Place place = closest_place(c, c.gram_free, f_dot_free, f_norm2_free).place;
    write_path_point(s, c, place, mean_rg, mean_bg);
    place_frame(c, PriorOutcome::replaced, place, replaced_confidence(rms));
}

void count_prior(EstimatorState &s, int32_t result) {
    if (s.calibration == nullptr || s.counts.frame_outcome == FrameCounts::kNoRobustFrame) return;
    CalibrationState &c = calibration(s);
    if (result != VEXNAR_OK) return;  // a failed frame keeps the last estimate
    FrameCounts &counts = s.counts;
    ++counts.by_prior[c.frame_prior];
    counts.last_prior = c.frame_prior;
    if (!c.frame_placed) return;
    c.has_estimate = true;
    c.estimated_kelvin = c.frame_kelvin;
    c.confidence = c.frame_confidence;
}

void forget_calibration_frames(CalibrationState &c) {
    c.path_ready = false;
    c.has_estimate = false;
    c.estimated_kelvin = 0;
    c.confidence = 0.0f;
}

void keep_calibration(CalibrationState &c, const vexnar_mesh_t *tables, const uint32_t *kelvin, uint32_t n) {
    forget_calibration_frames(c);
    c.count = n;
    for (uint32_t k = 0; k < n; ++k) {
        const vexnar_mesh_t &t = tables[k];
        c.kelvin[k] = kelvin[k];
        for (int i = 0; i < kMeshNodes; ++i) {
            const float greens = t.gr[i] + t.gb[i];
            c.ratio_rg[k][i] = (2.0f * t.r[i]) / greens;
            c.ratio_bg[k][i] = (2.0f * t.b[i]) / greens;
        }
    }
}

}  // namespace vexnar
