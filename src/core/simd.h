// SPDX-License-Identifier: BSD-2-Clause
// Four-lane float and int32 vectors, through the compiler's vector
// extensions: SSE on x86, NEON on arm64, element-wise code where the target
// has neither. Every lane does exactly the scalar operation, rounded on its
// own, so a lane's result equals the scalar code's bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexnar::simd {

typedef float f32x4 __attribute__((vector_size(16)));
// Eight lanes, for AVX2 code only (functions with the avx2 target).
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));  // wrapping integer arithmetic
inline constexpr int kLanes = 4;
// Two independent doubles, as the robust fit's row sums pair their entries.
typedef double f64x2 __attribute__((vector_size(16)));

inline f32x4 load(const float *p) {
    f32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float *p, f32x4 v) { std::memcpy(p, &v, sizeof v); }
inline f64x2 load2(const double *p) {
    f64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(double *p, f64x2 v) { std::memcpy(p, &v, sizeof v); }

// Four elements at element index i of raw slot bytes (any alignment).
template <class V>
inline V load_at(const std::byte *p, int i) {
    V v;
    std::memcpy(&v, p + static_cast<std::size_t>(i) * 4, sizeof v);
    return v;
}
template <class V>
inline void store_at(std::byte *p, int i, V v) {
    std::memcpy(p + static_cast<std::size_t>(i) * 4, &v, sizeof v);
}
inline f32x4 splat(float x) { return f32x4{x, x, x, x}; }

// Vector helpers by reference only, so that eight-lane vectors never cross
// a call outside AVX2 code; always inlined into their caller.
#define VEXNAR_LANES inline __attribute__((always_inline))

template <class V>
VEXNAR_LANES void vload(V &v, const float *p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
VEXNAR_LANES void vstore(float *p, const V &v) {
    std::memcpy(p, &v, sizeof v);
}

// The four-term bilinear sum of the resamplers: each weight product first,
// then the node, the terms added in this order. All four terms always, so a
// non-finite node poisons its samples even at weight 0.
template <class V>
VEXNAR_LANES void bilinear(V &sum, const V &wy0, const V &wy1, const V &wx0, const V &wx1, const V &m00, const V &m10,
                           const V &m01, const V &m11) {
    const V p00 = (wy0 * wx0) * m00;
    const V p10 = (wy1 * wx0) * m10;
    const V p01 = (wy0 * wx1) * m01;
    const V p11 = (wy1 * wx1) * m11;
    sum = ((p00 + p10) + p01) + p11;
}

// The transforms' butterfly on values in registers, lane by lane the scalar
// one: each product rounded before the sum, operands in the scalar order.
template <class V>
VEXNAR_LANES void butterfly_regs(V &pr, V &pi, V &qr, V &qi, const V &wr, const V &wi) {
    const V tr = (wr * qr) - (wi * qi);
    const V ti = (wi * qr) + (wr * qi);
    qr = pr - tr;
    qi = pi - ti;
    pr = pr + tr;
    pi = pi + ti;
}

// q16_from_float on four lanes: the same rounded float steps, then the
// truncation with its saturation and NaN rule made explicit, since the bare
// vector conversion leaves out-of-range lanes undefined.
inline i32x4 q16_from_float4(f32x4 v) {
    const f32x4 t = ((v * 131072.0f) + 1.0f) * 0.5f;
    const i32x4 high = t >= 2147483648.0f;
    const i32x4 low = t < -2147483648.0f;
    const i32x4 in_range = (t == t) & ~high & ~low;  // NaN compares false
    const i32x4 q = __builtin_convertvector(in_range ? t : f32x4{}, i32x4);
    return high ? i32x4{} + INT32_MAX : (low ? i32x4{} + INT32_MIN : q);
}

// Rows a..d of a 4 x 4 block become its columns.
inline void transpose4(f32x4 &a, f32x4 &b, f32x4 &c, f32x4 &d) {
    const f32x4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const f32x4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const f32x4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const f32x4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// True when good(v) holds in every lane for every element of p[0..n), n >= 4:
// four elements per test, the last group overlapping the one before.
template <class Good>
inline bool every_element(const float *p, int n, Good good) {
    i32x4 ok = good(load(p + n - kLanes));
    for (int i = 0; i + kLanes <= n; i += kLanes) ok &= good(load(p + i));
    return (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
}

}  // namespace vexnar::simd
