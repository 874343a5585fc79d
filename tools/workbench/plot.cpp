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

#include "workbench/drawing.h"
#include "workbench/formats.h"
#include "workbench/text.h"

namespace workbench {
namespace {

// This colour lies on neither ramp, so a bad node can't be mistaken for a value. The heading in
// draw_panel calls it "magenta" in words, so the two change together.
constexpr Colour kNonFinite{1.0, 0.0, 1.0};

// Takes a value already in percent: 2.34 gives "+2.3 %". NaN becomes "n/a"; an infinity is not
// caught here and prints as the C library spells it.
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

// Any map other than kDiverging falls to the sequential ramp, so a new ColourMap value needs its
// own case here.
const Stops &stops_of(ColourMap m) { return m == ColourMap::kDiverging ? kDivergingStops : kSequentialStops; }

// The map at t in [0, 1] (clamped).
Colour colour_at(ColourMap m, double t) {
    // Nine stops make eight segments: t = 0.3 scales to 2.4, which is 0.4 of the way from stop 2
    // to stop 3. The clamp does not remove NaN, so callers must filter it out first, as draw_panel
    // does.
    const Stops &s = stops_of(m);
    t = std::clamp(t, 0.0, 1.0) * double(s.size() - 1);
    // Capping the index at the last segment lets t = 1 work: it scales to 8, i stays 7 and f is 1,
    // which is the last stop without reading past it.
    const std::size_t i = std::min(std::size_t(t), s.size() - 2);
    const double f = t - double(i);
    return {s[i].r + f * (s[i + 1].r - s[i].r), s[i].g + f * (s[i + 1].g - s[i].g), s[i].b + f * (s[i + 1].b - s[i].b)};
}

// Decimals that tell ticks `step` apart.
int decimals_for(double step) {
    // Written as a negation so that NaN takes this branch along with zero and negative steps, none
    // of which has a usable logarithm.
    if (!(step > 0)) return 3;
    // One decimal more than the step's leading digit needs: 0.25 gives 2 and 0.025 gives 3. The
    // upper limit of 5 matches the sample text the bar widths are measured with.
    return std::clamp(int(std::ceil(-std::log10(step))) + 1, 2, 5);
}

// ---- heatmaps --------------------------------------------------------------

constexpr int kCell = 22;  // pixels per mesh node
// The map's size follows from the mesh and kCell, and the panel, bar and picture sizes below are
// built on it.
constexpr int kMapW = VEXNAR_MESH_COLS * kCell, kMapH = VEXNAR_MESH_ROWS * kCell;
constexpr int kAxisLeft = 48;   // row ticks and the axis name
constexpr int kPanelHead = 26;  // the panel's heading
constexpr int kAxisBelow = 40;  // column ticks and the axis name
// Ends in a margin that separates neighbouring panels; draw_heatmaps takes it off again to set a
// panel's own bar beside its map.
constexpr int kPanelW = kAxisLeft + kMapW + kMargin;
constexpr int kPanelH = kPanelHead + kMapH + kAxisBelow;
constexpr int kBarW = 20;

// (ox, oy) is the panel's top left corner, not the map's. The map starts kAxisLeft to the right
// and kPanelHead below, offsets that heatmap_node_centre repeats; moving the map here means moving
// it there too.
void draw_panel(cairo_t *cr, int ox, int oy, const MeshField &f, ColourMap map, Range r) {
    int bad = 0;
    // Bad nodes are counted first so that the heading can announce them; the count appears there
    // if it is above zero.
    for (double v : f.v) bad += std::isfinite(v) ? 0 : 1;
    std::string head = f.name;
    if (bad > 0) head += "  (" + std::to_string(bad) + " non-finite, magenta)";
    text(cr, ox + kAxisLeft, oy + 17, head, kLabelSize, Align::kLeft, true);

    const int mx = ox + kAxisLeft, my = oy + kPanelHead;
    // A caller's range may be empty or reversed; a span of 1 then avoids dividing by zero, and a
    // node equal to r.lo takes the ramp's first colour.
    const double span = r.hi > r.lo ? r.hi - r.lo : 1.0;
    for (int t = 0; t < VEXNAR_MESH_ROWS; ++t) {
        for (int u = 0; u < VEXNAR_MESH_COLS; ++u) {
            // Nodes are stored row by row, so row t starts at t * VEXNAR_MESH_COLS.
            const double v = f.v[std::size_t(t * VEXNAR_MESH_COLS + u)];
            // A finite value outside the range is not marked: colour_at clamps it to the colour at
            // that end. The finite test must come first, since colour_at can't take NaN.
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
    // The gradient runs from the bottom edge to the top, so stop 0, the colour of r.lo, sits at
    // the bottom. Cairo blends linearly between evenly spaced stops, as colour_at does, which
    // keeps the bar in agreement with the cells.
    cairo_pattern_t *grad = cairo_pattern_create_linear(0, y + h, 0, y);
    const Stops &s = stops_of(map);
    for (std::size_t i = 0; i < s.size(); ++i)
        cairo_pattern_add_color_stop_rgb(grad, double(i) / double(s.size() - 1), s[i].r, s[i].g, s[i].b);
    cairo_rectangle(cr, x, y, kBarW, h);
    cairo_set_source(cr, grad);
    cairo_fill(cr);
    cairo_pattern_destroy(grad);
    frame_rect(cr, x, y, kBarW, h, kGrid);
    // Five ticks have four gaps. A range of 0.9 to 1.1 steps by 0.05, gets three decimals and is
    // labelled 0.900, 0.950, 1.000, 1.050 and 1.100.
    const double step = (r.hi - r.lo) / 4;
    const int dec = decimals_for(step);
    set_colour(cr, kInk);
    for (int k = 0; k <= 4; ++k) {
        const double v = r.lo + step * k;
        // Pixel y grows downwards, so the tick for a larger value is placed higher by subtracting.
        const double ty = y + h - h * k / 4.0;
        cairo_move_to(cr, x + kBarW, ty);
        cairo_line_to(cr, x + kBarW + 4, ty);
        cairo_stroke(cr);
        std::string t = fixed(v, dec);
        // Diverging values are ratios, so the label adds the distance from 1: 0.9 reads "-10.0 %".
        // The middle tick goes without, as the ranges from shared_range are centred on 1.
        if (map == ColourMap::kDiverging && k != 2) t += "  (" + signed_pct((v - 1.0) * 100.0) + ")";
        text(cr, x + kBarW + 7, ty + 4, t, kTickSize);
    }
    if (!label.empty()) text(cr, x, y + h + 20, label, kTickSize);
}

}  // namespace

// ---- Picture ---------------------------------------------------------------

void Picture::Release::operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }

// A zero or negative size is raised to one pixel. Cairo starts an image surface at zero, which is
// black in RGB24, hence the white paint; surface_ is already set when context_for uses *this.
Picture::Picture(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1))) {
    const Context cr = context_for(*this);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
}

