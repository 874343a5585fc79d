// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/chart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "workbench/drawing.h"
#include "workbench/text.h"

namespace workbench {

namespace {

// Sizes in pixels. line_chart_geometry and draw_line_charts both add them up, so a change here
// moves the panels and resizes the picture together.
constexpr int kChartTitle = 34;
constexpr int kChartLeft = 70, kChartRight = 130;  // y ticks and label; the legend
constexpr int kChartPlotW = 620, kChartPlotH = 200;
constexpr int kChartGap = 58;  // x ticks, x label and the next panel's heading
constexpr int kChartHead = 22;

// Distinct, colour-blind-safe line colours (Okabe-Ito).
constexpr Colour kLineColours[] = {{0.000, 0.447, 0.698}, {0.835, 0.369, 0.000}, {0.000, 0.620, 0.451},
                                   {0.800, 0.475, 0.655}, {0.902, 0.624, 0.000}, {0.337, 0.706, 0.914}};

// Series k's colour; past the colours, the lines are told apart by their dashes.
void set_series_style(cairo_t *cr, std::size_t k) {
    constexpr std::size_t n = std::size(kLineColours);
    static constexpr double kDashes[][2] = {{7.0, 4.0}, {2.0, 3.0}};
    set_colour(cr, kLineColours[k % n]);
    // With six colours, series 0 to 5 are solid, 6 to 11 have long dashes and 12 to 17 short ones;
    // series 18 looks like series 0 again. The dash stays set on the context, so the callers clear
    // it after stroking.
    const std::size_t d = (k / n) % (std::size(kDashes) + 1);
    if (d == 0)
        cairo_set_dash(cr, nullptr, 0, 0);
    else
        cairo_set_dash(cr, kDashes[d - 1], 2, 0);
}

// A tick step of 1, 2 or 5 times a power of ten giving about `n` ticks over `span`.
double nice_step(double span, int n) {
    // Written as a negation so that a NaN span ends here too, before the logarithm.
    if (!(span > 0)) return 1;
    // p is the power of ten at or below the raw step, and the step is rounded up from there. A
    // span of 100 with n = 4 gives raw = 25 and p = 10, hence a step of 50; a span of 37 gives raw
    // = 9.25 and p = 1, above 5, hence 10.
    const double raw = span / n, p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * p) return m * p;
    return 10 * p;
}

struct Axis {
    double lo, hi, step;
};

Axis y_axis(const ChartPanel &p) {
    // Starting `lo` at 0 keeps zero as the bottom of the axis unless a value is negative. `hi`
    // starts at minus infinity so that the values alone decide it.
    double lo = 0, hi = -std::numeric_limits<double>::infinity();
    for (const Series &s : p.series)
        for (double v : s.y)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    // Covers a panel with no finite value or with zeros only, which gets the axis 0 to 1.
    // PanelScale::at divides by the range, so it must not be empty.
    if (!(hi > lo)) hi = lo + 1;
    const double step = nice_step(hi - lo, 4);
    // Both ends move outwards to whole steps: values up to 37 with a step of 10 give an axis from
    // 0 to 40, so a grid line falls on each end.
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

}  // namespace

ChartGeometry line_chart_geometry(const LineChart &chart) {
    ChartGeometry g{double(kMargin + kChartLeft), double(kMargin + kChartLeft + kChartPlotW), {}, kChartPlotH};
    // The first plot area starts at 34 + 22 = 56 and each further one 22 + 200 + 58 = 280 lower:
    // 56, 336, 616.
    for (std::size_t i = 0; i < chart.panels.size(); ++i)
        g.top.push_back(kChartTitle + kChartHead + double(i) * (kChartHead + kChartPlotH + kChartGap));
    return g;
}

namespace {

// The x axis every panel of a chart shares: its range, its tick step and
// where it lies on the picture.
struct XScale {
    double lo = 0, hi = 1, step = 1, x0 = 0, x1 = 1;
    double at(double x) const { return x0 + (x - lo) / (hi - lo) * (x1 - x0); }
};

XScale x_scale(const LineChart &chart, const ChartGeometry &geo) {
    XScale xs;
    if (!chart.x.empty()) {
        xs.lo = *std::min_element(chart.x.begin(), chart.x.end());
        xs.hi = *std::max_element(chart.x.begin(), chart.x.end());
    }
    // A chart with a single x, or the same x throughout, gets a range of one unit, as XScale::at
    // divides by hi - lo.
    if (!(xs.hi > xs.lo)) xs.hi = xs.lo + 1;
    // The tick labels have no decimals, so a step below 1 would print the same number at several
    // ticks.
    xs.step = std::max(1.0, nice_step(xs.hi - xs.lo, 10));
    xs.x0 = geo.x0;
    xs.x1 = geo.x1;
    return xs;
}

// One panel's place: its y axis, its top and bottom on the picture.
struct PanelScale {
    Axis a;
    double top, bottom, plot_h;
    // Picture rows count downwards, hence the subtraction from the bottom: on an axis from 0 to 40
    // in a plot 200 high, y = 10 lies 50 pixels above the bottom.
    double at(double y) const { return bottom - (y - a.lo) / (a.hi - a.lo) * plot_h; }
};

// The panel's label, grid, ticks, x label and frame.
void draw_chart_grid(cairo_t *cr, const LineChart &chart, const ChartPanel &p, const XScale &xs, const PanelScale &ps) {
    text(cr, xs.x0, ps.top - 7, p.y_label, kLabelSize, Align::kLeft, true);
    cairo_set_line_width(cr, 1.0);
    const Axis &a = ps.a;
    // Just enough decimals to tell the ticks apart: a step of 0.05 gives 2, 0.5 gives 1, and steps
    // from 1 up give none.
    const int dec = std::max(0, int(std::ceil(-std::log10(a.step))));
    // The half step of slack keeps the top grid line when the repeated additions end slightly
    // above a.hi.
    for (double y = a.lo; y <= a.hi + a.step / 2; y += a.step) {
        // A line one pixel wide is sharp when centred on a pixel; on a whole coordinate it would
        // cover two rows by half.
        const double ty = std::round(ps.at(y)) + 0.5;
        set_colour(cr, {0.88, 0.88, 0.88});
        cairo_move_to(cr, xs.x0, ty);
        cairo_line_to(cr, xs.x1, ty);
        cairo_stroke(cr);
        // Adding up steps from a negative start can miss zero by a tiny amount, which could print
        // as "-0.0"; such a value is labelled as plain zero.
        text(cr, xs.x0 - 6, ty + 4, fixed(std::abs(y) < a.step / 2 ? 0.0 : y, dec), kTickSize, Align::kRight);
    }
    // The first tick is the first multiple of the step inside the range: with x from 3 to 47 the
    // step is 5 and the ticks run from 5 to 45.
    for (double x = std::ceil(xs.lo / xs.step) * xs.step; x <= xs.hi + xs.step / 2; x += xs.step) {
        const double tx = std::round(xs.at(x)) + 0.5;
        set_colour(cr, kInk);
        cairo_move_to(cr, tx, ps.bottom);
        cairo_line_to(cr, tx, ps.bottom + 4);
        cairo_stroke(cr);
        text(cr, tx, ps.bottom + 17, fixed(x, 0), kTickSize, Align::kCentre);
    }
    text(cr, (xs.x0 + xs.x1) / 2, ps.bottom + 34, chart.x_label, kLabelSize, Align::kCentre);
    frame_rect(cr, xs.x0, ps.top, xs.x1 - xs.x0 + 1, ps.plot_h + 1, kGrid);
}

// The dashed line at the marked x, labelled in the first panel.
void draw_chart_mark(cairo_t *cr, const LineChart &chart, bool first, const XScale &xs, const PanelScale &ps) {
    // marked_x must hold a value; draw_line_charts calls this only when it does.
    const double mx = std::round(xs.at(*chart.marked_x)) + 0.5;
    const double dash[] = {5.0, 4.0};
    // Save and restore keep the dash and the grey from reaching what is drawn next.
    cairo_save(cr);
    cairo_set_dash(cr, dash, 2, 0);
    set_colour(cr, {0.35, 0.35, 0.35});
    cairo_move_to(cr, mx, ps.top);
    cairo_line_to(cr, mx, ps.bottom);
    cairo_stroke(cr);
    cairo_restore(cr);
    if (first && !chart.marked_label.empty()) text(cr, mx + 4, ps.top + 14, chart.marked_label, kTickSize);
}

// The lines, with a dot at every point; a missing figure breaks its line.
void draw_chart_lines(cairo_t *cr, const LineChart &chart, const ChartPanel &p, const XScale &xs,
                      const PanelScale &ps) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (std::size_t k = 0; k < p.series.size(); ++k) {
        const Series &s = p.series[k];
        set_series_style(cr, k);
        cairo_set_line_width(cr, 2.0);
        // True while the previous point was drawn, so a line may continue from it. For 1, NaN, 3,
        // 4 the only segment runs from 3 to 4, and the 1 shows as a lone dot.
        bool pen = false;
        for (std::size_t j = 0; j < s.y.size() && j < chart.x.size(); ++j) {
            if (!std::isfinite(s.y[j])) {
                pen = false;
                continue;
            }
            if (pen)
                cairo_line_to(cr, xs.at(chart.x[j]), ps.at(s.y[j]));
            else
                cairo_move_to(cr, xs.at(chart.x[j]), ps.at(s.y[j]));
            pen = true;
        }
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        // The dots need a pass of their own: cairo_arc joins onto the current path, so adding them
        // above would draw them into the line. Stroking and filling each empty the path, which
        // keeps the dots separate.
        for (std::size_t j = 0; j < s.y.size() && j < chart.x.size(); ++j) {
            if (!std::isfinite(s.y[j])) continue;
            cairo_arc(cr, xs.at(chart.x[j]), ps.at(s.y[j]), 3.0, 0, 2 * std::numbers::pi);
            cairo_fill(cr);
        }
    }
}

// The legend, right of the plot area, one line per series.
void draw_chart_legend(cairo_t *cr, const ChartPanel &p, const XScale &xs, const PanelScale &ps) {
    for (std::size_t k = 0; k < p.series.size(); ++k) {
        const double ly = ps.top + 14 + 18 * double(k);
        const double lx = xs.x1 + 34;
        // Uses the same index as draw_chart_lines, which is what makes the sample match its line
        // in colour and dash.
        set_series_style(cr, k);
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, xs.x1 + 8, ly - 4);
        cairo_line_to(cr, xs.x1 + 30, ly - 4);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_arc(cr, xs.x1 + 19, ly - 4, 3.0, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
        text(cr, lx, ly, p.series[k].name, kTickSize);
    }
}

}  // namespace

