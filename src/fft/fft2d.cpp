// SPDX-License-Identifier: BSD-2-Clause
// Row-column 2-D FFT: rows in place, transpose so that columns become
// contiguous, transform them, transpose back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/divide.h"
#include "core/simd.h"
#include "fft/fft_internal.h"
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

// dst[rev(c) * rows + r] = src[r * cols + c] for a real and an imaginary
// array together (the imaginary one negated if asked), in 4 x 4 blocks,
// with rev the reversal of the low `bits` bits (0: no reordering).
// Moving the bit reversal of the next transforms into the transpose gives
// every element the place that the transform's own permutation would; a
// sign flip is exact, so it may happen on the way.
void transpose_reversed(int32_t rows, int32_t cols, const float *__restrict src_re, const float *__restrict src_im,
                        float *__restrict dst_re, float *__restrict dst_im, int32_t bits, bool negate_im = false) {
    using namespace simd;
    const int32_t top = bits == 0 ? 0 : int32_t{1} << (bits - 1);
    int32_t reversed = 0;  // rev(c + j), counted in reversed order
    for (int32_t c = 0; c < cols; c += kLanes) {
        std::ptrdiff_t out[kLanes];
        for (int32_t j = 0; j < kLanes; ++j) {
            out[j] = std::ptrdiff_t{bits == 0 ? c + j : reversed} * rows;
            int32_t k = top;
            while ((reversed & k) != 0) {
                reversed ^= k;
                k >>= 1;
            }
            reversed |= k;
        }
        for (int32_t r = 0; r < rows; r += kLanes) {
            const std::ptrdiff_t in = std::ptrdiff_t{r} * cols + c;
            f32x4 a = load(src_re + in), b = load(src_re + in + cols), d = load(src_re + in + 2 * cols),
                  e = load(src_re + in + 3 * cols);
            transpose4(a, b, d, e);
            store(dst_re + out[0] + r, a), store(dst_re + out[1] + r, b);
            store(dst_re + out[2] + r, d), store(dst_re + out[3] + r, e);
            a = load(src_im + in), b = load(src_im + in + cols), d = load(src_im + in + 2 * cols),
            e = load(src_im + in + 3 * cols);
            if (negate_im) a = -a, b = -b, d = -d, e = -e;
            transpose4(a, b, d, e);
            store(dst_im + out[0] + r, a), store(dst_im + out[1] + r, b);
            store(dst_im + out[2] + r, d), store(dst_im + out[3] + r, e);
        }
    }
}

using simd::butterfly_regs;
using simd::vload;
using simd::vstore;

// `lanes` independent transforms of length n side by side: element j of
// transform l at j * lanes + l, already in bit-reversed order. The stages
// and butterflies of fun_fft, a vector of transforms per operation. Two
// stages run in one pass over memory: with h the first one's half, the
// elements k, k + h, k + 2h, k + 3h of a block of 4h meet only each other in
// both stages, so their four butterflies run on registers, each exactly as
// in its own stage.
template <class V>
VEXNAR_LANES void lane_transforms_of(int32_t n, int32_t lanes, float *__restrict re, float *__restrict im,
                                     const float *table) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    const int32_t m = stage_count(n);
    const std::ptrdiff_t row = lanes;
    int32_t s = 0;
    for (; s + 1 < m; s += 2) {
        const int32_t h = int32_t{1} << s;
        const int32_t stride = (n / 2) / h;  // first stage; the second has stride / 2
        for (int32_t k = 0; k < h; ++k) {
            const V w1r = V{} + table[2 * k * stride], w1i = V{} + table[2 * k * stride + 1];
            const V w2r = V{} + table[k * stride], w2i = V{} + table[k * stride + 1];
            const V w3r = V{} + table[(k + h) * stride], w3i = V{} + table[(k + h) * stride + 1];
            for (int32_t b = k; b < n; b += 4 * h) {
                float *r0 = re + b * row, *i0 = im + b * row;
                const std::ptrdiff_t d = h * row;
                for (int32_t l = 0; l < lanes; l += kW) {
                    V ar, ai, br, bi, cr, ci, dr, di;
                    vload(ar, r0 + l), vload(ai, i0 + l);
                    vload(br, r0 + d + l), vload(bi, i0 + d + l);
                    vload(cr, r0 + 2 * d + l), vload(ci, i0 + 2 * d + l);
                    vload(dr, r0 + 3 * d + l), vload(di, i0 + 3 * d + l);
                    butterfly_regs(ar, ai, br, bi, w1r, w1i);
                    butterfly_regs(cr, ci, dr, di, w1r, w1i);
                    butterfly_regs(ar, ai, cr, ci, w2r, w2i);
                    butterfly_regs(br, bi, dr, di, w3r, w3i);
                    vstore(r0 + l, ar), vstore(i0 + l, ai);
                    vstore(r0 + d + l, br), vstore(i0 + d + l, bi);
                    vstore(r0 + 2 * d + l, cr), vstore(i0 + 2 * d + l, ci);
                    vstore(r0 + 3 * d + l, dr), vstore(i0 + 3 * d + l, di);
                }
            }
        }
    }
    if (s < m) {  // an odd count leaves the last stage on its own
        const int32_t half = int32_t{1} << s;
        for (int32_t k = 0; k < half; ++k) {
            const V wr = V{} + table[2 * k], wi = V{} + table[2 * k + 1];  // stride 1
            float *rp = re + k * row, *ip = im + k * row;
            float *rq = rp + half * row, *iq = ip + half * row;
            for (int32_t l = 0; l < lanes; l += kW) {
                V pr, pi, qr, qi;
                vload(pr, rp + l), vload(pi, ip + l), vload(qr, rq + l), vload(qi, iq + l);
                butterfly_regs(pr, pi, qr, qi, wr, wi);
                vstore(rp + l, pr), vstore(ip + l, pi), vstore(rq + l, qr), vstore(iq + l, qi);
            }
        }
    }
}

