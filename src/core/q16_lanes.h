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
#include "core/q16_math_log_tables.h"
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
//   log x = e ln2 + L_j + log(1 + r),  r = m c_j - 1,
// with j the piece of m (its float step above sqrt(2)/2, over 2^16), c_j and
// L_j = -ln c_j from q16_math_log_tables.h, and log(1 + r) by its series to
// r^4, as y = e ln2 + ((L_j + r) + r (r p)), p = (r c4 + c3) r + c2. m and e
// are split off the float's bits exactly (m keeps the 24-bit mantissa, e is
// an integer); c_j has 24 bits, so m c_j is an exact product, and within 2^-8
// of 1, so the subtraction of 1 is exact too: r is exact, |r| <=
// kLogLargestR < 0.0039.
//   Truncation: |r|^5 / (5 (1 - |r|)) <= 1.8e-13.
//   Rounding: L_j within 2^-54 of -ln c_j; the series' steps a few units of
//   2^-53 on terms of at most 0.004; e ln2 (|e| <= 149, LN2 within 2^-54
//   ln2) and the two sums of at most 103 at most 4e-14 in all.
// So E <= 2.3e-13 < 2^-41.9; the library adds at most 2^-46 (one ulp of 103).
// A positive subnormal x is first scaled exactly onto the normal float
// x 2^64, whose exponent the kernel then lowers by 64 (ExponentShift): the
// same steps on the same m, e down to -149.
//
// The decision is taken on t = (y * 131072 + 1) * 0.5, the value the Q16
// conversion truncates. The product is exact and the sum rounds by at most
// 2^-29 (|t| < 2^23), for y as for the library's d, so t and the library's
// own t differ by at most 65536 (E + 2^-46) + 2^-29 < 2^-25.5. The interval
// t -/+ 2^-23 holds it even after its own rounding (2^-30): that is a margin
// of 2^-39 in log units, times 65536.
//
// The kernel computes t as 65536 y + 0.5 with the 65536 in its constants
// (and r's factors split as 65536 r and 2^-16 p): every step is then the one
// above times a power of two, rounded alike, no value comes near the
// subnormals, so t has the same bits as (y * 131072 + 1) * 0.5.
//
// Against the series in atanh((m - 1) / (m + 1)), this costs two loads per
// element and saves a division and a dozen dependent steps.
constexpr double kLogMargin = 0x1p-39;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr float kSmallestNormalFloat = 0x1p-126f;
// The kernels' range, positive normal finite floats, on the bits as int32:
// zeros, negatives, infinities and NaNs fall outside. (Integer comparisons
// cost no float-status traffic on the ABIs whose vector unit is not IEEE,
// where float ones go lane by lane.)
constexpr int32_t kSmallestNormalBits = 0x00800000;
constexpr int32_t kLargestFloatBits = 0x7F7FFFFF;
constexpr int32_t kOneBits = 0x3F800000;
// Bits of the float just above sqrt(2)/2. Subtracting them from a normal
// float's bits leaves e in the bits above the mantissa and, added back to the
// mantissa bits, m in [sqrt(2)/2, sqrt(2)): m >= sqrt(2) moves down a binade.
constexpr int32_t kHalfSqrt2Above = 0x3F3504F4;
// The piece j of m is bits 16..22 of its float step above sqrt(2)/2; its
// entries start at 2 j in kLogSteps: the step shifted right by one bit less,
// and masked.
constexpr int kLogEntryShift = 15;
constexpr int32_t kLogEntryMask = 127 << 1;
static_assert(kLogLargestR < 0.0039, "the error bound above takes |r| < 0.0039");
// The series' coefficients and ln2 at the kernel's scales: with R = 65536 r,
// P = 2^-16 p = (R kLogC4 + kLogC3) R + kLogC2.
constexpr double kLogUnit = 65536.0;
constexpr double kLogC2 = -0.5 / 65536.0;
constexpr double kLogC3 = (1.0 / 3.0) / 0x1p32;
constexpr double kLogC4 = -0.25 / 0x1p48;
constexpr double kLn2Unit = kLn2 * 65536.0;

// The float's split, vector by vector: its range flag, e, m and where its
// piece's entries start. (e and m widen to doubles exactly, by whatever
// conversion the kernel has.)
template <int N, int32_t ExponentShift>
VEXNAR_LANES void log_split(const typename Lanes<N>::F &xf, typename Lanes<N>::Q &ok, typename Lanes<N>::Q &e,
                            typename Lanes<N>::F &m, typename Lanes<N>::Q &at) {
    using F = typename Lanes<N>::F;
    using Q = typename Lanes<N>::Q;
    const Q x = __builtin_bit_cast(Q, xf);
    ok = (x >= kSmallestNormalBits) & (x <= kLargestFloatBits);
    const Q bits = (x & ok) | ((Q{} + kOneBits) & ~ok);  // 1.0 where out of range
    const Q shifted = bits - kHalfSqrt2Above;
    e = (shifted >> 23) - ExponentShift;
    m = __builtin_bit_cast(F, (shifted & 0x007FFFFF) + kHalfSqrt2Above);
    at = (shifted >> kLogEntryShift) & kLogEntryMask;
}

