// SPDX-License-Identifier: BSD-2-Clause
// The workbench's pictures, drawn with Cairo: heatmaps of mesh tables on
// their node axes with a colour bar, and the before/after renderings of the
// statistics with scale bars. Every picture is an opaque RGB image held in
// memory until it is encoded as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/frame.h"
#include "workbench/metrics.h"

typedef struct _cairo_surface cairo_surface_t;

namespace workbench {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

// A drawn (or read back) picture.
class Picture {
  public:
    Picture(int width, int height);  // white
    int width() const;
    int height() const;
    Rgb at(int x, int y) const;  // x, y inside the picture
    std::string png() const;     // the PNG encoding; throws FileError
    // Written to a temporary file and renamed; throws FileError.
    void write_png(const std::filesystem::path &p) const;
    // Throws FileError when the file is missing or not a PNG.
    static Picture read_png(const std::filesystem::path &p);

    cairo_surface_t *surface() const { return surface_.get(); }

  private:
    struct Release {
        void operator()(cairo_surface_t *s) const;
    };
    explicit Picture(cairo_surface_t *s) : surface_(s) {}
    std::unique_ptr<cairo_surface_t, Release> surface_;
};

// Values on the 17 x 13 mesh nodes (row-major) with the name a panel shows.
struct MeshField {
    std::string name;
    std::array<double, VEXNAR_MESH_NODES> v{};
};

// Plane p (0 R, 1 Gr, 2 Gb, 3 B) of a table.
MeshField plane_field(const vexnar_mesh_t &t, int p);
// The colour gains relative to green, R/G and B/G, with G the mean of Gr and Gb.
std::array<MeshField, 2> colour_gain_fields(const vexnar_mesh_t &t);
// a / b node by node, named "<a.name> / <b.name>" unless `name` is given.
MeshField ratio_field(const MeshField &a, const MeshField &b, std::string name = {});

enum class ColourMap {
    kSequential,  // dark blue to yellow, for gains
    kDiverging,   // blue below 1.0, white at 1.0, red above: corrections and ratios
};

struct Range {
    double lo = 0, hi = 1;
};

// The range that all the fields share: their finite minimum and maximum, or
// for the diverging map the largest distance from 1.0 on both sides (at
// least 0.001, so that a field of ones still has a scale).
Range shared_range(const std::vector<MeshField> &fields, ColourMap map);

struct Heatmaps {
    std::string title;
    std::vector<MeshField> fields;  // one panel each, `columns` to a row
    ColourMap map = ColourMap::kSequential;
    std::optional<Range> range;  // default: shared_range(fields, map)
    // A range per panel, each panel then with its own colour bar (empty: one
    // scale and bar for all).
    std::vector<Range> panel_ranges;
    std::string scale_label;  // under the colour bar, e.g. "gain"
    int columns = 2;
};

// The panels on one colour scale: each node a cell, mesh columns 0-16
// across and rows 0-12 down, a colour bar with ticks on the right. Non-finite
// values are drawn magenta and counted in the panel's heading; values outside
// the range take the end colours.
Picture draw_heatmaps(const Heatmaps &chart);

// The pixel at the centre of node (row, col) of panel `panel` in a picture of
// draw_heatmaps with `columns` panels to a row.
struct Point {
    int x = 0, y = 0;
};
// `own_scales`: a picture whose panels each have their own scale.
Point heatmap_node_centre(int columns, int panel, int row, int col, bool own_scales = false);

// The statistics as a small colour image, before (left) and after (right).
// Top row: the region colours, each half white-balanced and exposed on its
// own centre. Bottom row: each region's R/G and B/G relative to the centre,
// on neutral grey, deviations magnified four times so that a few percent
// show, with scale bars for both. Captions carry the residual numbers.
Picture draw_before_after(const RegionColours &before, const RegionColours &after, const ChromaResidual &rb,
                          const ChromaResidual &ra, std::string_view title);

// Where draw_before_after puts its four panels, one pixel block per region.
struct BeforeAfterLayout {
    int region_px;   // block size of one statistics region
    int left[2];     // x of the before and after panels
    int colour_top;  // y of the colour row
    int cast_top;    // y of the colour-cast row
};
BeforeAfterLayout before_after_layout();

// What a table picture shows: some of its planes, or its colour gains
// relative to green (R/G and B/G).
struct TableView {
    std::vector<int> planes;  // 0 R, 1 Gr, 2 Gb, 3 B; ignored for the colour gains
    bool colour_gains = false;
};
std::vector<MeshField> table_fields(const vexnar_mesh_t &t, const TableView &view);

// A table's view, four panels two to a row, fewer all in one row; on the
// sequential map (shared by its panels, or `range`); with `against`, the
// view of t divided node by node by that of *against, on the diverging map
// centred on 1.0. The colour gains (R/G, B/G) get a scale each, their own
// or `panel_ranges` (one per ratio, e.g. shared with other tables' pictures).
Picture draw_table(const vexnar_mesh_t &t, const TableView &view, std::string title,
                   const vexnar_mesh_t *against = nullptr, std::optional<Range> range = std::nullopt,
                   std::vector<Range> panel_ranges = {});

}  // namespace workbench
