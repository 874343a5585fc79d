// SPDX-License-Identifier: BSD-2-Clause
// Shading -> Q16, 3 x 3 interior box mean, -> Q16 gains exp(-shading).
#include <cstring>

#include "core/fixed_point.h"
#include "core/simd.h"
#include "pipeline/stages.h"
#include "vexnar.h"

namespace vexnar {
namespace {

constexpr int kBorder = 2;  // cells on each side that pass through unchanged
constexpr int kInnerCols = kGridCols - 2 * kBorder;
// Row sums are needed on the interior rows and one row either side.
constexpr int kSumRows = kGridRows - 2 * kBorder + 2;

// Single precision on purpose: the rounding of v * 2^17 can move the result
// one unit against the same formula in double.
void to_q16_in_place(Arena &a, Slot slot) {
    using namespace simd;
    std::byte *p = a.at(slot);
    for (int i = 0; i < kGridSize; i += kLanes) store_at(p, i, q16_from_float4(load_at<f32x4>(p, i)));
}

typedef double f64x2 __attribute__((vector_size(16)));
typedef int32_t i32x2 __attribute__((vector_size(8)));

f64x2 load_pair(const std::byte *p, int i) { return __builtin_convertvector(simd::load_at<i32x2>(p, i), f64x2); }

}  // namespace

// Every interior cell is the sum of its 3 x 3 block over 9, truncated toward
// zero; every border cell keeps its value. That equals the separable running
// sums with their doubled edges, since the edge rule reaches only border
// cells. The sums run in double, two cells per operation: nine int32 values
// add up exactly (below 2^36), and their quotient by 9 is at least 1/9 from
// the next integer when it is not one, so a rounded division truncates to
// the integer quotient. Row sums go to W3+W4 first, so dst may be src.
void box_smooth(Arena &a, I32 src, I32 dst) {
    std::byte *h = a.at(Slot::W3);  // kSumRows x kInnerCols doubles, 3,136 bytes of W3+W4
    const std::byte *in = src.bytes();
    for (int r = 0; r < kSumRows; ++r) {
        const int row = (r + kBorder - 1) * kGridCols;
        for (int x = 0; x < kInnerCols; x += 2) {
            const int i = row + kBorder + x;
            const f64x2 sum = (load_pair(in, i - 1) + load_pair(in, i)) + load_pair(in, i + 1);
            std::memcpy(h + static_cast<std::size_t>(r * kInnerCols + x) * 8, &sum, sizeof sum);
        }
    }
    std::memmove(dst.bytes(), in, kGridBytes);  // the border; the interior follows
    const auto hrow = [h](int r, int x) {
        f64x2 v;
        std::memcpy(&v, h + static_cast<std::size_t>(r * kInnerCols + x) * 8, sizeof v);
        return v;
    };
    for (int y = kBorder; y < kGridRows - kBorder; ++y) {
        const int r = y - kBorder + 1;
        for (int x = 0; x < kInnerCols; x += 2) {
            const f64x2 sum = (hrow(r - 1, x) + hrow(r, x)) + hrow(r + 1, x);
            simd::store_at(dst.bytes(), y * kGridCols + kBorder + x, __builtin_convertvector(sum / 9.0, i32x2));
        }
    }
}

void smooth_to_gains(ModuleState &s) {
    Arena &a = *s.arena;
    to_q16_in_place(a, Slot::W7);
    to_q16_in_place(a, Slot::W8);
    box_smooth(a, a.i32(Slot::W7), a.i32(Slot::W1));
    box_smooth(a, a.i32(Slot::W8), a.i32(Slot::W2));
    vexnar_arr_exp_scaling(a.ints(Slot::W1));
    vexnar_arr_exp_scaling(a.ints(Slot::W2));
}

}  // namespace vexnar
