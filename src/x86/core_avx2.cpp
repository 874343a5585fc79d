// SPDX-License-Identifier: BSD-2-Clause
// The core layer's lane bodies instantiated for AVX2.
#include "x86/core_avx2.h"

#if VEXNAR_X86_64_DISPATCH
#include "core/divide_lanes.h"
#include "core/q16_lanes.h"
#include "core/simd.h"

namespace vexnar::x86 {

VEXNAR_AVX2 void q16_log_run4(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    q16_lanes::log_lanes<4>(src, dst, blocks, margin, bad);
}

VEXNAR_AVX2 void q16_exp_run4(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    q16_lanes::exp_lanes<4>(values, blocks, margin, bad);
}

VEXNAR_AVX2 void quotients8(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i) {
    divide_lanes::quotients<simd::f32x8>(dst, num, den, n, i);
}

VEXNAR_AVX2 void quotients_by8(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i) {
    divide_lanes::quotients_by<simd::f32x8>(dst, num, d, negate, n, i);
}

}  // namespace vexnar::x86
#endif
