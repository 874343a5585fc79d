// SPDX-License-Identifier: BSD-2-Clause
// AVX2 kernels of the transforms (x86-64, chosen at run time by
// core/dispatch.h): the codelets of fft/codelets.h on eight lanes. Each gives
// the bits of its four-lane twin.
#pragma once

#include <cstdint>

#include "core/dispatch.h"

namespace vexnar::x86 {

// fft_codelets::staged_butterflies<true>: the stages of a transform of
// length 16 .. 2^16 on bit-reversed data.
VEXNAR_AVX2 void staged_butterflies8(int32_t n, float *re, float *im, const float *table);

// fft_codelets::lane_transforms_of<f32x8>; lanes a multiple of eight.
VEXNAR_AVX2 void lane_transforms8(int32_t n, int32_t lanes, float *re, float *im, const float *table);

// fft_codelets::cell_rows_of and cell_columns_of on eight lanes.
VEXNAR_AVX2 void cell_rows8(int32_t lanes, float *re, float *im, const float *table, bool real_in);
VEXNAR_AVX2 void cell_columns8(int32_t lanes, float *re, float *im, const float *table, bool real_out);

}  // namespace vexnar::x86