int Picture::width() const { return cairo_image_surface_get_width(surface_.get()); }
int Picture::height() const { return cairo_image_surface_get_height(surface_.get()); }

// The coordinates are not checked: x must be in 0 to width() - 1 and y in 0 to height() - 1.
Rgb Picture::at(int x, int y) const {
    // Cairo requires a flush before its pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(surface_.get());
    const unsigned char *row = cairo_image_surface_get_data(surface_.get()) +
                               std::ptrdiff_t(y) * cairo_image_surface_get_stride(surface_.get());
    uint32_t px = 0;  // native-endian 0xAARRGGBB (opaque, so not premultiplied in effect)
    std::memcpy(&px, row + std::ptrdiff_t(x) * 4, sizeof px);
    // The casts keep the low eight bits of each shift: 0xff804020 gives 0x80, 0x40 and 0x20, and
    // the top byte is dropped.
    return {uint8_t(px >> 16), uint8_t(px >> 8), uint8_t(px)};
}

namespace {

// Cairo hands over the PNG in pieces, so each call appends to the string that the closure points
// to.
cairo_status_t append_bytes(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A cursor over bytes it does not own: the string behind the view must outlive the reading. pos
// stays at or below bytes.size(), which keeps the subtraction in read_bytes from wrapping.
struct ByteReader {
    std::string_view bytes;
    std::size_t pos = 0;
};

// Cairo's read callback has no way to report a short read, so a request is met in full or fails. A
// truncated PNG therefore ends as an error status on the surface in read_png.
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

// The picture is encoded in memory before the file is touched, so a failed encoding throws without
// writing anything. The encoding is done here rather than through png() so that the message can
// name the path.
void Picture::write_png(const std::filesystem::path &p) const {
    std::string bytes;
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface_.get(), append_bytes, &bytes);
    if (st != CAIRO_STATUS_SUCCESS) throw FileError(p.string() + ": cannot encode PNG: " + cairo_status_to_string(st));
    write_file_atomic(p, bytes);
}

Picture Picture::read_png(const std::filesystem::path &p) {
    // The size passed is 256 MiB, 268435456 bytes.
    const std::string bytes = read_file(p, std::size_t{256} << 20);  // the workbench's pictures are far smaller
    ByteReader r{bytes};
    // On failure Cairo returns a surface in an error state rather than null, so the status is what
    // tells. r and the bytes it views are needed until this call returns.
    cairo_surface_t *s = cairo_image_surface_create_from_png_stream(read_bytes, &r);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        // The reason is copied out before the surface is destroyed, because the status is read
        // from it. An error surface is released like any other.
        const std::string why = cairo_status_to_string(cairo_surface_status(s));
        cairo_surface_destroy(s);
        throw FileError(p.string() + ": not a PNG: " + why);
    }
    // Composed onto white in RGB24, so that at() reads plain colours.
    Picture out(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    const Context cr = context_for(out);
    cairo_set_source_surface(cr.get(), s, 0, 0);
    cairo_paint(cr.get());
    // The context still holds s as its source. Cairo counts references, so this gives up the one
    // held here and the surface goes when the context does.
    cairo_surface_destroy(s);
    return out;
}

// ---- fields ----------------------------------------------------------------

MeshField plane_field(const vexnar_mesh_t &t, int p) {
    // p indexes this array unchecked and must be 0 to 3; the names have to stay in the order of
    // mesh_plane's planes.
    static constexpr const char *kNames[4] = {"R", "Gr", "Gb", "B"};
    MeshField f{kNames[p], {}};
    const float *v = mesh_plane(t, p);
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) f.v[std::size_t(n)] = double(v[n]);
    return f;
}

