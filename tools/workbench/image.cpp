// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "workbench/font.h"
#include "workbench/formats.h"

namespace workbench {
namespace {

// Draws mesh tables and region colours as RGB pictures in memory, and moves such pictures to and
// from PNG files. The two picture builders work out the full canvas size first, then place text,
// maps and scales at fixed offsets. Text and rectangles end in Image::set, which clips at the
// edges, so a layout slip loses pixels instead of writing outside the buffer. Encoding also
// happens in memory, so a libpng failure throws before the target file is touched.
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kInk{20, 20, 20};
constexpr Rgb kNonFinite{255, 0, 255};
constexpr int kTextScale = 2;
constexpr int kLine = (kGlyphHeight + 3) * kTextScale;  // one line of text
constexpr int kMargin = 12;

// Rounds before clamping: 0.5 becomes 127.5 and then 128, while 1.01 becomes 258 and is held at
// 255.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Display encoding of a linear value in [0, 1].
uint8_t encode(double linear) { return to_byte(std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2)); }

std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// v is already in percent, so 3.14 prints as "+3.1%"; the sign is always shown, and NaN prints as
// n/a.
std::string percent(double v) {
    if (std::isnan(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f%%", v);
    return buf;
}

}  // namespace

// The size is multiplied as size_t, so a large picture does not overflow int. Pixels lie row by
// row, three bytes each, with no padding, which the PNG calls rely on.
Image::Image(int w, int h, Rgb fill) : width(w), height(h), rgb(std::size_t(w) * std::size_t(h) * 3) {
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = fill.r;
        rgb[i + 1] = fill.g;
        rgb[i + 2] = fill.b;
    }
}

void Image::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    rgb[i] = c.r;
    rgb[i + 1] = c.g;
    rgb[i + 2] = c.b;
}

// Unlike set, this does no bounds check: x and y must lie inside the picture.
Rgb Image::at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void fill_rect(Image &img, int x, int y, int w, int h, Rgb c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) img.set(i, j, c);
}

// Counts the blank column after each character, including the last, to match how far draw_text
// advances.
int text_width(std::string_view text, int scale) { return int(text.size()) * (kGlyphWidth + 1) * scale; }

void draw_text(Image &img, int x, int y, std::string_view text, int scale, Rgb c) {
    for (char ch : text) {
        // Each entry of rows is one line of the glyph, with its leftmost pixel in bit kGlyphWidth
        // - 1. A set bit becomes a square of scale by scale pixels, and clear bits leave the
        // background as it was.
        const auto rows = glyph(ch);
        for (int r = 0; r < kGlyphHeight; ++r)
            for (int b = 0; b < kGlyphWidth; ++b)
                if ((rows[r] >> (kGlyphWidth - 1 - b)) & 1) fill_rect(img, x + b * scale, y + r * scale, scale, scale, c);
        x += (kGlyphWidth + 1) * scale;
    }
}

Rgb colour_scale(double t) {
    // Control points of a viridis-like ramp.
    static constexpr std::array<std::array<double, 3>, 6> kStops{{{0.267, 0.005, 0.329},
                                                                  {0.254, 0.265, 0.530},
                                                                  {0.164, 0.471, 0.558},
                                                                  {0.135, 0.659, 0.518},
                                                                  {0.478, 0.821, 0.318},
                                                                  {0.993, 0.906, 0.144}}};
    // NaN is replaced before the clamp, which would let it through to the index below. The six
    // stops span five intervals, so 0.5 becomes 2.5: halfway between the third and fourth stops.
    t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * (kStops.size() - 1);
    // At the top end t is 5, and the cap gives i = 4 with f = 1, so kStops[i + 1] stays in range.
    const std::size_t i = std::min(std::size_t(t), kStops.size() - 2);
    const double f = t - double(i);
    Rgb out;
    out.r = to_byte(kStops[i][0] + f * (kStops[i + 1][0] - kStops[i][0]));
    out.g = to_byte(kStops[i][1] + f * (kStops[i + 1][1] - kStops[i][1]));
    out.b = to_byte(kStops[i][2] + f * (kStops[i + 1][2] - kStops[i][2]));
    return out;
}

void write_png(const std::filesystem::path &p, const Image &img) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    pi.width = png_uint_32(img.width);
    pi.height = png_uint_32(img.height);
    pi.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The row stride of 0 means tightly
    // packed rows, as Image stores them.
    if (!png_image_write_to_memory(&pi, nullptr, &size, 0, img.rgb.data(), 0, nullptr))
        throw FileError(p.string() + ": cannot encode PNG: " + pi.message);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&pi, bytes.data(), &size, 0, img.rgb.data(), 0, nullptr))
        throw FileError(p.string() + ": cannot encode PNG: " + pi.message);
    // The second call took size as the capacity and returned the length written, so the string is
    // cut to that.
    bytes.resize(size);
    write_file_atomic(p, bytes);
}

