// SPDX-License-Identifier: BSD-2-Clause
#include "scenes.h"

#include <algorithm>
#include <cmath>

#include "kit/random.h"

namespace vexnar::quality {

namespace {

constexpr double kWhite = 255.0;  // a pixel at this value or above is left out of its region's count
constexpr kit::Colour kGrey{1.0, 1.0, 1.0};

// Patches on grey, about a third of the cell pairs on an edge. The edges
// fall anywhere in the cells, so a cell cut by an edge splits its step over
// two pairs. The warm grey is a step of 0.07 in joint log chroma: under a
// threshold of 8, over one of 4 (where it is not split).
std::vector<Patch> patch_layout() {
    return {
        {0.10, 0.14, 0.27, 0.38, {1.90, 0.75, 0.55}},  // red
        {0.36, 0.09, 0.52, 0.31, {0.70, 1.35, 0.60}},  // green
        {0.63, 0.12, 0.86, 0.35, {0.55, 0.85, 1.90}},  // blue
        {0.07, 0.58, 0.29, 0.87, {1.70, 1.60, 0.50}},  // yellow
        {0.41, 0.63, 0.56, 0.91, {1.45, 1.00, 0.78}},  // skin
        {0.61, 0.53, 0.79, 0.73, {0.60, 1.20, 1.50}},  // cyan
        {0.31, 0.39, 0.61, 0.55, {1.05, 1.00, 0.95}},  // warm grey, low contrast
    };
}

// A chart of 6 x 4 patches on grey, 18 colours and 6 neutrals, in the middle
// of the frame: a layout the patches above were not designed with.
std::vector<Patch> chart_layout() {
    static constexpr kit::Colour kColours[24] = {
        {0.90, 0.70, 0.55}, {1.50, 1.10, 0.90}, {0.75, 0.90, 1.25}, {0.65, 0.85, 0.50}, {1.00, 0.95, 1.40},
        {0.70, 1.35, 1.20}, {1.80, 0.90, 0.40}, {0.55, 0.60, 1.30}, {1.60, 0.65, 0.70}, {0.60, 0.45, 0.75},
        {1.25, 1.55, 0.50}, {1.90, 1.30, 0.45}, {0.40, 0.45, 1.20}, {0.55, 1.10, 0.50}, {1.60, 0.45, 0.40},
        {2.00, 1.70, 0.40}, {1.60, 0.70, 1.30}, {0.40, 1.00, 1.50}, {2.00, 2.00, 2.00}, {1.50, 1.50, 1.50},
        {1.00, 1.00, 1.00}, {0.60, 0.60, 0.60}, {0.35, 0.35, 0.35}, {0.20, 0.20, 0.20},
    };
    constexpr double kWidth = 0.095, kHeight = 0.14, kGap = 0.022;
    constexpr double kLeft = 0.5 - (6 * kWidth + 5 * kGap) / 2, kTop = 0.5 - (4 * kHeight + 3 * kGap) / 2;
    std::vector<Patch> p;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 6; ++col) {
            const double x0 = kLeft + col * (kWidth + kGap), y0 = kTop + row * (kHeight + kGap);
            p.push_back({x0, y0, x0 + kWidth, y0 + kHeight, kColours[row * 6 + col]});
        }
    return p;
}

// A random layout of the seeded stream: a 4 x 3 grid of slots over the
// frame, each with a patch of random size, place and colour in four slots
// of five, one of them a low-contrast one (0.02 to 0.07 in joint log
// chroma), and a highlight in a random place on every other frame.
void random_layout(SceneFrame &f, uint64_t seed, int index) {
    kit::CounterRng rng{seed};
    constexpr int kCols = 4, kRows = 3;
    bool low_contrast = false;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            if (rng.uniform() < 0.2) continue;
            const double w = rng.between(0.35, 0.95) / kCols, h = rng.between(0.35, 0.95) / kRows;
            const double x0 = (col + rng.between(0.0, 1.0 - w * kCols)) / kCols;
            const double y0 = (row + rng.between(0.0, 1.0 - h * kRows)) / kRows;
            // Log chroma and brightness; the brightest channel at most 2.0.
            double lr = rng.between(-0.6, 0.6), lb = rng.between(-0.6, 0.6);
            if (!low_contrast) {
                const double joint = rng.between(0.02, 0.07), angle = rng.between(0.0, 6.283185307179586);
                lr = joint * std::cos(angle);
                lb = joint * std::sin(angle);
                low_contrast = true;
            }
            kit::Colour c{std::exp(lr), 1.0, std::exp(lb)};
            const double scale = rng.between(0.4, 1.6) / std::max({1.0, c.r / 2.0, c.b / 2.0});
            c = {c.r * scale, c.g * scale, c.b * scale};
            f.patches.push_back({x0, y0, x0 + w, y0 + h, c});
        }
    }
    if (index % 2 == 0) f.highlight = {rng.between(0.1, 0.9), rng.between(0.1, 0.9), 0.035, 2.6};
}

