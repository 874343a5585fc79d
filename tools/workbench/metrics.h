// SPDX-License-Identifier: BSD-2-Clause
// Residual colour shading as a tuning engineer reads it: how far the R/G and
// B/G ratios of the frame corners lie from those of the centre, in percent.
//
// "Before" uses the statistics as gathered, i.e. with the applied table.
// "After" re-renders them as if the output table had been programmed in the
// applied table's place: every region's channel means are multiplied by
// out/applied, both tables taken at the region centre. That is what the
// sensor would deliver with the new table as long as it is linear and the
// change of gain lets no further pixel saturate; regions that already lost
// pixels to saturation are left out of the measure for that reason. The
// numbers describe the lens only on a flat, neutral target (a grey card); on
// a scene they include the scene's own colours.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "workbench/frame.h"

namespace workbench {

// Per-region linear colour, with a flag for regions that counted nearly all
// their pixels in every channel.
struct RegionColours {
    std::array<std::array<double, 3>, VEXNAR_STATS_SIZE> rgb{};  // R, mean of the greens, B
    std::array<bool, VEXNAR_STATS_SIZE> usable{};
};

// Channel means of the counted pixels; with `replacement`, re-rendered
// through replacement / applied.
RegionColours region_colours(const Geometry &g, const FrameStats &s, const vexnar_mesh_t &applied,
                             const vexnar_mesh_t *replacement);

struct ChromaResidual {
    // Corners in the order top-left, top-right, bottom-left, bottom-right:
    // (corner ratio / centre ratio - 1) * 100; NaN where a zone has no usable region.
    std::array<double, 4> rg_pct{};
    std::array<double, 4> bg_pct{};
    double rg_worst = 0;  // the corner value of largest magnitude, with its sign
    double bg_worst = 0;
    int usable_regions = 0;
};

// Why statistics cannot have been gathered at geometry g, or nothing when
// they can: every channel of a region counts at most (elem_width / 2) x
// (elem_height / 2) pixels, and a frame in which no region reaches the share
// a usable region needs in any channel gives every residual as n/a. The
// message names both region sizes: the one given, and one that holds the
// statistics' fullest count.
std::optional<std::string> geometry_mismatch(const Geometry &g, const FrameStats &s);

// The figures of a table that does not exist (no estimation succeeded): NaN
// throughout, shown as n/a and written as null.
ChromaResidual no_residual();

// Each zone (the four corners and the centre, 8 x 6 regions each) takes the
// median ratio of its usable regions, so that a stray patch or highlight does
// not decide it.
ChromaResidual chroma_residual(const RegionColours &c);

inline ChromaResidual chroma_residual(const Geometry &g, const FrameStats &s, const vexnar_mesh_t &applied,
                                      const vexnar_mesh_t *replacement = nullptr) {
    return chroma_residual(region_colours(g, s, applied, replacement));
}

// The residual of one frame before and after any number of output tables,
// as a replay or a sweep measures it: the same figures as chroma_residual,
// bit for bit, for a fraction of the work. Only the zones' regions are
// measured; their channel means and the applied table's values at their
// centres are taken once per frame, and the bilinear weights of the centres
// once per geometry (ZoneSampling).
struct ZoneSampling {
    explicit ZoneSampling(const Geometry &g);
    struct Point {
        int region;     // row-major region index
        int u, t;       // the mesh cell's top-left node
        double wx, wy;  // the position within the cell
    };
    static constexpr int kZones = 5, kZoneRegions = 48;
    std::array<std::array<Point, kZoneRegions>, kZones> zones{};  // corners (as ChromaResidual's), then the centre
    Geometry geometry;
    double need = 0;  // pixels a region counts to be usable
    double value(const float *plane, const Point &p) const;
};

// Keeps pointers to the statistics and the applied table, which must outlive it.
class FrameResidual {
  public:
    FrameResidual(const ZoneSampling &z, const FrameStats &s, const vexnar_mesh_t &applied);
    const ChromaResidual &before() const { return before_; }
    ChromaResidual after(const vexnar_mesh_t &replacement) const;

  private:
    const ZoneSampling *z_;
    const FrameStats *s_;
    const vexnar_mesh_t *applied_;
    // Per zone region: the channel means and the applied table's values.
    std::array<std::array<std::array<double, 4>, ZoneSampling::kZoneRegions>, ZoneSampling::kZones> mean_{},
        applied_at_{};
    ChromaResidual before_;
    bool plain_applied_ = true;  // every gain finite and positive
};

// The residual over a sequence of frames, not the last one alone: the
// worst-corner figure's magnitude, its mean and maximum over the frames
// added, for R/G and B/G apart. NaN figures (no usable zone) are skipped.
class ResidualSummary {
  public:
    void add(const ChromaResidual &r);
    int frames() const { return frames_; }
    double rg_mean() const;  // NaN with no frame
    double bg_mean() const;
    double rg_max() const { return rg_max_; }
    double bg_max() const { return bg_max_; }

  private:
    int frames_ = 0, rg_n_ = 0, bg_n_ = 0;
    double rg_sum_ = 0, bg_sum_ = 0, rg_max_ = 0, bg_max_ = 0;
};

}  // namespace workbench
