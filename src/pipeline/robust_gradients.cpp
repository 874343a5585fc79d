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
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/arena.h"
#include "core/select.h"
#include "core/state.h"
#include "core/simd.h"
#include "pipeline/gradient_images.h"
#include "pipeline/robust_fit.h"
#include "pipeline/robust_state.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "platform/log.h"

namespace vexnar {
namespace {

using simd::f64x2;

// A cell with more than 1 / 50 of its pixels missing in any channel is
// badly counted (saturation, a defect map): its mean is not the scene's.
constexpr uint64_t kMissingFraction = 50;
// The first fit starts from the pairs whose joint step is at most this.
constexpr double kStartStep = 0.03;
// Three fits, each on the inliers of the one before.
constexpr int kFits = 3;

double wide(float v) { return static_cast<double>(v); }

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
                const u32x4 cells =
                    add_counts(__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7));
                valid = valid & (cells >= enough);
            }
            for (int l = 0; l < kCellsAtOnce; ++l) cell_valid[at(cy, cx + l)] = valid[l] != 0 ? 1 : 0;
        }
    }
}

// ---- The cells' noise ------------------------------------------------------

// Gr and Gb sample the same scene a pixel apart, so the balance of their
// means in a cell, d = (Gr - Gb) / (Gr + Gb), carries the cell's noise and
// next to nothing of the scene; a step of d between neighbouring cells also
// drops the sensor's smooth green imbalance. Its variance is the relative
// variance v of one green channel's cell mean, estimated from the median of
// the squared steps over the median of chi-square with one degree of
// freedom. Shot noise makes a channel's relative variance go as the inverse
// of its mean, so R and B have v G / R and v G / B (frame means); a log-chroma
// step then has 2 (v_R + v / 2) in R/G and likewise in B/G, and the robust
// scale, which is per channel, (v_R + v_B + v) squared. All double, each
// operation rounded on its own; the medians are values, the same whichever
// selection finds them.
constexpr double kMedianOfChiSquare1 = 0.4549364231195724;

struct ChannelTotals {
    double r, g, b;
};

// One cell's sum of one channel over its 2 x 3 regions, exact in 64 bits.
struct CellSum {
    uint64_t sum, cnt;
};

inline __attribute__((always_inline)) CellSum cell_sum(const vexnar_bg_channel_t &c, int cy, int cx) {
    CellSum t{0, 0};
    for (int row = 0; row < 3; ++row) {
        const int first = (3 * cy + row) * kStatsCols + 2 * cx;
        for (int col = 0; col < 2; ++col) {
            t.sum += c.sum[first + col];
            t.cnt += c.cnt[first + col];
        }
    }
    return t;
}

// Two cells' means in one division. The sums are below 2^53, so exact in
// double; converted as signed, which 32-bit x86 does without an x87 add.
f64x2 cell_means(const CellSum &a, const CellSum &b) {
    const auto wide = [](uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); };
    return f64x2{wide(a.sum), wide(b.sum)} / f64x2{wide(a.cnt), wide(b.cnt)};
}

// d of every valid cell with both greens lit, into r.green_balance (NaN
// elsewhere); the frame's channel means over those cells.
ChannelTotals green_balance(RobustState &r, const vexnar_bg_channel_t *const channels[4]) {
    ChannelTotals m{0.0, 0.0, 0.0};
    for (int cy = 0; cy < kGridRows; ++cy) {
        for (int cx = 0; cx < kGridCols; ++cx) {
            const int c = at(cy, cx);
            r.green_balance[c] = std::numeric_limits<double>::quiet_NaN();
            if (r.cell_valid[c] == 0) continue;
            const f64x2 red_gr = cell_means(cell_sum(*channels[0], cy, cx), cell_sum(*channels[1], cy, cx));
            const f64x2 gb_blue = cell_means(cell_sum(*channels[2], cy, cx), cell_sum(*channels[3], cy, cx));
            const double red = red_gr[0], gr = red_gr[1], gb = gb_blue[0], blue = gb_blue[1];
            if (!(gr + gb > 0.0)) continue;
            r.green_balance[c] = (gr - gb) / (gr + gb);
            m.r = m.r + red;
            m.g = m.g + 0.5 * (gr + gb);
            m.b = m.b + blue;
        }
    }
    return m;
}

