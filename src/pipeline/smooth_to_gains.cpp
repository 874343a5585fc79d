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
typedef double f64x4 __attribute__((vector_size(32)));  // AVX2 code only

#define VEXNAR_LANES inline __attribute__((always_inline))

bool g_box_wide = true;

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

void box_passes2(std::byte *h, const std::byte *in, std::byte *out) { box_passes<f64x2, i32x2>(h, in, out); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void box_passes4(std::byte *h, const std::byte *in, std::byte *out) {
    box_passes<f64x4, simd::i32x4>(h, in, out);
}
bool four_lanes() { return simd::cpu_has_avx2(); }
#endif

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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (g_box_wide && four_lanes()) {
        box_passes4(h, in, dst.bytes());
        return;
    }
#endif
    box_passes2(h, in, dst.bytes());
}

void set_box_smooth_wide(bool on) { g_box_wide = on; }

void smooth_shading(ModuleState &s) {
    Arena &a = *s.arena;
    to_q16_in_place(a, Slot::W7);
    to_q16_in_place(a, Slot::W8);
    box_smooth(a, a.i32(Slot::W7), a.i32(Slot::W1));
    box_smooth(a, a.i32(Slot::W8), a.i32(Slot::W2));
}

void shading_to_gains(ModuleState &s) {
    Arena &a = *s.arena;
    vexnar_arr_exp_scaling(a.ints(Slot::W1));
    vexnar_arr_exp_scaling(a.ints(Slot::W2));
}

void smooth_to_gains(ModuleState &s) {
    smooth_shading(s);
    shading_to_gains(s);
}

}  // namespace vexnar
