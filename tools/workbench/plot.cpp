// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/plot.h"

#include <stdexcept>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "workbench/formats.h"
#include "workbench/text.h"

namespace workbench {
namespace {

// ---- drawing helpers -------------------------------------------------------

struct Colour {
    double r, g, b;
};

constexpr Colour kInk{0.08, 0.08, 0.08};
constexpr Colour kGrid{0.55, 0.55, 0.55};
constexpr Colour kNonFinite{1.0, 0.0, 1.0};
constexpr const char *kFont = "DejaVu Sans";
constexpr double kTitleSize = 16, kLabelSize = 13, kTickSize = 11;
constexpr int kMargin = 14;

struct DestroyCairo {
    void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using Context = std::unique_ptr<cairo_t, DestroyCairo>;

Context context_for(const Picture &p) { return Context(cairo_create(p.surface())); }

void set_colour(cairo_t *cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

enum class Align { kLeft, kCentre, kRight };

// Text with its baseline at y; returns its advance.
double text(cairo_t *cr, double x, double y, std::string_view s, double size, Align align = Align::kLeft,
            bool bold = false, Colour c = kInk) {
    const std::string str(s);
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, str.c_str(), &e);
    if (align == Align::kCentre) x -= e.x_advance / 2;
    if (align == Align::kRight) x -= e.x_advance;
    set_colour(cr, c);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, str.c_str());
    return e.x_advance;
}

double text_width(std::string_view s, double size, bool bold = false) {
    Picture scratch(1, 1);
    const Context cr = context_for(scratch);
    cairo_select_font_face(cr.get(), kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), size);
    cairo_text_extents_t e;
    cairo_text_extents(cr.get(), std::string(s).c_str(), &e);
    return e.x_advance;
}

// Vertical text reading upwards, centred on (x, y).
void text_up(cairo_t *cr, double x, double y, std::string_view s, double size) {
    cairo_save(cr);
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
    cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
    cairo_stroke(cr);
}

std::string signed_pct(double v) {
    if (std::isnan(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f %%", v);
    return buf;
}

// ---- colour maps -----------------------------------------------------------

using Stops = std::array<Colour, 9>;

// A viridis-like ramp, perceptually ordered.
constexpr Stops kSequentialStops{{{0.267, 0.005, 0.329},
                                  {0.283, 0.141, 0.458},
                                  {0.254, 0.265, 0.530},
                                  {0.207, 0.372, 0.553},
                                  {0.164, 0.471, 0.558},
                                  {0.128, 0.567, 0.551},
                                  {0.135, 0.659, 0.518},
                                  {0.478, 0.821, 0.318},
                                  {0.993, 0.906, 0.144}}};
// Blue through white to red, symmetric about the middle.
constexpr Stops kDivergingStops{{{0.129, 0.400, 0.675},
                                 {0.263, 0.576, 0.765},
                                 {0.573, 0.773, 0.871},
                                 {0.820, 0.898, 0.941},
                                 {0.969, 0.969, 0.969},
                                 {0.992, 0.859, 0.780},
                                 {0.957, 0.647, 0.510},
                                 {0.839, 0.376, 0.302},
                                 {0.698, 0.094, 0.169}}};

const Stops &stops_of(ColourMap m) { return m == ColourMap::kDiverging ? kDivergingStops : kSequentialStops; }

// The map at t in [0, 1] (clamped).
Colour colour_at(ColourMap m, double t) {
    const Stops &s = stops_of(m);
    t = std::clamp(t, 0.0, 1.0) * double(s.size() - 1);
    const std::size_t i = std::min(std::size_t(t), s.size() - 2);
    const double f = t - double(i);
    return {s[i].r + f * (s[i + 1].r - s[i].r), s[i].g + f * (s[i + 1].g - s[i].g), s[i].b + f * (s[i + 1].b - s[i].b)};
}

// Decimals that tell ticks `step` apart.
int decimals_for(double step) {
    if (!(step > 0)) return 3;
    return std::clamp(int(std::ceil(-std::log10(step))) + 1, 2, 5);
}

// ---- heatmaps --------------------------------------------------------------

constexpr int kCell = 22;  // pixels per mesh node
constexpr int kMapW = VEXNAR_MESH_COLS * kCell, kMapH = VEXNAR_MESH_ROWS * kCell;
constexpr int kAxisLeft = 48;   // row ticks and the axis name
constexpr int kPanelHead = 26;  // the panel's heading
constexpr int kAxisBelow = 40;  // column ticks and the axis name
constexpr int kPanelW = kAxisLeft + kMapW + kMargin;
constexpr int kPanelH = kPanelHead + kMapH + kAxisBelow;
constexpr int kBarW = 20;

void draw_panel(cairo_t *cr, int ox, int oy, const MeshField &f, ColourMap map, Range r) {
    int bad = 0;
    for (double v : f.v) bad += std::isfinite(v) ? 0 : 1;
    std::string head = f.name;
    if (bad > 0) head += "  (" + std::to_string(bad) + " non-finite, magenta)";
    text(cr, ox + kAxisLeft, oy + 17, head, kLabelSize, Align::kLeft, true);

    const int mx = ox + kAxisLeft, my = oy + kPanelHead;
    const double span = r.hi > r.lo ? r.hi - r.lo : 1.0;
    for (int t = 0; t < VEXNAR_MESH_ROWS; ++t) {
        for (int u = 0; u < VEXNAR_MESH_COLS; ++u) {
            const double v = f.v[std::size_t(t * VEXNAR_MESH_COLS + u)];
            const Colour c = std::isfinite(v) ? colour_at(map, (v - r.lo) / span) : kNonFinite;
            fill_rect(cr, mx + u * kCell, my + t * kCell, kCell, kCell, c);
        }
    }
    frame_rect(cr, mx, my, kMapW, kMapH, kGrid);

    // Node axes: every column and row index at its cell's centre.
    set_colour(cr, kInk);
    cairo_set_line_width(cr, 1.0);
    for (int u = 0; u < VEXNAR_MESH_COLS; ++u) {
        const double x = mx + u * kCell + kCell / 2.0;
        cairo_move_to(cr, x, my + kMapH);
        cairo_line_to(cr, x, my + kMapH + 4);
        cairo_stroke(cr);
        text(cr, x, my + kMapH + 16, std::to_string(u), kTickSize, Align::kCentre);
    }
    for (int t = 0; t < VEXNAR_MESH_ROWS; ++t) {
        const double y = my + t * kCell + kCell / 2.0;
        cairo_move_to(cr, mx - 4, y);
        cairo_line_to(cr, mx, y);
        cairo_stroke(cr);
        text(cr, mx - 6, y + 4, std::to_string(t), kTickSize, Align::kRight);
    }
    text(cr, mx + kMapW / 2.0, my + kMapH + 33, "mesh column", kTickSize, Align::kCentre);
    text_up(cr, ox + 12, my + kMapH / 2.0, "mesh row", kTickSize);
}

// The colour bar, top = hi; five ticks (the middle one 1.0 for the diverging map).
void draw_colour_bar(cairo_t *cr, int x, int y, int h, ColourMap map, Range r, const std::string &label) {
    cairo_pattern_t *grad = cairo_pattern_create_linear(0, y + h, 0, y);
    const Stops &s = stops_of(map);
    for (std::size_t i = 0; i < s.size(); ++i)
        cairo_pattern_add_color_stop_rgb(grad, double(i) / double(s.size() - 1), s[i].r, s[i].g, s[i].b);
    cairo_rectangle(cr, x, y, kBarW, h);
    cairo_set_source(cr, grad);
    cairo_fill(cr);
    cairo_pattern_destroy(grad);
    frame_rect(cr, x, y, kBarW, h, kGrid);
    const double step = (r.hi - r.lo) / 4;
    const int dec = decimals_for(step);
    set_colour(cr, kInk);
    for (int k = 0; k <= 4; ++k) {
        const double v = r.lo + step * k;
        const double ty = y + h - h * k / 4.0;
        cairo_move_to(cr, x + kBarW, ty);
        cairo_line_to(cr, x + kBarW + 4, ty);
        cairo_stroke(cr);
        std::string t = fixed(v, dec);
        if (map == ColourMap::kDiverging && k != 2) t += "  (" + signed_pct((v - 1.0) * 100.0) + ")";
        text(cr, x + kBarW + 7, ty + 4, t, kTickSize);
    }
    if (!label.empty()) text(cr, x, y + h + 20, label, kTickSize);
}

}  // namespace

// ---- Picture ---------------------------------------------------------------

void Picture::Release::operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }

Picture::Picture(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1))) {
    const Context cr = context_for(*this);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
}