// Green is the mean of the two green planes: r = 1.8 with gr = 1.0 and gb = 0.8 gives 1.8 / 0.9 =
// 2. A zero mean yields an infinity or NaN, which is left in the field for shared_range to skip
// and draw_panel to mark.
std::array<MeshField, 2> colour_gain_fields(const vexnar_mesh_t &t) {
    std::array<MeshField, 2> out{MeshField{"R/G", {}}, MeshField{"B/G", {}}};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        const double g = 0.5 * (double(t.gr[n]) + double(t.gb[n]));
        out[0].v[std::size_t(n)] = double(t.r[n]) / g;
        out[1].v[std::size_t(n)] = double(t.b[n]) / g;
    }
    return out;
}

// Divides node by node, a over b; an empty name becomes "a / b" from the two fields' names.
// Division by zero is left as a non-finite node, as in colour_gain_fields.
MeshField ratio_field(const MeshField &a, const MeshField &b, std::string name) {
    MeshField f{name.empty() ? a.name + " / " + b.name : std::move(name), {}};
    for (std::size_t n = 0; n < f.v.size(); ++n) f.v[n] = a.v[n] / b.v[n];
    return f;
}

Range shared_range(const std::vector<MeshField> &fields, ColourMap map) {
    // Starting from an inverted range makes lo <= hi double as the test for having seen a finite
    // value.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const MeshField &f : fields)
        for (double v : f.v)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (map == ColourMap::kDiverging) {
        // The larger distance from 1 is used on both sides so that white stays at exactly 1:
        // values of 0.97 to 1.05 give 0.95 to 1.05. The floor of 0.001 keeps tables that are
        // nearly the same from turning rounding noise into full colour.
        double d = 0.001;
        if (lo <= hi) d = std::max({d, 1.0 - lo, hi - 1.0});
        return {1.0 - d, 1.0 + d};
    }
    if (!(lo <= hi)) return {0, 1};
    // A flat field is widened to 0.001, so a constant 1.5 gets 1.4995 to 1.5005: its nodes take
    // the middle colour and the ticks differ.
    if (hi - lo < 1e-6) return {lo - 0.0005, hi + 0.0005};
    return {lo, hi};
}

