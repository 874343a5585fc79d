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
// chosen at run time), AdvSIMD intrinsics on aarch64 (src/arm64/: the same
// two-lane operations, with the conversions the compiler's vector code
// misses there), two lanes elsewhere (SSE2, or the compiler's element-wise
// code on targets without double vectors). A block kernel only
// computes and reports which elements need the library; the library calls
// happen outside the AVX2 code, whose upper register halves would otherwise
// slow every call down.
#include "core/q16_math.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/dispatch.h"
#include "core/fixed_point.h"
#include "core/q16_lanes.h"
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

// Whole blocks go through the kernel in runs; the flagged elements then
// take the library call, outside the vector code, reading their argument
// from src (which is intact, or is dst holding the argument back). A short
// last block runs padded in a local copy.
int32_t q16_log_many(const std::byte *src, std::byte *dst, int32_t n) {
    int32_t fallbacks = 0;
    if (!dispatch::use(dispatch::kQ16Vector)) {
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
    if (!dispatch::use(dispatch::kQ16Vector)) {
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