int Picture::width() const { return cairo_image_surface_get_width(surface_.get()); }
int Picture::height() const { return cairo_image_surface_get_height(surface_.get()); }

Rgb Picture::at(int x, int y) const {
    cairo_surface_flush(surface_.get());
    const unsigned char *row = cairo_image_surface_get_data(surface_.get()) +
                               std::ptrdiff_t(y) * cairo_image_surface_get_stride(surface_.get());
    uint32_t px = 0;  // native-endian 0xAARRGGBB (opaque, so not premultiplied in effect)
    std::memcpy(&px, row + std::ptrdiff_t(x) * 4, sizeof px);
    return {uint8_t(px >> 16), uint8_t(px >> 8), uint8_t(px)};
}

namespace {

cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct ByteReader {
    std::string_view bytes;
    std::size_t pos = 0;
};

cairo_status_t read_bytes(void *closure, unsigned char *data, unsigned int length) {
    auto *r = static_cast<ByteReader *>(closure);
    if (r->bytes.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes.data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string Picture::png() const {
    std::string bytes;
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface_.get(), append_bytes, &bytes);
    if (st != CAIRO_STATUS_SUCCESS) throw FileError(std::string("cannot encode PNG: ") + cairo_status_to_string(st));
    return bytes;
}

void Picture::write_png(const std::filesystem::path &p) const {
    std::string bytes;
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface_.get(), append_bytes, &bytes);
    if (st != CAIRO_STATUS_SUCCESS)
        throw FileError(p.string() + ": cannot encode PNG: " + cairo_status_to_string(st));
    write_file_atomic(p, bytes);
}

Picture Picture::read_png(const std::filesystem::path &p) {
    const std::string bytes = read_file(p, std::size_t{256} << 20);  // the workbench's pictures are far smaller
    ByteReader r{bytes};
    cairo_surface_t *s = cairo_image_surface_create_from_png_stream(read_bytes, &r);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        const std::string why = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        throw FileError(p.string() + ": not a PNG: " + why);
    }
    // Composed onto white in RGB24, so that at() reads plain colours.
    Picture out(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    const Context cr = context_for(out);
    cairo_set_source_surface(cr.get(), s, 0, 0);
    cairo_paint(cr.get());
    cairo_surface_destroy(s);
    return out;
}

// ---- fields ----------------------------------------------------------------

MeshField plane_field(const vexnar_mesh_t &t, int p) {
    static constexpr const char *kNames[4] = {"R", "Gr", "Gb", "B"};
    MeshField f{kNames[p], {}};
    const float *v = mesh_plane(t, p);
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) f.v[std::size_t(n)] = double(v[n]);
    return f;
}

