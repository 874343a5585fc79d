// SPDX-License-Identifier: BSD-2-Clause
// The transforms' lane codelets on eight lanes in AdvSIMD.
//
// The four-lane code does each radix-2x2 group with eight loads and eight
// stores plus an address computation for most of them, and the loop's own
// steps. Here a "vector" is a pair of adjacent registers: the addresses and
// the loop steps are shared by eight lanes (about 118 instructions per eight
// lanes against 140). The pair has its own loads and stores, found by
// argument-dependent lookup, since a memcpy into the structure goes through
// the stack; so do the compiler's own 32-byte vectors on aarch64. (LD1 of
// two registers takes no offset: its address computations cost more than
// they save.)
//
// Exactness: the pair type's +, - and * are the lane-wise IEEE single
// operations of both registers (AdvSIMD on aarch64 is IEEE: no flush to zero
// in the default FPCR, round to nearest; the library is built without
// contraction, so no FMLA). The codelets of fft/codelets.h are the same
// template the four-lane path runs, so every lane performs the same
// operations on the same operands in the same order, and a twiddle reaches
// every lane with its bits unchanged. Each transform's lane is independent of
// the others, so the grouping by eight instead of four changes no bit.
#include "arm64/fft_neon.h"

#if VEXNAR_ARM64_KERNELS
#include <arm_neon.h>

#include "fft/codelets.h"

namespace vexnar::arm64 {
namespace {

struct F32Pair {
    float32x4_t lo, hi;
};

#define VEXNAR_NEON inline __attribute__((always_inline))

VEXNAR_NEON F32Pair operator+(const F32Pair &a, const F32Pair &b) {
    return {vaddq_f32(a.lo, b.lo), vaddq_f32(a.hi, b.hi)};
}
VEXNAR_NEON F32Pair operator-(const F32Pair &a, const F32Pair &b) {
    return {vsubq_f32(a.lo, b.lo), vsubq_f32(a.hi, b.hi)};
}
VEXNAR_NEON F32Pair operator*(const F32Pair &a, const F32Pair &b) {
    return {vmulq_f32(a.lo, b.lo), vmulq_f32(a.hi, b.hi)};
}
// A twiddle in every lane of both registers, its bits unchanged.
VEXNAR_NEON void vsplat(F32Pair &v, float w) {
    const float32x4_t s = vdupq_n_f32(w);
    v = {s, s};
}

// Loads, stores and broadcasts found by argument-dependent lookup ahead of
// the generic ones, which would take the pair through the stack.
VEXNAR_NEON void vload(F32Pair &v, const float *p) { v = {vld1q_f32(p), vld1q_f32(p + 4)}; }
VEXNAR_NEON void vstore(float *p, const F32Pair &v) { vst1q_f32(p, v.lo), vst1q_f32(p + 4, v.hi); }

}  // namespace

void lane_transforms8(int32_t n, int32_t lanes, float *re, float *im, const float *table) {
    fft_codelets::lane_transforms_of<F32Pair>(n, lanes, re, im, table);
}

void cell_rows8(int32_t lanes, float *re, float *im, const float *table, bool real_in) {
    fft_codelets::cell_rows_of<F32Pair>(lanes, re, im, table, real_in);
}

void cell_columns8(int32_t lanes, float *re, float *im, const float *table, bool real_out) {
    fft_codelets::cell_columns_of<F32Pair>(lanes, re, im, table, real_out);
}

}  // namespace vexnar::arm64
#endif
