// SPDX-License-Identifier: BSD-2-Clause
// Line charts: figures against one variable (thres_level, the frame number),
// one panel per quantity, stacked, sharing the x axis.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "workbench/plot.h"

namespace workbench {

// One line of a panel; NaN values leave a gap.
struct Series {
    std::string name;
    std::vector<double> y;  // one value per x
};
struct ChartPanel {
    std::string y_label;
    std::vector<Series> series;
};
struct LineChart {
    std::string title;
    std::string x_label;
    std::vector<double> x;
    std::vector<ChartPanel> panels;
    std::optional<double> marked_x;  // drawn as a dashed vertical line with its label
    std::string marked_label;
};
// Each panel's y axis runs from 0 (or its lowest value, if negative) to
// a rounded step at or above its highest value; ticks on both axes, the
// legend right of the panel, a dot at every point of the lines.
Picture draw_line_charts(const LineChart &chart);

// Where draw_line_charts puts the point (x, y) of panel `panel` (for tests).
struct ChartGeometry {
    double x0, x1;            // pixel x of the lowest and highest x
    std::vector<double> top;  // pixel y of each panel's plot area, top
    double plot_h;            // height of a panel's plot area
};
ChartGeometry line_chart_geometry(const LineChart &chart);

}  // namespace workbench
