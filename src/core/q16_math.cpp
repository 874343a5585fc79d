// SPDX-License-Identifier: BSD-2-Clause
// Vector Q16 log and exp with an exact fallback.
//
// The Q16 conversion q(d) = trunc_sat((d * 131072 + 1) * 0.5) is monotone in
// d: a rounded product by a positive constant, a rounded sum, an exact
// halving and a truncation never reverse an order. So if the math library's
// value d lies in [a, b] and q(a) == q(b), then q(d) is that integer, whatever
// d is exactly. Each kernel below computes an approximation y with a proven
// error bound E against the true function, takes a = y - M and b = y + M with
// M larger than E plus the library's own error (at most one unit in the last
// place, for glibc, bionic and musl alike) plus the rounding of a and b, and
// calls the library only when q(a) != q(b) or the argument is outside the
// range the bound was proven for. That happens about 2M * 65536 times per
// argument: never, in practice, on real frames.
//
// Two double lanes per operation: SSE2 on x86-64, NEON on arm64, scalar code
// on targets without double vectors; every operation rounds on its own.
#include "core/q16_math.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "auxiliary/exp_scaling.h"
#include "core/fixed_point.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

typedef double f64x2 __attribute__((vector_size(16)));
typedef uint64_t u64x2 __attribute__((vector_size(16)));
typedef int32_t i32x2 __attribute__((vector_size(8)));

bool g_vector_math = true;
double g_margin_scale = 1.0;

f64x2 splat(double x) { return f64x2{x, x}; }