// The squared steps of d between neighbouring cells where both have one.
int balance_steps(RobustState &r) {
    int n = 0;
    const auto add = [&](int c, int d) {
        const double e = r.green_balance[d] - r.green_balance[c];
        if (e == e) r.noise_steps[n++] = e * e;  // a NaN end leaves the pair out
    };
    for (int y = 0; y < kGridRows; ++y)
        for (int x = 0; x < kLastCol; ++x) add(at(y, x), at(y, x + 1));
    for (int y = 0; y < kLastRow; ++y)
        for (int x = 0; x < kGridCols; ++x) add(at(y, x), at(y + 1, x));
    return n;
}

void estimate_noise(RobustState &r, const vexnar_bg_channel_t *const channels[4]) {
    const ChannelTotals m = green_balance(r, channels);
    const int n = balance_steps(r);
    r.noise2 = 0.0;
    if (n == 0 || !(m.r > 0.0) || !(m.b > 0.0)) return;
    const double v = select_rank(r.noise_steps, n, n / 2) / kMedianOfChiSquare1;
    r.noise2 = ((v * (m.g / m.r)) + (v * (m.g / m.b))) + v;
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

// Brings one row's sums from the last fit's set to the pairs within limit,
// x ascending: a pair that joins is added, one that leaves is taken back
// (the first fit starts from an empty set, so its sums are plain sums).
// Returns the change in the number of pairs.
int32_t update_row(RobustRowSums &row, uint8_t *in_set, const float *res, const float *rg, const float *bg, float limit,
                   const double (*products)[kProducts], const double *const poly[kStepPolys]) {
    RowSumLanes s = load_lanes(row);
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
                share_lanes<true, false>(s, products[x], poly, x, f64x2{}, g);
                ++change;
            } else {
                share_lanes<false, false>(s, products[x], poly, x, f64x2{}, g);
                --change;
            }
        }
    }
    std::memcpy(in_set, now, kGridCols);
    store_lanes(row, s);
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
        r.fit_pairs += update_row(r.rows_v[y], r.in_set + kGridSize + c, m.res_v + c, m.dy_rg + c, m.dy_bg + c, limit,
                                  r.pu_products, polys.along);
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

// ---- Support ---------------------------------------------------------------

// The frame in zones of 8 x 4 cells. A zone is supported when it holds
// inliers; every zone that holds enough well counted pairs must be, else the
// model's steps there are an extrapolation from the other zones.
constexpr int kZoneLeastCounted = 8;
constexpr int kZoneLeastInliers = 4;
using ZoneCounts = int[kZonesY][kZonesX];
// The model also fills a small hole (a highlight) in a zone next to an
// unsupported one when at least this many of the zone's pairs are counted.
constexpr int kZonePairs = 2 * kZoneRows * kZoneCols;
constexpr int kZoneFilled = kZonePairs * 3 / 4;

constexpr int zone_y(int y) { return y / kZoneRows; }
constexpr int zone_x(int x) { return x / kZoneCols; }

// The frame's well counted pairs per zone: both cells counted well (valid:
// the row's cells, step: to the pair's other cell).
// A zone's row of pairs at once: the flags of its first and second cells
// as the bytes of two words (the bytes beyond the row's pairs 0), whose
// common set bits count its pairs.
static_assert(kZoneCols == 8, "a zone's row of pairs in one 64-bit word");
uint64_t zone_flags(const uint8_t *valid, int bytes) {
    uint64_t w = 0;
    std::memcpy(&w, valid, static_cast<std::size_t>(bytes));
    return w & 0x0101010101010101u;
}

void count_counted_row(ZoneCounts &z, int y, int pairs, const uint8_t *valid, int step) {
    for (int x = 0; x < pairs; x += kZoneCols) {
        const int bytes = pairs - x < kZoneCols ? pairs - x : kZoneCols;
        const uint64_t both = zone_flags(valid + x, bytes) & zone_flags(valid + x + step, bytes);
        z[zone_y(y)][zone_x(x)] += std::popcount(both);
    }
}

