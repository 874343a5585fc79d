// SPDX-License-Identifier: BSD-2-Clause
// Shading -> Q16, 3 x 3 interior box mean, -> Q16 gains exp(-shading).
#include <algorithm>

#include "core/fixed_point.h"
#include "pipeline/stages.h"
#include "vexnar.h"

namespace vexnar {
namespace {

constexpr int kBorder = 2;  // cells on each side that pass through unchanged

int at(int y, int x) { return y * kGridCols + x; }

bool is_border(int y, int x) {
    return y < kBorder || y >= kGridRows - kBorder || x < kBorder || x >= kGridCols - kBorder;
}

// Single precision on purpose: the rounding of v * 2^17 can move the result
// one unit against the same formula in double.
void to_q16_in_place(Arena &a, Slot slot) {
    const F32 f = a.f32(slot);
    const I32 q = a.i32(slot);
    for (int i = 0; i < kGridSize; ++i) q.set(i, q16_from_float(f[i]));
}

}  // namespace

// Separable running sums in int64 (no sum of nine int32 can overflow); edge
// columns and rows count twice, but only border cells see that and they are
// replaced by their own value.
void box_smooth(Arena &a, I32 src, I32 dst) {
    const I64 h = a.i64(Slot::W3);  // W3 + W4
    const I64 v = a.i64(Slot::W5);  // W5 + W6
    for (int y = 0; y < kGridRows; ++y) {
        h.set(at(y, 0), 2 * int64_t{src[at(y, 0)]} + src[at(y, 1)]);
        for (int x = 1; x < kGridCols; ++x) {
            h.set(at(y, x), h[at(y, x - 1)] - src[at(y, std::max(x - 2, 0))] +
                                src[at(y, std::min(x + 1, kGridCols - 1))]);
        }
    }
    for (int x = 0; x < kGridCols; ++x) {
        v.set(at(0, x), 2 * h[at(0, x)] + h[at(1, x)]);
        for (int y = 1; y < kGridRows; ++y) {
            v.set(at(y, x), v[at(y - 1, x)] - h[at(std::max(y - 2, 0), x)] +
                                h[at(std::min(y + 1, kGridRows - 1), x)]);
        }
    }
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            if (is_border(y, x)) v.set(at(y, x), 9 * int64_t{src[at(y, x)]});
        }
    }
    // Truncating division: -8 / 9 is 0, not -1.
    for (int i = 0; i < kGridSize; ++i) dst.set(i, static_cast<int32_t>(v[i] / 9));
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
