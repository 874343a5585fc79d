// SPDX-License-Identifier: BSD-2-Clause
// The cell grid's transform passes on NEON, guarded against flushing.
//
// ARMv7 NEON arithmetic is IEEE single precision, round to nearest, with
// flush-to-zero always on: a subnormal operand counts as zero, and a result
// whose unrounded magnitude lies below the smallest normal becomes zero.
// Either sets a cumulative flag in FPSCR, shared with VFP: IDC for a flushed
// operand, UFC for a flushed result. On operands and results that are all
// normal or zero (and finite, as the cell transforms' are) each NEON
// operation gives the bits of its VFP twin. So a pass cleared of both flags
// that ends with both still clear computed exactly what VFP would have; a
// pass that ends with either set is redone in VFP by the caller.
//
// The status reads and writes are volatile asm with a memory clobber: the
// pass's loads cannot move above the clearing, nor its stores (and the
// arithmetic they wait for) below the reading.
#include "arm32/fft_neon32.h"

#if VEXNAR_ARM32_NEON
#include <arm_neon.h>

#include "fft/codelets.h"

namespace vexnar::arm32 {
namespace {

// Four lanes in one NEON register. The compiler's own float vectors are
// lowered to VFP on this target; the intrinsics are NEON operations.
struct F32Quad {
    float32x4_t v;
};

#define VEXNAR_NEON32 inline __attribute__((always_inline))

VEXNAR_NEON32 F32Quad operator+(const F32Quad &a, const F32Quad &b) { return {vaddq_f32(a.v, b.v)}; }
VEXNAR_NEON32 F32Quad operator-(const F32Quad &a, const F32Quad &b) { return {vsubq_f32(a.v, b.v)}; }
VEXNAR_NEON32 F32Quad operator*(const F32Quad &a, const F32Quad &b) { return {vmulq_f32(a.v, b.v)}; }

// Found by argument-dependent lookup ahead of the generic memcpy ones.
VEXNAR_NEON32 void vload(F32Quad &q, const float *p) { q.v = vld1q_f32(p); }
VEXNAR_NEON32 void vstore(float *p, const F32Quad &q) { vst1q_f32(p, q.v); }
VEXNAR_NEON32 void vsplat(F32Quad &q, float w) { q.v = vdupq_n_f32(w); }

constexpr uint32_t kInputFlushed = 1u << 7;   // FPSCR.IDC
constexpr uint32_t kResultFlushed = 1u << 3;  // FPSCR.UFC
constexpr uint32_t kFlushed = kInputFlushed | kResultFlushed;

uint32_t read_status() {
    uint32_t v;
    asm volatile("vmrs %0, fpscr" : "=r"(v) : : "memory");
    return v;
}

void write_status(uint32_t v) { asm volatile("vmsr fpscr, %0" : : "r"(v) : "memory"); }

// Runs pass with both flush flags cleared; true when neither got set. The
// host's status, flags included, is restored either way.
template <class Pass>
bool unflushed(Pass pass) {
    const uint32_t host = read_status();
    write_status(host & ~kFlushed);
    pass();
    const uint32_t after = read_status();
    write_status(host);
    return (after & kFlushed) == 0;
}

}  // namespace

bool cell_rows4(int32_t lanes, float *re, float *im, const float *table, bool real_in) {
    return unflushed([&] { fft_codelets::cell_rows_of<F32Quad>(lanes, re, im, table, real_in); });
}

bool cell_columns4(int32_t lanes, float *re, float *im, const float *table, bool real_out) {
    return unflushed([&] { fft_codelets::cell_columns_of<F32Quad>(lanes, re, im, table, real_out); });
}

}  // namespace vexnar::arm32
#endif
