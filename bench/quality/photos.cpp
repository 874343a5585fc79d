// SPDX-License-Identifier: BSD-2-Clause
#include "photos.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "kit/random.h"
#include "scenes.h"

namespace vexnar::quality {

namespace {

constexpr double kWhite = 255.0;             // a pixel at this value or above is left out of its region's count
constexpr double kWindowAspect = 4.0 / 3.0;  // 64 x 48 regions
constexpr double kPanTravel = 0.30;          // of the photograph's width
constexpr double kWalkStep = 0.02;           // of the photograph's width per frame
// Used by base_exposure: the mean of green aimed at, and the highest level that the 99.5 %
// quantile of the brightest channel may reach, both in DN.
constexpr double kMeanGreen = 50.0, kBrightLimit = 250.0, kBrightQuantile = 0.995;
constexpr double kQuantisation = 1.0 / 12.0;  // variance of rounding to whole DN

// A generic camera colour matrix (camera raw to linear sRGB), rows summing
// to 1; its inverse turns a photograph's colours into a camera-like raw.
constexpr double kColourMatrix[3][3] = {{1.70, -0.55, -0.15}, {-0.30, 1.55, -0.25}, {0.05, -0.55, 1.50}};

// Divides the adjugate by the determinant, which is not tested for zero: m has to be invertible,
// as kColourMatrix is with a determinant of about 3.47.
std::array<std::array<double, 3>, 3> inverse(const double (&m)[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    std::array<std::array<double, 3>, 3> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the indices cyclically gives each cofactor its sign without a separate
            // factor, and using j for the rows of m builds in the transposition.
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[std::size_t(i)][std::size_t(j)] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

// The photograph's pixels that [a, a + len) covers along one axis, with
// their shares of the span.
struct Span {
    int first = 0;
    std::vector<double> w;
};

// For a = 1.5 and len = 2 the pixels 1, 2 and 3 get the shares 0.25, 0.5 and 0.25. The shares add
// up to 1 as long as the span lies inside the image.
Span cover(double a, double len, int size) {
    Span s;
    const double b = a + len;
    s.first = std::clamp(int(std::floor(a)), 0, size - 1);
    const int last = std::clamp(int(std::ceil(b)) - 1, s.first, size - 1);
    for (int i = s.first; i <= last; ++i)
        s.w.push_back(std::max(0.0, std::min(b, i + 1.0) - std::max(a, double(i))) / len);
    return s;
}

// erfc keeps its precision far down the lower tail, where one plus erf would cancel to nothing.
double standard_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
double standard_pdf(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi); }

}  // namespace

// Takes 0 to 255 to 0 to 1. Values up to 10 fall on the straight part, since 10 / 255 = 0.039 and
// 11 / 255 = 0.043.
double srgb_to_linear(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The file is a header line, then for each photograph a line with name, width and height followed
// directly by width x height x 3 bytes. No separator follows the pixels, so exactly that many must
// be read for the next line to be found.
std::vector<Photo> load_photos(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot open the photographs (made by decode_photos.py)");
    std::string line, magic;
    int version = 0, count = 0;
    std::getline(in, line);
    std::istringstream head(line);
    if (!(head >> magic >> version >> count) || magic != "vexnar-photos" || version != 1 || count < 1)
        throw std::runtime_error(path + ": not a photographs file of version 1");
    double lut[256];
    for (int v = 0; v < 256; ++v) lut[v] = srgb_to_linear(v);
    std::vector<Photo> photos;
    std::vector<unsigned char> bytes;
    for (int n = 0; n < count; ++n) {
        Photo p;
        std::getline(in, line);
        std::istringstream ls(line);
        // The upper bounds keep the buffer below at 1.2 GB or less; the name ends at the first
        // blank.
        if (!(ls >> p.name >> p.width >> p.height) || p.width < 4 || p.height < 3 || p.width > 20000 ||
            p.height > 20000)
            throw std::runtime_error(path + ": photograph " + std::to_string(n + 1) + ": bad header '" + line + "'");
        bytes.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
        if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size())))
            throw std::runtime_error(path + ": " + p.name + ": truncated");
        p.rgb.resize(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) p.rgb[i] = float(lut[bytes[i]]);
        photos.push_back(std::move(p));
    }
    return photos;
}

