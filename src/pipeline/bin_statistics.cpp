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
void bin_channel(const vexnar_bg_channel_t &c, uint32_t full_cnt, F32 out) {
    const float full = static_cast<float>(full_cnt);
    for (int cy = 0; cy < kGridRows; ++cy) {
        for (int cx = 0; cx < kGridCols; ++cx) {
            const int base = 3 * cy * kStatsCols + 2 * cx;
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
            // A true division; the NaN-propagating maximum keeps a NaN a NaN.
            const float mean = static_cast<float>(total) / full;
            out.set(cy * kGridCols + cx, nan_max(mean, 1.0f));
        }
    }
}

}  // namespace

void bin_statistics(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    bin_channel(r, s.FullCnt, a.f32(Slot::W3));
    bin_channel(gr, s.FullCnt, a.f32(Slot::W4));
    bin_channel(gb, s.FullCnt, a.f32(Slot::W5));
    bin_channel(b, s.FullCnt, a.f32(Slot::W6));
}

}  // namespace vexnar