void count_counted(const RobustState &r, ZoneCounts &z) {
    for (int y = 0; y < kPairRowsH; ++y) count_counted_row(z, y, kLastCol, r.cell_valid + at(y, 0), 1);
    for (int y = 0; y < kPairRowsV; ++y) count_counted_row(z, y, kGridCols, r.cell_valid + at(y, 0), kGridCols);
}

// The inliers per zone: residual within limit. In the temporal mode the
// residuals are the accumulated field's, which may lack what the frame counts.
void count_inlier_row(ZoneCounts &z, const float *res, float limit, int y, int pairs) {
    for (int x = 0; x < pairs; ++x) z[zone_y(y)][zone_x(x)] += res[x] <= limit ? 1 : 0;
}

// ---- The edited field --------------------------------------------------------

// Every pair beyond limit takes the last fit's step, rounded to float here;
// inliers keep theirs. A pair that touches a badly counted cell in a zone
// without inliers takes a zero step instead: the model is not extrapolated
// over a part of the frame that no inlier supports (a clipped sky), whose
// correction then continues that of the supported cells around it. valid:
// the row's cells, step: to the pair's other cell.
void replace_row(float *rg, float *bg, const float *res, float limit, const RowModel &h,
                 const double *const poly[kStepPolys], int pairs, const uint8_t *valid, int step,
                 const uint8_t *zone_fills) {
    for (int x = 0; x < pairs; ++x) {
        if (res[x] <= limit) continue;
        const bool model = (valid[x] & valid[x + step] & 1) != 0 || zone_fills[zone_x(x)] != 0;
        rg[x] = model ? static_cast<float>(model_step(poly, x, h.rg)) : 0.0f;
        bg[x] = model ? static_cast<float>(model_step(poly, x, h.bg)) : 0.0f;
    }
}

// ---- Tails of the scatter ------------------------------------------------------

// A scene's edge crosses a run of neighbouring pairs, which all step the
// same way. A pair a little beyond the limit whose neighbours across its
// step (the pairs of its direction beside it) do not lean its way is a tail
// of the steps' own scatter, noise or texture, not an edge: the model's step
// in its place would leave its cells' deviation in their other steps and
// tint the correction around them, so it keeps its step as an inlier does.
// "A little": within 4.5 scales, which a frame's thousand pairs of scatter
// hardly pass; a speck of colour stands further out.
constexpr float kTailLimits = 2.25f;  // (4.5 / 3)^2, on the squared limit
// A neighbour leans its way when its residual along the pair's reaches half
// the pair's.
constexpr double kLeaningShare = 0.5;
// Where the lens is steep (towards the corners of a strongly shaded one,
// steepest of all where it keeps steepening to the frame edge) a degree-4
// model follows its steps only in part, and the run of pairs it falls short
// on looks like an edge. Such a pair keeps its step too when the model's
// step explains more than half of the step's square (its residual under
// 1 / sqrt(2) of the step): an edge on a smooth lens is left with nearly
// all of its step. imx219 with its tables extended to the frame edge: 1.76
// % cast -> 1.42 (the defined mode 1.43), alike for shares of 0.36 to 0.64;
// at 0.25 it is 1.70.
constexpr double kExplainedShare = 0.5;

struct StepResidual {
    double rg, bg;
};

StepResidual residual_at(const float *rg, const float *bg, int x, const RowModel &h,
                         const double *const poly[kStepPolys]) {
    return {wide(rg[x]) - model_step(poly, x, h.rg), wide(bg[x]) - model_step(poly, x, h.bg)};
}

bool leans_along(const StepResidual &e, const StepResidual &n) {
    return e.rg * n.rg + e.bg * n.bg > kLeaningShare * (e.rg * e.rg + e.bg * e.bg);
}

bool is_tail(float res, float limit) { return res > limit && res <= kTailLimits * limit; }

// One pair grid's images and model, to read any pair's residual.
struct PairGrid {
    const float *rg, *bg, *res;
    const double *const *poly;
    int rows, pairs;  // pair rows, pairs per row
    bool across;
};

