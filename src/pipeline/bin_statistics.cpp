// SPDX-License-Identifier: BSD-2-Clause
// Statistics -> channel means on the cell grid, one cell per 2 x 3 regions.
#include "core/fixed_point.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

// Pixels a region's count leaves out are entered at full scale.
constexpr uint32_t kMissingPixelValue = 255;

// All counting is modulo 2^32: counts adding up to more than FullCnt wrap D
// and T rather than being refused, so the order of the additions is free.
// One cell row of one channel at a time, the 32 cells side by side so that
// the compiler can run them in vector lanes.
void bin_row(const vexnar_bg_channel_t &c, int cy, uint32_t full_cnt, F32 out) {
    const int base = 3 * cy * kStatsCols;
    uint32_t missing[kGridCols], total[kGridCols];
    for (int cx = 0; cx < kGridCols; ++cx) {
        missing[cx] = full_cnt;
        total[cx] = 0;
    }
    for (int row = 0; row < 3; ++row) {
        const uint32_t *cnt = c.cnt + base + row * kStatsCols;
        const uint32_t *sum = c.sum + base + row * kStatsCols;
        for (int cx = 0; cx < kGridCols; ++cx) {
            missing[cx] -= cnt[2 * cx] + cnt[2 * cx + 1];
            total[cx] += sum[2 * cx] + sum[2 * cx + 1];
        }
    }
    const float divisor = static_cast<float>(full_cnt);
    for (int cx = 0; cx < kGridCols; ++cx) {
        const uint32_t t = total[cx] + kMissingPixelValue * missing[cx];
        // Both converted as unsigned; a true division. The NaN-propagating
        // maximum keeps a NaN a NaN rather than raising it to 1.0.
        out.set(cy * kGridCols + cx, nan_max(static_cast<float>(t) / divisor, 1.0f));
    }
}

}  // namespace

// One pass over the statistics, all four channels per cell row.
void bin_statistics(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    const F32 out_r = a.f32(Slot::W3), out_gr = a.f32(Slot::W4), out_gb = a.f32(Slot::W5),
              out_b = a.f32(Slot::W6);
    for (int cy = 0; cy < kGridRows; ++cy) {
        bin_row(r, cy, s.FullCnt, out_r);
        bin_row(gr, cy, s.FullCnt, out_gr);
        bin_row(gb, cy, s.FullCnt, out_gb);
        bin_row(b, cy, s.FullCnt, out_b);
    }
}

}  // namespace vexnar