Image read_png(const std::filesystem::path &p) {
    const std::string bytes = read_file(p, std::size_t{256} << 20);  // the workbench's pictures are far smaller
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, bytes.data(), bytes.size()))
        throw FileError(p.string() + ": not a PNG: " + pi.message);
    // Must be set between the two read calls: it makes libpng convert whatever the file holds to
    // three bytes per pixel, the size of the Image buffer. With no background given, transparent
    // pixels are blended onto the fill already there.
    pi.format = PNG_FORMAT_RGB;
    Image img(int(pi.width), int(pi.height), {});
    if (!png_image_finish_read(&pi, nullptr, img.rgb.data(), 0, nullptr))
        throw FileError(p.string() + ": cannot decode PNG: " + pi.message);
    return img;
}

Image table_heatmap(const vexnar_mesh_t &t, const std::vector<int> &planes, std::string_view title) {
    static constexpr std::string_view kNames[4] = {"R", "Gr", "Gb", "B"};
    constexpr int kCell = 24;  // pixels between mesh nodes
    // The extra pixel gives the last node a place of its own: 16 intervals of 24 pixels make a map
    // 385 wide, and 12 make it 289 high.
    constexpr int kMapW = (VEXNAR_MESH_COLS - 1) * kCell + 1, kMapH = (VEXNAR_MESH_ROWS - 1) * kCell + 1;
    constexpr int kBarW = 22;
    const int label_w = text_width("0.00000", kTextScale);
    const int panel_w = kMargin + kMapW + kMargin + kBarW + 6 + label_w + kMargin;
    const int panel_h = kLine + kMapH + kMargin;
    const int cols = planes.size() > 1 ? 2 : 1;
    // Rounds up, so three planes take two rows with the last cell blank. An empty list leaves just
    // the title.
    const int rows = int((planes.size() + 1) / 2);
    Image img(std::max(cols * panel_w, kMargin * 2 + text_width(title, kTextScale)), kMargin + kLine + rows * panel_h,
              kWhite);
    draw_text(img, kMargin, kMargin, title, kTextScale, kInk);

    for (std::size_t i = 0; i < planes.size(); ++i) {
        // p must be 0 to 3, as it indexes kNames and selects the plane.
        const int p = planes[i];
        const float *v = mesh_plane(t, p);
        const int ox = int(i % 2) * panel_w + kMargin, oy = kMargin + kLine + int(i / 2) * panel_h;
        // Starting from the infinities lets the first finite gain set both ends. Non-finite gains
        // are counted but kept out of the range, so one of them cannot spoil the scale.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        int bad = 0;
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            if (!std::isfinite(v[n])) {
                ++bad;
                continue;
            }
            lo = std::min(lo, double(v[n]));
            hi = std::max(hi, double(v[n]));
        }
        // Without a finite gain, lo and hi would still be infinite and would be printed as such in
        // the labels.
        if (bad == VEXNAR_MESH_NODES) lo = hi = 0;
        // A flat plane would otherwise divide by zero; with a span of 1 it is drawn in the lowest
        // colour.
        const double span = hi > lo ? hi - lo : 1.0;
        std::string head = std::string(kNames[p]) + "  min " + fixed(lo, 4) + "  max " + fixed(hi, 4);
        if (bad > 0) head += "  " + std::to_string(bad) + " non-finite (magenta)";
        draw_text(img, ox, oy, head, kTextScale, kInk);
        const int my = oy + kLine;
        // Bilinear between nodes; a non-finite node colours the cells around it.
        for (int y = 0; y < kMapH; ++y) {
            // The last pixel row, 288, would fall in interval 12; the cap puts it in 11 with fy =
            // 1, so at(tr + 1, ...) stays inside the mesh. Columns are capped the same way.
            const int tr = std::min(y / kCell, VEXNAR_MESH_ROWS - 2);
            const double fy = double(y - tr * kCell) / kCell;
            for (int x = 0; x < kMapW; ++x) {
                const int u = std::min(x / kCell, VEXNAR_MESH_COLS - 2);
                const double fx = double(x - u * kCell) / kCell;
                const auto at = [&](int rr, int cc) { return double(v[rr * VEXNAR_MESH_COLS + cc]); };
                // A non-finite node spoils the sum even at weight zero, since zero times infinity
                // or NaN is NaN.
                const double val = (1 - fy) * ((1 - fx) * at(tr, u) + fx * at(tr, u + 1)) +
                                   fy * ((1 - fx) * at(tr + 1, u) + fx * at(tr + 1, u + 1));
                img.set(ox + x, my + y, std::isfinite(val) ? colour_scale((val - lo) / span) : kNonFinite);
            }
        }
        // Node positions as small dark marks.
        for (int r = 0; r < VEXNAR_MESH_ROWS; ++r)
            for (int c = 0; c < VEXNAR_MESH_COLS; ++c) img.set(ox + c * kCell, my + r * kCell, kInk);
        // Colour scale with its range.
        const int bx = ox + kMapW + kMargin;
        // Runs from hi at the top to lo at the bottom, in line with the three labels.
        for (int y = 0; y < kMapH; ++y) fill_rect(img, bx, my + y, kBarW, 1, colour_scale(1.0 - double(y) / (kMapH - 1)));
        const int tx = bx + kBarW + 6;
        const int gh = kGlyphHeight * kTextScale;
        draw_text(img, tx, my, fixed(hi, 4), kTextScale, kInk);
        draw_text(img, tx, my + kMapH / 2 - gh / 2, fixed(0.5 * (lo + hi), 4), kTextScale, kInk);
        draw_text(img, tx, my + kMapH - gh, fixed(lo, 4), kTextScale, kInk);
    }
    return img;
}

