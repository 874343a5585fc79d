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
float cell_mean(const vexnar_bg_channel_t &c, int base, uint32_t full_cnt) {
    uint32_t missing = full_cnt;
    uint32_t total = 0;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col) {
            const int region = base + row * kStatsCols + col;
            missing -= c.cnt[region];
            total += c.sum[region];
        }
    }
    total += kMissingPixelValue * missing;
    // Both converted as unsigned; a true division. The NaN-propagating
    // maximum keeps a NaN a NaN rather than raising it to 1.0.
    const float mean = static_cast<float>(total) / static_cast<float>(full_cnt);
    return nan_max(mean, 1.0f);
}

}  // namespace

// One pass over the statistics, all four channels per cell, row by row.
void bin_statistics(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    const F32 out_r = a.f32(Slot::W3), out_gr = a.f32(Slot::W4), out_gb = a.f32(Slot::W5),
              out_b = a.f32(Slot::W6);
    for (int cy = 0; cy < kGridRows; ++cy) {
        for (int cx = 0; cx < kGridCols; ++cx) {
            const int base = 3 * cy * kStatsCols + 2 * cx;
            const int cell = cy * kGridCols + cx;
            out_r.set(cell, cell_mean(r, base, s.FullCnt));
            out_gr.set(cell, cell_mean(gr, base, s.FullCnt));
            out_gb.set(cell, cell_mean(gb, base, s.FullCnt));
            out_b.set(cell, cell_mean(b, base, s.FullCnt));
        }
    }
}

}  // namespace vexnar