// t = 65536 y + 0.5 from the split and the piece's entries {65536 c, 65536 L}.
template <int N>
VEXNAR_LANES void log_of(typename Lanes<N>::D &t, const typename Lanes<N>::D &e, const typename Lanes<N>::D &m,
                         const typename Lanes<N>::D &c, const typename Lanes<N>::D &l) {
    using D = typename Lanes<N>::D;
    const D r = m * c - kLogUnit;
    const D p = (r * kLogC4 + kLogC3) * r + kLogC2;
    t = (e * kLn2Unit + ((l + r) + r * (r * p))) + 0.5;
}

// The decisions on t for one vector: lo, or the argument's bits where flagged.
template <int N>
VEXNAR_LANES typename Lanes<N>::Q log_decide(const typename Lanes<N>::D &t, const typename Lanes<N>::F &xf,
                                             const typename Lanes<N>::Q &ok, double t_margin, std::byte *out) {
    using Q = typename Lanes<N>::Q;
    // |t| stays far below 2^31.
    const Q lo = __builtin_convertvector(t - t_margin, Q);
    const Q hi = __builtin_convertvector(t + t_margin, Q);
    const Q bad = (lo != hi) | ~ok;
    const Q kept = bad ? __builtin_bit_cast(Q, xf) : lo;
    std::memcpy(out, &kept, sizeof kept);
    return bad;
}

// Q16 logs of one block of floats at x into out (which may be x). Returns
// the elements outside the proven range or too near a Q16 boundary; those
// keep their argument in out, to be answered one by one. The entries load
// lane by lane (src/x86/ gathers them instead).
template <int N, int32_t ExponentShift = 0>
VEXNAR_LANES uint32_t log_block(const std::byte *x, std::byte *out, double t_margin) {
    using D = typename Lanes<N>::D;
    using F = typename Lanes<N>::F;
    using Q = typename Lanes<N>::Q;
    Q bad[kVectors<N>];
    Q any{};
    // One vector after the other: their chains still overlap in the unrolled
    // block, where a whole block stepped side by side spills its two-lane
    // vectors (per estimation, x86-64 with SSE2 304k instructions against
    // 292k, armv7 524k against 509k).
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kVectors<N>; ++u) {
        F xf, m;
        Q ok, e, at;
        std::memcpy(&xf, x + u * kWidth<N> * 4, sizeof xf);
        log_split<N, ExponentShift>(xf, ok, e, m, at);
        D c, l, t;
        for (int k = 0; k < N; ++k) {
            c[k] = kLogSteps[at[k]];
            l[k] = kLogSteps[at[k] + 1];
        }
        log_of<N>(t, __builtin_convertvector(e, D), __builtin_convertvector(m, D), c, l);
        bad[u] = log_decide<N>(t, xf, ok, t_margin, out + u * kWidth<N> * 4);
        any |= bad[u];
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
// The decision is taken on t = (y * 131072 + 1) * 0.5 >= 65536 y, computed
// as 65536 y + 0.5 with the 65536 in kExpWhole (the same bits: see the log).
// The product is exact and the sum rounds by 2^-53 relative, for y as for the
// library's d, so t and the library's own t differ by at most 9 * 2^-53 t, and by 11 *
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
// them by exp_indices instead), and their product: 65536 y.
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

// The last part, for one vector: the decisions on y, the integers decided
// written back over their arguments; the flagged elements keep their
// argument.
template <int N, bool Wide>
VEXNAR_LANES typename Lanes<N>::Q exp_decide_one(int32_t *v, const typename Lanes<N>::Q &q,
                                                 const typename Lanes<N>::Q &ok, const typename Lanes<N>::D &y,
                                                 double margin) {
    using D = typename Lanes<N>::D;
    using Q = typename Lanes<N>::Q;
    const D t = y + 0.5;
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
    const Q bad = (lo != hi) | ~ok;
    const Q kept = bad ? q : lo;
    std::memcpy(v, &kept, sizeof kept);
    return bad;
}

// The same for a block's vectors.
template <int N, bool Wide>
VEXNAR_LANES uint32_t exp_decide(int32_t *v, const typename Lanes<N>::Q (&q)[kVectors<N>],
                                 const typename Lanes<N>::Q (&ok)[kVectors<N>],
                                 const typename Lanes<N>::D (&y)[kVectors<N>], double margin) {
    typename Lanes<N>::Q bad[kVectors<N>];
    typename Lanes<N>::Q any{};
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kVectors<N>; ++u) {
        bad[u] = exp_decide_one<N, Wide>(v + u * kWidth<N>, q[u], ok[u], y[u], margin);
        any |= bad[u];
    }
    return lanes_to_bits<N>(bad, any);
}

// Q16 gains of one block in place, one vector after the other as the log;
// the flagged elements keep their argument.
template <int N, bool Wide = false>
VEXNAR_LANES uint32_t exp_block(int32_t *v, double margin) {
    typename Lanes<N>::Q bad[kVectors<N>];
    typename Lanes<N>::Q any{};
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kVectors<N>; ++u) {
        typename Lanes<N>::Q q, ok, w;
        typename Lanes<N>::D y;
        exp_argument<N, Wide>(v + u * kWidth<N>, q, ok, w);
        exp_of<N>(y, w);
        bad[u] = exp_decide_one<N, Wide>(v + u * kWidth<N>, q, ok, y, margin);
        any |= bad[u];
    }
    return lanes_to_bits<N>(bad, any);
}

template <int N>
VEXNAR_LANES void exp_lanes(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    for (int32_t b = 0; b < blocks; ++b) bad[b] = exp_block<N>(values + static_cast<std::size_t>(b) * kBlock, margin);
}

}  // namespace vexnar::q16_lanes