Picture draw_line_charts(const LineChart &chart) {
    const ChartGeometry geo = line_chart_geometry(chart);
    const int n = int(chart.panels.size());
    // A title wider than the plot and legend widens the picture instead of being cut off.
    const int width = std::max(kMargin + kChartLeft + kChartPlotW + kChartRight + kMargin,
                               2 * kMargin + int(text_width(chart.title, kTitleSize, true)));
    const int height = kChartTitle + n * (kChartHead + kChartPlotH + kChartGap) + kMargin;
    Picture pic(width, height);
    const Context ctx = context_for(pic);
    cairo_t *cr = ctx.get();
    text(cr, kMargin, 24, chart.title, kTitleSize, Align::kLeft, true);
    // Worked out once for all panels, so equal x values line up down the stack; the y axis is each
    // panel's own.
    const XScale xs = x_scale(chart, geo);
    for (int i = 0; i < n; ++i) {
        const ChartPanel &p = chart.panels[std::size_t(i)];
        const double top = geo.top[std::size_t(i)];
        const PanelScale ps{y_axis(p), top, top + geo.plot_h, geo.plot_h};
        // The order is the stacking: the grid lies underneath, then the mark, and the data lines
        // cover both.
        draw_chart_grid(cr, chart, p, xs, ps);
        if (chart.marked_x) draw_chart_mark(cr, chart, i == 0, xs, ps);
        draw_chart_lines(cr, chart, p, xs, ps);
        draw_chart_legend(cr, p, xs, ps);
    }
    return pic;
}

}  // namespace workbench
