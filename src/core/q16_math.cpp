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
// sends an element back only when q(a) != q(b) or the argument is outside
// the range the bound was proven for.
//
// The elements sent back are answered without the math library too, so that
// no device's libm can change a result bit:
//   - log of zero, negatives, infinities and NaN, exp of arguments whose gain
//     saturates or rounds to zero whatever the rounding: by their rules;
//   - log of a positive subnormal: the kernel on the exact scaling onto a
//     normal float, its exponent lowered to match; exp of the arguments just
//     below the kernel's range: the kernel's wide form;
//   - the few arguments whose value lies within the margin of a Q16 boundary
//     (about 2M * 65536 per argument: 506 floats; the exp's margin leaves
//     none today): from q16_math_table.h, the integers the reference
//     platform's library gives.
// The exhaustive check (tests/core/exhaustive) runs every argument through
// every kernel and proves that this gives the definition's integer for
// each, that the table holds every argument that needs it, and that every
// integer decided by a kernel stays the same for any library value within
// two ulps of the reference one. Only the test seam's widened margins send
// elements past the table, to the math library.
//
// The kernels run on blocks of 16 elements in double lanes, every operation
// rounded on its own: four lanes with AVX2 where the CPU has it (x86-64,
// chosen at run time), AdvSIMD intrinsics on aarch64 (src/arm64/: the same
// two-lane operations, with the conversions the compiler's vector code
// misses there), two lanes elsewhere (SSE2, or the compiler's element-wise
// code on targets without double vectors). A block kernel only
// computes and reports which elements it sends back; those are answered
// outside the AVX2 code, whose upper register halves would otherwise slow
// every scalar call down.
#include "core/q16_math.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/dispatch.h"
#include "core/fixed_point.h"
#include "core/q16_lanes.h"
#include "core/q16_math_table.h"
#include "core/test_seams.h"
#include "arm64/core_neon.h"
#include "x86/core_avx2.h"

namespace vexnar {

int32_t q16_log(float v) { return q16_from_double(std::log(static_cast<double>(v))); }

namespace {

using q16_lanes::kBlock;
using q16_lanes::kExpMargin;
using q16_lanes::kLogMargin;

double g_margin_scale = 1.0;
std::atomic<uint64_t> g_library_calls{0};

// Positive subnormals times 2^64 are normal floats (2^-149 * 2^64 = 2^-85),
// and the product is exact.
constexpr float kSubnormalScale = 0x1p64f;
constexpr int32_t kSubnormalShift = 64;

// The definitions through the math library: the path with the vector kernels
// switched off, and past the table when a test widened the margins.
int32_t library_log(float x) {
    g_library_calls.fetch_add(1, std::memory_order_relaxed);
    return q16_log(x);
}
int32_t library_exp_gain(int32_t v) {
    g_library_calls.fetch_add(1, std::memory_order_relaxed);
    return q16_exp_gain(v);
}

template <class Entry, std::size_t N, class Key>
const Entry *find(const std::array<Entry, N> &table, Key key, Key Entry::*field) {
    const auto at =
        std::lower_bound(table.begin(), table.end(), key, [field](const Entry &e, Key k) { return e.*field < k; });
    return at != table.end() && (*at).*field == key ? &*at : nullptr;
}

// The Q16 log of an element the kernel sent back.
int32_t log_sent_back(float x, double t_margin) {
    if (x != x) return 0;             // NaN: NaN, which converts to 0
    if (x == 0.0f) return INT32_MIN;  // -infinity
    if (x < 0.0f) return 0;           // NaN
    if (x == std::numeric_limits<float>::infinity()) return INT32_MAX;
    if (x < q16_lanes::kSmallestNormalFloat) {
        float block[kBlock];
        std::fill(block, block + kBlock, 1.0f);
        block[0] = x * kSubnormalScale;
        auto *bytes = reinterpret_cast<std::byte *>(block);
        if ((q16_lanes::log_block<2, kSubnormalShift>(bytes, bytes, t_margin) & 1u) == 0) {
            return std::bit_cast<int32_t>(block[0]);
        }
    }
    if (const auto *e = find(q16_table::kLogNearBoundary, std::bit_cast<uint32_t>(x), &q16_table::LogValue::bits)) {
        return e->q16;
    }
    return library_log(x);
}

// The Q16 gain of an element the kernel sent back.
int32_t exp_sent_back(int32_t v, double margin) {
    if (v < q16_lanes::kExpSaturated) return INT32_MAX;  // the gain is above 2^31 (or infinite)
    if (v > q16_lanes::kExpHighest) return 0;            // below 0.41 / 65536
    if (v < q16_lanes::kExpLowest) {
        int32_t block[kBlock] = {};
        block[0] = v;
        if ((q16_lanes::exp_block<2, true>(block, margin) & 1u) == 0) return block[0];
    }
    if (const auto *e = find(q16_table::kExpNearBoundary, v, &q16_table::ExpValue::v)) return e->q16;
    return library_exp_gain(v);
}

using LogRun = void (*)(const std::byte *, std::byte *, int32_t, double, uint32_t *);
using ExpRun = void (*)(int32_t *, int32_t, double, uint32_t *);

void log_run2(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    q16_lanes::log_lanes<2>(src, dst, blocks, margin, bad);
}
void exp_run2(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    q16_lanes::exp_lanes<2>(values, blocks, margin, bad);
}

LogRun log_run() {
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kQ16Avx2)) return x86::q16_log_run4;
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kQ16Neon)) return arm64::q16_log_run;
    }
    return log_run2;
}

