// SPDX-License-Identifier: BSD-2-Clause
// The spectral toolkit inside the library. The exported wrappers
// (api/toolkit.cpp) check their arguments and call these, as does the
// estimation; these assume arguments in contract.
#pragma once

#include <cstdint>

namespace vexnar {

// True for n = 2^m with 1 <= n <= 2^30: the lengths the transforms accept.
inline bool is_transform_length(int32_t n) { return n >= 1 && n <= (1 << 30) && (n & (n - 1)) == 0; }

// Sides the transforms accept whose element count fits an int32.
inline bool is_image_shape(int32_t rows, int32_t cols) {
    return is_transform_length(rows) && is_transform_length(cols) && int64_t{rows} * int64_t{cols} < (int64_t{1} << 31);
}

// The n / 2 twiddles of a length-n transform, n >= 2: cos and -sin of
// (2 pi / n) * k, interleaved. 32 and 16 from the library's own table,
// other lengths from the platform's cosf and sinf.
void make_twiddles(int32_t n, float *table);

// The reversed-counter permutation the transform starts with, for n >= 3,
// leaving indices 0 and n - 1 in place. Exposed so that tests can pin it.
void bit_reverse(int32_t n, float *re, float *im);

// Stages of a length-n transform: the smallest m with 2^m >= n.
int32_t stage_count(int32_t n);

// The butterfly stages of the transform on data already in bit-reversed order.
void butterflies(int32_t n, float *re, float *im, const float *table);

// The forward transform in place, for a valid length.
void fast_fft(int32_t n, float *re, float *im, const float *table);

// The inverse transform in place, for a valid length: the conjugate of the
// forward transform of the conjugate, divided by n.
void inverse_fft(int32_t n, float *re, float *im, const float *table);

// v[i] = -v[i] for i < count.
void negate(int32_t count, float *v);

// The inverse's last step, its one conjugate-and-scale: re[i] / scale and
// (-im[i]) / scale, true divisions, for i < count.
void conjugate_divide(int32_t count, float *re, float *im, float scale);

// The cell grid's transforms (16 rows of 32), as the Poisson solves use
// them, for finite values only. cell_forward_of_real is transform_2d forward
// of re with imaginary parts of +0, which it does not read (im is written);
// cell_inverse_to_real gives the real parts of the inverse transform_2d in
// re, im then holding nothing of use. Neither keeps the scratch pair. Both
// give transform_2d's bits, leaving out only operations whose result is
// known.
void cell_forward_of_real(float *re, float *im, float *tre, float *tim, const float *tw_cols, const float *tw_rows);
void cell_inverse_to_real(float *re, float *im, float *tre, float *tim, const float *tw_cols, const float *tw_rows);

// dst[x * rows + y] = src[y * cols + x] for 4-byte elements; src and dst
// must not overlap.
void transpose_words(int32_t rows, int32_t cols, const void *src, void *dst);

// Shapes whose sides are multiples of four run four rows or columns at a
// time through transform_2d; fft_2d runs the others one transform at a time.
bool has_lane_shape(int32_t rows, int32_t cols);

// The forward (inverse false) or inverse 2-D transform of an image shape,
// the scratch pair left holding the transform transposed.
void fft_2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
            const float *tw_rows, bool inverse);

// fft_2d of a lane shape. With keep_scratch false the scratch pair ends
// holding nothing of use, which spares its last two transposes.
void transform_2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
                  const float *tw_rows, bool inverse, bool keep_scratch);

}  // namespace vexnar