// The highlight beside the patches: it clips in every channel near its
// centre and in some channels further out, where the lens's colour shading
// puts the channels at different levels, so its regions lose pixels unevenly.
constexpr Highlight kHighlight{0.885, 0.76, 0.035, 2.6};

// The layout moved by (dx, dy), fractions of the frame.
void shift(SceneFrame &f, double dx, double dy) {
    for (Patch &q : f.patches) {
        q.x0 += dx;
        q.x1 += dx;
        q.y0 += dy;
        q.y1 += dy;
    }
    f.highlight.fx += dx;
    f.highlight.fy += dy;
}

void put_layout(SceneFrame &f) {
    f.patches = patch_layout();
    f.highlight = kHighlight;
}

// The highlight's added brightness at a pixel.
double highlight_at(const Highlight &h, const kit::Geometry &g, double px, double py) {
    if (h.radius <= 0.0) return 0.0;
    const double dx = (px - h.fx * g.width) / (h.radius * g.width);
    const double dy = (py - h.fy * g.height) / (h.radius * g.width);
    return h.peak * std::exp(-0.5 * (dx * dx + dy * dy));
}

// Length of the overlap of [a0, a1] and [b0, b1].
double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// Pixels of one colour covering the share w of a region: mean m, spread
// evenly over m (1 +- a). Adds w times the part lost (at 255 or above) to
// *lost, and w times the part kept times its mean value to *kept_sum.
void add_component(double w, double m, double a, double *lost, double *kept_sum) {
    const double lo = m * (1.0 - a);
    const double hi = m * (1.0 + a);
    double frac = 1.0;
    if (hi >= kWhite) frac = hi > lo ? std::clamp((kWhite - lo) / (hi - lo), 0.0, 1.0) : 0.0;
    *lost += w * (1.0 - frac);
    if (frac > 0.0) *kept_sum += w * frac * 0.5 * (lo + std::min(hi, kWhite));
}

// A busy layout: a grid of cols x rows slots over the frame, one patch of
// random size, place, colour (log chroma within +-0.5) and brightness in each.
std::vector<Patch> busy_layout(int patches, uint64_t seed) {
    const int cols = patches == 40 ? 8 : 10, rows = patches / cols;
    kit::CounterRng rng{seed};
    std::vector<Patch> out;
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const double w = rng.between(0.55, 0.95) / cols, h = rng.between(0.55, 0.95) / rows;
            const double x0 = (col + rng.between(0.0, 1.0 - w * cols)) / cols;
            const double y0 = (row + rng.between(0.0, 1.0 - h * rows)) / rows;
            kit::Colour c{std::exp(rng.between(-0.5, 0.5)), 1.0, std::exp(rng.between(-0.5, 0.5))};
            const double scale = rng.between(0.5, 1.5) / std::max({1.0, c.r / 2.0, c.b / 2.0});
            out.push_back({x0, y0, x0 + w, y0 + h, {c.r * scale, c.g * scale, c.b * scale}});
        }
    return out;
}

// A frame-filling colour: log R/G and log B/G at a position t in [0, 1]
// from -6 % to +6 % and from +5 % to -5 %.
kit::Colour linear_cast(double t) { return {std::exp(-0.06 + 0.12 * t), 1.0, std::exp(0.05 - 0.10 * t)}; }

constexpr const char *kAreaNames[] = {"quarter", "left", "right", "top", "bottom", "top58", "rightbottom"};
constexpr const char *kAreaWhat[] = {"the bottom quarter",
                                     "the left half",
                                     "the right half",
                                     "the top half",
                                     "the bottom half",
                                     "the top 5/8",
                                     "the right and the bottom halves"};

