// SPDX-License-Identifier: BSD-2-Clause
// Flicker as it shows in video: how much the colour gains of the output
// table move from one frame to the next.
//
// Per mesh node, the colour gains R/G and B/G (G the mean of Gr and Gb) of
// two consecutive output tables; the change of each, |next / prev - 1|, in
// percent. Ratios are taken of the tables as the library returns them, after
// its normalisation, which cancels in them. Mean and max are taken over both
// ratios of the inner nodes (rows 1-11, columns 1-15: 165 nodes) and of the
// outer ring (the 56 nodes on the frame edge), apart, and over every pair of
// consecutive frames added.
//
// The centre drift is the global white-balance shift that the corner-vs-
// centre residual cannot see: the colour gains R/G and B/G of the table's
// centre node (row 6, column 8) over the sequence, their lowest and highest
// value, and the spread highest / lowest - 1 in percent.
#pragma once

#include <cstdint>

#include <vexnar.h>

namespace workbench {

struct NodeChange {
    double mean_pct = 0;
    double max_pct = 0;
};

// The colour gains at the centre node.
struct CentreGains {
    double rg = 0, bg = 0;
};
inline constexpr int kCentreNode = (VEXNAR_MESH_ROWS / 2) * VEXNAR_MESH_COLS + VEXNAR_MESH_COLS / 2;
CentreGains centre_gains(const vexnar_mesh_t &table);

struct CentreDrift {
    CentreGains lo, hi;             // lowest and highest of each ratio over the tables
    double rg_pct = 0, bg_pct = 0;  // hi / lo - 1, in percent; 0 for one table
};

struct Stability {
    NodeChange inner;
    NodeChange edge;
    int32_t pairs = 0;   // consecutive frame pairs measured
    int32_t tables = 0;  // output tables added
    CentreDrift centre;  // over every table added (all zero for none)
};

// True for nodes of the outer ring.
bool is_edge_node(int node);

// Accumulates over a sequence of output tables.
class StabilityMeter {
  public:
    void add(const vexnar_mesh_t &table);
    Stability result() const;
    // The change between two tables alone.
    static Stability between(const vexnar_mesh_t &prev, const vexnar_mesh_t &next);

  private:
    vexnar_mesh_t prev_{};
    bool have_prev_ = false;
    double sum_inner_ = 0, sum_edge_ = 0;
    int64_t n_inner_ = 0, n_edge_ = 0;
    double max_inner_ = 0, max_edge_ = 0;
    int32_t pairs_ = 0;
    CentreGains lo_{}, hi_{};
};

}  // namespace workbench