// The largest 4:3 window in the middle, scaled by share: a 600 x 300 photograph with share 1 gives
// 400 x 300 at x0 = 100.
Crop centre_crop(const Photo &p, double share) {
    double w = p.width, h = p.height;
    if (w / h > kWindowAspect)
        w = h * kWindowAspect;
    else
        h = w / kWindowAspect;
    w *= share;
    h *= share;
    return {(p.width - w) / 2.0, (p.height - h) / 2.0, w, h};
}

// Leaves room for the pan: on a photograph 1000 pixels wide the crop is at most 700, so the travel
// of 300 fits. The pan and the walk both use this size.
Crop moving_crop(const Photo &p) {
    Crop c = centre_crop(p, kCropShare);
    const double widest = (1.0 - kPanTravel) * p.width;
    if (c.w > widest)
        c = {(p.width - widest) / 2.0, (p.height - widest / kWindowAspect) / 2.0, widest, widest / kWindowAspect};
    return c;
}

// k runs from 0 to n - 1 and takes the crop from one end of the travel to the other; with a single
// frame it stays at the left end.
Crop pan_crop(const Photo &p, int k, int n) {
    Crop c = moving_crop(p);
    const double travel = kPanTravel * p.width;
    c.x0 = (p.width - c.w - travel) / 2.0 + travel * (n > 1 ? double(k) / (n - 1) : 0.0);
    return c;
}

// The first crop is the centred one; each later crop is a step of fixed length in a random
// direction from the one before.
std::vector<Crop> walk_crops(const Photo &p, int n, uint64_t seed) {
    kit::CounterRng rng{seed};
    Crop c = moving_crop(p);
    const double step = kWalkStep * p.width, xmax = p.width - c.w, ymax = p.height - c.h;
    // Folds a step past the border back inside: with hi = 300, 305 becomes 295 and -5 becomes 5.
    // The clamp covers a range smaller than the step, such as hi = 0.
    const auto reflect = [](double v, double hi) {
        if (v < 0.0) v = -v;
        if (v > hi) v = 2.0 * hi - v;
        return std::clamp(v, 0.0, hi);
    };
    std::vector<Crop> out;
    for (int k = 0; k < n; ++k) {
        out.push_back(c);
        const double angle = rng.between(0.0, 2.0 * std::numbers::pi);
        c.x0 = reflect(c.x0 + step * std::cos(angle), xmax);
        c.y0 = reflect(c.y0 + step * std::sin(angle), ymax);
    }
    return out;
}

const char *colour_name(ColourModel c) { return c == ColourModel::kOwn ? "own" : "camera"; }

// Averages the linear pixel values over the area of each sample, one axis after the other, so that
// no sample has to visit its whole rectangle of pixels.
SubImage resample(const Photo &p, const Crop &c, ColourModel colour) {
    const double sw = c.w / kSubCols, sh = c.h / kSubRows;
    std::vector<Span> cols(kSubCols);
    for (int i = 0; i < kSubCols; ++i) cols[std::size_t(i)] = cover(c.x0 + i * sw, sw, p.width);
    // Rows of the crop resampled across first, then down.
    const int row0 = std::clamp(int(std::floor(c.y0)), 0, p.height - 1);
    const int row1 = std::clamp(int(std::ceil(c.y0 + c.h)) - 1, row0, p.height - 1);
    // Holds only the photograph's rows under the crop, so a row y is found at y - row0.
    std::vector<std::array<double, 3>> across(std::size_t(row1 - row0 + 1) * kSubCols);
    for (int y = row0; y <= row1; ++y)
        for (int i = 0; i < kSubCols; ++i) {
            const Span &s = cols[std::size_t(i)];
            std::array<double, 3> v{};
            for (std::size_t k = 0; k < s.w.size(); ++k) {
                const float *px = &p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(s.first) + k) * 3];
                for (int ch = 0; ch < 3; ++ch) v[std::size_t(ch)] += s.w[k] * double(px[ch]);
            }
            across[std::size_t(y - row0) * kSubCols + std::size_t(i)] = v;
        }
    const auto m = inverse(kColourMatrix);
    SubImage img(std::size_t(kSubCols) * kSubRows);
    for (int j = 0; j < kSubRows; ++j) {
        const Span s = cover(c.y0 + j * sh, sh, p.height);
        for (int i = 0; i < kSubCols; ++i) {
            std::array<double, 3> v{};
            for (std::size_t k = 0; k < s.w.size(); ++k) {
                const auto &a = across[std::size_t(s.first - row0 + int(k)) * kSubCols + std::size_t(i)];
                for (int ch = 0; ch < 3; ++ch) v[std::size_t(ch)] += s.w[k] * a[std::size_t(ch)];
            }
            // Done after averaging, which is allowed because both steps are linear. The inverse's
            // rows also sum to 1, so grey stays grey, while pure red becomes about (0.63, 0.13,
            // 0.03).
            if (colour == ColourModel::kCameraLike) {
                std::array<double, 3> raw{};
                for (std::size_t r = 0; r < 3; ++r)
                    raw[r] = std::max(0.0, m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2]);
                v = raw;
            }
            img[std::size_t(j) * kSubCols + std::size_t(i)] = v;
        }
    }
    return img;
}

