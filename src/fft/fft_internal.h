// SPDX-License-Identifier: BSD-2-Clause
// Internal parts of the spectral toolkit.
#pragma once

#include "core/arena.h"

namespace vexnar {

// Spreads the difference-operator spectra over the cell grid (W3..W6 as
// scratch) and leaves |Fx|^2 + |Fy|^2 + epsilon in slot denom.
void build_denominator(Arena &arena);

// The reversed-counter permutation fun_fft starts with, for n >= 3,
// leaving indices 0 and n - 1 in place. Exposed so that tests can pin it.
void bit_reverse(int32_t n, float *re, float *im);

// Stages of a length-n transform: the smallest m with 2^m >= n.
int32_t stage_count(int32_t n);

// The butterfly stages of fun_fft on data already in bit-reversed order.
void butterflies(int32_t n, float *re, float *im, const float *table);

// Shapes whose sides are multiples of four run four rows or columns at a
// time through transform_2d; fft2d and ifft2d run the others one transform
// at a time.
bool has_lane_shape(int32_t rows, int32_t cols);

// fft2d (inverse false) or ifft2d (inverse true) of a lane shape. With
// keep_scratch false the scratch pair ends holding nothing of use, which
// spares its last two transposes.
void transform_2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
                  const float *tw_rows, bool inverse, bool keep_scratch);

// The lane transforms run eight transforms per operation where the CPU has
// AVX2 (x86-64); set_fft_lanes(4) forces four, so that tests cover both on
// every CPU, and 0 restores the default.
void set_fft_lanes(int32_t lanes);
bool fft_eight_lanes();

// fun_fft without the length check, for a valid length.
void fast_fft(int32_t n, float *re, float *im, const float *table);

// True for n = 2^m with 1 <= n <= 2^30: the lengths the transforms accept.
inline bool is_transform_length(int32_t n) { return n >= 1 && n <= (1 << 30) && (n & (n - 1)) == 0; }

}  // namespace vexnar
