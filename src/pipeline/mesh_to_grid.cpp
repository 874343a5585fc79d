// SPDX-License-Identifier: BSD-2-Clause
// One mesh plane -> the cell grid: the bilinear interpolant of the 17 x 13
// mesh at the centre of each cell's 2 x 3 block of regions.
#include <algorithm>

#include "core/fixed_point.h"
#include "pipeline/stages.h"

namespace vexnar {

namespace {
// A fitting statistics window keeps the lower node within these (the
// configuration refuses the others); the clamp only guards the reads.
constexpr int32_t kLastLowerRow = kMeshRows - 2;
constexpr int32_t kLastLowerCol = kMeshCols - 2;
}  // namespace

void mesh_to_grid(const ModuleState &s, CF32 plane, F32 grid) {
    const float width = static_cast<float>(s.camif_width);
    const float height = static_cast<float>(s.camif_height);
    // Cell pitch and first cell centre in mesh units: 16 mesh intervals across
    // the frame width, 12 down its height.
    const float sx = (static_cast<float>(s.elem_width) * 32.0f) / width;
    const float x0 = (static_cast<float>(s.offsetH + s.elem_width) * 16.0f) / width;
    const float sy = (static_cast<float>(s.elem_height) * 36.0f) / height;
    const float y0 = (((static_cast<float>(s.elem_height) * 1.5f) + static_cast<float>(s.offsetV)) * 12.0f) / height;

    for (int j = 0; j < kGridRows; ++j) {
        const float y = y0 + (sy * static_cast<float>(j));
        const int32_t t0 = std::min(lower_node_index(y), kLastLowerRow);
        const float wy0 = static_cast<float>(t0 + 1) - y;
        const float wy1 = y - static_cast<float>(t0);
        for (int i = 0; i < kGridCols; ++i) {
            const float x = x0 + (sx * static_cast<float>(i));
            const int32_t u0 = std::min(lower_node_index(x), kLastLowerCol);
            const float wx0 = static_cast<float>(u0 + 1) - x;
            const float wx1 = x - static_cast<float>(u0);
            const int n = t0 * kMeshCols + u0;
            // Weight products first, then the node; all four terms always,
            // so a non-finite node poisons its samples even at weight 0.
            const float p00 = (wy0 * wx0) * plane[n];
            const float p10 = (wy1 * wx0) * plane[n + kMeshCols];
            const float p01 = (wy0 * wx1) * plane[n + 1];
            const float p11 = (wy1 * wx1) * plane[n + kMeshCols + 1];
            grid.set(j * kGridCols + i, ((p00 + p10) + p01) + p11);
        }
    }
}

}  // namespace vexnar
