// SPDX-License-Identifier: BSD-2-Clause
// The block kernels of the vector Q16 log and exp, written once for every
// lane count: q16_math.cpp runs them on two double lanes, src/x86/ on four
// with AVX2. The method is told in q16_math.cpp; each kernel's error bound
// stands beside it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/q16_math_exp_tables.h"
#include "core/simd.h"

namespace vexnar::q16_lanes {

// Vector types of one width: doubles, their bit patterns, and the floats and
// int32 values they come from and go to.
template <int N>
struct Lanes;
template <>
struct Lanes<2> {
    typedef double D __attribute__((vector_size(16)));
    typedef uint64_t U __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(8)));
    typedef int32_t Q __attribute__((vector_size(8)));
};
template <>
struct Lanes<4> {
    typedef double D __attribute__((vector_size(32)));
    typedef uint64_t U __attribute__((vector_size(32)));
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t Q __attribute__((vector_size(16)));
};

constexpr int kBlock = 16;
template <int N>
constexpr std::size_t kWidth = static_cast<std::size_t>(N);
template <int N>
constexpr std::size_t kVectors = static_cast<std::size_t>(kBlock / N);  // per block


// Bit set j: element j of the block is sent back (q16_math.cpp). The test for
// none at all reads the OR of the lane masks as plain words.
template <int N>
VEXNAR_LANES uint32_t lanes_to_bits(const typename Lanes<N>::Q (&bad)[kVectors<N>], typename Lanes<N>::Q any) {
    uint64_t words[sizeof any / 8];
    std::memcpy(words, &any, sizeof any);
    uint64_t seen = 0;
    for (uint64_t w : words) seen |= w;
    if (seen == 0) return 0;  // the common case
    uint32_t bits = 0;
    int32_t lanes[static_cast<std::size_t>(N)];
    for (int u = 0; u < kBlock / N; ++u) {
        std::memcpy(lanes, &bad[u], sizeof lanes);
        for (int l = 0; l < N; ++l) bits |= static_cast<uint32_t>(lanes[l] & 1) << (u * N + l);
    }
    return bits;
}

// ---- log ------------------------------------------------------------------
// For a positive normal float x = 2^e * m, m in [sqrt(2)/2, sqrt(2)):
//   log x = e ln2 + 2 atanh(s),  s = (m - 1) / (m + 1),  |s| <= 0.171573,
// with the series 2 (s + s^3/3 + ... + s^13/13). m and e are split off the
// float's bits exactly (m keeps the 24-bit mantissa, e is an integer), m - 1
// and m + 1 are exact and s is one rounded division.
//   Truncation: 2 |s|^15 / (15 (1 - s^2)) <= 4.6e-13.
//   Rounding: at most a few units of 2^-53 on terms of at most 0.35, and on
//   e ln2 (|e| <= 149, LN2 within 2^-54 ln2) at most 4e-14 in all.
// So E <= 5e-13 < 2^-40; the library adds at most 2^-46 (one ulp of 103).
// A positive subnormal x is first scaled exactly onto the normal float
// x 2^64, whose exponent the kernel then lowers by 64 (ExponentShift): the
// same series on the same m, e down to -149.
//
// The decision is taken on t = (y * 131072 + 1) * 0.5, the value the Q16
// conversion truncates. The product is exact and the sum rounds by at most
// 2^-29 (|t| < 2^23), for y as for the library's d, so t and the library's
// own t differ by at most 65536 (E + 2^-46) + 2^-29 < 2^-24.6. The interval
// t -/+ 2^-23 holds it even after its own rounding (2^-30): that is a margin
// of 2^-39 in log units, times 65536.
constexpr double kLogMargin = 0x1p-39;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr float kSmallestNormalFloat = 0x1p-126f;
constexpr float kLargestFloat = 0x1.fffffep127f;
// Bits of the float just above sqrt(2)/2. Subtracting them from a normal
// float's bits leaves e in the bits above the mantissa and, added back to the
// mantissa bits, m in [sqrt(2)/2, sqrt(2)): m >= sqrt(2) moves down a binade.
constexpr int32_t kHalfSqrt2Above = 0x3F3504F4;