void add_clipped(std::vector<SceneInfo> &list) {
    for (int percent : {10, 3, 100})
        for (int a = kBottomQuarter; a <= kRightAndBottom; ++a) {
            SceneInfo i{
                SceneKind::kClipped, "clip" + std::to_string(percent) + "-" + kAreaNames[a],
                "the noisy grey card, " + std::to_string(percent) + " % of the pixels left out in " + kAreaWhat[a],
                "clipped"};
            i.clip_area = a;
            i.clip_percent = percent;
            list.push_back(i);
        }
}

}  // namespace

double normal(kit::CounterRng &rng) {
    double s = 0.0;
    for (int i = 0; i < 12; ++i) s += rng.uniform();
    return s - 6.0;
}

bool in_clip_area(int area, int rx, int ry) {
    const double fx = (rx + 0.5) / VEXNAR_STATS_COLS, fy = (ry + 0.5) / VEXNAR_STATS_ROWS;
    switch (area) {
        case kBottomQuarter: return fy > 0.75;
        case kLeftHalf: return fx < 0.5;
        case kRightHalf: return fx > 0.5;
        case kTopHalf: return fy < 0.5;
        case kBottomHalf: return fy > 0.5;
        case kTopFiveEighths: return fy < 0.625;
        case kRightAndBottom: return fx > 0.5 || fy > 0.5;
        default: return false;
    }
}

const std::vector<SceneInfo> &scene_list() {
    static const std::vector<SceneInfo> scenes{
        {SceneKind::kGreyCard, "grey", "an evenly lit grey card filling the frame", "core"},
        {SceneKind::kGreyNoise, "greynoise", "the grey card with 0.5 % noise per region", "core"},
        {SceneKind::kPatches, "patches", "coloured patches on grey, a low-contrast warm grey and a clipping highlight",
         "core"},
        {SceneKind::kPatchesNoise, "noise", "the patches with 0.5 % noise per region", "core"},
        {SceneKind::kPan, "pan", "the patch layout moving across the frame; the worst frame counts", "core"},
        {SceneKind::kLowLight, "lowlight", "the patches at 1/16 of the light with 3 % noise per region", "core"},
        {SceneKind::kChart, "chart", "a chart of 24 patches in the middle: a layout the others were not tuned on",
         "core"},
        {SceneKind::kLayouts, "layouts", "a random patch layout per frame; the worst frame counts", "core"},
        {SceneKind::kGradient, "gradient", "a frame-filling colour gradient (indistinguishable from shading)",
         "gradients"},
        {SceneKind::kGradientH, "gradient-h", "log R/G -6 to +6 %, log B/G +5 to -5 %, left to right", "gradients"},
        {SceneKind::kGradientV, "gradient-v", "the same top to bottom", "gradients"},
        {SceneKind::kGradientD, "gradient-d", "the same corner to corner", "gradients"},
        {SceneKind::kRadial, "radial", "a cast of 8 % at the corners (R/G up, B/G down), quadratic in the radius",
         "gradients"},
        {SceneKind::kTexture, "texture05", "a noise-free grey card, 0.5 % random chroma texture per region", "busy",
         0.005},
        {SceneKind::kTexture, "texture2", "a noise-free grey card, 2 % random chroma texture per region", "busy", 0.02},
        {SceneKind::kBusy, "busy40", "40 coloured patches, 0.5 % noise per region", "busy", 40},
        {SceneKind::kBusy, "busy60", "60 coloured patches, 0.5 % noise per region", "busy", 60},
    };
    static const std::vector<SceneInfo> all = [] {
        std::vector<SceneInfo> list = scenes;
        add_clipped(list);
        list.push_back({SceneKind::kCut, "cut",
                        "a scene cut: 10 clean frames, reset_history, 6 with the top 5/8 clipped (10 %), 10 clean; "
                        "the worst frame counts in every mode",
                        "clipped"});
        SceneInfo extended{SceneKind::kOffCal, "offcal-extended",
                           "the noisy grey card; the lens's tables extended linearly to the frame edge", "offcal"};
        extended.lens.extend = true;
        SceneInfo shifted{SceneKind::kOffCal, "offcal-shifted",
                          "as offcal-extended, the lens also shifted 3 % / 2 % against its calibration", "offcal"};
        shifted.lens = {true, 0.03, 0.02, false};
        SceneInfo ct{SceneKind::kOffCal, "offcal-ct",
                     "the noisy grey card at the colour temperature halfway (mired) between the calibrated extremes",
                     "offcal"};
        ct.lens.mid_ct = true;
        list.insert(list.end(), {extended, shifted, ct});
        return list;
    }();
    return all;
}

