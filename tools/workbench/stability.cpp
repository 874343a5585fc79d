// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/stability.h"

#include <algorithm>
#include <cmath>

namespace workbench {

// Measures how far the colour gains move across a sequence of tables. StabilityMeter keeps just
// the previous table, running sums and extremes, so its memory does not grow with the sequence;
// result() derives the means without changing that state and can be called between additions.
// between() puts two tables through a fresh meter.
bool is_edge_node(int node) {
    const int row = node / VEXNAR_MESH_COLS, col = node % VEXNAR_MESH_COLS;
    return row == 0 || row == VEXNAR_MESH_ROWS - 1 || col == 0 || col == VEXNAR_MESH_COLS - 1;
}

CentreGains centre_gains(const vexnar_mesh_t &t) {
    const int n = kCentreNode;
    const double g = 0.5 * (double{t.gr[n]} + double{t.gb[n]});
    return {double{t.r[n]} / g, double{t.b[n]} / g};
}

void StabilityMeter::add(const vexnar_mesh_t &t) {
    const CentreGains c = centre_gains(t);
    // The first table sets both ends; starting from the zeros in lo_ would hold the lowest value
    // at 0.
    if (!have_prev_) {
        lo_ = hi_ = c;
    } else {
        lo_ = {std::min(lo_.rg, c.rg), std::min(lo_.bg, c.bg)};
        hi_ = {std::max(hi_.rg, c.rg), std::max(hi_.bg, c.bg)};
    }
    if (have_prev_) {
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const double g0 = 0.5 * (double{prev_.gr[n]} + double{prev_.gb[n]});
            const double g1 = 0.5 * (double{t.gr[n]} + double{t.gb[n]});
            for (const auto &[p, q] : {std::pair{double{prev_.r[n]} / g0, double{t.r[n]} / g1},
                                       std::pair{double{prev_.b[n]} / g0, double{t.b[n]} / g1}}) {
                // A ratio going from 2.0 to 2.1 counts as 5 percent, and so does one going from
                // 2.0 to 1.9.
                const double pct = 100.0 * std::abs(q / p - 1.0);
                if (is_edge_node(n)) {
                    sum_edge_ += pct;
                    ++n_edge_;
                    max_edge_ = std::max(max_edge_, pct);
                } else {
                    sum_inner_ += pct;
                    ++n_inner_;
                    max_inner_ = std::max(max_inner_, pct);
                }
            }
        }
        ++pairs_;
    }
    prev_ = t;
    have_prev_ = true;
}

Stability StabilityMeter::result() const {
    Stability s;
    s.pairs = pairs_;
    // No pairs can mean no table or a single one; have_prev_ tells the two apart.
    s.tables = have_prev_ ? pairs_ + 1 : 0;
    if (have_prev_) s.centre = {lo_, hi_, 100.0 * (hi_.rg / lo_.rg - 1.0), 100.0 * (hi_.bg / lo_.bg - 1.0)};
    if (n_inner_ > 0) s.inner = {sum_inner_ / static_cast<double>(n_inner_), max_inner_};
    if (n_edge_ > 0) s.edge = {sum_edge_ / static_cast<double>(n_edge_), max_edge_};
    return s;
}

Stability StabilityMeter::between(const vexnar_mesh_t &prev, const vexnar_mesh_t &next) {
    StabilityMeter m;
    m.add(prev);
    m.add(next);
    return m.result();
}

}  // namespace workbench
