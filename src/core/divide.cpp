// SPDX-License-Identifier: BSD-2-Clause
#include "core/divide.h"

#include <cstring>

#include "core/simd.h"

namespace vexnar {
namespace {

bool g_eight_lanes = true;

#define VEXNAR_LANES inline __attribute__((always_inline))

// Vectors pass by reference only, so that eight-lane ones never cross a
// call outside AVX2 code.
template <class V>
VEXNAR_LANES void quotients(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i) {
    for (; i + static_cast<int32_t>(sizeof(V) / 4) <= n; i += static_cast<int32_t>(sizeof(V) / 4)) {
        V a, b;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, sizeof a);
        std::memcpy(&b, den + static_cast<std::size_t>(i) * 4, sizeof b);
        a = a / b;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, sizeof a);
    }
}

template <class V>
VEXNAR_LANES void quotients_by(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i) {
    const V dv = V{} + d;
    for (; i + static_cast<int32_t>(sizeof(V) / 4) <= n; i += static_cast<int32_t>(sizeof(V) / 4)) {
        V a;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, sizeof a);
        if (negate) a = -a;
        a = a / dv;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, sizeof a);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEXNAR_HAVE_AVX2 1
using simd::cpu_has_avx2;
__attribute__((target("avx2"))) void quotients8(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n,
                                                int32_t &i) {
    quotients<simd::f32x8>(dst, num, den, n, i);
}
__attribute__((target("avx2"))) void quotients_by8(std::byte *dst, const std::byte *num, float d, bool negate,
                                                   int32_t n, int32_t &i) {
    quotients_by<simd::f32x8>(dst, num, d, negate, n, i);
}
#else
#define VEXNAR_HAVE_AVX2 0
#endif

}  // namespace

void set_divide_eight_lanes(bool on) { g_eight_lanes = on; }

void divide_elements(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n) {
    int32_t i = 0;
#if VEXNAR_HAVE_AVX2
    if (g_eight_lanes && cpu_has_avx2()) quotients8(dst, num, den, n, i);
#endif
    quotients<simd::f32x4>(dst, num, den, n, i);
    for (; i < n; ++i) {
        float a, b;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, 4);
        std::memcpy(&b, den + static_cast<std::size_t>(i) * 4, 4);
        a = a / b;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, 4);
    }
}

void divide_by(std::byte *dst, const std::byte *num, float d, int32_t n, bool negate) {
    int32_t i = 0;
#if VEXNAR_HAVE_AVX2
    if (g_eight_lanes && cpu_has_avx2()) quotients_by8(dst, num, d, negate, n, i);
#endif
    quotients_by<simd::f32x4>(dst, num, d, negate, n, i);
    for (; i < n; ++i) {
        float a;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, 4);
        if (negate) a = -a;
        a = a / d;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, 4);
    }
}

}  // namespace vexnar