std::array<MeshField, 2> colour_gain_fields(const vexnar_mesh_t &t) {
    std::array<MeshField, 2> out{MeshField{"R/G", {}}, MeshField{"B/G", {}}};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        const double g = 0.5 * (double(t.gr[n]) + double(t.gb[n]));
        out[0].v[std::size_t(n)] = double(t.r[n]) / g;
        out[1].v[std::size_t(n)] = double(t.b[n]) / g;
    }
    return out;
}

MeshField ratio_field(const MeshField &a, const MeshField &b, std::string name) {
    MeshField f{name.empty() ? a.name + " / " + b.name : std::move(name), {}};
    for (std::size_t n = 0; n < f.v.size(); ++n) f.v[n] = a.v[n] / b.v[n];
    return f;
}

Range shared_range(const std::vector<MeshField> &fields, ColourMap map) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const MeshField &f : fields)
        for (double v : f.v)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (map == ColourMap::kDiverging) {
        double d = 0.001;
        if (lo <= hi) d = std::max({d, 1.0 - lo, hi - 1.0});
        return {1.0 - d, 1.0 + d};
    }
    if (!(lo <= hi)) return {0, 1};
    if (hi - lo < 1e-6) return {lo - 0.0005, hi + 0.0005};
    return {lo, hi};
}

constexpr int kHeatTitle = 34;