namespace {

constexpr int kRegionPx = 6;  // picture pixels per statistics region
// Used as an exponent on a ratio, not as a factor: a ratio of 1.05 becomes about 1.22, and 1 stays
// 1.
constexpr double kCastGain = 4.0;

// Centre-zone medians of R, G, B.
std::array<double, 3> centre_level(const RegionColours &c) {
    std::array<double, 3> out{};
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> v;
        // At most 48 regions, six rows of eight. The bounds are literals and do not follow the
        // grid constants.
        for (int y = 21; y < 27; ++y)
            for (int x = 28; x < 36; ++x)
                if (c.usable[y * VEXNAR_STATS_COLS + x]) v.push_back(c.rgb[y * VEXNAR_STATS_COLS + x][ch]);
        // Falls back to 1, as does a median that is not positive below, so callers can divide by
        // the result.
        if (v.empty()) {
            out[ch] = 1.0;
            continue;
        }
        // Puts just the middle element in place, without a full sort. For an even count it is the
        // upper of the two middle values.
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        out[ch] = v[v.size() / 2] > 0 ? v[v.size() / 2] : 1.0;
    }
    return out;
}

void draw_regions(Image &img, int ox, int oy, const RegionColours &c, bool cast) {
    // The reference comes from the picture's own centre, so before and after are each normalised
    // separately and their overall brightness cannot be compared. Regions not marked usable are
    // left out of the reference but still drawn.
    const auto ref = centre_level(c);
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const auto &v = c.rgb[ry * VEXNAR_STATS_COLS + rx];
            Rgb px;
            if (!cast) {
                // Centre grey at 45 % of full scale.
                px = {encode(0.45 * v[0] / ref[0]), encode(0.45 * v[1] / ref[1]), encode(0.45 * v[2] / ref[2])};
            } else {
                // Dividing by green removes brightness and leaves colour relative to the centre,
                // where r and b are near 1 and the region is grey. Green stays at 0.3, so a region
                // with excess red turns reddish. Without positive green the ratios count as
                // neutral.
                const double g = v[1] / ref[1];
                const double r = g > 0 ? (v[0] / ref[0]) / g : 1.0, b = g > 0 ? (v[2] / ref[2]) / g : 1.0;
                px = {encode(0.3 * std::pow(r, kCastGain)), encode(0.3), encode(0.3 * std::pow(b, kCastGain))};
            }
            fill_rect(img, ox + rx * kRegionPx, oy + ry * kRegionPx, kRegionPx, kRegionPx, px);
        }
    }
}

}  // namespace

Image before_after(const RegionColours &before, const RegionColours &after, const ChromaResidual &rb,
                   const ChromaResidual &ra, std::string_view title) {
    constexpr int kW = VEXNAR_STATS_COLS * kRegionPx, kH = VEXNAR_STATS_ROWS * kRegionPx;
    const int width = 3 * kMargin + 2 * kW;
    // Must cover the steps of y below: title, column headings, first maps, cast heading, second
    // maps, then the captions with some slack.
    const int height = kMargin + kLine * 2 + kH + kLine + kH + kLine * 3 + kMargin;
    Image img(width, height, kWhite);
    draw_text(img, kMargin, kMargin, title, kTextScale, kInk);
    const int x0 = kMargin, x1 = 2 * kMargin + kW;
    int y = kMargin + kLine;
    draw_text(img, x0, y, "before: applied table", kTextScale, kInk);
    draw_text(img, x1, y, "after: output table", kTextScale, kInk);
    y += kLine;
    draw_regions(img, x0, y, before, false);
    draw_regions(img, x1, y, after, false);
    // The 4 pixels added here are taken back after the heading, so both steps together advance by
    // kH + kLine.
    y += kH + 4;
    draw_text(img, x0, y, "colour cast vs centre, x4", kTextScale, kInk);
    y += kLine - 4;
    draw_regions(img, x0, y, before, true);
    draw_regions(img, x1, y, after, true);
    y += kH + 6;
    // Captures y by reference, so the captions land at its value when called, after the last step
    // down.
    const auto caption = [&](int x, const ChromaResidual &r) {
        draw_text(img, x, y, "worst corner vs centre:", kTextScale, kInk);
        draw_text(img, x, y + kLine, "R/G " + percent(r.rg_worst) + "  B/G " + percent(r.bg_worst), kTextScale, kInk);
    };
    caption(x0, rb);
    caption(x1, ra);
    return img;
}

}  // namespace workbench
