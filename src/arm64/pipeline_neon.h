// SPDX-License-Identifier: BSD-2-Clause
// AdvSIMD kernels of the estimation's stages (aarch64; chosen by
// core/dispatch.h, the test mask can force the portable twin in the stage's
// own file). Each gives the bits of that twin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/dispatch.h"
#include "pipeline/stage_lanes.h"
#include "pipeline/stage_parts.h"
#include "vexnar.h"

namespace vexnar::arm64 {

// Binning: stage_lanes::bin_rows on four cells per operation.
void bin_channel(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out);

// mesh_to_grid: the node rows gathered by table lookups.
void mesh_to_grid(const GridSampling &g, CF32 plane, F32 grid);

// grid_to_mesh's sampling of the padded grid, every mesh row into plane:
// the padded rows gathered by table lookups.
void sample_rows(const stage_lanes::NodeColumns &c, CI32 pad, float y0, float sy, float *plane);

// box_smooth's two passes: the row sums in int64, converted once.
void box_passes(std::byte *h, const std::byte *in, std::byte *out);

}  // namespace vexnar::arm64