// With a scale per panel, each panel carries its colour bar at its right.
int own_bar_w() { return 6 + kBarW + int(text_width("0.00000  (+00.0 %)", kTickSize)) + 10; }
int panel_stride(bool own_scales) { return kPanelW + (own_scales ? own_bar_w() : 0); }

Point heatmap_node_centre(int columns, int panel, int row, int col, bool own_scales) {
    return {kMargin + (panel % columns) * panel_stride(own_scales) + kAxisLeft + col * kCell + kCell / 2,
            kHeatTitle + (panel / columns) * kPanelH + kPanelHead + row * kCell + kCell / 2};
}

Picture draw_heatmaps(const Heatmaps &h) {
    const int n = int(h.fields.size());
    const int cols = std::max(1, std::min(h.columns, n));
    const int rows = std::max(1, (n + cols - 1) / cols);
    const bool own = !h.panel_ranges.empty();
    if (own && h.panel_ranges.size() != h.fields.size())
        throw std::invalid_argument("draw_heatmaps: one range per panel");
    const Range r = h.range ? *h.range : shared_range(h.fields, h.map);
    const int title_h = kHeatTitle;
    const int stride = panel_stride(own);
    const int bar_x = kMargin + cols * kPanelW + 6;
    const int tick_w = int(text_width("0.00000  (+00.0 %)", kTickSize)) + 10;
    const int width = std::max(own ? kMargin + cols * stride + kMargin : bar_x + kBarW + tick_w + kMargin,
                               2 * kMargin + int(text_width(h.title, kTitleSize, true)));
    // The scale label sits under the bar; a row of panels leaves room for it.
    const int height = title_h + rows * kPanelH + kMargin;
    Picture pic(width, height);
    const Context ctx = context_for(pic);
    cairo_t *cr = ctx.get();
    text(cr, kMargin, 24, h.title, kTitleSize, Align::kLeft, true);
    for (int i = 0; i < n; ++i) {
        const int ox = kMargin + (i % cols) * stride, oy = title_h + (i / cols) * kPanelH;
        const Range pr = own ? h.panel_ranges[std::size_t(i)] : r;
        draw_panel(cr, ox, oy, h.fields[std::size_t(i)], h.map, pr);
        if (own) draw_colour_bar(cr, ox + kPanelW - kMargin + 6, oy + kPanelHead, kMapH, h.map, pr, h.scale_label);
    }
    if (!own) draw_colour_bar(cr, bar_x, title_h + kPanelHead, kMapH, h.map, r, h.scale_label);
    return pic;
}

// ---- before/after ----------------------------------------------------------

namespace {

constexpr int kRegionPx = 6;
constexpr double kCastFullPct = 10.0;  // a deviation shown at full colour
constexpr double kCastMid = 0.55;      // the centre's grey, display value
constexpr double kCastAxis = 0.42;     // the ratio's own channel at full deviation
constexpr double kCastCross = 0.22;    // the other channels, the opposite way
constexpr int kPanelPxW = VEXNAR_STATS_COLS * kRegionPx, kPanelPxH = VEXNAR_STATS_ROWS * kRegionPx;
constexpr int kBaTitle = 34, kBaHead = 22, kBaGap = 12;
constexpr int kColourTop = kBaTitle + kBaHead;
constexpr int kCastTop = kColourTop + kPanelPxH + kBaGap + kBaHead;

// Display encoding of a linear value in [0, 1].
double encode(double linear) { return std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2); }

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Centre-zone medians of R, G, B.
std::array<double, 3> centre_level(const RegionColours &c) {
    std::array<double, 3> out{};
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> v;
        for (int y = 21; y < 27; ++y)
            for (int x = 28; x < 36; ++x)
                if (c.usable[std::size_t(y * VEXNAR_STATS_COLS + x)]) v.push_back(c.rgb[std::size_t(y * VEXNAR_STATS_COLS + x)][std::size_t(ch)]);
        if (v.empty()) {
            out[std::size_t(ch)] = 1.0;
            continue;
        }
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        out[std::size_t(ch)] = v[v.size() / 2] > 0 ? v[v.size() / 2] : 1.0;
    }
    return out;
}

