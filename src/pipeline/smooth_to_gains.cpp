// SPDX-License-Identifier: BSD-2-Clause
// Shading -> Q16, 3 x 3 interior box mean, -> Q16 gains exp(-shading).
#include <cstring>

#include "core/dispatch.h"
#include "core/fixed_point.h"
#include "core/q16_math.h"
#include "core/simd.h"
#include "pipeline/stage_lanes.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "arm64/pipeline_neon.h"
#include "x86/pipeline_avx2.h"

namespace vexnar {
namespace {

// Single precision on purpose: the rounding of v * 2^17 can move the result
// one unit against the same formula in double.
void to_q16_in_place(Arena &a, Slot slot) {
    using namespace simd;
    std::byte *p = a.at(slot);
    for (int i = 0; i < kGridSize; i += kLanes) store_at(p, i, q16_from_float4(load_at<f32x4>(p, i)));
}

typedef double f64x2 __attribute__((vector_size(16)));
typedef int32_t i32x2 __attribute__((vector_size(8)));

}  // namespace

// Every interior cell is the sum of its 3 x 3 block over 9, truncated toward
// zero; every border cell keeps its value. That equals the separable running
// sums with their doubled edges, since the edge rule reaches only border
// cells. The sums run in double, two cells per operation (four with AVX2):
// nine int32 values add up exactly (below 2^36), and their quotient by 9 is
// at least 1/9 from the next integer when it is not one, so a rounded
// division truncates to the integer quotient. Row sums go to W3+W4 first, so
// dst may be src.
void box_smooth(Arena &a, I32 src, I32 dst) {
    std::byte *h = a.at(Slot::W3);  // kSumRows x kInnerCols doubles, 3,136 bytes of W3+W4
    const std::byte *in = src.bytes();
    // The border; the interior follows. Where dst is not src, src stays as it is.
    std::memmove(dst.bytes(), in, kGridBytes);
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kBoxSmoothAvx2)) {
            x86::box_passes4(h, in, dst.bytes());
            return;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kBoxSmoothNeon)) {
            arm64::box_passes(h, in, dst.bytes());
            return;
        }
    }
    stage_lanes::box_passes<f64x2, i32x2>(h, in, dst.bytes());
}

void smooth_shading(EstimatorState &s) {
    Arena &a = *s.arena;
    to_q16_in_place(a, Slot::W7);
    to_q16_in_place(a, Slot::W8);
    box_smooth(a, a.i32(Slot::W7), a.i32(Slot::W1));
    box_smooth(a, a.i32(Slot::W8), a.i32(Slot::W2));
}

void shading_to_gains(EstimatorState &s) {
    Arena &a = *s.arena;
    q16_exp_gain_many(a.ints(Slot::W1), kGridSize);
    q16_exp_gain_many(a.ints(Slot::W2), kGridSize);
}

void smooth_to_gains(EstimatorState &s) {
    smooth_shading(s);
    shading_to_gains(s);
}

}  // namespace vexnar
