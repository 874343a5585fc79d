// SPDX-License-Identifier: BSD-2-Clause
// A Q16 gain grid -> one mesh plane, through a padded grid that replicates
// the edges so that nodes beyond the outermost cell centres need no tests.
#include <algorithm>
#include <cstring>

#include "core/dispatch.h"
#include "core/fixed_point.h"
#include "core/simd.h"
#include "pipeline/stage_lanes.h"
#include "pipeline/stages.h"
#include "arm64/pipeline_neon.h"
#include "x86/pipeline_avx2.h"

namespace vexnar {
namespace {

using stage_lanes::kLastLowerPadCol;
using stage_lanes::kLastLowerPadRow;
using stage_lanes::kNodeLanes;
using stage_lanes::kNodeLanes8;
using stage_lanes::kPadCols;
using stage_lanes::kPadRows;
using stage_lanes::NodeColumns;

constexpr int kPadColShift = 2;
constexpr int kPadRowShift = 1;

// The mesh spans the frame symmetrically: its last node lies where the
// first does mirrored about the grid's centre, so first + last node is the
// sum of the first and the last cell centre in padded coordinates.
constexpr float kCentresSumX = static_cast<float>(2 * kPadColShift + kGridCols - 1);  // 35
constexpr float kCentresSumY = static_cast<float>(2 * kPadRowShift + kGridRows - 1);  // 17
// The node spacing is the span over the mesh's intervals: across, times
// their exact reciprocal 1/16; down, over 12 (a twelfth is not exact).
constexpr float kColIntervalsReciprocal = 1.0f / static_cast<float>(kMeshCols - 1);
constexpr float kRowIntervals = static_cast<float>(kMeshRows - 1);
static_assert(kCentresSumX == 35.0f && kCentresSumY == 17.0f && kColIntervalsReciprocal == 0.0625f &&
              kRowIntervals == 12.0f);

// Row by row: the 32 grid values unchanged, then the replicated edges.
void pad_grid(CI32 grid, I32 pad) {
    using namespace simd;
    for (int i = 0; i < kPadRows; ++i) {
        const int gy = std::clamp(i - kPadRowShift, 0, kGridRows - 1);
        const std::byte *src = grid.bytes() + static_cast<std::size_t>(gy * kGridCols) * 4;
        std::byte *dst = pad.bytes() + static_cast<std::size_t>(i * kPadCols) * 4;
        std::memcpy(dst + kPadColShift * 4, src, kGridCols * 4);
        const int32_t first = CI32(src)[0], last = CI32(src)[kGridCols - 1];
        const I32 row(dst);
        row.set(0, first);
        row.set(1, first);
        row.set(kPadCols - 2, last);
        row.set(kPadCols - 1, last);
    }
}

// One padded row as the mesh columns see it, converted to float.
struct PadRow {
    float left[kNodeLanes];
    float right[kNodeLanes];
};

void gather_row(const NodeColumns &c, CI32 pad, int iy, PadRow &r) {
    const int first = iy * kPadCols;
    for (int u = 0; u < kNodeLanes; ++u) {
        r.left[u] = static_cast<float>(pad[first + c.ix[u]]);
        r.right[u] = static_cast<float>(pad[first + c.ix[u] + 1]);
    }
}

}  // namespace

void grid_to_mesh(EstimatorState &s, I32 grid, float *plane) {
    using namespace simd;
    const I32 pad = s.arena->i32(Slot::W3);  // 2,592 bytes: W3 and the head of W4
    pad_grid(grid, pad);

    // Frame edges in padded coordinates: 1.5 columns and 0.5 rows before the
    // first cell centre, less the margins, never below the first padded centre.
    const float cw = static_cast<float>(2u * s.elem_width);
    const float ch = static_cast<float>(3u * s.elem_height);
    const float x0 = nan_max(((cw * 1.5f) - static_cast<float>(s.offsetH)) / cw, 0.0f);
    const float y0 = nan_max(((ch * 0.5f) - static_cast<float>(s.offsetV)) / ch, 0.0f);
    const float sx = ((x0 * -2.0f) + kCentresSumX) * kColIntervalsReciprocal;
    const float sy = (kCentresSumY - (y0 + y0)) / kRowIntervals;

    NodeColumns c;
    for (int u = 0; u < kNodeLanes8; ++u) {
        const float tx = x0 + (sx * static_cast<float>(std::min(u, kMeshCols - 1)));
        const int32_t ix = std::min(lower_node_index(tx), kLastLowerPadCol);
        c.ix[u] = ix;
        c.wx0[u] = static_cast<float>(ix + 1) - tx;
        c.wx1[u] = tx - static_cast<float>(ix);
    }

    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kGridToMeshAvx2)) {
            x86::sample_rows8(c, pad, y0, sy, plane);
            return;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kGridToMeshNeon)) {
            arm64::sample_rows(c, pad, y0, sy, plane);
            return;
        }
    }
    PadRow top, bottom;
    for (int t = 0; t < kMeshRows; ++t) {
        const float ty = y0 + (sy * static_cast<float>(t));
        const int32_t iy = std::min(lower_node_index(ty), kLastLowerPadRow);
        const f32x4 wy0 = splat(static_cast<float>(iy + 1) - ty);
        const f32x4 wy1 = splat(ty - static_cast<float>(iy));
        gather_row(c, pad, iy, top);
        gather_row(c, pad, iy + 1, bottom);
        f32x4 out[kNodeLanes / kLanes];
        for (int v = 0; v < kNodeLanes / kLanes; ++v) {
            const int u = v * kLanes;
            const f32x4 wx0 = load(c.wx0 + u), wx1 = load(c.wx1 + u);
            bilinear(out[v], wy0, wy1, wx0, wx1, load(top.left + u), load(bottom.left + u), load(top.right + u),
                     load(bottom.right + u));
        }
        std::memcpy(plane + t * kMeshCols, out, kMeshCols * sizeof(float));
    }
}

}  // namespace vexnar