// The colour of a cast: R/G and B/G relative to the centre on a mid grey,
// each deviation reaching full colour at kCastFullPct (and held there
// beyond): R/G along red (more) to cyan (less), B/G along blue (more) to
// yellow (less), in display values, so that a few percent are plainly seen
// and the scale bars read off as percentages.
Colour cast_colour(double rg, double bg) {
    const double a = std::clamp((rg - 1.0) * 100.0 / kCastFullPct, -1.0, 1.0);
    const double b = std::clamp((bg - 1.0) * 100.0 / kCastFullPct, -1.0, 1.0);
    const auto channel = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return {channel(kCastMid + kCastAxis * a - kCastCross * b), channel(kCastMid - kCastCross * (a + b)),
            channel(kCastMid + kCastAxis * b - kCastCross * a)};
}

// One region a pixel, scaled up without smoothing: a region stays one block.
void draw_regions(cairo_t *cr, int ox, int oy, const RegionColours &c, bool cast) {
    const auto ref = centre_level(c);
    Picture small(VEXNAR_STATS_COLS, VEXNAR_STATS_ROWS);
    cairo_surface_t *s = small.surface();
    cairo_surface_flush(s);
    unsigned char *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const auto &v = c.rgb[std::size_t(ry * VEXNAR_STATS_COLS + rx)];
            Colour px;
            if (!cast) {
                // Centre grey at 45 % of full scale.
                px = {encode(0.45 * v[0] / ref[0]), encode(0.45 * v[1] / ref[1]), encode(0.45 * v[2] / ref[2])};
            } else {
                const double g = v[1] / ref[1];
                const double r = g > 0 ? (v[0] / ref[0]) / g : 1.0, b = g > 0 ? (v[2] / ref[2]) / g : 1.0;
                px = cast_colour(r, b);
            }
            const uint32_t word = uint32_t(0xff) << 24 | uint32_t(to_byte(px.r)) << 16 | uint32_t(to_byte(px.g)) << 8 |
                                  uint32_t(to_byte(px.b));
            std::memcpy(data + std::ptrdiff_t(ry) * stride + std::ptrdiff_t(rx) * 4, &word, sizeof word);
        }
    }
    cairo_surface_mark_dirty(s);
    cairo_save(cr);
    cairo_translate(cr, ox, oy);
    cairo_scale(cr, kRegionPx, kRegionPx);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, VEXNAR_STATS_COLS, VEXNAR_STATS_ROWS);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A horizontal bar of the cast colours for -10 % to +10 % of one ratio.
void draw_cast_scale(cairo_t *cr, int x, int y, int w, bool red) {
    constexpr double kSpan = kCastFullPct;  // percent either side
    const int h = 12;
    for (int i = 0; i < w; ++i) {
        const double d = (-kSpan + 2 * kSpan * (i + 0.5) / w) / 100.0;
        fill_rect(cr, x + i, y, 1, h, red ? cast_colour(1 + d, 1) : cast_colour(1, 1 + d));
    }
    frame_rect(cr, x, y, w, h, kGrid);
    set_colour(cr, kInk);
    cairo_set_line_width(cr, 1.0);
    for (int k = -2; k <= 2; ++k) {
        const double tx = x + w * (k + 2) / 4.0;
        cairo_move_to(cr, tx, y + h);
        cairo_line_to(cr, tx, y + h + 3);
        cairo_stroke(cr);
        char buf[16];
        std::snprintf(buf, sizeof buf, k == 0 ? "0" : "%+d %%", int(k * kSpan / 2));
        text(cr, std::clamp(tx, double(x + 14), double(x + w - 14)), y + h + 15, buf, kTickSize, Align::kCentre);
    }
}

}  // namespace

BeforeAfterLayout before_after_layout() {
    return {kRegionPx, {kMargin, 2 * kMargin + kPanelPxW}, kColourTop, kCastTop};
}

