// SPDX-License-Identifier: BSD-2-Clause
// The exported spectral toolkit and the exp scaling: argument checks, then
// the library's own routines. A null array or a length out of contract makes
// a call a no-op.
#include "core/arena.h"
#include "core/q16_math.h"
#include "fft/fft_internal.h"
#include "vexnar.h"

using namespace vexnar;

extern "C" VEXNAR_API void get_twiddle(int32_t n, float *table) {
    if (table == nullptr || (n >> 1) < 1) return;
    make_twiddles(n, table);
}

extern "C" VEXNAR_API void fun_fft(int32_t n, float *re, float *im, const float *table) {
    if (re == nullptr || im == nullptr || table == nullptr || !is_transform_length(n)) return;
    fast_fft(n, re, im, table);
}

extern "C" VEXNAR_API void fun_ifft(int32_t n, float *re, float *im, const float *table) {
    if (re == nullptr || im == nullptr || table == nullptr || !is_transform_length(n)) return;
    inverse_fft(n, re, im, table);
}

extern "C" VEXNAR_API void arrTranspose(int32_t rows, int32_t cols, const void *src, void *dst) {
    if (src == nullptr || dst == nullptr) return;
    if (rows < 1 || cols < 1 || int64_t{rows} * int64_t{cols} >= (int64_t{1} << 31)) return;
    transpose_words(rows, cols, src, dst);
}

namespace {

bool images_given(const float *re, const float *im, const float *tre, const float *tim, const float *tw_cols,
                  const float *tw_rows) {
    return re != nullptr && im != nullptr && tre != nullptr && tim != nullptr && tw_cols != nullptr &&
           tw_rows != nullptr;
}

}  // namespace

extern "C" VEXNAR_API void fft2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim,
                                 const float *tw_cols, const float *tw_rows) {
    if (!images_given(re, im, tre, tim, tw_cols, tw_rows) || !is_image_shape(rows, cols)) return;
    fft_2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows, false);
}

extern "C" VEXNAR_API void ifft2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim,
                                  const float *tw_cols, const float *tw_rows) {
    if (!images_given(re, im, tre, tim, tw_cols, tw_rows) || !is_image_shape(rows, cols)) return;
    fft_2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows, true);
}

// The gain conversion of the estimation, exported. The elements are
// independent, so they need not go from the last to the first.
extern "C" VEXNAR_API void vexnar_arr_exp_scaling(int32_t *values) {
    if (values == nullptr) return;
    q16_exp_gain_many(values, kGridSize);
}
