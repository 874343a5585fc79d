// SPDX-License-Identifier: BSD-2-Clause
// Row-column 2-D FFT: rows in place, transpose so that columns become
// contiguous, transform them, transpose back.
#include <cstddef>
#include <cstring>

#include "fft/spectral.h"
#include "vexnar.h"

namespace vexnar {
namespace {

bool is_image_shape(int32_t rows, int32_t cols) {
    return is_transform_length(rows) && is_transform_length(cols) &&
           int64_t{rows} * int64_t{cols} < (int64_t{1} << 31);
}

void transpose(int32_t rows, int32_t cols, const float *src, float *dst) {
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            dst[std::ptrdiff_t{x} * rows + y] = src[std::ptrdiff_t{y} * cols + x];
        }
    }
}

}  // namespace
}  // namespace vexnar

using namespace vexnar;

extern "C" VEXNAR_API void arrTranspose(int32_t rows, int32_t cols, const void *src, void *dst) {
    if (rows < 1 || cols < 1 || int64_t{rows} * int64_t{cols} >= (int64_t{1} << 31)) return;
    const auto *in = static_cast<const unsigned char *>(src);
    auto *out = static_cast<unsigned char *>(dst);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            std::memcpy(out + (std::ptrdiff_t{x} * rows + y) * 4, in + (std::ptrdiff_t{y} * cols + x) * 4, 4);
        }
    }
}

extern "C" VEXNAR_API void fft2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim,
                                 const float *tw_cols, const float *tw_rows) {
    if (!is_image_shape(rows, cols)) return;
    for (int32_t y = 0; y < rows; ++y) {
        fun_fft(cols, re + std::ptrdiff_t{y} * cols, im + std::ptrdiff_t{y} * cols, tw_cols);
    }
    transpose(rows, cols, re, tre);
    transpose(rows, cols, im, tim);
    for (int32_t x = 0; x < cols; ++x) {
        fun_fft(rows, tre + std::ptrdiff_t{x} * rows, tim + std::ptrdiff_t{x} * rows, tw_rows);
    }
    transpose(cols, rows, tre, re);
    transpose(cols, rows, tim, im);
}

extern "C" VEXNAR_API void ifft2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim,
                                  const float *tw_cols, const float *tw_rows) {
    if (!is_image_shape(rows, cols)) return;
    const int32_t count = rows * cols;
    for (int32_t i = 0; i < count; ++i) im[i] = -im[i];
    fft2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows);
    for (int32_t i = 0; i < count; ++i) im[i] = -im[i];
    const float scale = static_cast<float>(count);
    for (int32_t i = 0; i < count; ++i) {
        re[i] = re[i] / scale;
        im[i] = im[i] / scale;
    }
}
