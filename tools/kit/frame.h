// SPDX-License-Identifier: BSD-2-Clause
// One frame as the tests, the benchmarks and the workbench hold it: the
// sensor geometry, the four channels' statistics and mesh-table access.
#pragma once

#include <array>
#include <cstdint>

#include "vexnar.h"

namespace vexnar::kit {

struct Geometry {
    uint32_t width = 0;  // frame, pixels
    uint32_t height = 0;
    uint32_t elem_width = 0;  // statistics region, pixels
    uint32_t elem_height = 0;

    // Top-left pixel of the centred 64 x 48 statistics window.
    uint32_t window_left() const { return (width - VEXNAR_STATS_COLS * elem_width) / 2; }
    uint32_t window_top() const { return (height - VEXNAR_STATS_ROWS * elem_height) / 2; }
    // Pixels of one Bayer channel that a region can count.
    uint32_t channel_sites() const { return (elem_width / 2) * (elem_height / 2); }
};

// A 13-megapixel sensor and a 1080p mode, both as camera stacks configure them.
inline constexpr Geometry kSensor13M{4208, 3120, 64, 64};
inline constexpr Geometry kSensor1080p{1920, 1080, 30, 22};

using StatsGrid = std::array<uint32_t, VEXNAR_STATS_SIZE>;

struct ChannelStats {
    StatsGrid cnt{};
    StatsGrid sum{};
};

enum Channel : int { kR = 0, kGr = 1, kGb = 2, kB = 3 };

// Statistics of the four Bayer channels in the order R, Gr, Gb, B.
struct FrameStats {
    std::array<ChannelStats, 4> ch{};
};

// Plane p (R, Gr, Gb, B) of a mesh table.
inline float *mesh_plane(vexnar_mesh_t &m, int p) {
    float *planes[4] = {m.r, m.gr, m.gb, m.b};
    return planes[p];
}
inline const float *mesh_plane(const vexnar_mesh_t &m, int p) {
    const float *planes[4] = {m.r, m.gr, m.gb, m.b};
    return planes[p];
}

// Bilinear value of a mesh plane at a pixel position; the mesh spans the frame.
double mesh_value_at(const float *plane, const Geometry &g, double px, double py);

}  // namespace vexnar::kit
