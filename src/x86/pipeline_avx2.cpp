// SPDX-License-Identifier: BSD-2-Clause
// The stages' AVX2 kernels: the lane bodies of pipeline/stage_lanes.h on the
// AVX2 widths, and the two resamplers, which gather their nodes.
#include "x86/pipeline_avx2.h"

#if VEXNAR_X86_64_DISPATCH
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "core/fixed_point.h"
#include "core/simd.h"

namespace vexnar::x86 {
namespace {
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef double f64x4 __attribute__((vector_size(32)));
using stage_lanes::kLastLowerPadRow;
using stage_lanes::kNodeLanes8;
using stage_lanes::kPadCols;
using stage_lanes::NodeColumns;
}  // namespace

VEXNAR_AVX2 void bin_channel8(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
    stage_lanes::bin_rows<u32x8, i32x8, simd::f32x8>(c, full_cnt, out);
}

VEXNAR_AVX2 void box_passes4(std::byte *h, const std::byte *in, std::byte *out) {
    stage_lanes::box_passes<f64x4, simd::i32x4>(h, in, out);
}

// Eight cells at a time with AVX2: the four nodes of each cell come in by
// gathers (plain loads), the terms are the scalar ones lane by lane.
VEXNAR_AVX2 void mesh_to_grid8(const GridSampling &g, CF32 plane, F32 grid) {
    const auto *nodes = reinterpret_cast<const float *>(plane.bytes());
    __m256i cols[kGridCols / 8];
    __m256 wx0[kGridCols / 8], wx1[kGridCols / 8];
    for (int v = 0; v < kGridCols / 8; ++v) {
        cols[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(g.col + 8 * v));
        wx0[v] = _mm256_loadu_ps(g.wx0 + 8 * v);
        wx1[v] = _mm256_loadu_ps(g.wx1 + 8 * v);
    }
    for (int j = 0; j < kGridRows; ++j) {
        const __m256 wy0 = _mm256_set1_ps(g.wy0[j]), wy1 = _mm256_set1_ps(g.wy1[j]);
        const float *top = nodes + g.row[j] * kMeshCols;
        const float *bottom = top + kMeshCols;
        for (int v = 0; v < kGridCols / 8; ++v) {
            const __m256 m00 = _mm256_i32gather_ps(top, cols[v], 4);
            const __m256 m10 = _mm256_i32gather_ps(bottom, cols[v], 4);
            const __m256 m01 = _mm256_i32gather_ps(top + 1, cols[v], 4);
            const __m256 m11 = _mm256_i32gather_ps(bottom + 1, cols[v], 4);
            __m256 sum;
            simd::bilinear(sum, wy0, wy1, wx0[v], wx1[v], m00, m10, m01, m11);
            _mm256_storeu_ps(reinterpret_cast<float *>(grid.bytes()) + j * kGridCols + 8 * v, sum);
        }
    }
}

// Eight nodes of a mesh row at a time with AVX2: the four padded values of
// each node come in by gathers (plain loads) and convert to float; the terms
// are the scalar ones lane by lane.
VEXNAR_AVX2 void sample_rows8(const NodeColumns &c, CI32 pad, float y0, float sy, float *plane) {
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
            __m256 sum;
            simd::bilinear(sum, wy0, wy1, wx0, wx1, m00, m10, m01, m11);
            _mm256_store_ps(out + u, sum);
        }
        std::memcpy(plane + t * kMeshCols, out, kMeshCols * sizeof(float));
    }
}

}  // namespace vexnar::x86
#endif
