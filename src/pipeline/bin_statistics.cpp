// SPDX-License-Identifier: BSD-2-Clause
// Statistics -> channel means on the cell grid, one cell per 2 x 3 regions.
#include <cstring>

#include "core/simd.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

using simd::f32x4;
using simd::kLanes;
using simd::u32x4;

// All counting is modulo 2^32: counts adding up to more than FullCnt wrap D
// and T rather than being refused, so the order of the additions is free.
// One cell row of one channel at a time, four cells per operation: the three
// region rows add up first, then the two regions of each cell.
inline __attribute__((always_inline)) u32x4 cell_sums(const uint32_t *row0, int first_region) {
    const uint32_t *row1 = row0 + kStatsCols, *row2 = row0 + 2 * kStatsCols;
    const auto load = [](const uint32_t *p) {
        u32x4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const int r = first_region;
    const u32x4 a = (load(row0 + r) + load(row1 + r)) + load(row2 + r);
    const u32x4 b = (load(row0 + r + 4) + load(row1 + r + 4)) + load(row2 + r + 4);
    return __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

void bin_row(const vexnar_bg_channel_t &c, int cy, uint32_t full_cnt, F32 out) {
    const int base = 3 * cy * kStatsCols;
    const u32x4 full = u32x4{} + full_cnt;
    const f32x4 divisor = simd::splat(static_cast<float>(full_cnt));
    for (int cx = 0; cx < kGridCols; cx += kLanes) {
        // Pixels a region's count leaves out are entered at full scale, 255.
        const u32x4 missing = full - cell_sums(c.cnt + base, 2 * cx);
        const u32x4 t = cell_sums(c.sum + base, 2 * cx) + ((missing << 8) - missing);
        // Both converted as unsigned; a true division. The NaN-propagating
        // maximum with 1.0 keeps a NaN a NaN rather than raising it to 1.0.
        const f32x4 mean = __builtin_convertvector(t, f32x4) / divisor;
        simd::store_at(out.bytes(), cy * kGridCols + cx, mean < 1.0f ? simd::splat(1.0f) : mean);
    }
}

}  // namespace

// One pass over the statistics, channel by channel, so that each channel's
// counts and sums are read in order.
void bin_statistics(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    const F32 out_r = a.f32(Slot::W3), out_gr = a.f32(Slot::W4), out_gb = a.f32(Slot::W5),
              out_b = a.f32(Slot::W6);
    for (int cy = 0; cy < kGridRows; ++cy) bin_row(r, cy, s.FullCnt, out_r);
    for (int cy = 0; cy < kGridRows; ++cy) bin_row(gr, cy, s.FullCnt, out_gr);
    for (int cy = 0; cy < kGridRows; ++cy) bin_row(gb, cy, s.FullCnt, out_gb);
    for (int cy = 0; cy < kGridRows; ++cy) bin_row(b, cy, s.FullCnt, out_b);
}

}  // namespace vexnar