const std::vector<Light> &light_list() {
    static const std::vector<Light> lights{
        {"base", 1.0, 0.02, 0.5},
        {"highgain", 1.0, 0.16, 1.0},
        {"over", 2.5, 0.02, 0.5},
        {"low", 1.0 / 16.0, 0.32, 1.5},
    };
    return lights;
}

// Stores for each sample and channel the factor from scene to sensor: the lens's green shading,
// its colour shading for R and B, and the gain of the applied mesh. It is evaluated at the
// sample's centre in frame pixels, so base_exposure and expect only multiply.
SubLens::SubLens(const Camera &cam, const vexnar_mesh_t &applied) {
    const kit::Geometry &g = cam.geometry();
    const double sw = double(g.elem_width) / kSubPerRegion, sh = double(g.elem_height) / kSubPerRegion;
    for (auto &plane : k) plane.resize(std::size_t(kSubCols) * kSubRows);
    for (int j = 0; j < kSubRows; ++j)
        for (int i = 0; i < kSubCols; ++i) {
            const double px = g.window_left() + (i + 0.5) * sw, py = g.window_top() + (j + 0.5) * sh;
            const double lens = cam.green(px, py);
            const auto n = std::size_t(j) * kSubCols + std::size_t(i);
            k[kit::kR][n] = lens * cam.shade_r(px, py) * kit::mesh_value_at(applied.r, g, px, py);
            k[kit::kGr][n] = lens * kit::mesh_value_at(applied.gr, g, px, py);
            k[kit::kGb][n] = lens * kit::mesh_value_at(applied.gb, g, px, py);
            k[kit::kB][n] = lens * cam.shade_b(px, py) * kit::mesh_value_at(applied.b, g, px, py);
        }
}

// With a mean green of 0.2 the exposure is 50 / 0.2 = 250. If the bright quantile is 1.25, that
// would give 312.5, so the exposure drops to 250 / 1.25 = 200 and the mean green to 40.
double base_exposure(const SubImage &img, const SubLens &lens) {
    double green = 0.0;
    std::vector<double> brightest(img.size());
    for (std::size_t n = 0; n < img.size(); ++n) {
        const double r = img[n][0] * lens.k[kit::kR][n], gr = img[n][1] * lens.k[kit::kGr][n],
                     gb = img[n][1] * lens.k[kit::kGb][n], b = img[n][2] * lens.k[kit::kB][n];
        green += gr;
        brightest[n] = std::max({r, gr, gb, b});
    }
    green /= double(img.size());
    // Covers a black image and, because the comparison is negated, the NaN of an empty one, which
    // must not reach the rank computed below.
    if (!(green > 0.0)) return 1.0;
    // The nearest-rank quantile.
    const auto rank = std::size_t(std::ceil(kBrightQuantile * double(brightest.size()))) - 1;
    // Only the element at rank has to be in its sorted place, so a full sort is not needed; of 100
    // samples it is the largest, ceil(99.5) - 1 = 99.
    std::nth_element(brightest.begin(), brightest.begin() + std::ptrdiff_t(rank), brightest.end());
    const double e = kMeanGreen / green;
    return brightest[rank] * e > kBrightLimit ? kBrightLimit / brightest[rank] : e;
}