int scene_frames(SceneKind kind, int frames) {
    return kind == SceneKind::kPan || kind == SceneKind::kLayouts ? frames : 1;
}

namespace {

constexpr int kCutClean = 10, kCutClipped = 6;

}  // namespace

int scene_frames(const SceneInfo &scene, int frames) {
    if (scene.group == "core" || scene.kind == SceneKind::kGradient) return scene_frames(scene.kind, frames);
    return scene.kind == SceneKind::kCut ? 2 * kCutClean + kCutClipped : kStillFrames;
}

SceneFrame make_scene(const SceneInfo &scene, int index) {
    SceneFrame f = make_scene(scene.kind, index);
    const auto stream = [index](uint64_t tag) { return kit::mix64((tag << 32) + uint64_t(index)); };
    switch (scene.kind) {
        case SceneKind::kTexture:
            f.texture = scene.param;
            f.texture_seed = kit::mix64(uint64_t(scene.param * 1e6));
            break;
        case SceneKind::kBusy:
            f.patches = busy_layout(int(scene.param), kit::mix64(uint64_t(scene.param)));
            f.noise = 0.005;
            f.seed = stream(10 + uint64_t(scene.param));
            break;
        case SceneKind::kClipped:
            f.clip_area = scene.clip_area;
            f.clip_percent = scene.clip_percent;
            break;
        case SceneKind::kCut:
            f.reset_before = index == kCutClean;
            if (index >= kCutClean && index < kCutClean + kCutClipped) {
                f.clip_area = kTopFiveEighths;
                f.clip_percent = 10;
            }
            break;
        default: break;
    }
    return f;
}

SceneFrame make_scene(SceneKind kind, int index) {
    SceneFrame f;
    f.background = [](double, double) { return kGrey; };
    // Each noisy scene has a stream of its own, fixed here, so adding a
    // scene changes no other scene's noise.
    const auto stream = [index](uint64_t tag) { return kit::mix64((tag << 32) + uint64_t(index)); };
    switch (kind) {
        case SceneKind::kGreyCard: break;
        case SceneKind::kGreyNoise:
            f.noise = 0.005;
            f.seed = stream(1);
            break;
        case SceneKind::kPatches: put_layout(f); break;
        case SceneKind::kPatchesNoise:
            put_layout(f);
            f.noise = 0.005;
            f.seed = stream(2);
            break;
        case SceneKind::kPan: {
            // 1.2 % of the width and 0.4 % of the height per frame, centred on
            // the still layout: about a third of the frame over 30 frames.
            const double k = index - 14.5;
            put_layout(f);
            shift(f, 0.012 * k, 0.004 * k);
            break;
        }
        case SceneKind::kLowLight:
            put_layout(f);
            f.level /= 16.0;
            f.noise = 0.03;
            f.seed = stream(3);
            break;
        case SceneKind::kGradient:
            // Warmer to the right and the bottom, bluer to the left and the top:
            // about +-6 % in R/G and +-5 % in B/G over the frame.
            f.background = [](double fx, double fy) {
                const double x = 2.0 * fx - 1.0;
                const double y = 2.0 * fy - 1.0;
                return kit::Colour{std::exp(0.045 * x + 0.015 * y), 1.0, std::exp(-0.035 * x - 0.015 * y)};
            };
            break;
        case SceneKind::kChart: f.patches = chart_layout(); break;
        case SceneKind::kLayouts: random_layout(f, stream(4), index); break;
        case SceneKind::kClipped:
        case SceneKind::kCut:
        case SceneKind::kOffCal:
            // The noisy grey card: the clip or the lens is the scene's own.
            f.noise = 0.005;
            f.seed = stream(5);
            break;
        case SceneKind::kGradientH: f.background = [](double fx, double) { return linear_cast(fx); }; break;
        case SceneKind::kGradientV: f.background = [](double, double fy) { return linear_cast(fy); }; break;
        case SceneKind::kGradientD:
            f.background = [](double fx, double fy) { return linear_cast(0.5 * (fx + fy)); };
            break;
        case SceneKind::kRadial:
            f.background = [](double fx, double fy) {
                const double x = 2.0 * fx - 1.0, y = 2.0 * fy - 1.0;
                const double r2 = 0.5 * (x * x + y * y);  // 1 at the corners
                return kit::Colour{std::exp(0.08 * r2), 1.0, std::exp(-0.08 * r2)};
            };
            break;
        case SceneKind::kTexture:
        case SceneKind::kBusy: break;
    }
    return f;
}