template <class To, class From>
To bits_as(From v) {
    static_assert(sizeof(To) == sizeof(From));
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// q() on both lanes; the caller keeps |d * 65536| far below 2^31, so the
// truncation is the plain conversion.
i32x2 q16_lanes(f64x2 d) { return __builtin_convertvector((d * 131072.0 + 1.0) * 0.5, i32x2); }

// ---- log ------------------------------------------------------------------
// For a positive normal float x = 2^e * m, m in [sqrt(2)/2, sqrt(2)):
//   log x = e ln2 + 2 atanh(s),  s = (m - 1) / (m + 1),  |s| <= 0.171573,
// with the series 2 (s + s^3/3 + ... + s^13/13). m - 1 and m + 1 are exact
// (m has 24 bits) and s is one rounded division.
//   Truncation: 2 |s|^15 / (15 (1 - s^2)) <= 4.6e-13.
//   Rounding: at most a few units of 2^-53 on terms of at most 0.35, and on
//   e ln2 (|e| <= 126, LN2 within 2^-54 ln2) at most 3e-14 in all.
// So E <= 5e-13 < 2^-40; the library adds at most 2^-46 (one ulp of 89).
// M = 2^-39 covers both and the rounding of y -/+ M (at most 2^-47).
constexpr double kLogMargin = 0x1p-39;
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp0;
constexpr double kSmallestNormalFloat = 0x1p-126;
constexpr double kLargestFloat = 0x1.fffffep127;

int32_t log_fallback(float x) { return q16_log(x); }

// Eight elements as four independent pairs, so that the long dependency
// chains of the polynomial overlap. Writes the results and returns the
// number of fallbacks.
constexpr int kPairs = 4;
constexpr int kBlock = 2 * kPairs;

int32_t log_block(const float *x, int32_t *out, double margin) {
    f64x2 y[kPairs];
    bool ok_all = true;
    bool ok[kBlock];
    for (int u = 0; u < kPairs; ++u) {
        const f64x2 xd{static_cast<double>(x[2 * u]), static_cast<double>(x[2 * u + 1])};
        const auto okv = (xd >= kSmallestNormalFloat) & (xd <= kLargestFloat);  // false for NaN
        ok[2 * u] = okv[0] != 0;
        ok[2 * u + 1] = okv[1] != 0;
        ok_all = ok_all && ok[2 * u] && ok[2 * u + 1];
        const f64x2 v = okv ? xd : splat(1.0);
        const u64x2 b = bits_as<u64x2>(v);
        // Exponent as a double, exactly: 2^52 + biased exponent, less 2^52 + 1023.
        f64x2 e = bits_as<f64x2>((b >> 52) | 0x4330000000000000ull) - (0x1p52 + 1023.0);
        f64x2 m = bits_as<f64x2>((b & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);  // [1, 2)
        const auto high = m > kSqrt2;
        m = high ? m * 0.5 : m;
        e = high ? e + 1.0 : e;
        const f64x2 s = (m - 1.0) / (m + 1.0);
        const f64x2 z = s * s;
        f64x2 p = splat(2.0 / 13.0);
        p = p * z + 2.0 / 11.0;
        p = p * z + 2.0 / 9.0;
        p = p * z + 2.0 / 7.0;
        p = p * z + 2.0 / 5.0;
        p = p * z + 2.0 / 3.0;
        y[u] = e * kLn2 + ((s + s) + (s * z) * p);
    }
    int32_t lo[kBlock], hi[kBlock];
    i32x2 same{-1, -1};
    for (int u = 0; u < kPairs; ++u) {
        const i32x2 l = q16_lanes(y[u] - margin), h = q16_lanes(y[u] + margin);
        same &= (l == h);
        std::memcpy(lo + 2 * u, &l, sizeof l);
        std::memcpy(hi + 2 * u, &h, sizeof h);
    }
    if (ok_all && (same[0] & same[1]) != 0) {  // the common case: no element near a boundary
        std::memcpy(out, lo, sizeof lo);
        return 0;
    }
    int32_t fallbacks = 0;
    for (int j = 0; j < kBlock; ++j) {
        if (ok[j] && lo[j] == hi[j]) {
            out[j] = lo[j];
        } else {
            out[j] = log_fallback(x[j]);
            ++fallbacks;
        }
    }
    return fallbacks;
}

// ---- exp ------------------------------------------------------------------
// For a Q16 value v with -681000 <= v <= 786432, f = v * -2^-16 is exact in
// float and in double (|v| < 2^24), |f| <= 12. With k the integer nearest
// f / ln2 (|k| <= 18) and r = (f - k LN2_HI) - k LN2_LO, |r| <= ln2/2 + 2^-50:
// k LN2_HI is exact (LN2_HI has 32 bits) and so is f - k LN2_HI (Sterbenz:
// the two are within a factor 2 when k != 0); the rest of the reduction
// errs by under 2^-54. exp(r) by its Taylor polynomial of degree 11:
//   truncation |r|^12 / 12! * e^|r| / e^r <= 1.3e-14 relative,
//   rounding of the Horner steps a few units of 2^-53.
// The scaling by 2^k is exact. So E <= 1.4e-14 < 2^-46 relative; the library
// adds 2^-52. M = 2^-44 relative covers both and the rounding of y (1 -/+ M).
// The range keeps the gain below 2^31 (exp(10.3912) * 65536 < 2.14e9), so
// the truncation needs no saturation.
constexpr int32_t kExpLowest = -681000;
constexpr int32_t kExpHighest = 786432;
constexpr double kExpMargin = 0x1p-44;
constexpr double kInvLn2 = 0x1.71547652b82fep0;
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kRoundShift = 0x1.8p52;
constexpr double kInvFactorial[12] = {1.0,
                                      1.0,
                                      1.0 / 2.0,
                                      1.0 / 6.0,
                                      1.0 / 24.0,
                                      1.0 / 120.0,
                                      1.0 / 720.0,
                                      1.0 / 5040.0,
                                      1.0 / 40320.0,
                                      1.0 / 362880.0,
                                      1.0 / 3628800.0,
                                      1.0 / 39916800.0};

i32x2 gain_lanes(f64x2 e) { return __builtin_convertvector((e * 131072.0 + 1.0) * 0.5, i32x2); }

int32_t exp_block(const int32_t *v, int32_t *out, double margin) {
    f64x2 y[kPairs];
    bool ok[kBlock];
    bool ok_all = true;
    for (int j = 0; j < kBlock; ++j) {
        ok[j] = v[j] >= kExpLowest && v[j] <= kExpHighest;
        ok_all = ok_all && ok[j];
    }
    for (int u = 0; u < kPairs; ++u) {
        const i32x2 safe{ok[2 * u] ? v[2 * u] : 0, ok[2 * u + 1] ? v[2 * u + 1] : 0};
        const f64x2 f = __builtin_convertvector(safe, f64x2) * -0x1p-16;
        const f64x2 kd = f * kInvLn2 + kRoundShift;
        const f64x2 k = kd - kRoundShift;
        const f64x2 r = (f - k * kLn2Hi) - k * kLn2Lo;
        f64x2 p = splat(kInvFactorial[11]);
        p = p * r + kInvFactorial[10];
        p = p * r + kInvFactorial[9];
        p = p * r + kInvFactorial[8];
        p = p * r + kInvFactorial[7];
        p = p * r + kInvFactorial[6];
        p = p * r + kInvFactorial[5];
        p = p * r + kInvFactorial[4];
        p = p * r + kInvFactorial[3];
        p = p * r + kInvFactorial[2];
        p = p * r + kInvFactorial[1];
        p = p * r + kInvFactorial[0];
        // 2^k from the low bits of kd, which hold k: exponent field k + 1023.
        const f64x2 scale = bits_as<f64x2>((bits_as<u64x2>(kd) + 1023u) << 52);
        y[u] = p * scale;
    }
    int32_t lo[kBlock], hi[kBlock];
    i32x2 same{-1, -1};
    for (int u = 0; u < kPairs; ++u) {
        const i32x2 l = gain_lanes(y[u] * (1.0 - margin)), h = gain_lanes(y[u] * (1.0 + margin));
        same &= (l == h);
        std::memcpy(lo + 2 * u, &l, sizeof l);
        std::memcpy(hi + 2 * u, &h, sizeof h);
    }
    if (ok_all && (same[0] & same[1]) != 0) {  // the common case: no element near a boundary
        std::memcpy(out, lo, sizeof lo);
        return 0;
    }
    int32_t fallbacks = 0;
    for (int j = 0; j < kBlock; ++j) {
        if (ok[j] && lo[j] == hi[j]) {
            out[j] = lo[j];
        } else {
            out[j] = q16_exp_gain(v[j]);
            ++fallbacks;
        }
    }
    return fallbacks;
}

}  // namespace

void set_q16_vector_math(bool on) { g_vector_math = on; }
void set_q16_margin_scale(double scale) { g_margin_scale = scale >= 1.0 ? scale : 1.0; }
bool q16_vector_math() { return g_vector_math; }

int32_t q16_log_many(const std::byte *src, std::byte *dst, int32_t n) {
    int32_t fallbacks = 0;
    int32_t i = 0;
    if (g_vector_math) {
        const double margin = kLogMargin * g_margin_scale;
        for (; i + kBlock <= n; i += kBlock) {
            float x[kBlock];
            int32_t out[kBlock];
            std::memcpy(x, src + 4 * i, sizeof x);
            fallbacks += log_block(x, out, margin);
            std::memcpy(dst + 4 * i, out, sizeof out);
        }
    }
    for (; i < n; ++i) {
        float x;
        std::memcpy(&x, src + 4 * i, 4);
        const int32_t q = log_fallback(x);
        std::memcpy(dst + 4 * i, &q, 4);
        ++fallbacks;
    }
    return fallbacks;
}

int32_t q16_exp_gain_many(int32_t *values, int32_t n) {
    int32_t fallbacks = 0;
    int32_t i = 0;
    if (g_vector_math) {
        const double margin = kExpMargin * g_margin_scale;
        for (; i + kBlock <= n; i += kBlock) {
            int32_t v[kBlock];
            std::memcpy(v, values + i, sizeof v);
            fallbacks += exp_block(v, values + i, margin);
        }
    }
    for (; i < n; ++i) {
        values[i] = q16_exp_gain(values[i]);
        ++fallbacks;
    }
    return fallbacks;
}

}  // namespace vexnar