constexpr int kHeatTitle = 34;

// With a scale per panel, each panel carries its colour bar at its right.
int own_bar_w() { return 6 + kBarW + int(text_width("0.00000  (+00.0 %)", kTickSize)) + 10; }
// Distance between the left edges of neighbouring panels, shared by the drawing and by
// heatmap_node_centre.
int panel_stride(bool own_scales) { return kPanelW + (own_scales ? own_bar_w() : 0); }

// Gives the pixel draw_heatmaps puts a node at, so the arguments must match that drawing: columns
// as it clamps them, at least 1, and own_scales true if it had panel ranges. In panel 0, row 2 and
// column 3 land at x = kMargin + 48 + 66 + 11 and y = 34 + 26 + 44 + 11 = 115.
Point heatmap_node_centre(int columns, int panel, int row, int col, bool own_scales) {
    return {kMargin + (panel % columns) * panel_stride(own_scales) + kAxisLeft + col * kCell + kCell / 2,
            kHeatTitle + (panel / columns) * kPanelH + kPanelHead + row * kCell + kCell / 2};
}

Picture draw_heatmaps(const Heatmaps &h) {
    const int n = int(h.fields.size());
    // No more columns than fields, and at least one, so an empty list still gives a valid picture
    // and the divisions below never meet zero.
    const int cols = std::max(1, std::min(h.columns, n));
    // Rounded up: five fields in two columns take (5 + 1) / 2 = 3 rows.
    const int rows = std::max(1, (n + cols - 1) / cols);
    const bool own = !h.panel_ranges.empty();
    if (own && h.panel_ranges.size() != h.fields.size())
        throw std::invalid_argument("draw_heatmaps: one range per panel");
    // A given range stands over the computed one. With panel ranges this value goes unused, as
    // each panel takes its own.
    const Range r = h.range ? *h.range : shared_range(h.fields, h.map);
    const int title_h = kHeatTitle;
    const int stride = panel_stride(own);
    const int bar_x = kMargin + cols * kPanelW + 6;
    // Measured on the same sample text as own_bar_w, with five decimals, the most that
    // decimals_for gives.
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
        // ox + kPanelW - kMargin is the map's right edge; the 6 pixels after it are the gap that
        // own_bar_w allows for.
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
// The cast row lies below the colour row, with a gap and room for its own heading.
constexpr int kCastTop = kColourTop + kPanelPxH + kBaGap + kBaHead;

// Display encoding of a linear value in [0, 1].
double encode(double linear) { return std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2); }

