// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/settling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "workbench/stability.h"

namespace workbench {
namespace {

// The mean colour gains R/G and B/G of the inner nodes, in percent.
std::pair<double, double> inner_gains_pct(const vexnar_mesh_t &t) {
    double rg = 0, bg = 0;
    int n = 0;
    for (int node = 0; node < VEXNAR_MESH_NODES; ++node) {
        if (is_edge_node(node)) continue;
        // Gr and Gb are averaged first; each node then counts equally, as the result is the mean
        // of the ratios and not the ratio of the means.
        const double g = 0.5 * (double{t.gr[node]} + double{t.gb[node]});
        rg += double{t.r[node]} / g;
        bg += double{t.b[node]} / g;
        ++n;
    }
    return {100.0 * rg / n, 100.0 * bg / n};
}

double distance(const LoopPosition &a, const LoopPosition &b) {
    double worst = 0;
    // A figure that is not finite on either side is left out; if none can be compared the distance
    // is 0.
    for (std::size_t k = 0; k < kPositionFigures; ++k)
        if (std::isfinite(a[k]) && std::isfinite(b[k])) worst = std::max(worst, std::fabs(a[k] - b[k]));
    return worst;
}

// The first index from which every later distance is within `band`, counted
// from 1; none when only the last one is (or not even it).
std::optional<int> first_settled(const std::vector<double> &dist, double band) {
    // Walks back from the end until a distance leaves the band. For 5, 0.3, 2, 0.1, 0 and a band
    // of 0.5 it stops at the 2, so first is 3 and the result 4.
    std::size_t first = dist.size();
    for (std::size_t k = dist.size(); k-- > 0;) {
        // Negated so that a NaN also ends the walk.
        if (!(dist[k] <= band)) break;
        first = k;
    }
    // The last frame is at distance 0 from itself, so alone it proves nothing, except in a run of
    // one frame, which gives 1.
    if (first + 1 >= dist.size() && dist.size() > 1) return std::nullopt;
    return int(first) + 1;
}

}  // namespace

LoopPosition loop_position(const ChromaResidual &grey, const vexnar_mesh_t &out) {
    const auto [rg, bg] = inner_gains_pct(out);
    LoopPosition p{};
    for (std::size_t c = 0; c < 4; ++c) {
        p[c] = grey.rg_pct[c];
        p[4 + c] = grey.bg_pct[c];
    }
    p[8] = rg;
    p[9] = bg;
    return p;
}

Settling measure_settling(const LoopPosition &at_step, const std::vector<std::optional<LoopPosition>> &after) {
    Settling s;
    // Without a final position there is nothing to measure against: the step stays 0, with no
    // shares and no counts.
    if (after.empty() || !after.back()) return s;
    const LoopPosition &last = *after.back();
    s.step_pts = distance(at_step, last);
    std::vector<double> dist;
    for (const auto &p : after) {
        // Infinity lies outside a finite band, so a failed frame restarts the count after it.
        dist.push_back(p ? distance(*p, last) : std::numeric_limits<double>::infinity());
        s.to_go.push_back(!p ? std::nan("") : s.step_pts > 0 ? dist.back() / s.step_pts : 0.0);
    }
    // A step of 8 points gives a band of 0.8.
    s.frames = first_settled(dist, kSettleShare * s.step_pts);
    s.frames_absolute = first_settled(dist, kSettleBandPts);
    return s;
}

}  // namespace workbench
