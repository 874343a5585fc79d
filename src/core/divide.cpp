// SPDX-License-Identifier: BSD-2-Clause
#include "core/divide.h"

#include <cstring>

#include "core/dispatch.h"
#include "core/divide_lanes.h"
#include "core/simd.h"
#include "arm64/core_neon.h"
#include "x86/core_avx2.h"

namespace vexnar {

// One index i runs through all the passes: each takes whole vectors from where the last stopped,
// so no element is divided twice. With eight lanes taken and n = 15, i goes 0, 8, 12, and the
// scalar loop does 12 to 14. With n <= 0 nothing is written.
void divide_elements(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n) {
    int32_t i = 0;
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kDivideAvx2)) x86::quotients8(dst, num, den, n, i);
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kDivideNeon)) arm64::quotients8(dst, num, den, n, i);
    }
    divide_lanes::quotients<simd::f32x4>(dst, num, den, n, i);
    for (; i < n; ++i) {
        float a, b;
        // memcpy because the byte pointers need not be float-aligned; widening i before the
        // multiplication keeps the offset from overflowing int32.
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, 4);
        std::memcpy(&b, den + static_cast<std::size_t>(i) * 4, 4);
        a = a / b;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, 4);
    }
}

void divide_by(std::byte *dst, const std::byte *num, float d, int32_t n, bool negate) {
    int32_t i = 0;
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kDivideAvx2)) x86::quotients_by8(dst, num, d, negate, n, i);
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kDivideNeon)) arm64::quotients_by8(dst, num, d, negate, n, i);
    }
    divide_lanes::quotients_by<simd::f32x4>(dst, num, d, negate, n, i);
    // At most three elements remain here. Negation comes before the division, as in the lanes, so
    // +0 with negate and a positive d gives -0.
    for (; i < n; ++i) {
        float a;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, 4);
        if (negate) a = -a;
        a = a / d;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, 4);
    }
}

}  // namespace vexnar
