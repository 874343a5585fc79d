// SPDX-License-Identifier: BSD-2-Clause
// The vector Q16 log and exp of core/q16_lanes.h in AdvSIMD intrinsics.
//
// The portable kernels run on the compiler's two-lane vectors; for aarch64
// the compiler turns their float <-> double and int32 <-> double conversions
// into one scalar instruction per lane plus lane moves, and spills the
// block's vectors: about 35 instructions per log. Here four floats are read,
// range-checked, split and selected in one vector, widened to two double
// vectors by FCVTL / SXTL + SCVTF, and the two results narrowed back by
// FCVTZS + XTN/XTN2; each lane's two table entries come in by one Q-register
// load and are sorted into vectors by ZIP1 / ZIP2.
// The exp's four int32 values are range-checked and split into their three
// table indices in one vector; the entries come in by pairs of D-register
// loads, and the results are narrowed as the log's.
//
// Exactness: lane by lane these are the operations of log_block / exp_block
// in core/q16_lanes.h, the same operands in the same order, each rounded on
// its own in IEEE double (AdvSIMD on aarch64 is IEEE: no flush to zero in the
// default FPCR, round to nearest, and the library is built without
// contraction, so no FMLA appears). The error bounds and margins proven there
// hold unchanged. The conversions are exact or the same as the portable
// code's:
//   - float -> double (FCVTL) and the log's exponent int32 -> int64 ->
//     double (SXTL, SCVTF) are exact; the table loads are plain loads (ZIP1 /
//     ZIP2 only sort the log's entries into lanes);
//   - t -/+ margin are below 2^31 in magnitude (|t| < 2^23 for the log,
//     t < 2^31 by the range of the exp), so FCVTZS to int64 truncates like the
//     portable conversion to int32 and XTN keeps that value;
//   - the flags are the same comparisons (the log's range on the bits as
//     int32); an element flagged keeps its argument's bits, as there.
#include "arm64/core_neon.h"

#if VEXNAR_ARM64_KERNELS
#include <arm_neon.h>

#include <cstring>

#include "core/q16_lanes.h"