bool counts(const PairGrid &g, int y, int x) {
    return y >= 0 && y < g.rows && x >= 0 && x < g.pairs && g.res[at(y, x)] != kNotAPair;
}

StepResidual residual_of(const RobustState &r, const PairGrid &g, int y, int x) {
    return residual_at(g.rg + at(y, 0), g.bg + at(y, 0), x, row_model(r, y, g.across), g.poly);
}

// Whether the tail at (y, x) stands alone: a neighbour across its step (dy,
// dx: one of them) counts and none leans its way.
bool stands_alone(const RobustState &r, const PairGrid &g, int y, int x, int dy, int dx) {
    const StepResidual e = residual_of(r, g, y, x);
    bool seen = false;
    for (const int side : {-1, 1}) {
        const int ny = y + side * dy, nx = x + side * dx;
        if (!counts(g, ny, nx)) continue;
        if (leans_along(e, residual_of(r, g, ny, nx))) return false;
        seen = true;
    }
    return seen;
}

// Whether the model explains the step at (y, x) for the most part.
bool mostly_explained(const RobustState &r, const PairGrid &g, int y, int x) {
    const StepResidual e = residual_of(r, g, y, x);
    const double rg = wide(g.rg[at(y, x)]), bg = wide(g.bg[at(y, x)]);
    return e.rg * e.rg + e.bg * e.bg < kExplainedShare * (rg * rg + bg * bg);
}

// The tails of one grid (found on the residuals as they are, then marked
// inliers: squared residual set to limit).
void keep_tails(const RobustState &r, const PairGrid &g, float *res, float limit, int dy, int dx) {
    uint8_t alone[kGridSize] = {};
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.pairs; ++x) {
            const bool kept =
                is_tail(res[at(y, x)], limit) && (stands_alone(r, g, y, x, dy, dx) || mostly_explained(r, g, y, x));
            alone[at(y, x)] = kept ? 1 : 0;
        }
    }
    for (int i = 0; i < kGridSize; ++i) res[i] = alone[i] != 0 ? limit : res[i];
}

void keep_scatter_tails(const RobustState &r, const RobustImages &m, float limit) {
    const StepPolys polys = step_polys(r);
    const PairGrid h{m.dx_rg, m.dx_bg, m.res_h, polys.across, kPairRowsH, kLastCol, true};
    const PairGrid v{m.dy_rg, m.dy_bg, m.res_v, polys.along, kPairRowsV, kGridCols, false};
    keep_tails(r, h, m.res_h, limit, 1, 0);  // a horizontal pair's neighbours: above and below
    keep_tails(r, v, m.res_v, limit, 0, 1);  // a vertical pair's: left and right
}

}  // namespace

bool mark_support(RobustState &r, Arena &a, float limit) {
    const RobustImages m = robust_images(a);
    ZoneCounts inliers{};
    for (int y = 0; y < kPairRowsH; ++y) count_inlier_row(inliers, m.res_h + at(y, 0), limit, y, kLastCol);
    for (int y = 0; y < kPairRowsV; ++y) count_inlier_row(inliers, m.res_v + at(y, 0), limit, y, kGridCols);
    for (int zy = 0; zy < kZonesY; ++zy) {
        for (int zx = 0; zx < kZonesX; ++zx) r.zone_inliers[zy][zx] = inliers[zy][zx] >= kZoneLeastInliers ? 1 : 0;
    }
    const auto supported = [&](int zy, int zx) {
        const bool outside = zy < 0 || zy >= kZonesY || zx < 0 || zx >= kZonesX;
        return outside || r.zone_inliers[zy][zx] != 0;
    };
    ZoneCounts counted{};
    count_counted(r, counted);
    for (int zy = 0; zy < kZonesY; ++zy) {
        for (int zx = 0; zx < kZonesX; ++zx) {
            // A hole that reaches into an unsupported zone is the edge of the
            // support, not a small highlight that the model fills, unless
            // the zone itself is mostly counted.
            const bool ringed =
                supported(zy - 1, zx) && supported(zy + 1, zx) && supported(zy, zx - 1) && supported(zy, zx + 1);
            const bool mostly_counted = counted[zy][zx] >= kZoneFilled;
            r.zone_fills[zy][zx] = supported(zy, zx) && (ringed || mostly_counted) ? 1 : 0;
        }
    }
    return zones_cover_frame(r, r.zone_inliers);
}

