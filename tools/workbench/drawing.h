// SPDX-License-Identifier: BSD-2-Clause
// What the workbench's pictures are drawn with (plot.cpp, chart.cpp): the
// colours, the text sizes and margins they share, and Cairo calls for text
// and rectangles.
#pragma once

#include <cairo.h>

#include <memory>
#include <string_view>

#include "workbench/plot.h"

namespace workbench {

struct Colour {
    double r, g, b;
};

inline constexpr Colour kInk{0.08, 0.08, 0.08};
inline constexpr Colour kGrid{0.55, 0.55, 0.55};
inline constexpr double kTitleSize = 16, kLabelSize = 13, kTickSize = 11;
inline constexpr int kMargin = 14;

struct DestroyCairo {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Context = std::unique_ptr<cairo_t, DestroyCairo>;

Context context_for(const Picture &p);
void set_colour(cairo_t *cr, Colour c);

enum class Align { kLeft, kCentre, kRight };

// Text with its baseline at y; returns its advance.
double text(cairo_t *cr, double x, double y, std::string_view s, double size, Align align = Align::kLeft,
            bool bold = false, Colour c = kInk);
double text_width(std::string_view s, double size, bool bold = false);
// Vertical text reading upwards, centred on (x, y).
void text_up(cairo_t *cr, double x, double y, std::string_view s, double size);
void fill_rect(cairo_t *cr, double x, double y, double w, double h, Colour c);
// A one-pixel outline inside the rectangle.
void frame_rect(cairo_t *cr, double x, double y, double w, double h, Colour c);

}  // namespace workbench
