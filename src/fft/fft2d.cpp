// SPDX-License-Identifier: BSD-2-Clause
// Row-column 2-D FFT: rows in place, transpose so that columns become
// contiguous, transform them, transpose back.
#include <cstddef>
#include <cstring>

#include "core/simd.h"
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

// The low `bits` bits of i reversed; 0 bits leaves i as it is.
int32_t reverse_bits(int32_t i, int32_t bits) {
    if (bits == 0) return i;
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    return r;
}

// dst[rev(c) * rows + r] = src[r * cols + c] in 4 x 4 blocks, with rev the
// reversal of the low `bits` bits (0: no reordering). Moving the bit
// reversal of the next transforms into the transpose gives every element the
// place that the transform's own permutation would.
void transpose_reversed(int32_t rows, int32_t cols, const float *__restrict src, float *__restrict dst,
                        int32_t bits) {
    using namespace simd;
    for (int32_t c = 0; c < cols; c += kLanes) {
        float *out[kLanes];
        for (int32_t j = 0; j < kLanes; ++j) out[j] = dst + std::ptrdiff_t{reverse_bits(c + j, bits)} * rows;
        for (int32_t r = 0; r < rows; r += kLanes) {
            const float *in = src + std::ptrdiff_t{r} * cols + c;
            f32x4 a = load(in), b = load(in + cols), d = load(in + 2 * cols), e = load(in + 3 * cols);
            transpose4(a, b, d, e);
            store(out[0] + r, a);
            store(out[1] + r, b);
            store(out[2] + r, d);
            store(out[3] + r, e);
        }
    }
}

// `lanes` independent transforms of length n side by side: element j of
// transform l at j * lanes + l, already in bit-reversed order. The stages
// and butterflies of fun_fft, four transforms per operation.
void lane_transforms(int32_t n, int32_t lanes, float *__restrict re, float *__restrict im, const float *table) {
    using namespace simd;
    const int32_t m = stage_count(n);
    for (int32_t s = 0; s < m; ++s) {
        const int32_t half = int32_t{1} << s;
        const int32_t span = 2 * half;
        const int32_t stride = (n / 2) / half;
        for (int32_t k = 0; k < half; ++k) {
            const f32x4 wr = splat(table[2 * k * stride]);
            const f32x4 wi = splat(table[2 * k * stride + 1]);
            for (int32_t p = k; p < n; p += span) {
                float *rp = re + std::ptrdiff_t{p} * lanes, *ip = im + std::ptrdiff_t{p} * lanes;
                float *rq = rp + std::ptrdiff_t{half} * lanes, *iq = ip + std::ptrdiff_t{half} * lanes;
                for (int32_t l = 0; l < lanes; l += kLanes) butterfly(rp + l, ip + l, rq + l, iq + l, wr, wi);
            }
        }
    }
}

// Shapes whose sides are multiples of four run four rows or columns at a
// time; the others run one transform at a time.
bool has_lane_shape(int32_t rows, int32_t cols) { return rows % simd::kLanes == 0 && cols % simd::kLanes == 0; }

void fft2d_lanes(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
                 const float *tw_rows) {
    // Row transforms in the transposed layout, where the rows lie side by side.
    transpose_reversed(rows, cols, re, tre, stage_count(cols));
    transpose_reversed(rows, cols, im, tim, stage_count(cols));
    lane_transforms(cols, rows, tre, tim, tw_cols);
    // Column transforms in the natural layout, where the columns lie side by side.
    transpose_reversed(cols, rows, tre, re, stage_count(rows));
    transpose_reversed(cols, rows, tim, im, stage_count(rows));
    lane_transforms(rows, cols, re, im, tw_rows);
    // The scratch pair ends holding the result transposed, as the
    // row-column method leaves it.
    transpose_reversed(rows, cols, re, tre, 0);
    transpose_reversed(rows, cols, im, tim, 0);
}

void negate(int32_t count, float *v) {
    using namespace simd;
    int32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) store(v + i, -load(v + i));
    for (; i < count; ++i) v[i] = -v[i];
}

// True divisions by the element count.
void divide(int32_t count, float *re, float *im, float scale) {
    using namespace simd;
    const f32x4 s = splat(scale);
    int32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        store(re + i, load(re + i) / s);
        store(im + i, load(im + i) / s);
    }
    for (; i < count; ++i) {
        re[i] = re[i] / scale;
        im[i] = im[i] / scale;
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
    if (has_lane_shape(rows, cols)) {
        fft2d_lanes(rows, cols, re, im, tre, tim, tw_cols, tw_rows);
        return;
    }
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
    negate(count, im);
    fft2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows);
    negate(count, im);
    divide(count, re, im, static_cast<float>(count));
}