// Q16 logs of one block of floats at x into out (which may be x). Returns
// the elements outside the proven range or too near a Q16 boundary; those
// keep their argument in out, to be answered one by one.
template <int N, int32_t ExponentShift = 0>
VEXNAR_LANES uint32_t log_block(const std::byte *x, std::byte *out, double t_margin) {
    using D = typename Lanes<N>::D;
    using F = typename Lanes<N>::F;
    using Q = typename Lanes<N>::Q;
    constexpr std::size_t kV = kVectors<N>;
    constexpr double kCoefficients[6] = {2.0 / 13.0, 2.0 / 11.0, 2.0 / 9.0, 2.0 / 7.0, 2.0 / 5.0, 2.0 / 3.0};
    // Step by step over the block's vectors, so that their long dependency
    // chains interleave; each vector's operations are unchanged.
    F xf[kV];
    Q ok[kV];
    D e[kV], s[kV], z[kV], p[kV];
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kV; ++u) {
        std::memcpy(&xf[u], x + u * kWidth<N> * 4, sizeof xf[u]);
        ok[u] = (xf[u] >= kSmallestNormalFloat) & (xf[u] <= kLargestFloat);  // false for NaN
        const Q bits = __builtin_bit_cast(Q, ok[u] ? xf[u] : F{} + 1.0f);
        const Q shifted = bits - kHalfSqrt2Above;
        e[u] = __builtin_convertvector((shifted >> 23) - ExponentShift, D);
        const D m = __builtin_convertvector(__builtin_bit_cast(F, (shifted & 0x007FFFFF) + kHalfSqrt2Above), D);
        s[u] = (m - 1.0) / (m + 1.0);
        z[u] = s[u] * s[u];
        p[u] = D{} + kCoefficients[0];
    }
#pragma GCC unroll 5
    for (int c = 1; c < 6; ++c) {
#pragma GCC unroll 8
        for (std::size_t u = 0; u < kV; ++u) p[u] = p[u] * z[u] + kCoefficients[c];
    }
    Q bad[kV];
    Q any{};
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kV; ++u) {
        const D y = e[u] * kLn2 + ((s[u] + s[u]) + (s[u] * z[u]) * p[u]);
        // |t| stays far below 2^31.
        const D t = ((y * 131072.0) + 1.0) * 0.5;
        const Q lo = __builtin_convertvector(t - t_margin, Q);
        const Q hi = __builtin_convertvector(t + t_margin, Q);
        bad[u] = (lo != hi) | ~ok[u];
        any |= bad[u];
        const Q kept = bad[u] ? __builtin_bit_cast(Q, xf[u]) : lo;
        std::memcpy(out + u * kWidth<N> * 4, &kept, sizeof kept);
    }
    return lanes_to_bits<N>(bad, any);
}

// `blocks` blocks from src into dst, the flags of block b in bad[b].
template <int N>
VEXNAR_LANES void log_lanes(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    const double t_margin = margin * 65536.0;
    for (int32_t b = 0; b < blocks; ++b) {
        const std::size_t at = static_cast<std::size_t>(b) * kBlock * 4;
        bad[b] = log_block<N>(src + at, dst + at, t_margin);
    }
}

// ---- exp ------------------------------------------------------------------
// For a Q16 value v with -681000 <= v <= 786432, the gain's exponent
// -v / 65536 is 11 - w / 65536 with w = v + 11 * 65536, 39896 <= w < 2^24/16,
// so that
//   exp(-v / 65536) = e^(11 - (w >> 16)) * e^(-((w >> 8) & 255) / 256) * e^(-(w & 255) / 65536),
// three entries of the tables in q16_math_exp_tables.h (24, 256 and 256
// doubles), each the double nearest to its exponential (within 2^-53
// relative), and two rounded products (2^-53 each). So E <= 5 * 2^-53
// (plus terms of 2^-106) relative; the library adds under 2^-52.
//
// The decision is taken on t = (y * 131072 + 1) * 0.5 >= 65536 y: the product
// is exact and the sum rounds by 2^-53 relative, for y as for the library's
// d, so t and the library's own t differ by at most 9 * 2^-53 t, and by 11 *
// 2^-53 t for a library value two ulps from the reference one. The interval
// t -/+ 2^-48 t (32 * 2^-53 t) holds that even after its own rounding
// (2^-52 t). The range keeps the gain below 2^31 (exp(10.3912) * 65536 <
// 2.14e9), so the truncation needs no saturation. The wide form (Wide)
// reaches down to kExpSaturated (w >= 38896 still), where every gain
// saturates whatever the rounding (exp(10.4065) * 65536 > 2.16e9): there t
// may pass 2^31, and both ends are clamped to 2^31 - 1 before the
// conversion, which is what the saturating truncation gives them. The
// frames' path keeps the narrow form.
//
// A polynomial after a reduction by ln 2 costs a dozen dependent steps more
// per vector; the tables cost three loads per element (4.3 KB, in cache).
constexpr int32_t kExpSaturated = -682000;
constexpr int32_t kExpLowest = -681000;
constexpr int32_t kExpHighest = 786432;
constexpr double kExpMargin = 0x1p-48;
constexpr int32_t kExpBias = 11 * 65536;

