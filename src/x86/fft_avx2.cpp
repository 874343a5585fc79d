// SPDX-License-Identifier: BSD-2-Clause
// The transforms' codelets instantiated for AVX2.
#include "x86/fft_avx2.h"

#if VEXNAR_X86_64_DISPATCH
#include "core/simd.h"
#include "fft/codelets.h"

namespace vexnar::x86 {

// Makes no CPU check of its own: the caller must already know that the processor has AVX2. Results
// replace the input in re and im; table is only read.
VEXNAR_AVX2 void staged_butterflies8(int32_t n, float *re, float *im, const float *table) {
    fft_codelets::staged_butterflies<true>(n, re, im, table);
}

VEXNAR_AVX2 void lane_transforms8(int32_t n, int32_t lanes, float *re, float *im, const float *table) {
    fft_codelets::lane_transforms_of<simd::f32x8>(n, lanes, re, im, table);
}

// The lane width is fixed at compile time by the template argument, while real_in stays a run-time
// flag passed straight through.
VEXNAR_AVX2 void cell_rows8(int32_t lanes, float *re, float *im, const float *table, bool real_in) {
    fft_codelets::cell_rows_of<simd::f32x8>(lanes, re, im, table, real_in);
}

VEXNAR_AVX2 void cell_columns8(int32_t lanes, float *re, float *im, const float *table, bool real_out) {
    fft_codelets::cell_columns_of<simd::f32x8>(lanes, re, im, table, real_out);
}

}  // namespace vexnar::x86
#endif
