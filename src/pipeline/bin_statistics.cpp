// SPDX-License-Identifier: BSD-2-Clause
// Statistics -> channel means on the cell grid, one cell per 2 x 3 regions.
#include <cstring>

#include "core/simd.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

typedef uint32_t u32x8 __attribute__((vector_size(32)));  // AVX2 code only
typedef int32_t i32x8 __attribute__((vector_size(32)));   // AVX2 code only

#define VEXNAR_LANES inline __attribute__((always_inline))

bool g_wide = true;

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

void bin_channel4(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
    bin_rows<simd::u32x4, simd::i32x4, simd::f32x4>(c, full_cnt, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void bin_channel8(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
    bin_rows<u32x8, i32x8, simd::f32x8>(c, full_cnt, out);
}
using simd::cpu_has_avx2;
#endif

void bin_channel(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (g_wide && cpu_has_avx2()) {
        bin_channel8(c, full_cnt, out);
        return;
    }
#endif
    bin_channel4(c, full_cnt, out);
}

}  // namespace

void set_binning_wide(bool on) { g_wide = on; }

// One pass over the statistics, channel by channel, so that each channel's
// counts and sums are read in order.
void bin_statistics(ModuleState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    Arena &a = *s.arena;
    bin_channel(r, s.FullCnt, a.at(Slot::W3));
    bin_channel(gr, s.FullCnt, a.at(Slot::W4));
    bin_channel(gb, s.FullCnt, a.at(Slot::W5));
    bin_channel(b, s.FullCnt, a.at(Slot::W6));
}

}  // namespace vexnar
