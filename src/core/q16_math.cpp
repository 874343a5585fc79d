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
// The kernels run on blocks of 16 elements in double lanes, every operation
// rounded on its own: four lanes with AVX2 where the CPU has it (x86-64,
// chosen at run time), two lanes elsewhere (SSE2, NEON, or the compiler's
// element-wise code on targets without double vectors). A block kernel only
// computes and reports which elements need the library; the library calls
// happen outside the AVX2 code, whose upper register halves would otherwise
// slow every call down.
#include "core/q16_math.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "auxiliary/exp_scaling.h"
#include "core/fixed_point.h"
#include "core/simd.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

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

bool g_vector_math = true;
int32_t g_lanes_wanted = 0;  // 0: the widest the CPU runs
double g_margin_scale = 1.0;

// Inlined into each width's entry point, so that no vector crosses a call.
#define VEXNAR_KERNEL inline __attribute__((always_inline))

// Bit set j: element j of the block needs the library call. The test for
// none at all reads the OR of the lane masks as plain words.
template <int N>
VEXNAR_KERNEL uint32_t lanes_to_bits(const typename Lanes<N>::Q (&bad)[kVectors<N>], typename Lanes<N>::Q any) {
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
//   e ln2 (|e| <= 126, LN2 within 2^-54 ln2) at most 3e-14 in all.
// So E <= 5e-13 < 2^-40; the library adds at most 2^-46 (one ulp of 89).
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
// keep their argument in out, for the library.
template <int N>
VEXNAR_KERNEL uint32_t log_block(const std::byte *x, std::byte *out, double t_margin) {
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
        e[u] = __builtin_convertvector(shifted >> 23, D);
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
VEXNAR_KERNEL void log_lanes(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    const double t_margin = margin * 65536.0;
    for (int32_t b = 0; b < blocks; ++b) {
        const std::size_t at = static_cast<std::size_t>(b) * kBlock * 4;
        bad[b] = log_block<N>(src + at, dst + at, t_margin);
    }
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
// adds 2^-52.
//
// The decision is taken on t = (y * 131072 + 1) * 0.5 >= 65536 y: the product
// is exact and the sum rounds by 2^-53 relative, for y as for the library's
// d, so t and the library's own t differ by at most 1.46e-14 t. The interval
// t -/+ 2^-44 t (5.7e-14 t) holds it even after its own rounding (2^-52 t).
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

// Q16 gains of one block in place; the flagged elements keep their argument.
template <int N>
VEXNAR_KERNEL uint32_t exp_block(int32_t *v, double margin) {
    using D = typename Lanes<N>::D;
    using U = typename Lanes<N>::U;
    using Q = typename Lanes<N>::Q;
    constexpr std::size_t kV = kVectors<N>;
    // Step by step over the block's vectors, so that their long dependency
    // chains interleave; each vector's operations are unchanged.
    Q q[kV], ok[kV];
    D kd[kV], r[kV], p[kV];
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kV; ++u) {
        std::memcpy(&q[u], v + u * kWidth<N>, sizeof q[u]);
        ok[u] = (q[u] >= kExpLowest) & (q[u] <= kExpHighest);
        const D f = __builtin_convertvector(ok[u] ? q[u] : Q{}, D) * -0x1p-16;
        kd[u] = f * kInvLn2 + kRoundShift;
        const D k = kd[u] - kRoundShift;
        r[u] = (f - k * kLn2Hi) - k * kLn2Lo;
        p[u] = D{} + kInvFactorial[11];
    }
#pragma GCC unroll 11
    for (int c = 10; c >= 0; --c) {
#pragma GCC unroll 8
        for (std::size_t u = 0; u < kV; ++u) p[u] = p[u] * r[u] + kInvFactorial[c];
    }
    Q bad[kV];
    Q any{};
#pragma GCC unroll 8
    for (std::size_t u = 0; u < kV; ++u) {
        // 2^k from the low bits of kd, which hold k: exponent field k + 1023.
        const D scale = __builtin_bit_cast(D, (__builtin_bit_cast(U, kd[u]) + 1023u) << 52);
        const D y = p[u] * scale;
        const D t = ((y * 131072.0) + 1.0) * 0.5;
        const D width = t * margin;
        const Q lo = __builtin_convertvector(t - width, Q);
        const Q hi = __builtin_convertvector(t + width, Q);
        bad[u] = (lo != hi) | ~ok[u];
        any |= bad[u];
        const Q kept = bad[u] ? q[u] : lo;
        std::memcpy(v + u * kWidth<N>, &kept, sizeof kept);
    }
    return lanes_to_bits<N>(bad, any);
}

template <int N>
VEXNAR_KERNEL void exp_lanes(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    for (int32_t b = 0; b < blocks; ++b) bad[b] = exp_block<N>(values + static_cast<std::size_t>(b) * kBlock, margin);
}

using LogRun = void (*)(const std::byte *, std::byte *, int32_t, double, uint32_t *);
using ExpRun = void (*)(int32_t *, int32_t, double, uint32_t *);

void log_run2(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    log_lanes<2>(src, dst, blocks, margin, bad);
}
void exp_run2(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    exp_lanes<2>(values, blocks, margin, bad);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEXNAR_HAVE_AVX2_KERNELS 1
__attribute__((target("avx2"))) void log_run4(const std::byte *src, std::byte *dst, int32_t blocks, double margin,
                                              uint32_t *bad) {
    log_lanes<4>(src, dst, blocks, margin, bad);
}
__attribute__((target("avx2"))) void exp_run4(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    exp_lanes<4>(values, blocks, margin, bad);
}
using simd::cpu_has_avx2;
#else
#define VEXNAR_HAVE_AVX2_KERNELS 0
bool cpu_has_avx2() { return false; }
#endif

int32_t widest_lanes() { return cpu_has_avx2() ? 4 : 2; }

int32_t lanes_in_use() { return g_lanes_wanted == 2 ? 2 : widest_lanes(); }

LogRun log_run() {
#if VEXNAR_HAVE_AVX2_KERNELS
    if (lanes_in_use() == 4) return log_run4;
#endif
    return log_run2;
}

ExpRun exp_run() {
#if VEXNAR_HAVE_AVX2_KERNELS
    if (lanes_in_use() == 4) return exp_run4;
#endif
    return exp_run2;
}

// Up to this many blocks per kernel call, for the flags on the stack.
constexpr int32_t kRunBlocks = 32;

}  // namespace

void set_q16_vector_math(bool on) { g_vector_math = on; }
void set_q16_margin_scale(double scale) { g_margin_scale = scale >= 1.0 ? scale : 1.0; }
bool q16_vector_math() { return g_vector_math; }
void set_q16_lanes(int32_t lanes) { g_lanes_wanted = lanes; }
int32_t q16_lanes() { return lanes_in_use(); }

// Whole blocks go through the kernel in runs; the flagged elements then
// take the library call, outside the vector code, reading their argument
// from src (which is intact, or is dst holding the argument back). A short
// last block runs padded in a local copy.
int32_t q16_log_many(const std::byte *src, std::byte *dst, int32_t n) {
    int32_t fallbacks = 0;
    if (!g_vector_math) {
        for (int32_t i = 0; i < n; ++i) {
            float x;
            std::memcpy(&x, src + 4 * i, 4);
            const int32_t q = q16_log(x);
            std::memcpy(dst + 4 * i, &q, 4);
        }
        return n;
    }
    const LogRun kernel = log_run();
    const double margin = kLogMargin * g_margin_scale;
    const auto fall_back = [](const std::byte *from, std::byte *to, uint32_t bad, int32_t count) {
        int32_t taken = 0;
        for (; bad != 0; bad &= bad - 1) {
            const int j = std::countr_zero(bad);
            if (j >= count) break;
            float x;
            std::memcpy(&x, from + 4 * j, 4);
            const int32_t q = q16_log(x);
            std::memcpy(to + 4 * j, &q, 4);
            ++taken;
        }
        return taken;
    };
    const int32_t whole = n / kBlock;
    for (int32_t b0 = 0; b0 < whole; b0 += kRunBlocks) {
        const int32_t blocks = whole - b0 < kRunBlocks ? whole - b0 : kRunBlocks;
        uint32_t bad[kRunBlocks];
        const std::size_t at = static_cast<std::size_t>(b0) * kBlock * 4;
        kernel(src + at, dst + at, blocks, margin, bad);
        for (int32_t b = 0; b < blocks; ++b) {
            if (bad[b] != 0) {
                const std::size_t off = at + static_cast<std::size_t>(b) * kBlock * 4;
                fallbacks += fall_back(src + off, dst + off, bad[b], kBlock);
            }
        }
    }
    const int32_t rest = n - whole * kBlock;
    if (rest > 0) {
        float x[kBlock];
        const std::size_t at = static_cast<std::size_t>(whole) * kBlock * 4;
        std::memcpy(x, src + at, static_cast<std::size_t>(rest) * 4);
        for (int32_t j = rest; j < kBlock; ++j) x[j] = 1.0f;
        std::byte *xb = reinterpret_cast<std::byte *>(x);
        uint32_t bad = 0;
        kernel(xb, xb, 1, margin, &bad);
        fallbacks += fall_back(xb, xb, bad, rest);
        std::memcpy(dst + at, x, static_cast<std::size_t>(rest) * 4);
    }
    return fallbacks;
}

int32_t q16_exp_gain_many(int32_t *values, int32_t n) {
    int32_t fallbacks = 0;
    if (!g_vector_math) {
        for (int32_t i = 0; i < n; ++i) values[i] = q16_exp_gain(values[i]);
        return n;
    }
    const ExpRun kernel = exp_run();
    const double margin = kExpMargin * g_margin_scale;
    const auto fall_back = [](int32_t *v, uint32_t bad, int32_t count) {
        int32_t taken = 0;
        for (; bad != 0; bad &= bad - 1) {
            const int j = std::countr_zero(bad);
            if (j >= count) break;
            v[j] = q16_exp_gain(v[j]);
            ++taken;
        }
        return taken;
    };
    const int32_t whole = n / kBlock;
    for (int32_t b0 = 0; b0 < whole; b0 += kRunBlocks) {
        const int32_t blocks = whole - b0 < kRunBlocks ? whole - b0 : kRunBlocks;
        uint32_t bad[kRunBlocks];
        int32_t *run = values + static_cast<std::size_t>(b0) * kBlock;
        kernel(run, blocks, margin, bad);
        for (int32_t b = 0; b < blocks; ++b) {
            if (bad[b] != 0) fallbacks += fall_back(run + b * kBlock, bad[b], kBlock);
        }
    }
    const int32_t rest = n - whole * kBlock;
    if (rest > 0) {
        int32_t v[kBlock] = {};
        int32_t *tail = values + static_cast<std::size_t>(whole) * kBlock;
        std::memcpy(v, tail, static_cast<std::size_t>(rest) * 4);
        uint32_t bad = 0;
        kernel(v, 1, margin, &bad);
        fallbacks += fall_back(v, bad, rest);
        std::memcpy(tail, v, static_cast<std::size_t>(rest) * 4);
    }
    return fallbacks;
}

}  // namespace vexnar
