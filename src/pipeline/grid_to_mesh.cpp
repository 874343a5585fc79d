// SPDX-License-Identifier: BSD-2-Clause
// A Q16 gain grid -> one mesh plane, through a padded grid that replicates
// the edges so that nodes beyond the outermost cell centres need no tests.
#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/fixed_point.h"
#include "core/simd.h"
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

// The mesh columns in vector groups (of four, or eight in AVX2 code); the
// lanes past the last column repeat it, so that every lane reads a real
// padded value.
constexpr int kNodeLanes = (kMeshCols + simd::kLanes - 1) / simd::kLanes * simd::kLanes;
constexpr int kNodeLanes8 = (kMeshCols + 7) / 8 * 8;

struct NodeColumns {
    int32_t ix[kNodeLanes8];
    float wx0[kNodeLanes8];
    float wx1[kNodeLanes8];
};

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

bool g_wide = true;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
using simd::cpu_has_avx2;

// Eight nodes of a mesh row at a time with AVX2: the four padded values of
// each node come in by gathers (plain loads) and convert to float; the terms
// are the scalar ones lane by lane.
__attribute__((target("avx2"))) void sample_rows8(const NodeColumns &c, CI32 pad, float y0, float sy, float *plane) {
    const auto *values = reinterpret_cast<const int *>(pad.bytes());
    for (int t = 0; t < kMeshRows; ++t) {
        const float ty = y0 + (sy * static_cast<float>(t));
        const int32_t iy = std::min(lower_node_index(ty), kLastLowerPadRow);
        const __m256 wy0 = _mm256_set1_ps(static_cast<float>(iy + 1) - ty);
        const __m256 wy1 = _mm256_set1_ps(ty - static_cast<float>(iy));
        const int *top = values + iy * kPadCols;
        const int *bottom = top + kPadCols;
        alignas(32) float out[kNodeLanes8];
        for (int u = 0; u < kNodeLanes8; u += 8) {
            const __m256i ix = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.ix + u));
            const __m256 wx0 = _mm256_loadu_ps(c.wx0 + u), wx1 = _mm256_loadu_ps(c.wx1 + u);
            const __m256 m00 = _mm256_cvtepi32_ps(_mm256_i32gather_epi32(top, ix, 4));
            const __m256 m10 = _mm256_cvtepi32_ps(_mm256_i32gather_epi32(bottom, ix, 4));
            const __m256 m01 = _mm256_cvtepi32_ps(_mm256_i32gather_epi32(top + 1, ix, 4));
            const __m256 m11 = _mm256_cvtepi32_ps(_mm256_i32gather_epi32(bottom + 1, ix, 4));
            const __m256 p00 = _mm256_mul_ps(_mm256_mul_ps(wy0, wx0), m00);
            const __m256 p10 = _mm256_mul_ps(_mm256_mul_ps(wy1, wx0), m10);
            const __m256 p01 = _mm256_mul_ps(_mm256_mul_ps(wy0, wx1), m01);
            const __m256 p11 = _mm256_mul_ps(_mm256_mul_ps(wy1, wx1), m11);
            _mm256_store_ps(out + u, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(p00, p10), p01), p11));
        }
        std::memcpy(plane + t * kMeshCols, out, kMeshCols * sizeof(float));
    }
}
#endif

}  // namespace

void set_grid_to_mesh_wide(bool on) { g_wide = on; }

void grid_to_mesh(ModuleState &s, I32 grid, float *plane) {
    using namespace simd;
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

    NodeColumns c;
    for (int u = 0; u < kNodeLanes8; ++u) {
        const float tx = x0 + (sx * static_cast<float>(std::min(u, kMeshCols - 1)));
        const int32_t ix = std::min(lower_node_index(tx), kLastLowerPadCol);
        c.ix[u] = ix;
        c.wx0[u] = static_cast<float>(ix + 1) - tx;
        c.wx1[u] = tx - static_cast<float>(ix);
    }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (g_wide && cpu_has_avx2()) {
        sample_rows8(c, pad, y0, sy, plane);
        return;
    }
#endif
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
            const f32x4 p00 = (wy0 * wx0) * load(top.left + u);
            const f32x4 p10 = (wy1 * wx0) * load(bottom.left + u);
            const f32x4 p01 = (wy0 * wx1) * load(top.right + u);
            const f32x4 p11 = (wy1 * wx1) * load(bottom.right + u);
            out[v] = ((p00 + p10) + p01) + p11;
        }
        std::memcpy(plane + t * kMeshCols, out, kMeshCols * sizeof(float));
    }
}

}  // namespace vexnar