Picture draw_before_after(const RegionColours &before, const RegionColours &after, const ChromaResidual &rb,
                          const ChromaResidual &ra, std::string_view title) {
    const BeforeAfterLayout l = before_after_layout();
    const int scale_top = kCastTop + kPanelPxH + 10;
    const int caption_top = scale_top + 2 * 40 + 6;
    const int width = 3 * kMargin + 2 * kPanelPxW;
    const int height = caption_top + 2 * 18 + kMargin;
    Picture pic(width, height);
    const Context ctx = context_for(pic);
    cairo_t *cr = ctx.get();
    text(cr, kMargin, 24, title, kTitleSize, Align::kLeft, true);
    text(cr, l.left[0], kColourTop - 7, "before: applied table", kLabelSize, Align::kLeft, true);
    text(cr, l.left[1], kColourTop - 7, "after: output table", kLabelSize, Align::kLeft, true);
    draw_regions(cr, l.left[0], kColourTop, before, false);
    draw_regions(cr, l.left[1], kColourTop, after, false);
    text(cr, l.left[0], kCastTop - 7, "colour cast vs centre: R/G red (more) or cyan (less), B/G blue or yellow, full colour at 10 %", kLabelSize);
    draw_regions(cr, l.left[0], kCastTop, before, true);
    draw_regions(cr, l.left[1], kCastTop, after, true);

    // Scale bars: what a given R/G or B/G deviation from the centre looks like.
    const int bar_x = kMargin + 110, bar_w = width - bar_x - kMargin - 20;
    text(cr, kMargin, scale_top + 11, "R/G vs centre", kTickSize);
    draw_cast_scale(cr, bar_x, scale_top, bar_w, true);
    text(cr, kMargin, scale_top + 40 + 11, "B/G vs centre", kTickSize);
    draw_cast_scale(cr, bar_x, scale_top + 40, bar_w, false);

    const auto caption = [&](int x, const ChromaResidual &r) {
        text(cr, x, caption_top + 13, "worst corner vs centre:", kLabelSize);
        text(cr, x, caption_top + 31, "R/G " + signed_pct(r.rg_worst) + "   B/G " + signed_pct(r.bg_worst), kLabelSize,
             Align::kLeft, true);
    };
    caption(l.left[0], rb);
    caption(l.left[1], ra);
    return pic;
}

// ---- tables ----------------------------------------------------------------

std::vector<MeshField> table_fields(const vexnar_mesh_t &t, const TableView &view) {
    if (view.colour_gains) {
        const auto f = colour_gain_fields(t);
        return {f[0], f[1]};
    }
    std::vector<MeshField> out;
    for (int p : view.planes) out.push_back(plane_field(t, p));
    return out;
}

Picture draw_table(const vexnar_mesh_t &t, const TableView &view, std::string title, const vexnar_mesh_t *against,
                   std::optional<Range> range, std::vector<Range> panel_ranges) {
    Heatmaps h;
    h.title = std::move(title);
    h.range = range;
    h.fields = table_fields(t, view);
    h.columns = h.fields.size() == 4 ? 2 : int(h.fields.size());
    // R/G and B/G differ several-fold in their spread: one shared scale would
    // leave B/G flat, so each ratio gets its own.
    const auto own_scales = [&](ColourMap map) {
        if (!view.colour_gains || range) return;
        if (panel_ranges.empty())
            for (const MeshField &f : h.fields) panel_ranges.push_back(shared_range({f}, map));
        h.panel_ranges = std::move(panel_ranges);
    };
    if (against == nullptr) {
        h.scale_label = view.colour_gains ? "gain relative to green" : "gain";
        own_scales(h.map);
        return draw_heatmaps(h);
    }
    const std::vector<MeshField> b = table_fields(*against, view);
    for (std::size_t i = 0; i < h.fields.size(); ++i)
        h.fields[i] = ratio_field(h.fields[i], b[i], h.fields[i].name + " ratio");
    h.map = ColourMap::kDiverging;
    own_scales(h.map);
    h.scale_label = "ratio (1 = the same)";
    return draw_heatmaps(h);
}

// ---- line charts -----------------------------------------------------------

namespace {

constexpr int kChartTitle = 34;
constexpr int kChartLeft = 70, kChartRight = 130;  // y ticks and label; the legend
constexpr int kChartPlotW = 620, kChartPlotH = 200;
constexpr int kChartGap = 58;                      // x ticks, x label and the next panel's heading
constexpr int kChartHead = 22;

// Distinct, colour-blind-safe line colours (Okabe-Ito).
constexpr Colour kLineColours[] = {{0.000, 0.447, 0.698}, {0.835, 0.369, 0.000}, {0.000, 0.620, 0.451},
                                   {0.800, 0.475, 0.655}, {0.902, 0.624, 0.000}, {0.337, 0.706, 0.914}};

// A tick step of 1, 2 or 5 times a power of ten giving about `n` ticks over `span`.
double nice_step(double span, int n) {
    if (!(span > 0)) return 1;
    const double raw = span / n, p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * p) return m * p;
    return 10 * p;
}

