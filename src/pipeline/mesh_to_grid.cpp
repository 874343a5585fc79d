// SPDX-License-Identifier: BSD-2-Clause
// One mesh plane -> the cell grid: the bilinear interpolant of the 17 x 13
// mesh at the centre of each cell's 2 x 3 block of regions.
#include <algorithm>
#include <utility>

#include "core/dispatch.h"
#include "core/fixed_point.h"
#include "core/simd.h"
#include "pipeline/stage_parts.h"
#include "arm64/pipeline_neon.h"
#include "x86/pipeline_avx2.h"

namespace vexnar {

namespace {
// A fitting statistics window keeps the lower node within these (the
// configuration refuses the others); the clamp only guards the reads.
constexpr int32_t kLastLowerRow = kMeshRows - 2;
constexpr int32_t kLastLowerCol = kMeshCols - 2;
}  // namespace

void grid_sampling(const EstimatorState &s, GridSampling &g) {
    const float width = static_cast<float>(s.camif_width);
    const float height = static_cast<float>(s.camif_height);
    // Cell pitch and first cell centre in mesh units: 16 mesh intervals across
    // the frame width, 12 down its height.
    const float sx = (static_cast<float>(s.elem_width) * 32.0f) / width;
    const float x0 = (static_cast<float>(s.offsetH + s.elem_width) * 16.0f) / width;
    const float sy = (static_cast<float>(s.elem_height) * 36.0f) / height;
    const float y0 = (((static_cast<float>(s.elem_height) * 1.5f) + static_cast<float>(s.offsetV)) * 12.0f) / height;
    for (int i = 0; i < kGridCols; ++i) {
        const float x = x0 + (sx * static_cast<float>(i));
        const int32_t u0 = std::min(lower_node_index(x), kLastLowerCol);
        g.col[i] = u0;
        g.wx0[i] = static_cast<float>(u0 + 1) - x;
        g.wx1[i] = x - static_cast<float>(u0);
    }
    for (int j = 0; j < kGridRows; ++j) {
        const float y = y0 + (sy * static_cast<float>(j));
        const int32_t t0 = std::min(lower_node_index(y), kLastLowerRow);
        g.row[j] = t0;
        g.wy0[j] = static_cast<float>(t0 + 1) - y;
        g.wy1[j] = y - static_cast<float>(t0);
    }
}

namespace {

// One node row as the cell columns see it: the node left of each cell
// column's sample and the node right of it.
struct NodeRow {
    float left[kGridCols];
    float right[kGridCols];
};

void gather_row(const GridSampling &g, CF32 plane, int t, NodeRow &r) {
    const int first = t * kMeshCols;
    for (int i = 0; i < kGridCols; ++i) {
        r.left[i] = plane[first + g.col[i]];
        r.right[i] = plane[first + g.col[i] + 1];
    }
}

// Four cells of a row at a time; each lane forms exactly the scalar terms.
// Consecutive cell rows mostly share their node rows, so each node row is
// gathered once for the run of cell rows that read it.
void mesh_to_grid4(const GridSampling &g, CF32 plane, F32 grid) {
    using namespace simd;
    NodeRow rows[2];
    NodeRow *top = &rows[0], *bottom = &rows[1];
    int32_t cached = -2;  // node row held in *top; *bottom holds the next
    for (int j = 0; j < kGridRows; ++j) {
        const int32_t t0 = g.row[j];
        if (t0 == cached + 1) {
            std::swap(top, bottom);
            gather_row(g, plane, t0 + 1, *bottom);
        } else if (t0 != cached) {
            gather_row(g, plane, t0, *top);
            gather_row(g, plane, t0 + 1, *bottom);
        }
        cached = t0;
        const f32x4 wy0 = splat(g.wy0[j]), wy1 = splat(g.wy1[j]);
        for (int i = 0; i < kGridCols; i += kLanes) {
            const f32x4 wx0 = load(g.wx0 + i), wx1 = load(g.wx1 + i);
            f32x4 sum;
            bilinear(sum, wy0, wy1, wx0, wx1, load(top->left + i), load(bottom->left + i), load(top->right + i),
                     load(bottom->right + i));
            store_at(grid.bytes(), j * kGridCols + i, sum);
        }
    }
}

}  // namespace

void mesh_to_grid(const GridSampling &g, CF32 plane, F32 grid) {
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kMeshToGridAvx2)) {
            x86::mesh_to_grid8(g, plane, grid);
            return;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kMeshToGridNeon)) {
            arm64::mesh_to_grid(g, plane, grid);
            return;
        }
    }
    mesh_to_grid4(g, plane, grid);
}

}  // namespace vexnar
