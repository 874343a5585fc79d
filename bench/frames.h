// SPDX-License-Identifier: BSD-2-Clause
// Realistic inputs for the benchmarks: synthetic frames of a textured scene
// behind a partial applied table, at two sensor geometries.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vexnar.h"

namespace bench {

struct BenchGeometry {
    const char *name;
    vexnar_config_t config;
};

// A 13-megapixel full-sensor mode and a 1080p video mode.
inline constexpr std::array<BenchGeometry, 2> kGeometries{{
    {"13M_4208x3120", {4208, 3120, 64, 64, 8}},
    {"1080p_1920x1080", {1920, 1080, 30, 22, 8}},
}};

struct BenchFrame {
    std::array<std::vector<uint32_t>, 4> cnt, sum;  // R, Gr, Gb, B
    vexnar_mesh_t applied{};
    vexnar_mesh_t base{};
    std::array<vexnar_bg_channel_t, 4> channels() const {
        std::array<vexnar_bg_channel_t, 4> c{};
        for (int k = 0; k < 4; ++k)
            c[static_cast<std::size_t>(k)] = {cnt[static_cast<std::size_t>(k)].data(),
                                              sum[static_cast<std::size_t>(k)].data()};
        return c;
    }
};

// A short sequence of consecutive frames (the scene pans a little), rendered
// once per geometry and cached.
const std::vector<BenchFrame> &frames(std::size_t geometry);

// A long stream of distinct consecutive frames, as a recording holds them:
// the demo's textured scene through the built-in partial applied table, one
// frame per scene position. A few cycled frames let the branch predictor
// learn them; a thousand do not, and they do not fit in the caches either.
// Rendered once (about a minute at 13 megapixels) and kept in a file beside
// the program, or under $VEXNAR_BENCH_CACHE.
inline constexpr int kStreamFrames = 1000;
const std::vector<BenchFrame> &stream(std::size_t geometry);

// Where the frames come from, for the report.
const char *frame_source();

// One estimation of f: on an instance, or on the global interface.
int32_t run_estimate(vexnar_ctx_t *ctx, const BenchFrame &f, vexnar_mesh_t &out);
int32_t run_entry(const BenchFrame &f, vexnar_mesh_t &out);

// An instance configured for a geometry; aborts if the library refuses it.
vexnar_ctx_t *create_instance(std::size_t geometry);

}  // namespace bench
