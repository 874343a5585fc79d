// SPDX-License-Identifier: BSD-2-Clause
// The lane bodies of the stages' vector kernels, written once for every
// width: the stage files run them on the portable widths, src/x86/ on the
// AVX2 ones. Every lane does the scalar operations, so every width gives
// the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/arena.h"
#include "core/simd.h"
#include "vexnar.h"

namespace vexnar::stage_lanes {

// ---- binning ----------------------------------------------------------------
// All counting is modulo 2^32: counts adding up to more than FullCnt wrap D
// and T rather than being refused, so the order of the additions is free.
// One cell row of one channel at a time, a vector of cells per operation
// (four, or eight in AVX2 code): the three region rows add up first, then
// the two regions of each cell. Vectors pass by reference only, so that
// wide ones never cross a call outside AVX2 code.
template <class U>
VEXNAR_LANES void cell_sums(U &out, const uint32_t *row0, int first_region) {
    constexpr int kW = static_cast<int>(sizeof(U) / 4);
    const uint32_t *p = row0 + first_region;
    U a0, a1, a2, b0, b1, b2;
    std::memcpy(&a0, p, sizeof(U));
    std::memcpy(&a1, p + kStatsCols, sizeof(U));
    std::memcpy(&a2, p + 2 * kStatsCols, sizeof(U));
    std::memcpy(&b0, p + kW, sizeof(U));
    std::memcpy(&b1, p + kStatsCols + kW, sizeof(U));
    std::memcpy(&b2, p + 2 * kStatsCols + kW, sizeof(U));
    const U a = (a0 + a1) + a2, b = (b0 + b1) + b2;
    if constexpr (kW == 4) {
        out = __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
    } else {
        out = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14) +
              __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
}

// uint32 to the nearest float, spelled out: the high and low 16 bits convert
// exactly, the scaling by 2^16 is exact, and the one rounded addition gives
// the nearest float of the whole. Left to itself the compiler lowers an
// unsigned vector conversion with a fused multiply-add where the CPU has one;
// that would round the same, but the library keeps to plain operations.
template <class U, class I, class F>
VEXNAR_LANES void unsigned_to_float(F &out, const U &v) {
    const F high = __builtin_convertvector(__builtin_convertvector(v >> 16, I), F) * 65536.0f;
    const F low = __builtin_convertvector(__builtin_convertvector(v & 0xFFFFu, I), F);
    out = high + low;
}

template <class U, class I, class F>
VEXNAR_LANES void bin_rows(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
    constexpr int kW = static_cast<int>(sizeof(U) / 4);
    const U full = U{} + full_cnt;
    const F divisor = F{} + static_cast<float>(full_cnt);
    for (int cy = 0; cy < kGridRows; ++cy) {
        const int base = 3 * cy * kStatsCols;
        for (int cx = 0; cx < kGridCols; cx += kW) {
            // Pixels a region's count leaves out are entered at full scale, 255.
            U counted, summed;
            cell_sums(counted, c.cnt + base, 2 * cx);
            cell_sums(summed, c.sum + base, 2 * cx);
            const U missing = full - counted;
            const U t = summed + ((missing << 8) - missing);
            // Both converted as unsigned; a true division. The NaN-propagating
            // maximum with 1.0 keeps a NaN a NaN rather than raising it to 1.0.
            F total;
            unsigned_to_float<U, I, F>(total, t);
            const F mean = total / divisor;
            const F kept = mean < 1.0f ? F{} + 1.0f : mean;
            std::memcpy(out + static_cast<std::size_t>(cy * kGridCols + cx) * 4, &kept, sizeof kept);
        }
    }
}

// ---- box smoothing ------------------------------------------------------------
constexpr int kBorder = 2;  // cells on each side that pass through unchanged
constexpr int kInnerCols = kGridCols - 2 * kBorder;
// Row sums are needed on the interior rows and one row either side.
constexpr int kSumRows = kGridRows - 2 * kBorder + 2;

// The two passes on D, a vector of doubles, with Q the int32 vector of the
// same lane count. Vectors pass by reference only, so that wide ones never
// cross a call outside AVX2 code.
template <class D, class Q>
VEXNAR_LANES void sums_of(D &v, const std::byte *p, int i) {
    Q q0, q1, q2;
    std::memcpy(&q0, p + static_cast<std::size_t>(i - 1) * 4, sizeof q0);
    std::memcpy(&q1, p + static_cast<std::size_t>(i) * 4, sizeof q1);
    std::memcpy(&q2, p + static_cast<std::size_t>(i + 1) * 4, sizeof q2);
    v = (__builtin_convertvector(q0, D) + __builtin_convertvector(q1, D)) + __builtin_convertvector(q2, D);
}

template <class D, class Q>
VEXNAR_LANES void box_passes(std::byte *h, const std::byte *in, std::byte *out) {
    constexpr int kW = static_cast<int>(sizeof(D) / sizeof(double));
    for (int r = 0; r < kSumRows; ++r) {
        const int row = (r + kBorder - 1) * kGridCols;
        for (int x = 0; x < kInnerCols; x += kW) {
            D sum;
            sums_of<D, Q>(sum, in, row + kBorder + x);
            std::memcpy(h + static_cast<std::size_t>(r * kInnerCols + x) * 8, &sum, sizeof sum);
        }
    }
    for (int y = kBorder; y < kGridRows - kBorder; ++y) {
        const int r = y - kBorder + 1;
        for (int x = 0; x < kInnerCols; x += kW) {
            D above, at, below;
            std::memcpy(&above, h + static_cast<std::size_t>((r - 1) * kInnerCols + x) * 8, sizeof above);
            std::memcpy(&at, h + static_cast<std::size_t>(r * kInnerCols + x) * 8, sizeof at);
            std::memcpy(&below, h + static_cast<std::size_t>((r + 1) * kInnerCols + x) * 8, sizeof below);
            const D sum = (above + at) + below;
            const Q q = __builtin_convertvector(sum / 9.0, Q);
            std::memcpy(out + static_cast<std::size_t>(y * kGridCols + kBorder + x) * 4, &q, sizeof q);
        }
    }
}

// ---- grid to mesh -------------------------------------------------------------
// Two replicated columns on each side, one replicated row at top and bottom.
constexpr int kPadCols = kGridCols + 4;
constexpr int kPadRows = kGridRows + 2;
// The bias keeps the lower index within these for every geometry; the clamp
// only guards the reads.
constexpr int32_t kLastLowerPadRow = kPadRows - 2;
constexpr int32_t kLastLowerPadCol = kPadCols - 2;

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

}  // namespace vexnar::stage_lanes
