// SPDX-License-Identifier: BSD-2-Clause
#include "kit/synth.h"

#include "kit/random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <vector>

namespace vexnar::kit {
namespace {

// Lens: luminance falls to about 0.38 in the frame corners; red falls by a
// further quarter towards the corners around a centre shifted up and right,
// blue rises a little at mid-field and falls by a tenth at the corners around
// a centre shifted the other way. Magnitudes are those of real phone modules.
constexpr double kVignetteA = 0.85, kVignetteB = 0.75;
constexpr double kRedA = -0.20, kRedB = -0.06;
// The factor 1 + 0.10 r^2 - 0.24 r^4 peaks at r^2 = 0.10 / 0.48, so blue is highest near r = 0.46,
// at about 1.01.
constexpr double kBlueA = 0.10, kBlueB = -0.24;
// Shifts are fractions of the frame's width and height, added to 0.5 in radius(); y grows
// downwards, so a negative y shift moves the centre up.
constexpr double kRedShiftX = 0.03, kRedShiftY = -0.02;
constexpr double kBlueShiftX = -0.02, kBlueShiftY = 0.015;

// Sensor response to neutral light per channel (raw, before white balance),
// with a small Gr/Gb imbalance.
constexpr std::array<double, 4> kSensitivity{0.55, 1.003, 0.997, 0.70};
// The grey wall in green gives 310 * 0.42 * 1.003, about 131 DN, at full light before lens and
// table, which leaves headroom below 255 for the table's gain.
constexpr double kExposure = 310.0;        // DN for reflectance 1 at full light
constexpr double kWallReflectance = 0.42;  // neutral grey
constexpr double kShotNoise = 0.5;         // noise variance per DN of signal
constexpr double kReadNoise = 0.8;         // noise variance, DN^2

// The applied table's share of the shading it corrects.
constexpr double kAppliedVignette = 0.9, kAppliedColour = 0.45;
// The base table's illuminant has this share of the lens's colour shading.
constexpr double kBaseColour = 0.7;

// Distance from the optical centre in half diagonals: an unshifted centre gives exactly 1 at the
// corners, e.g. hypot(2000, 1500) / 2500 in a 4000x3000 frame.
double radius(const Geometry &g, double px, double py, double sx, double sy) {
    const double half_diag = 0.5 * std::hypot(double(g.width), double(g.height));
    return std::hypot(px - (0.5 + sx) * g.width, py - (0.5 + sy) * g.height) / half_diag;
}

double vignette(double r) { return 1.0 / (1.0 + kVignetteA * r * r + kVignetteB * r * r * r * r); }

// Strength scales only the departure from 1, so 0 means no colour shading and 1 the lens's own.
// Red at r = 1 is 0.74 at full strength and 1 - 0.7 * 0.26 = 0.818 at 0.7. Both greens stay at 1.
double colour_shading(int channel, double r, double strength) {
    if (channel == kR) return 1.0 + strength * (kRedA * r * r + kRedB * r * r * r * r);
    if (channel == kB) return 1.0 + strength * (kBlueA * r * r + kBlueB * r * r * r * r);
    return 1.0;
}

// Scales each gain so that the smallest gain of the table is 1.0.
void normalise(vexnar_mesh_t &t) {
    float m = t.r[0];
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) m = std::min(m, mesh_plane(t, p)[n]);
    // One divisor serves all four planes, so the ratios between channels, which carry the colour
    // correction, survive. Dividing each plane by its own minimum would change them.
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] /= m;
}

// Samples gain(channel, r) at the mesh nodes. The loop index is both the plane number and the
// channel passed to gain, so the two numberings must agree. The radius is taken unshifted, so
// tables made here are centred even though the lens's red and blue are not.
template <typename Gain>
vexnar_mesh_t table_from(const Geometry &g, Gain gain) {
    vexnar_mesh_t t{};
    for (int p = 0; p < 4; ++p) {
        for (int row = 0; row < VEXNAR_MESH_ROWS; ++row) {
            for (int col = 0; col < VEXNAR_MESH_COLS; ++col) {
                // Dividing by one less than the node count puts the outer nodes on the frame's
                // edges: column 0 at x = 0, the last at x = width.
                const double px = double(col) * g.width / (VEXNAR_MESH_COLS - 1);
                const double py = double(row) * g.height / (VEXNAR_MESH_ROWS - 1);
                mesh_plane(t, p)[row * VEXNAR_MESH_COLS + col] = static_cast<float>(gain(p, radius(g, px, py, 0, 0)));
            }
        }
    }
    normalise(t);
    return t;
}

