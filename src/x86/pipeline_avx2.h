// SPDX-License-Identifier: BSD-2-Clause
// AVX2 kernels of the estimation's stages (x86-64, chosen at run time by
// core/dispatch.h). Each gives the bits of its portable twin in the stage's
// own file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/dispatch.h"
#include "pipeline/stage_lanes.h"
#include "pipeline/stage_parts.h"
#include "vexnar.h"

namespace vexnar::x86 {

// Binning: eight cells per operation.
VEXNAR_AVX2 void bin_channel8(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out);

// mesh_to_grid: eight cells per operation, the nodes by gathers.
VEXNAR_AVX2 void mesh_to_grid8(const GridSampling &g, CF32 plane, F32 grid);

// grid_to_mesh's sampling of the padded grid: eight nodes per operation, by
// gathers, every mesh row into plane.
VEXNAR_AVX2 void sample_rows8(const stage_lanes::NodeColumns &c, CI32 pad, float y0, float sy, float *plane);

// box_smooth's two passes on four double lanes.
VEXNAR_AVX2 void box_passes4(std::byte *h, const std::byte *in, std::byte *out);

}  // namespace vexnar::x86