// Computes the expected count, sum and variance of each region and channel without drawing any
// noise; draw then makes any number of noisy frames from one model.
RegionModel expect(const SubImage &img, const SubLens &lens, const Light &light, double exposure,
                   const kit::Geometry &g) {
    RegionModel m;
    for (int c = 0; c < 4; ++c) {
        m.cnt[std::size_t(c)].assign(VEXNAR_STATS_SIZE, 0.0);
        m.sum[std::size_t(c)].assign(VEXNAR_STATS_SIZE, 0.0);
        m.var[std::size_t(c)].assign(VEXNAR_STATS_SIZE, 0.0);
    }
    // Each sample stands for an equal share of the region's sites of a channel.
    const double per_sub = double(g.channel_sites()) / (kSubPerRegion * kSubPerRegion);
    const double read2 = light.read * light.read;
    for (int j = 0; j < kSubRows; ++j)
        for (int i = 0; i < kSubCols; ++i) {
            const auto n = std::size_t(j) * kSubCols + std::size_t(i);
            const auto region = std::size_t((j / kSubPerRegion) * VEXNAR_STATS_COLS + i / kSubPerRegion);
            for (int c = 0; c < 4; ++c) {
                const double rad = img[n][c == kit::kR ? 0 : c == kit::kB ? 2 : 1];
                const double mean = rad * lens.k[std::size_t(c)][n] * exposure * light.exposure;
                // Shot noise grows with the signal, by the gain, and the read noise adds its own
                // variance.
                const double var = light.gain * mean + read2;
                // Pixels that round to 255 or more are left out; values below
                // 0 read 0. Either matters only within 8 standard deviations
                // (tested on the squares: no root on the common path).
                double kept = 1.0, value = mean;
                const double room = kWhite - 0.5 - mean;
                if (room < 0.0 || room * room < 64.0 * var) {
                    // The mean of a normal distribution cut off at 254.5: a mean right at that
                    // point keeps half the pixels, and their average lies 0.8 standard deviations
                    // lower.
                    const double sd = std::sqrt(var), top = room / sd;
                    kept = standard_cdf(top);
                    value = kept > 0.0 ? mean - sd * standard_pdf(top) / kept : 0.0;
                } else if (mean * mean < 64.0 * var) {
                    // The mean of a normal value with its negative part set to 0: for mean 0 it is
                    // 0.4 standard deviations, not 0. These pixels still count, so kept stays 1.
                    const double sd = std::sqrt(var), z = mean / sd;
                    value = mean * standard_cdf(z) + sd * standard_pdf(z);
                }
                m.cnt[std::size_t(c)][region] += per_sub * kept;
                m.sum[std::size_t(c)][region] += per_sub * kept * value;
                // The noise of separate sites is taken as independent, so variances add up just as
                // counts do.
                m.var[std::size_t(c)][region] += per_sub * kept * (var + kQuantisation);
            }
        }
    return m;
}

// Takes one normal value per channel and region, in this loop order; another order would give
// other frames for the same seed.
kit::FrameStats draw(const RegionModel &m, uint64_t seed) {
    kit::FrameStats st;
    kit::CounterRng rng{seed};
    for (int c = 0; c < 4; ++c)
        for (std::size_t i = 0; i < VEXNAR_STATS_SIZE; ++i) {
            const double cnt = std::round(m.cnt[std::size_t(c)][i]);
            const double sum = std::round(m.sum[std::size_t(c)][i] + std::sqrt(m.var[std::size_t(c)][i]) * normal(rng));
            st.ch[std::size_t(c)].cnt[i] = uint32_t(cnt);
            // A counted pixel is at most 254, so 1024 of them sum to 260096 at most, and a region
            // with none has the sum 0. The clamp comes before the cast because a negative double
            // has no defined uint32_t value.
            st.ch[std::size_t(c)].sum[i] = uint32_t(std::clamp(sum, 0.0, cnt * (kWhite - 1.0)));
        }
    return st;
}

}  // namespace vexnar::quality
