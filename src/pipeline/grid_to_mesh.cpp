// SPDX-License-Identifier: BSD-2-Clause
// A Q16 gain grid -> one mesh plane, through a padded grid that replicates
// the edges so that nodes beyond the outermost cell centres need no tests.
#include <algorithm>

#include "core/fixed_point.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

// Two replicated columns on each side, one replicated row at top and bottom.
constexpr int kPadCols = kGridCols + 4;
constexpr int kPadRows = kGridRows + 2;
constexpr int kPadColShift = 2;
constexpr int kPadRowShift = 1;
// The bias keeps the lower index within these for every geometry; the clamp
// only guards the reads.
constexpr int32_t kLastLowerPadRow = kPadRows - 2;
constexpr int32_t kLastLowerPadCol = kPadCols - 2;

void pad_grid(I32 grid, I32 pad) {
    for (int i = 0; i < kPadRows; ++i) {
        const int gy = std::clamp(i - kPadRowShift, 0, kGridRows - 1);
        for (int j = 0; j < kPadCols; ++j) {
            const int gx = std::clamp(j - kPadColShift, 0, kGridCols - 1);
            pad.set(i * kPadCols + j, grid[gy * kGridCols + gx]);
        }
    }
}

}  // namespace

void grid_to_mesh(ModuleState &s, I32 grid, float *plane) {
    const I32 pad = s.arena->i32(Slot::W3);  // 2,592 bytes: W3 and the head of W4
    pad_grid(grid, pad);

    // Frame edges in padded coordinates: 1.5 columns and 0.5 rows before the
    // first cell centre, less the margins, never below the first padded centre.
    const float cw = static_cast<float>(2u * s.elem_width);
    const float ch = static_cast<float>(3u * s.elem_height);
    const float x0 = nan_max(((cw * 1.5f) - static_cast<float>(s.offsetH)) / cw, 0.0f);
    const float y0 = nan_max(((ch * 0.5f) - static_cast<float>(s.offsetV)) / ch, 0.0f);
    const float sx = ((x0 * -2.0f) + 35.0f) * 0.0625f;
    const float sy = (17.0f - (y0 + y0)) / 12.0f;

    for (int t = 0; t < kMeshRows; ++t) {
        const float ty = y0 + (sy * static_cast<float>(t));
        const int32_t iy = std::min(lower_node_index(ty), kLastLowerPadRow);
        const float wy0 = static_cast<float>(iy + 1) - ty;
        const float wy1 = ty - static_cast<float>(iy);
        for (int u = 0; u < kMeshCols; ++u) {
            const float tx = x0 + (sx * static_cast<float>(u));
            const int32_t ix = std::min(lower_node_index(tx), kLastLowerPadCol);
            const float wx0 = static_cast<float>(ix + 1) - tx;
            const float wx1 = tx - static_cast<float>(ix);
            const int n = iy * kPadCols + ix;
            const float p00 = (wy0 * wx0) * static_cast<float>(pad[n]);
            const float p10 = (wy1 * wx0) * static_cast<float>(pad[n + kPadCols]);
            const float p01 = (wy0 * wx1) * static_cast<float>(pad[n + 1]);
            const float p11 = (wy1 * wx1) * static_cast<float>(pad[n + kPadCols + 1]);
            plane[t * kMeshCols + u] = ((p00 + p10) + p01) + p11;
        }
    }
}

}  // namespace vexnar