struct Axis {
    double lo, hi, step;
};

Axis y_axis(const ChartPanel &p) {
    double lo = 0, hi = -std::numeric_limits<double>::infinity();
    for (const Series &s : p.series)
        for (double v : s.y)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (!(hi > lo)) hi = lo + 1;
    const double step = nice_step(hi - lo, 4);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

}  // namespace

ChartGeometry line_chart_geometry(const LineChart &chart) {
    ChartGeometry g{double(kMargin + kChartLeft), double(kMargin + kChartLeft + kChartPlotW), {}, kChartPlotH};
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
    if (!(xs.hi > xs.lo)) xs.hi = xs.lo + 1;
    xs.step = std::max(1.0, nice_step(xs.hi - xs.lo, 10));
    xs.x0 = geo.x0;
    xs.x1 = geo.x1;
    return xs;
}

// One panel's place: its y axis, its top and bottom on the picture.
struct PanelScale {
    Axis a;
    double top, bottom, plot_h;
    double at(double y) const { return bottom - (y - a.lo) / (a.hi - a.lo) * plot_h; }
};

// The panel's label, grid, ticks, x label and frame.
void draw_chart_grid(cairo_t *cr, const LineChart &chart, const ChartPanel &p, const XScale &xs, const PanelScale &ps) {
    text(cr, xs.x0, ps.top - 7, p.y_label, kLabelSize, Align::kLeft, true);
    cairo_set_line_width(cr, 1.0);
    const Axis &a = ps.a;
    const int dec = std::max(0, int(std::ceil(-std::log10(a.step))));
    for (double y = a.lo; y <= a.hi + a.step / 2; y += a.step) {
        const double ty = std::round(ps.at(y)) + 0.5;
        set_colour(cr, {0.88, 0.88, 0.88});
        cairo_move_to(cr, xs.x0, ty);
        cairo_line_to(cr, xs.x1, ty);
        cairo_stroke(cr);
        text(cr, xs.x0 - 6, ty + 4, fixed(std::abs(y) < a.step / 2 ? 0.0 : y, dec), kTickSize, Align::kRight);
    }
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
    const double mx = std::round(xs.at(*chart.marked_x)) + 0.5;
    const double dash[] = {5.0, 4.0};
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
        set_colour(cr, kLineColours[k % std::size(kLineColours)]);
        cairo_set_line_width(cr, 2.0);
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
        set_colour(cr, kLineColours[k % std::size(kLineColours)]);
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, xs.x1 + 10, ly - 4);
        cairo_line_to(cr, xs.x1 + 28, ly - 4);
        cairo_stroke(cr);
        cairo_arc(cr, xs.x1 + 19, ly - 4, 3.0, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
        text(cr, lx, ly, p.series[k].name, kTickSize);
    }
}

}  // namespace

Picture draw_line_charts(const LineChart &chart) {
    const ChartGeometry geo = line_chart_geometry(chart);
    const int n = int(chart.panels.size());
    const int width = std::max(kMargin + kChartLeft + kChartPlotW + kChartRight + kMargin,
                               2 * kMargin + int(text_width(chart.title, kTitleSize, true)));
    const int height = kChartTitle + n * (kChartHead + kChartPlotH + kChartGap) + kMargin;
    Picture pic(width, height);
    const Context ctx = context_for(pic);
    cairo_t *cr = ctx.get();
    text(cr, kMargin, 24, chart.title, kTitleSize, Align::kLeft, true);
    const XScale xs = x_scale(chart, geo);
    for (int i = 0; i < n; ++i) {
        const ChartPanel &p = chart.panels[std::size_t(i)];
        const double top = geo.top[std::size_t(i)];
        const PanelScale ps{y_axis(p), top, top + geo.plot_h, geo.plot_h};
        draw_chart_grid(cr, chart, p, xs, ps);
        if (chart.marked_x) draw_chart_mark(cr, chart, i == 0, xs, ps);
        draw_chart_lines(cr, chart, p, xs, ps);
        draw_chart_legend(cr, p, xs, ps);
    }
    return pic;
}

}  // namespace workbench