bool zones_cover_frame(const RobustState &r, const uint8_t (&zones)[kZonesY][kZonesX]) {
    ZoneCounts counted{};
    count_counted(r, counted);
    for (int zy = 0; zy < kZonesY; ++zy) {
        for (int zx = 0; zx < kZonesX; ++zx) {
            if (counted[zy][zx] >= kZoneLeastCounted && zones[zy][zx] == 0) return false;
        }
    }
    return true;
}

void replace_outliers(const RobustState &r, Arena &a, float limit) {
    const RobustImages m = robust_images(a);
    float *dx_rg = a.floats(kDxRgSlot), *dx_bg = a.floats(kDxBgSlot);
    float *dy_rg = a.floats(kDyRgSlot), *dy_bg = a.floats(kDyBgSlot);
    const StepPolys polys = step_polys(r);
    for (int y = 0; y < kPairRowsH; ++y) {
        const int c = at(y, 0);
        replace_row(dx_rg + c, dx_bg + c, m.res_h + c, limit, row_model(r, y, true), polys.across, kLastCol,
                    r.cell_valid + c, 1, r.zone_fills[zone_y(y)]);
    }
    for (int y = 0; y < kPairRowsV; ++y) {
        const int c = at(y, 0);
        replace_row(dy_rg + c, dy_bg + c, m.res_v + c, limit, row_model(r, y, false), polys.along, kGridCols,
                    r.cell_valid + c, kGridCols, r.zone_fills[zone_y(y)]);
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

// ---- The fit's lines ------------------------------------------------------------

constexpr const char *kEstimateName = "vexnar_ctx_estimate";
constexpr int32_t kGuardOnLine = 1;
constexpr int32_t kGuardOffLine = 2;

const char *guard_reason(RobustGuard g) {
    switch (g) {
        case RobustGuard::too_few_pairs: return "too few pairs";
        case RobustGuard::singular: return "the pairs do not determine the model";
        case RobustGuard::too_rough: return "the steps scatter too much about the fit";
        case RobustGuard::unsupported: return "a part of the frame has no inlier";
        case RobustGuard::below_noise: return "the fit explains no more than the noise";
        case RobustGuard::none: break;
    }
    return "fitted";
}

const char *outcome_name(FitOutcome o) { return o == FitOutcome::held ? "the last correction held" : "no correction"; }

}  // namespace

void report_fit(EstimatorState &s, RobustGuard now, FitOutcome outcome) {
    const RobustState &r = *s.robust;
    FrameCounts &c = s.counts;
    constexpr FrameCounts::Outcome kOutcomes[] = {FrameCounts::kFitted, FrameCounts::kHeld, FrameCounts::kNone};
    c.frame_outcome = kOutcomes[static_cast<int>(outcome)];
    c.frame_reason = static_cast<uint32_t>(now);
    const uint32_t was = c.last_reason;
    c.last_reason = c.frame_reason;
    if (was == c.last_reason) return;
    constexpr const char *kOn = "%s  robust fit not used (%s, %d pairs): %s";
    constexpr const char *kOff = "%s  robust fit used again (%d pairs)";
    const int32_t pairs = r.fit_pairs;
    if (now != RobustGuard::none) {
        platform::log_debug(s.log, kEstimateName, kGuardOnLine, kOn, kEstimateName, guard_reason(now), pairs,
                            outcome_name(outcome));
    } else {
        platform::log_debug(s.log, kEstimateName, kGuardOffLine, kOff, kEstimateName, pairs);
    }
}

namespace {

// The bound on a cell's correction, |log gain| against the base table, in
// Q16: 0.25. Over the five real modules of the quality benchmark's data the
// colour tables of two calibrated colour temperatures differ by at most 0.077
// (ov5647) from their mean, and a whole table spans at most 0.165 (imx219's
// corners), which a correction against a flat base would have to remove; a
// quarter keeps a margin of half that and stops a correction that no lens
// needs (a 28 % cast) whatever went wrong upstream.
constexpr int32_t kCorrectionBound = 16384;

void bound_grid(I32 grid) {
    for (int i = 0; i < kGridSize; ++i) {
        const int32_t v = grid[i];
        grid.set(i, v > kCorrectionBound ? kCorrectionBound : v < -kCorrectionBound ? -kCorrectionBound : v);
    }
}

}  // namespace

void bound_correction(EstimatorState &s) {
    bound_grid(s.arena->i32(Slot::W1));
    bound_grid(s.arena->i32(Slot::W2));
}

void count_frame(EstimatorState &s, int32_t result) {
    FrameCounts &c = s.counts;
    const FrameCounts::Outcome outcome = c.frame_outcome;
    c.frame_outcome = FrameCounts::kNoRobustFrame;
    if (result != VEXNAR_OK) {
        ++c.refused;
        return;
    }
    if (outcome == FrameCounts::kNoRobustFrame) return;  // the defined edit
    ++c.by_reason[c.frame_reason];
    c.fitted += outcome == FrameCounts::kFitted ? 1 : 0;
    c.held += outcome == FrameCounts::kHeld ? 1 : 0;
    c.none += outcome == FrameCounts::kNone ? 1 : 0;
}

int robust_steps(EstimatorState &s, const vexnar_bg_channel_t *const channels[4]) {
    Arena &a = *s.arena;
    periodic_differences(a.at(kLrgSlot), a.at(kLbgSlot), a.at(kDxRgSlot), a.at(kDxBgSlot), a.at(kDyRgSlot),
                         a.at(kDyBgSlot));
    mark_valid_cells(channels, s.FullCnt, s.robust->cell_valid);
    estimate_noise(*s.robust, channels);
    return start_residuals(*s.robust, robust_images(a));
}

RobustGuard robust_fit(RobustState &r, Arena &a, int n, float &limit) {
    clear_set(r);
    limit = static_cast<float>(kStartStep * kStartStep);
    RobustGuard guard = RobustGuard::none;
    for (int k = 0; k < kFits && guard == RobustGuard::none; ++k) guard = fit_once(r, a, n, limit);
    return guard;
}

RobustGuard fit_within(RobustState &r, Arena &a, float limit) {
    clear_set(r);
    update_row_sums(r, robust_images(a), limit);
    return solve_fit(r);
}

namespace {

// Below a third of the frame's pairs counted well (a sky or a window clipped
// over the rest), the correction of the counted part, continued flat over
// the rest from its edge, leaves the frame worse than none on a strongly
// shaded lens: imx219 with the right and bottom halves clipped, 6.94 % cast
// against 6.34 % uncorrected, where with half the frame counted it is 4.6 to
// 6.2 %.
constexpr int kLeastCountedPairs = kPairs / 3;

bool too_little_counted(int counted) { return counted < kLeastCountedPairs; }

}  // namespace

// The fit's reason not to be used, after its guard: its scatter, then its
// support.
RobustGuard trust_fit(RobustState &r, Arena &a, int counted, float limit) {
    if (too_rough(r)) return RobustGuard::too_rough;
    if (below_noise(r, counted)) return RobustGuard::below_noise;
    if (too_little_counted(counted) || !mark_support(r, a, limit)) return RobustGuard::unsupported;
    return RobustGuard::none;
}

void edit_gradients_robust(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                           const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    RobustState &rs = *s.robust;
    const vexnar_bg_channel_t *const channels[4] = {&r, &gr, &gb, &b};
    const int n = robust_steps(s, channels);
    float limit = 0.0f;
    RobustGuard guard = robust_fit(rs, a, n, limit);
    if (guard == RobustGuard::none) guard = trust_fit(rs, a, n, limit);
    report_fit(s, guard, guard == RobustGuard::none ? FitOutcome::fitted : FitOutcome::none);
    if (guard != RobustGuard::none) {
        no_correction(a);
        return;
    }
    keep_scatter_tails(rs, robust_images(a), limit);
    replace_outliers(rs, a, limit);
    close_and_diverge(a, Closure::forced);
}

}  // namespace vexnar