// make_patches casts a drawn 0 to 3 to this type, so reordering the values changes the scene a
// seed gives.
enum Texture { kFlat, kStripes, kChecker, kGrain };

struct Patch {
    double x0, y0, x1, y1;  // scene coordinates (pixels of the frame at frame 0)
    bool disc;
    std::array<double, 3> refl;  // red, green, blue reflectance
    Texture texture;
    double period;

    // The box is half-open, x0 inside and x1 outside. An empty box returns false at the first
    // test, so the radii divided by below are above zero. A disc is the ellipse inscribed in the
    // box.
    bool contains(double x, double y) const {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        if (!disc) return true;
        const double cx = 0.5 * (x0 + x1), cy = 0.5 * (y0 + y1), rx = 0.5 * (x1 - x0), ry = 0.5 * (y1 - y0);
        const double dx = (x - cx) / rx, dy = (y - cy) / ry;
        return dx * dx + dy * dy < 1.0;
    }
};

// Panning per frame, pixels of the 13-megapixel frame.
constexpr double kPanX = 29.0, kPanY = 13.0;

// The scene is defined by the order of the draws: adding, removing or moving one changes what
// follows it for the same seed. Sizes are given for a 4208-pixel width and scaled to the frame.
std::vector<Patch> make_patches(const Geometry &g, uint64_t seed) {
    // CounterRng steps its state by one, so unmixed neighbouring seeds would share most of their
    // draws, merely shifted; mix64 separates them.
    CounterRng rng{mix64(seed ^ 0x5CE4E)};
    const double scale = g.width / 4208.0;
    std::vector<Patch> patches;
    const auto place = [&](double lo, double hi) {
        const double w = rng.between(lo, hi) * scale, h = rng.between(lo, hi) * scale;
        // Centres reach further past the right and bottom edges than past the left and top,
        // because panning moves the view towards larger coordinates and brings those patches in.
        const double cx = rng.between(-0.05, 1.15) * g.width, cy = rng.between(-0.05, 1.1) * g.height;
        return std::array<double, 4>{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
    };
    for (int i = 0; i < 40; ++i) {
        const auto b = place(120, 650);
        Patch p{b[0], b[1], b[2], b[3], rng.uniform() < 0.35, {}, Texture(int(rng.uniform() * 4) % 4), 0};
        for (double &c : p.refl) c = rng.between(0.04, 0.8);
        // Drawn after the reflectances, replacing the 0 set above. The added 2 keeps the period
        // above two pixels in small frames: at width 1920 it runs from about 6.6 to 29.4.
        p.period = rng.between(10, 60) * scale + 2;
        patches.push_back(p);
    }
    // Lamps and highlights: bright enough to saturate.
    for (int i = 0; i < 6; ++i) {
        const auto b = place(40, 160);
        const double level = rng.between(1.2, 3.0);
        // Appended after the ordinary patches, and region() searches from the back, so a lamp
        // covers any patch it overlaps.
        patches.push_back({b[0], b[1], b[2], b[3], true, {level, level, level * 0.9}, kFlat, 1});
    }
    return patches;
}

double texture_factor(Texture t, double period, double x, double y, uint64_t seed) {
    switch (t) {
        case kFlat: return 1.0;
        // fmod keeps the sign of its first argument; the 1e6 offset keeps that positive for
        // moderately negative coordinates, which would otherwise all fall in the bright stripe.
        case kStripes: return std::fmod(x + 0.5 * y + 1e6, 2 * period) < period ? 1.3 : 0.7;
        case kChecker: {
            const auto ix = int64_t(std::floor(x / period)), iy = int64_t(std::floor(y / period));
            return ((ix + iy) & 1) != 0 ? 1.25 : 0.75;
        }
        case kGrain: {
            // Cells are 3 pixels wide whatever the period. The cast goes through int64_t because
            // converting a negative double straight to an unsigned type is undefined.
            const auto ix = uint64_t(int64_t(std::floor(x / 3))), iy = uint64_t(int64_t(std::floor(y / 3)));
            return 0.8 + 0.4 * unit_interval(mix64(seed ^ (ix * 0x1F1F1F1Full) ^ (iy << 32)));
        }
    }
    return 1.0;
}

// Depends on the position in the frame, not in the scene, so the light stays put while patches
// pan. It peaks at 1.0 at u = 0.3, v = 0.35 and falls to about 0.83 in the lower right corner.
double illumination(const Geometry &g, Scene scene, double px, double py) {
    if (scene == Scene::kGreyCard) return 1.0;
    // A broad window light from the upper left: smooth and colourless.
    const double u = px / g.width, v = py / g.height;
    return 0.7 + 0.3 * std::cos(1.4 * (u - 0.3)) * std::cos(1.1 * (v - 0.35));
}

// Holds references to the geometry and applied table and a pointer to the fall-off, so these must
// outlive it. Its methods are const, which lets the worker threads share one instance.
struct Renderer {
    const Geometry &g;
    Scene scene;
    int32_t frame;
    uint64_t seed;
    const vexnar_mesh_t &applied;
    const vexnar_mesh_t *falloff;
    std::vector<Patch> patches;

    double lens(int c, double px, double py) const {
        return falloff != nullptr ? mesh_value_at(mesh_plane(*falloff, c), g, px, py) : lens_response(g, c, px, py);
    }

    // Signal in DN per unit reflectance at a pixel, applied table included.
    double signal(int c, double px, double py) const {
        return kExposure * illumination(g, scene, px, py) * kSensitivity[c] * lens(c, px, py) *
               mesh_value_at(mesh_plane(applied, c), g, px, py);
    }

    // Fills entry k of all four channels for one region. For each channel it visits that channel's
    // quarter of the pixels, e.g. 15 * 11 = 165 in a 30x22 region, and nothing outside entry k is
    // written.
    void region(int rx, int ry, FrameStats &out) const {
        const double x0 = g.window_left() + double(rx) * g.elem_width;
        const double y0 = g.window_top() + double(ry) * g.elem_height;
        const double ew = g.elem_width, eh = g.elem_height;
        // Both axes scale by the width, so the pan keeps its direction at any aspect ratio; at
        // width 1920 one frame moves about 13.2 pixels across.
        const double pan_x = kPanX * frame * g.width / 4208.0, pan_y = kPanY * frame * g.width / 4208.0;
        // Patches overlapping this region once panned, kept in their original order because the
        // search below relies on it to find the topmost.
        std::vector<const Patch *> here;
        for (const Patch &p : patches)
            if (p.x1 > x0 + pan_x && p.x0 < x0 + ew + pan_x && p.y1 > y0 + pan_y && p.y0 < y0 + eh + pan_y)
                here.push_back(&p);
        const int k = ry * VEXNAR_STATS_COLS + rx;
        for (int c = 0; c < 4; ++c) {
            // The shading varies slowly: its value at the region corners, bilinear inside.
            const double s00 = signal(c, x0, y0), s10 = signal(c, x0 + ew, y0);
            const double s01 = signal(c, x0, y0 + eh), s11 = signal(c, x0 + ew, y0 + eh);
            // Offset of the channel's pixel in each 2x2 cell: R at (0, 0), Gr at (1, 0), Gb at (0,
            // 1), B at (1, 1).
            const int dx = (c == kGr || c == kB) ? 1 : 0, dy = (c == kGb || c == kB) ? 1 : 0;
            const int refl_index = c == kR ? 0 : (c == kB ? 2 : 1);
            uint32_t cnt = 0, sum = 0;
            for (uint32_t j = 0; j < g.elem_height / 2; ++j) {
                const double py = y0 + 2.0 * j + dy;
                const double fy = (2.0 * j + dy + 0.5) / eh;
                const double left = s00 + (s01 - s00) * fy, right = s10 + (s11 - s10) * fy;
                for (uint32_t i = 0; i < g.elem_width / 2; ++i) {
                    const double px = x0 + 2.0 * i + dx;
                    const double fx = (2.0 * i + dx + 0.5) / ew;
                    const double sx = px + pan_x, sy = py + pan_y;
                    double refl = kWallReflectance;
                    double tex = 1.0;
                    if (scene == Scene::kTextured) {
                        // Grain spans 0.8 to 1.2, so the wall varies only between 0.98 and 1.02;
                        // the period argument has no effect for this texture.
                        tex = texture_factor(kGrain, 4, sx, sy, seed) * 0.1 + 0.9;  // the wall's own grain
                        for (auto it = here.rbegin(); it != here.rend(); ++it) {
                            if ((*it)->contains(sx, sy)) {
                                refl = (*it)->refl[refl_index];
                                tex = texture_factor((*it)->texture, (*it)->period, sx, sy, seed);
                                break;
                            }
                        }
                    }
                    const double mean = (left + (right - left) * fx) * refl * tex;
                    // The noise is a pure function of seed, frame and pixel, so thread count and
                    // visiting order cannot alter it. Coordinates must be non-negative for the
                    // casts, and below 2^20 to keep their bit fields apart.
                    const uint64_t h = mix64(seed ^ (uint64_t(uint32_t(frame)) << 40) ^ (uint64_t(uint32_t(py)) << 20) ^
                                             uint64_t(uint32_t(px)));
                    // Sums three independent 21-bit uniforms, each of variance 1/12, and centres
                    // the result. Doubling it below gives unit variance, bounded at three standard
                    // deviations.
                    const double n =
                        (double(h & 0x1FFFFF) + double((h >> 21) & 0x1FFFFF) + double((h >> 42) & 0x1FFFFF)) * 0x1p-21 -
                        1.5;  // variance 1/4
                    // Adding 0.5 before floor rounds to the nearest integer. At a mean of 100 the
                    // deviation is sqrt(50.8), about 7.1, so values stay within roughly 79 to 121.
                    const double v = std::floor(mean + 2.0 * n * std::sqrt(kShotNoise * mean + kReadNoise) + 0.5);
                    if (v >= 255.0) continue;  // saturated: not counted
                    ++cnt;
                    // Noise can push a dark pixel below zero; it still counts, as 0, and the clamp
                    // also keeps the unsigned conversion defined.
                    sum += static_cast<uint32_t>(std::max(v, 0.0));
                }
            }
            out.ch[c].cnt[k] = cnt;
            out.ch[c].sum[k] = sum;
        }
    }
};

}  // namespace