// Rounds to nearest, so 0.5 becomes 128. The limits are long because lround returns long and
// std::clamp needs one type.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Centre-zone medians of R, G, B.
std::array<double, 3> centre_level(const RegionColours &c) {
    std::array<double, 3> out{};
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> v;
        // Rows 21 to 26 and columns 28 to 35, 48 regions in all. The indices are fixed and are
        // centred on a grid of 64 columns by 48 rows; another grid size needs other bounds.
        for (int y = 21; y < 27; ++y)
            for (int x = 28; x < 36; ++x)
                if (c.usable[std::size_t(y * VEXNAR_STATS_COLS + x)])
                    v.push_back(c.rgb[std::size_t(y * VEXNAR_STATS_COLS + x)][std::size_t(ch)]);
        // With no usable region the level is 1, so dividing by it leaves the channel unscaled.
        if (v.empty()) {
            out[std::size_t(ch)] = 1.0;
            continue;
        }
        // Places just the middle element, without a full sort. For an even count this is the upper
        // of the two middle values: index 24 of 48.
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        // The level is used as a divisor, so a median of zero or less is replaced by 1.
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
    // An R/G of 1.05 gives a = 0.5. With B/G at 1 the result is 0.76, 0.44, 0.44, a visible red,
    // while no deviation at all gives a grey of 0.55.
    const double a = std::clamp((rg - 1.0) * 100.0 / kCastFullPct, -1.0, 1.0);
    const double b = std::clamp((bg - 1.0) * 100.0 / kCastFullPct, -1.0, 1.0);
    // The sums can leave the displayable range: red reaches 0.55 + 0.42 + 0.22 = 1.19 when a is 1
    // and b is -1.
    const auto channel = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return {channel(kCastMid + kCastAxis * a - kCastCross * b), channel(kCastMid - kCastCross * (a + b)),
            channel(kCastMid + kCastAxis * b - kCastCross * a)};
}

// One region a pixel, scaled up without smoothing: a region stays one block.
void draw_regions(cairo_t *cr, int ox, int oy, const RegionColours &c, bool cast) {
    // The reference comes from this set of regions alone, so before and after are each judged
    // against their own centre. The usable flags affect this reference; every region is drawn
    // whether flagged or not.
    const auto ref = centre_level(c);
    Picture small(VEXNAR_STATS_COLS, VEXNAR_STATS_ROWS);
    cairo_surface_t *s = small.surface();
    // Direct writes to the pixels need a flush before them and a mark_dirty after them, or Cairo
    // may work from stale contents.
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
                // Dividing by relative green cancels the fall in brightness: red at 0.66 and green
                // at 0.6 of the centre still read as 1.1, or 10 % too red. Without green there is
                // no ratio, and 1 shows as neutral grey.
                const double r = g > 0 ? (v[0] / ref[0]) / g : 1.0, b = g > 0 ? (v[2] / ref[2]) / g : 1.0;
                px = cast_colour(r, b);
            }
            // The same native-endian word that Picture::at takes apart; the two layouts must
            // agree.
            const uint32_t word = uint32_t(0xff) << 24 | uint32_t(to_byte(px.r)) << 16 | uint32_t(to_byte(px.g)) << 8 |
                                  uint32_t(to_byte(px.b));
            std::memcpy(data + std::ptrdiff_t(ry) * stride + std::ptrdiff_t(rx) * 4, &word, sizeof word);
        }
    }
    cairo_surface_mark_dirty(s);
    // The save and restore confine the scaling and the source to this block, so later drawing is
    // back in plain pixels.
    cairo_save(cr);
    cairo_translate(cr, ox, oy);
    cairo_scale(cr, kRegionPx, kRegionPx);
    cairo_set_source_surface(cr, s, 0, 0);
    // The filter belongs to the source pattern, so it has to be set after the source is.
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
        // Sampled at the middle of each pixel column: with w = 400 the first is at -9.975 %, and
        // the two ends mirror each other.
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
        // The labels are -10, -5, 0, +5 and +10 %. The "0" format takes no argument, and printf
        // ignores the surplus one.
        std::snprintf(buf, sizeof buf, k == 0 ? "0" : "%+d %%", int(k * kSpan / 2));
        // The end labels are pulled 14 pixels inwards to stay near the bar while their ticks stay
        // at the ends. This needs w to be at least 28, as std::clamp requires ordered limits.
        text(cr, std::clamp(tx, double(x + 14), double(x + w - 14)), y + h + 15, buf, kTickSize, Align::kCentre);
    }
}

}  // namespace

