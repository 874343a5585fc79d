// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/drawing.h"

#include <numbers>
#include <string>

namespace workbench {

namespace {
// Shared by text() and text_width(), so a measured width matches what is drawn.
constexpr const char *kFont = "DejaVu Sans";
}  // namespace

Context context_for(const Picture &p) { return Context(cairo_create(p.surface())); }

void set_colour(cairo_t *cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

double text(cairo_t *cr, double x, double y, std::string_view s, double size, Align align, bool bold, Colour c) {
    // Cairo needs a terminated string, which a string_view does not promise.
    const std::string str(s);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, str.c_str(), &e);
    // The advance, unlike the ink width, counts side bearings and trailing spaces. With an advance
    // of 40 and x = 100, centred text starts at 80 and right-aligned text at 60.
    if (align == Align::kCentre) x -= e.x_advance / 2;
    if (align == Align::kRight) x -= e.x_advance;
    set_colour(cr, c);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, str.c_str());
    return e.x_advance;
}

double text_width(std::string_view s, double size, bool bold) {
    // Measuring needs a context but draws nothing, so one pixel is enough.
    Picture scratch(1, 1);
    const Context cr = context_for(scratch);
    cairo_select_font_face(cr.get(), kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), size);
    cairo_text_extents_t e;
    cairo_text_extents(cr.get(), std::string(s).c_str(), &e);
    return e.x_advance;
}

void text_up(cairo_t *cr, double x, double y, std::string_view s, double size) {
    cairo_save(cr);
    // Moving the origin first makes the rotation pivot on (x, y). Cairo's y axis points down, so a
    // negative angle turns the text upwards.
    cairo_translate(cr, x, y);
    cairo_rotate(cr, -std::numbers::pi / 2);
    text(cr, 0, 0, s, size, Align::kCentre);
    cairo_restore(cr);
}

void fill_rect(cairo_t *cr, double x, double y, double w, double h, Colour c) {
    set_colour(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void frame_rect(cairo_t *cr, double x, double y, double w, double h, Colour c) {
    set_colour(cr, c);
    cairo_set_line_width(cr, 1.0);
    // A stroke straddles its path: with x = 10 and w = 5 the path runs from 10.5 to 14.5 and the
    // line covers exactly 10 to 15, unblurred.
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

}  // namespace workbench
