// SPDX-License-Identifier: BSD-2-Clause
// The core layer's lane bodies instantiated for AVX2.
#include "x86/core_avx2.h"

#if VEXNAR_X86_64_DISPATCH
#include <immintrin.h>

#include <cstring>

#include "core/divide_lanes.h"
#include "core/q16_lanes.h"
#include "core/simd.h"

namespace vexnar::x86 {
namespace {

// Four lanes' table entries by one gather (VPGATHERDPD): the same loads as
// the portable kernel's lane by lane. (The masked form, every lane on: the
// plain one starts from an undefined register that GCC 12 warns about.)
VEXNAR_AVX2 inline __attribute__((always_inline)) q16_lanes::Lanes<4>::D gather(const double *table,
                                                                                const q16_lanes::Lanes<4>::Q &index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return __builtin_bit_cast(
        q16_lanes::Lanes<4>::D,
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, __builtin_bit_cast(__m128i, index), all, 8));
}

}  // namespace

// q16_lanes::log_block<4> with its loads gathered, one vector after the
// other as there (17.5k instructions per estimation against 18.5k with the
// block's four side by side).
VEXNAR_AVX2 void q16_log_run4(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    using namespace q16_lanes;
    constexpr std::size_t kV = kVectors<4>;
    const double t_margin = margin * 65536.0;
    for (int32_t b = 0; b < blocks; ++b) {
        const std::size_t at = static_cast<std::size_t>(b) * kBlock * 4;
        Lanes<4>::Q flags[kV];
        Lanes<4>::Q any{};
#pragma GCC unroll 4
        for (std::size_t u = 0; u < kV; ++u) {
            Lanes<4>::F xf, m;
            Lanes<4>::Q ok, e, entry;
            Lanes<4>::D t;
            std::memcpy(&xf, src + at + u * 16, sizeof xf);
            log_split<4, 0>(xf, ok, e, m, entry);
            // One VCVTDQ2PD / VCVTPS2PD each (GCC 12 splits the generic
            // conversions into halves).
            const auto ed = __builtin_bit_cast(Lanes<4>::D, _mm256_cvtepi32_pd(__builtin_bit_cast(__m128i, e)));
            const auto md = __builtin_bit_cast(Lanes<4>::D, _mm256_cvtps_pd(__builtin_bit_cast(__m128, m)));
            log_of<4>(t, ed, md, gather(kLogSteps, entry), gather(kLogSteps + 1, entry));
            flags[u] = log_decide<4>(t, xf, ok, t_margin, dst + at + u * 16);
            any |= flags[u];
        }
        bad[b] = lanes_to_bits<4>(flags, any);
    }
}

// q16_lanes::exp_block<4> with its loads gathered.
VEXNAR_AVX2 void q16_exp_run4(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    using namespace q16_lanes;
    constexpr std::size_t kV = kVectors<4>;
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t *v = values + static_cast<std::size_t>(b) * kBlock;
        Lanes<4>::Q q[kV], ok[kV];
        ExpIndices<4> at[kV];
        Lanes<4>::D y[kV];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < kV; ++u) {
            Lanes<4>::Q w;
            exp_argument<4, false>(v + u * kWidth<4>, q[u], ok[u], w);
            exp_indices<4>(at[u], w);
        }
#pragma GCC unroll 4
        for (std::size_t u = 0; u < kV; ++u) {
            y[u] = (gather(kExpWhole, at[u].whole) * gather(kExpStep, at[u].step)) * gather(kExpFine, at[u].fine);
        }
        bad[b] = exp_decide<4, false>(v, q, ok, y, margin);
    }
}

VEXNAR_AVX2 void quotients8(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i) {
    divide_lanes::quotients<simd::f32x8>(dst, num, den, n, i);
}

VEXNAR_AVX2 void quotients_by8(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i) {
    divide_lanes::quotients_by<simd::f32x8>(dst, num, d, negate, n, i);
}

}  // namespace vexnar::x86
#endif