// Vignetting is centred for all channels, while red and blue shading use their own shifted
// centres, leaving an asymmetry that a centred table cannot remove.
double lens_response(const Geometry &g, int channel, double px, double py) {
    const double v = vignette(radius(g, px, py, 0, 0));
    if (channel == kR) return v * colour_shading(kR, radius(g, px, py, kRedShiftX, kRedShiftY), 1.0);
    if (channel == kB) return v * colour_shading(kB, radius(g, px, py, kBlueShiftX, kBlueShiftY), 1.0);
    return v;
}

// A negative power undoes that share of the shading in log terms. Before normalising, the corner
// gain is 2.6^0.9, about 2.36, which leaves 0.91 of the centre's light in green.
vexnar_mesh_t partial_applied_table(const Geometry &g) {
    return table_from(g, [](int c, double r) {
        return std::pow(vignette(r), -kAppliedVignette) * std::pow(colour_shading(c, r, 1.0), -kAppliedColour);
    });
}

// Before normalising, red's corner gain is 2.6 / 0.818, about 3.18.
vexnar_mesh_t base_table(const Geometry &g) {
    return table_from(g, [](int c, double r) { return 1.0 / (vignette(r) * colour_shading(c, r, kBaseColour)); });
}

FrameStats render_statistics(const Geometry &g, Scene scene, int32_t frame_index, uint64_t seed,
                             const vexnar_mesh_t &applied, const vexnar_mesh_t *falloff) {
    Renderer r{g,
               scene,
               frame_index,
               seed,
               applied,
               falloff,
               scene == Scene::kTextured ? make_patches(g, seed) : std::vector<Patch>{}};
    FrameStats out;
    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound of 1.
    const unsigned hw = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < hw; ++w) {
        workers.emplace_back([&, w] {
            // Rows are interleaved: of 8 workers, number 2 takes rows 2, 10, 18 and so on. Each
            // region thus has a single writer and no lock is needed.
            for (int ry = int(w); ry < VEXNAR_STATS_ROWS; ry += int(hw))
                for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) r.region(rx, ry, out);
        });
    }
    // The threads refer to the local r and out, so they must all finish before the return.
    for (auto &t : workers) t.join();
    return out;
}

// Both tables depend on the geometry alone and repeat from frame to frame; only the statistics
// change with index and seed. The applied table must be set before rendering, which reads it; the
// base table plays no part there.
SynthFrame synth_frame(const Geometry &g, int32_t frame_index, uint64_t seed) {
    SynthFrame f;
    f.applied = partial_applied_table(g);
    f.base = base_table(g);
    f.stats = render_statistics(g, Scene::kTextured, frame_index, seed, f.applied);
    return f;
}

}  // namespace vexnar::kit