// The indices of w's three table entries, as vectors.
template <int N>
struct ExpIndices {
    typename Lanes<N>::Q whole, step, fine;
};
template <int N>
VEXNAR_LANES void exp_indices(ExpIndices<N> &out, const typename Lanes<N>::Q &w) {
    out.whole = w >> 16;
    out.step = (w >> 8) & 255;
    out.fine = w & 255;
}

// The first part, vector by vector: a vector's values, their range flags and
// w (the indices of the table entries are w's bit fields).
template <int N, bool Wide>
VEXNAR_LANES void exp_argument(const int32_t *v, typename Lanes<N>::Q &q, typename Lanes<N>::Q &ok,
                               typename Lanes<N>::Q &w) {
    std::memcpy(&q, v, sizeof q);
    ok = (q >= (Wide ? kExpSaturated : kExpLowest)) & (q <= kExpHighest);
    // ok is all ones or zero: the masked value is in range before the sum
    // (a select can be turned into a sum of the unmasked value, which may
    // overflow).
    w = (q & ok) + kExpBias;
}

// The table entries, one load per lane, indexed lane by lane (cheaper than
// vector indices where lanes are extracted one by one; src/x86/ gathers
// them by exp_indices instead), and their product.
template <int N>
VEXNAR_LANES void exp_of(typename Lanes<N>::D &y, const typename Lanes<N>::Q &w) {
    typename Lanes<N>::D whole, step, fine;
    for (int l = 0; l < N; ++l) {
        whole[l] = kExpWhole[w[l] >> 16];
        step[l] = kExpStep[(w[l] >> 8) & 255];
        fine[l] = kExpFine[w[l] & 255];
    }
    y = (whole * step) * fine;
}

// The last part: the decisions on y, the integers decided written back over
// their arguments; the flagged elements keep their argument.
template <int N, bool Wide>
VEXNAR_LANES uint32_t exp_decide(int32_t *v, const typename Lanes<N>::Q (&q)[kVectors<N>],
                                 const typename Lanes<N>::Q (&ok)[kVectors<N>], const typename Lanes<N>::D (&y)[kVectors<N>],
                                 double margin) {
    using D = typename Lanes<N>::D;
    using Q = typename Lanes<N>::Q;
    Q bad[kVectors<N>];
    Q any{};
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kVectors<N>; ++u) {
        const D t = ((y[u] * 131072.0) + 1.0) * 0.5;
        const D width = t * margin;
        D below = t - width;
        D above = t + width;
        if constexpr (Wide) {
            const D largest = D{} + 2147483647.0;
            below = below < largest ? below : largest;
            above = above < largest ? above : largest;
        }
        const Q lo = __builtin_convertvector(below, Q);
        const Q hi = __builtin_convertvector(above, Q);
        bad[u] = (lo != hi) | ~ok[u];
        any |= bad[u];
        const Q kept = bad[u] ? q[u] : lo;
        std::memcpy(v + u * kWidth<N>, &kept, sizeof kept);
    }
    return lanes_to_bits<N>(bad, any);
}

// Q16 gains of one block in place; the flagged elements keep their argument.
template <int N, bool Wide = false>
VEXNAR_LANES uint32_t exp_block(int32_t *v, double margin) {
    typename Lanes<N>::Q q[kVectors<N>], ok[kVectors<N>];
    typename Lanes<N>::D y[kVectors<N>];
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kVectors<N>; ++u) {
        typename Lanes<N>::Q w;
        exp_argument<N, Wide>(v + u * kWidth<N>, q[u], ok[u], w);
        exp_of<N>(y[u], w);
    }
    return exp_decide<N, Wide>(v, q, ok, y, margin);
}

template <int N>
VEXNAR_LANES void exp_lanes(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    for (int32_t b = 0; b < blocks; ++b) bad[b] = exp_block<N>(values + static_cast<std::size_t>(b) * kBlock, margin);
}

}  // namespace vexnar::q16_lanes