// Tells callers where draw_before_after puts its four panels. That function takes the left edges
// from here but the tops straight from the constants, so both must keep using the same ones.
BeforeAfterLayout before_after_layout() {
    return {kRegionPx, {kMargin, 2 * kMargin + kPanelPxW}, kColourTop, kCastTop};
}

Picture draw_before_after(const RegionColours &before, const RegionColours &after, const ChromaResidual &rb,
                          const ChromaResidual &ra, std::string_view title) {
    const BeforeAfterLayout l = before_after_layout();
    const int scale_top = kCastTop + kPanelPxH + 10;
    // Leaves room for two scale bars at a pitch of 40 pixels, the same 40 used to place the second
    // one below.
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
    text(cr, l.left[0], kCastTop - 7,
         "colour cast vs centre: R/G red (more) or cyan (less), B/G blue or yellow, full colour at 10 %", kLabelSize);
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
    // Colour gains take precedence: view.planes is ignored when they are asked for.
    if (view.colour_gains) {
        const auto f = colour_gain_fields(t);
        return {f[0], f[1]};
    }
    std::vector<MeshField> out;
    // Panels follow the order of view.planes, and a plane listed twice is drawn twice. Each entry
    // must be 0 to 3 for plane_field.
    for (int p : view.planes) out.push_back(plane_field(t, p));
    return out;
}

Picture draw_table(const vexnar_mesh_t &t, const TableView &view, std::string title, const vexnar_mesh_t *against,
                   std::optional<Range> range, std::vector<Range> panel_ranges) {
    Heatmaps h;
    h.title = std::move(title);
    h.range = range;
    h.fields = table_fields(t, view);
    // Four planes make a two by two grid and anything else a single row. An empty view gives 0
    // here, which draw_heatmaps raises to 1.
    h.columns = h.fields.size() == 4 ? 2 : int(h.fields.size());
    // R/G and B/G differ several-fold in their spread: one shared scale would
    // leave B/G flat, so each ratio gets its own.
    const auto own_scales = [&](ColourMap map) {
        // A range given by the caller applies to all panels and sets panel_ranges aside; plain
        // planes also share one scale, so that they can be compared.
        if (!view.colour_gains || range) return;
        if (panel_ranges.empty())
            for (const MeshField &f : h.fields) panel_ranges.push_back(shared_range({f}, map));
        // Ranges supplied by the caller are passed on as they are, and draw_heatmaps throws if
        // their number differs from the number of fields.
        h.panel_ranges = std::move(panel_ranges);
    };
    if (against == nullptr) {
        h.scale_label = view.colour_gains ? "gain relative to green" : "gain";
        own_scales(h.map);
        return draw_heatmaps(h);
    }
    // Built with the same view, so both lists have the same fields in the same order and can be
    // paired by index.
    const std::vector<MeshField> b = table_fields(*against, view);
    for (std::size_t i = 0; i < h.fields.size(); ++i)
        h.fields[i] = ratio_field(h.fields[i], b[i], h.fields[i].name + " ratio");
    h.map = ColourMap::kDiverging;
    // Has to follow the loop and the change of map: it computes ranges from h.fields, which must
    // already hold the ratios, and the diverging map needs ranges centred on 1.
    own_scales(h.map);
    h.scale_label = "ratio (1 = the same)";
    return draw_heatmaps(h);
}

}  // namespace workbench