namespace vexnar::arm64 {
namespace {

using namespace q16_lanes;

#define VEXNAR_NEON inline __attribute__((always_inline))

// Four elements per step, their constants in registers for the whole run:
// a multiplication by a constant reads it as one lane of a register that
// holds two (FMUL by element: the same rounded product).
//
// The flag of lane l: bit l, lanes being all ones or zero.
VEXNAR_NEON uint32_t lane_bits(uint32x4_t bad) {
    const uint32x4_t weights = {1u, 2u, 4u, 8u};
    return vaddvq_u32(vandq_u32(bad, weights));
}

// Truncations of t -/+ w for both halves, narrowed to four int32 each.
VEXNAR_NEON void truncate_both(float64x2_t tl, float64x2_t th, float64x2_t wl, float64x2_t wh, int32x4_t &lo,
                               int32x4_t &hi) {
    lo = vmovn_high_s64(vmovn_s64(vcvtq_s64_f64(vsubq_f64(tl, wl))), vcvtq_s64_f64(vsubq_f64(th, wh)));
    hi = vmovn_high_s64(vmovn_s64(vcvtq_s64_f64(vaddq_f64(tl, wl))), vcvtq_s64_f64(vaddq_f64(th, wh)));
}

// ---- log -------------------------------------------------------------------
struct LogConstants {
    int32x4_t smallest, largest, one, above, mantissa;
    float64x2_t unit, c2, c3, half, t_margin, ln2_unit;
    float64x2_t c4;  // a product by it reads lane 0
};

// Two lanes' entries {65536 c, 65536 L}: one 16-byte load per lane, at the
// lane's byte offset (so the load adds it as it stands), split into the c
// pair and the L pair.
VEXNAR_NEON void entries(const uint32_t *offset, float64x2_t &c, float64x2_t &l) {
    const auto *base = reinterpret_cast<const unsigned char *>(kLogSteps);
    const float64x2_t a = vld1q_f64(reinterpret_cast<const double *>(base + offset[0]));
    const float64x2_t b = vld1q_f64(reinterpret_cast<const double *>(base + offset[1]));
    c = vzip1q_f64(a, b);
    l = vzip2q_f64(a, b);
}

// t = 65536 y + 0.5, as log_of.
VEXNAR_NEON float64x2_t log_half(const LogConstants &k, float64x2_t m, float64x2_t e, const uint32_t *offset) {
    float64x2_t c, l;
    entries(offset, c, l);
    const float64x2_t r = vsubq_f64(vmulq_f64(m, c), k.unit);
    float64x2_t p = vaddq_f64(vmulq_laneq_f64(r, k.c4, 0), k.c3);
    p = vaddq_f64(vmulq_f64(p, r), k.c2);
    const float64x2_t sum = vaddq_f64(vaddq_f64(l, r), vmulq_f64(r, vmulq_f64(r, p)));
    return vaddq_f64(vaddq_f64(vmulq_f64(e, k.ln2_unit), sum), k.half);
}

// Four floats at x into out (which may be x); returns their flags.
VEXNAR_NEON uint32_t log4(const LogConstants &k, const std::byte *x, std::byte *out) {
    float32x4_t xf;
    std::memcpy(&xf, x, 16);
    const int32x4_t xi = vreinterpretq_s32_f32(xf);
    const uint32x4_t ok = vandq_u32(vcgeq_s32(xi, k.smallest), vcleq_s32(xi, k.largest));
    const int32x4_t bits = vbslq_s32(ok, xi, k.one);
    const int32x4_t shifted = vsubq_s32(bits, k.above);
    const int32x4_t e = vshrq_n_s32(shifted, 23);
    const float32x4_t m = vreinterpretq_f32_s32(vaddq_s32(vandq_s32(shifted, k.mantissa), k.above));
    // The byte offset of the piece's entries: 16 j, j = the entry index / 2.
    uint32_t offset[4];
    vst1q_u32(offset, vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(shifted), kLogEntryShift - 3),
                                vdupq_n_u32(static_cast<uint32_t>(kLogEntryMask) << 3)));
    const float64x2_t tl =
        log_half(k, vcvt_f64_f32(vget_low_f32(m)), vcvtq_f64_s64(vmovl_s32(vget_low_s32(e))), offset);
    const float64x2_t th = log_half(k, vcvt_high_f64_f32(m), vcvtq_f64_s64(vmovl_high_s32(e)), offset + 2);
    int32x4_t lo, hi;
    truncate_both(tl, th, k.t_margin, k.t_margin, lo, hi);
    const uint32x4_t bad = vornq_u32(vmvnq_u32(vceqq_s32(lo, hi)), ok);
    const int32x4_t kept = vbslq_s32(bad, vreinterpretq_s32_f32(xf), lo);
    std::memcpy(out, &kept, 16);
    return lane_bits(bad);
}

// ---- exp -------------------------------------------------------------------
struct ExpConstants {
    int32x4_t lowest, highest, bias, low8;
    float64x2_t half, margin;
};

// Two lanes' table entries, from the indices in memory.
VEXNAR_NEON float64x2_t pair(const double *table, const int32_t *index) {
    return vcombine_f64(vld1_f64(table + index[0]), vld1_f64(table + index[1]));
}

VEXNAR_NEON void exp_half(const ExpConstants &k, const int32_t *whole, const int32_t *step, const int32_t *fine,
                          float64x2_t &t, float64x2_t &width) {
    const float64x2_t y = vmulq_f64(vmulq_f64(pair(kExpWhole, whole), pair(kExpStep, step)), pair(kExpFine, fine));
    t = vaddq_f64(y, k.half);
    width = vmulq_f64(t, k.margin);
}

VEXNAR_NEON uint32_t exp4(const ExpConstants &k, int32_t *v) {
    const int32x4_t q = vld1q_s32(v);
    const uint32x4_t ok = vandq_u32(vcgeq_s32(q, k.lowest), vcleq_s32(q, k.highest));
    const int32x4_t w = vaddq_s32(vandq_s32(q, vreinterpretq_s32_u32(ok)), k.bias);  // (ok ? q : 0) + bias
    int32_t whole[4], step[4], fine[4];
    vst1q_s32(whole, vshrq_n_s32(w, 16));
    vst1q_s32(step, vandq_s32(vshrq_n_s32(w, 8), k.low8));
    vst1q_s32(fine, vandq_s32(w, k.low8));
    float64x2_t tl, wl, th, wh;
    exp_half(k, whole, step, fine, tl, wl);
    exp_half(k, whole + 2, step + 2, fine + 2, th, wh);
    int32x4_t lo, hi;
    truncate_both(tl, th, wl, wh, lo, hi);
    const uint32x4_t bad = vornq_u32(vmvnq_u32(vceqq_s32(lo, hi)), ok);
    vst1q_s32(v, vbslq_s32(bad, q, lo));
    return lane_bits(bad);
}

}  // namespace