kit::FrameStats render(const Camera &s, const SceneFrame &f, const vexnar_mesh_t &applied) {
    const kit::Geometry &g = s.geometry();
    kit::FrameStats out;
    kit::CounterRng rng{f.seed};
    const double sites = g.channel_sites();
    const double area = double(g.elem_width) * double(g.elem_height);
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const double px0 = g.window_left() + double(rx) * g.elem_width;
            const double py0 = g.window_top() + double(ry) * g.elem_height;
            const double px1 = px0 + g.elem_width, py1 = py0 + g.elem_height;
            const double cx = 0.5 * (px0 + px1), cy = 0.5 * (py0 + py1);
            const double lens_g = s.green(cx, cy) * s.exposure() * f.level;
            const double response[4] = {
                lens_g * s.shade_r(cx, cy) * kit::mesh_value_at(applied.r, g, cx, cy),
                lens_g * kit::mesh_value_at(applied.gr, g, cx, cy),
                lens_g * kit::mesh_value_at(applied.gb, g, cx, cy),
                lens_g * s.shade_b(cx, cy) * kit::mesh_value_at(applied.b, g, cx, cy),
            };
            // The region's colours and the share of its area each covers.
            struct Part {
                double w;
                kit::Colour c;
            };
            std::vector<Part> parts;
            double covered = 0.0;
            for (const Patch &p : f.patches) {
                const double w = overlap(px0, px1, p.x0 * g.width, p.x1 * g.width) *
                                 overlap(py0, py1, p.y0 * g.height, p.y1 * g.height) / area;
                if (w > 0.0) {
                    parts.push_back({w, p.colour});
                    covered += w;
                }
            }
            const auto i = std::size_t(ry * VEXNAR_STATS_COLS + rx);
            if (covered < 1.0) {
                kit::Colour c = f.background(cx / g.width, cy / g.height);
                if (f.texture > 0.0) {
                    kit::CounterRng tex{kit::mix64(f.texture_seed + i)};
                    c.r *= std::exp(f.texture * normal(tex));
                    c.b *= std::exp(f.texture * normal(tex));
                }
                const double glint = highlight_at(f.highlight, g, cx, cy);
                c = {c.r + glint, c.g + glint, c.b + glint};
                parts.push_back({1.0 - covered, c});
            }
            const bool clipped = f.clip_area >= 0 && in_clip_area(f.clip_area, rx, ry);
            for (int k = 0; k < 4; ++k) {
                double lost = 0.0, kept_sum = 0.0;
                for (const Part &p : parts) {
                    const double refl = k == kit::kR ? p.c.r : k == kit::kB ? p.c.b : p.c.g;
                    add_component(p.w, refl * response[k], f.spread, &lost, &kept_sum);
                }
                const double factor = f.noise > 0.0 ? std::max(0.0, 1.0 + f.noise * normal(rng)) : 1.0;
                const double cnt = std::max(0.0, sites - std::round(sites * lost));
                const double sum = std::min(std::round(sites * kept_sum * factor), cnt * (kWhite - 1.0));
                uint64_t n = uint64_t(cnt), total = uint64_t(sum);
                if (clipped) {
                    // As if clip_percent % of the region's pixels were lost.
                    n = n * uint64_t(100 - f.clip_percent) / 100;
                    total = total * uint64_t(100 - f.clip_percent) / 100;
                }
                out.ch[std::size_t(k)].cnt[i] = uint32_t(n);
                out.ch[std::size_t(k)].sum[i] = uint32_t(total);
            }
        }
    }
    return out;
}

}  // namespace vexnar::quality