ExpRun exp_run() {
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kQ16Avx2)) return x86::q16_exp_run4;
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kQ16Neon)) return arm64::q16_exp_run;
    }
    return exp_run2;
}

constexpr int32_t kRunBlocks = 32;

}  // namespace

void test_seams::set_q16_margin_scale(double scale) { g_margin_scale = scale >= 1.0 ? scale : 1.0; }

uint64_t test_seams::q16_library_calls() { return g_library_calls.load(std::memory_order_relaxed); }

// Whole blocks go through the kernel in runs; the flagged elements are then
// answered one by one, outside the vector code, reading their argument
// from src (which is intact, or is dst holding the argument back). A short
// last block runs padded in a local copy.
int32_t q16_log_many(const std::byte *src, std::byte *dst, int32_t n) {
    int32_t fallbacks = 0;
    if (!dispatch::use(dispatch::kQ16Vector)) {
        for (int32_t i = 0; i < n; ++i) {
            float x;
            std::memcpy(&x, src + 4 * i, 4);
            const int32_t q = library_log(x);
            std::memcpy(dst + 4 * i, &q, 4);
        }
        return n;
    }
    const LogRun kernel = log_run();
    const double margin = kLogMargin * g_margin_scale;
    const auto fall_back = [t_margin = margin * 65536.0](const std::byte *from, std::byte *to, uint32_t bad,
                                                         int32_t count) {
        int32_t taken = 0;
        for (; bad != 0; bad &= bad - 1) {
            const int j = std::countr_zero(bad);
            if (j >= count) break;
            float x;
            std::memcpy(&x, from + 4 * j, 4);
            const int32_t q = log_sent_back(x, t_margin);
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
    if (!dispatch::use(dispatch::kQ16Vector)) {
        for (int32_t i = 0; i < n; ++i) values[i] = library_exp_gain(values[i]);
        return n;
    }
    const ExpRun kernel = exp_run();
    const double margin = kExpMargin * g_margin_scale;
    const auto fall_back = [margin](int32_t *v, uint32_t bad, int32_t count) {
        int32_t taken = 0;
        for (; bad != 0; bad &= bad - 1) {
            const int j = std::countr_zero(bad);
            if (j >= count) break;
            v[j] = exp_sent_back(v[j], margin);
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