void q16_log_run(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad) {
    LogConstants k;
    k.smallest = vdupq_n_s32(kSmallestNormalBits);
    k.largest = vdupq_n_s32(kLargestFloatBits);
    k.one = vdupq_n_s32(kOneBits);
    k.above = vdupq_n_s32(kHalfSqrt2Above);
    k.mantissa = vdupq_n_s32(0x007FFFFF);
    k.unit = vdupq_n_f64(kLogUnit);
    k.c3 = vdupq_n_f64(kLogC3);
    k.half = vdupq_n_f64(0.5);
    k.t_margin = vdupq_n_f64(margin * 65536.0);
    k.c2 = vdupq_n_f64(kLogC2);
    k.c4 = vdupq_n_f64(kLogC4);
    k.ln2_unit = vdupq_n_f64(kLn2Unit);
    for (int32_t b = 0; b < blocks; ++b) {
        const std::size_t at = static_cast<std::size_t>(b) * kBlock * 4;
        uint32_t flags = 0;
#pragma GCC unroll 4
        for (int i = 0; i < kBlock; i += 4) {
            const std::size_t off = at + 4 * static_cast<std::size_t>(i);
            flags |= log4(k, src + off, dst + off) << i;
        }
        bad[b] = flags;
    }
}

void q16_exp_run(int32_t *values, int32_t blocks, double margin, uint32_t *bad) {
    ExpConstants k;
    k.lowest = vdupq_n_s32(kExpLowest);
    k.highest = vdupq_n_s32(kExpHighest);
    k.bias = vdupq_n_s32(kExpBias);
    k.low8 = vdupq_n_s32(255);
    k.half = vdupq_n_f64(0.5);
    k.margin = vdupq_n_f64(margin);
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t *block = values + static_cast<std::size_t>(b) * kBlock;
        uint32_t flags = 0;
#pragma GCC unroll 4
        for (int i = 0; i < kBlock; i += 4) flags |= exp4(k, block + i) << i;
        bad[b] = flags;
    }
}

// ---- divisions ------------------------------------------------------------
// The same true division per element as the four-lane twins (FDIV is IEEE
// single precision), the divisor broadcast as their 0 + d, so a -0 divisor
// gives the same signed infinities; negation flips the sign bit as there.
namespace {
VEXNAR_NEON void load_pair(const std::byte *p, float32x4_t &lo, float32x4_t &hi) {
    std::memcpy(&lo, p, 16);
    std::memcpy(&hi, p + 16, 16);
}
VEXNAR_NEON void store_pair(std::byte *p, float32x4_t lo, float32x4_t hi) {
    std::memcpy(p, &lo, 16);
    std::memcpy(p + 16, &hi, 16);
}
}  // namespace

// The index lives in a register: stores through std::byte may alias i.
void quotients8(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i) {
    int32_t j = i;
    for (; j + 8 <= n; j += 8) {
        const std::size_t at = static_cast<std::size_t>(j) * 4;
        float32x4_t a0, a1, b0, b1;
        load_pair(num + at, a0, a1);
        load_pair(den + at, b0, b1);
        store_pair(dst + at, vdivq_f32(a0, b0), vdivq_f32(a1, b1));
    }
    i = j;
}

void quotients_by8(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i) {
    const float32x4_t dv = vaddq_f32(vdupq_n_f32(0.0f), vdupq_n_f32(d));
    int32_t j = i;
    for (; j + 8 <= n; j += 8) {
        const std::size_t at = static_cast<std::size_t>(j) * 4;
        float32x4_t a0, a1;
        load_pair(num + at, a0, a1);
        if (negate) a0 = vnegq_f32(a0), a1 = vnegq_f32(a1);
        store_pair(dst + at, vdivq_f32(a0, dv), vdivq_f32(a1, dv));
    }
    i = j;
}

}  // namespace vexnar::arm64
#endif
