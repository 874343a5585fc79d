// SPDX-License-Identifier: BSD-2-Clause
// Photographs as scenes: a photograph decoded to linear light is taken as
// the scene's radiance, cropped to the statistics window, resampled to 8 x 8
// sub-pixels per region, seen through the lens and the applied table, and
// turned into region statistics with shot and read noise and 8-bit clipping.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "camera.h"
#include "kit/frame.h"

namespace vexnar::quality {

struct Photo {
    std::string name;
    int width = 0, height = 0;
    std::vector<float> rgb;  // linear light, R G B per pixel, rows from the top
};

// Reads the file decode_photos.py writes (8-bit sRGB) and decodes it to
// linear light. Throws std::runtime_error naming the file and the fault.
std::vector<Photo> load_photos(const std::string &path);

// sRGB to linear light for an 8-bit value.
double srgb_to_linear(int v);

// A crop of a photograph, in its pixels.
struct Crop {
    double x0 = 0.0, y0 = 0.0, w = 0.0, h = 0.0;
};

// The still photographs' crop: this share of the largest crop of the window's aspect.
inline constexpr double kCropShare = 0.94;

// The largest crop of the statistics window's aspect (4:3), `share` of it
// wide, centred.
Crop centre_crop(const Photo &p, double share);
// The crop of the motion scenes: the centre crop at 94 %, but no wider than
// 70 % of the photograph, so that it can move across 30 % of its width.
Crop moving_crop(const Photo &p);
// The pan's crop at frame k of n: the moving crop from left to right across
// 30 % of the photograph's width.
Crop pan_crop(const Photo &p, int k, int n);
// A seeded random walk of the moving crop: a step of 2 % of the photograph's
// width per frame in a random direction, reflected at the photograph's edges.
std::vector<Crop> walk_crops(const Photo &p, int n, uint64_t seed);

enum class ColourModel { kOwn, kCameraLike };
const char *colour_name(ColourModel c);

// The radiance of the 512 x 384 sub-pixels (R, G, B each), area-averaged
// from the crop: the photograph's colours as they are, or through the inverse
// of a generic camera colour matrix (a less saturated, camera-like raw).
inline constexpr int kSubPerRegion = 8;
inline constexpr int kSubCols = VEXNAR_STATS_COLS * kSubPerRegion;
inline constexpr int kSubRows = VEXNAR_STATS_ROWS * kSubPerRegion;
using SubImage = std::vector<std::array<double, 3>>;  // row-major, kSubCols x kSubRows
SubImage resample(const Photo &p, const Crop &c, ColourModel colour);

// A light: the exposure against the base one, and the sensor's gain and
// read noise at it.
struct Light {
    const char *name;
    double exposure;  // times the base exposure
    double gain;      // DN per electron
    double read;      // read noise, DN
};
const std::vector<Light> &light_list();

// The gain of each channel (R, Gr, Gb, B) at each sub-pixel's centre: the
// lens's response times the applied table's gain.
struct SubLens {
    SubLens(const Camera &cam, const vexnar_mesh_t &applied);
    std::array<std::vector<double>, 4> k;
};

// The base exposure: the mean Gr at 50 DN unless the 99.5th percentile of the
// brightest channel would pass 250, then that at 250.
double base_exposure(const SubImage &img, const SubLens &lens);

// A frame's expected statistics: per region and channel the count, the sum
// and the sum's variance, from the sub-pixels' mean values (pixels at 255 or
// more left out, values floored at 0).
struct RegionModel {
    std::array<std::vector<double>, 4> cnt, sum, var;
};
RegionModel expect(const SubImage &img, const SubLens &lens, const Light &light, double exposure,
                   const kit::Geometry &g);

// One frame's statistics: the expected sums with their noise drawn from a
// seeded stream.
kit::FrameStats draw(const RegionModel &m, uint64_t seed);

}  // namespace vexnar::quality
