// SPDX-License-Identifier: BSD-2-Clause
// Statistics -> channel means on the cell grid, one cell per 2 x 3 regions.
#include "core/dispatch.h"
#include "core/simd.h"
#include "pipeline/stage_lanes.h"
#include "pipeline/stages.h"
#include "arm64/pipeline_neon.h"
#include "x86/pipeline_avx2.h"

namespace vexnar {
namespace {

void bin_channel(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kBinningAvx2)) {
            x86::bin_channel8(c, full_cnt, out);
            return;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kBinningNeon)) {
            arm64::bin_channel(c, full_cnt, out);
            return;
        }
    }
    stage_lanes::bin_rows<simd::u32x4, simd::i32x4, simd::f32x4>(c, full_cnt, out);
}

}  // namespace

// One pass over the statistics, channel by channel, so that each channel's
// counts and sums are read in order.
void bin_statistics(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    bin_channel(r, s.FullCnt, a.at(Slot::W3));
    bin_channel(gr, s.FullCnt, a.at(Slot::W4));
    bin_channel(gb, s.FullCnt, a.at(Slot::W5));
    bin_channel(b, s.FullCnt, a.at(Slot::W6));
}

}  // namespace vexnar