void lane_transforms4(int32_t n, int32_t lanes, float *re, float *im, const float *table) {
    lane_transforms_of<simd::f32x4>(n, lanes, re, im, table);
}

int32_t g_fft_lanes_wanted = 0;  // 0: the widest the CPU runs

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void lane_transforms8(int32_t n, int32_t lanes, float *re, float *im,
                                                      const float *table) {
    lane_transforms_of<simd::f32x8>(n, lanes, re, im, table);
}
#endif

// Eight transforms per operation where the CPU has AVX2 and the count of
// transforms allows, else four.
void lane_transforms(int32_t n, int32_t lanes, float *re, float *im, const float *table) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (lanes % 8 == 0 && fft_eight_lanes()) {
        lane_transforms8(n, lanes, re, im, table);
        return;
    }
#endif
    lane_transforms4(n, lanes, re, im, table);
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

// The inverse's last steps in one pass: the sign flip, then the true
// divisions by the element count.
void conjugate_divide(int32_t count, float *re, float *im, float scale) {
    auto *r = reinterpret_cast<std::byte *>(re);
    auto *i = reinterpret_cast<std::byte *>(im);
    divide_by(r, r, scale, count, false);
    divide_by(i, i, scale, count, true);
}

}  // namespace

void set_fft_lanes(int32_t lanes) { g_fft_lanes_wanted = lanes; }

bool fft_eight_lanes() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return simd::cpu_has_avx2() && g_fft_lanes_wanted != 4;
#else
    return false;
#endif
}

bool has_lane_shape(int32_t rows, int32_t cols) { return rows % simd::kLanes == 0 && cols % simd::kLanes == 0; }

void transform_2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
                  const float *tw_rows, bool inverse, bool keep_scratch) {
    // Row transforms in the transposed layout, where the rows lie side by
    // side; the inverse enters conjugated.
    transpose_reversed(rows, cols, re, im, tre, tim, stage_count(cols), inverse);
    lane_transforms(cols, rows, tre, tim, tw_cols);
    // Column transforms in the natural layout, where the columns lie side by side.
    transpose_reversed(cols, rows, tre, tim, re, im, stage_count(rows));
    lane_transforms(rows, cols, re, im, tw_rows);
    if (keep_scratch) {
        // The scratch pair holds the transform transposed, as the row-column
        // method leaves it (before the inverse's conjugation and scaling).
        transpose_reversed(rows, cols, re, im, tre, tim, 0);
    }
    if (inverse) conjugate_divide(rows * cols, re, im, static_cast<float>(rows * cols));
}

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
        transform_2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows, false, true);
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
    if (has_lane_shape(rows, cols)) {
        transform_2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows, true, true);
        return;
    }
    const int32_t count = rows * cols;
    negate(count, im);
    fft2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows);
    negate(count, im);
    divide(count, re, im, static_cast<float>(count));
}
