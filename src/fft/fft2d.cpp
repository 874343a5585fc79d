// SPDX-License-Identifier: BSD-2-Clause
// Row-column 2-D FFT: rows in place, transpose so that columns become
// contiguous, transform them, transpose back.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/dispatch.h"
#include "core/divide.h"
#include "core/simd.h"
#include "fft/codelets.h"
#include "fft/fft_internal.h"
#include "arm32/fft_neon32.h"
#include "arm64/fft_neon.h"
#include "vexnar.h"
#include "x86/fft_avx2.h"

namespace vexnar {
namespace {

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

// rev(c) * rows for every column c of a transpose_reversed with bits = the
// full stage count of cols.
template <int32_t kRows, int32_t kCols, int32_t kBits>
constexpr std::array<int32_t, std::size_t{kCols}> reversed_offsets() {
    std::array<int32_t, std::size_t{kCols}> out{};
    for (int32_t c = 0; c < kCols; ++c) {
        int32_t rev = 0;
        for (int32_t b = 0; b < kBits; ++b) rev |= ((c >> b) & 1) << (kBits - 1 - b);
        out[static_cast<std::size_t>(c)] = rev * kRows;
    }
    return out;
}

// transpose_reversed of one array for a shape fixed at compile time: the
// same moves, every address a constant offset from its row group's.
template <int32_t kRows, int32_t kCols, int32_t kBits, bool kNegate>
void fixed_transpose_reversed(const float *__restrict src, float *__restrict dst) {
    using namespace simd;
    static constexpr std::array<int32_t, std::size_t{kCols}> kOut = reversed_offsets<kRows, kCols, kBits>();
    for (int32_t r = 0; r < kRows; r += kLanes) {
        const float *s = src + r * kCols;
        float *d = dst + r;
#pragma GCC unroll 16
        for (int32_t c = 0; c < kCols; c += kLanes) {
            f32x4 a = load(s + c), b = load(s + kCols + c), e = load(s + 2 * kCols + c), f = load(s + 3 * kCols + c);
            if constexpr (kNegate) a = -a, b = -b, e = -e, f = -f;
            transpose4(a, b, e, f);
            const auto at = [&](int32_t j) { return d + kOut[static_cast<std::size_t>(c + j)]; };
            store(at(0), a), store(at(1), b), store(at(2), e), store(at(3), f);
        }
    }
}

void lane_transforms4(int32_t n, int32_t lanes, float *re, float *im, const float *table) {
    fft_codelets::lane_transforms_of<simd::f32x4>(n, lanes, re, im, table);
}

// Eight transforms per operation where the dispatch allows AVX2 (or, on
// aarch64, register pairs) and the count of transforms allows, else four.
void lane_transforms(int32_t n, int32_t lanes, float *re, float *im, const float *table) {
    if constexpr (dispatch::kX86Kernels) {
        if (lanes % 8 == 0 && dispatch::use(dispatch::kFftAvx2)) {
            x86::lane_transforms8(n, lanes, re, im, table);
            return;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (lanes % 8 == 0 && dispatch::use(dispatch::kFftNeon)) {
            arm64::lane_transforms8(n, lanes, re, im, table);
            return;
        }
    }
    lane_transforms4(n, lanes, re, im, table);
}

// The cell grid's passes on the widest lanes the dispatch allows. False
// (only from the 32-bit ARM NEON kernels) when the pass flushed a subnormal
// and left nothing of use: the caller rebuilds its input and runs
// cell_rows_vfp or cell_columns_vfp, the portable lanes.
void cell_rows_vfp(int32_t lanes, float *re, float *im, const float *table, bool real_in) {
    fft_codelets::cell_rows_of<simd::f32x4>(lanes, re, im, table, real_in);
}

void cell_columns_vfp(int32_t lanes, float *re, float *im, const float *table, bool real_out) {
    fft_codelets::cell_columns_of<simd::f32x4>(lanes, re, im, table, real_out);
}

bool cell_rows(int32_t lanes, float *re, float *im, const float *table, bool real_in) {
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kFftAvx2)) {
            x86::cell_rows8(lanes, re, im, table, real_in);
            return true;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kFftNeon)) {
            arm64::cell_rows8(lanes, re, im, table, real_in);
            return true;
        }
    }
    if constexpr (dispatch::kArm32Kernels) {
        if (dispatch::use(dispatch::kFftNeon32)) return arm32::cell_rows4(lanes, re, im, table, real_in);
    }
    cell_rows_vfp(lanes, re, im, table, real_in);
    return true;
}

bool cell_columns(int32_t lanes, float *re, float *im, const float *table, bool real_out) {
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kFftAvx2)) {
            x86::cell_columns8(lanes, re, im, table, real_out);
            return true;
        }
    }
    if constexpr (dispatch::kArm64Kernels) {
        if (dispatch::use(dispatch::kFftNeon)) {
            arm64::cell_columns8(lanes, re, im, table, real_out);
            return true;
        }
    }
    if constexpr (dispatch::kArm32Kernels) {
        if (dispatch::use(dispatch::kFftNeon32)) return arm32::cell_columns4(lanes, re, im, table, real_out);
    }
    cell_columns_vfp(lanes, re, im, table, real_out);
    return true;
}

constexpr int32_t kCellRows = VEXNAR_GRID_ROWS, kCellCols = VEXNAR_GRID_COLS;
constexpr int32_t kCellCount = kCellRows * kCellCols;
constexpr int32_t kRowBits = 5, kColumnBits = 4;  // stage counts of 32 and 16
static_assert(kCellCols == 1 << kRowBits && kCellRows == 1 << kColumnBits, "the cell passes' lengths");

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The twiddles the cell passes take as known: entry 0 (1, -0) and entry
// n/4 (finite, -1) of both tables.
bool cell_twiddles_known(const float *tw_cols, const float *tw_rows) {
    for (const auto &[table, n] : {std::pair{tw_cols, kCellCols}, std::pair{tw_rows, kCellRows}}) {
        if (!same_bits(table[0], 1.0f) || !same_bits(table[1], -0.0f) || !same_bits(table[n / 2 + 1], -1.0f) ||
            !std::isfinite(table[n / 2])) {
            return false;
        }
    }
    return true;
}

// The row transforms' results, transposed into the column transforms'
// order.
void cell_columns_in(const float *tre, const float *tim, float *re, float *im) {
    fixed_transpose_reversed<kCellCols, kCellRows, kColumnBits, false>(tre, re);
    fixed_transpose_reversed<kCellCols, kCellRows, kColumnBits, false>(tim, im);
}

}  // namespace

void cell_forward_of_real(float *re, float *im, float *tre, float *tim, const float *tw_cols, const float *tw_rows) {
    if (!cell_twiddles_known(tw_cols, tw_rows)) {
        std::fill_n(im, kCellCount, 0.0f);
        transform_2d(kCellRows, kCellCols, re, im, tre, tim, tw_cols, tw_rows, false, false);
        return;
    }
    // Each pass reads what the transpose before it wrote from arrays that
    // stay intact until the next transpose, so a pass can be redone.
    const auto rows_in = [&] { fixed_transpose_reversed<kCellRows, kCellCols, kRowBits, false>(re, tre); };
    const auto columns_in = [&] { cell_columns_in(tre, tim, re, im); };
    rows_in();
    if (!cell_rows(kCellRows, tre, tim, tw_cols, true)) {
        rows_in();
        cell_rows_vfp(kCellRows, tre, tim, tw_cols, true);
    }
    columns_in();
    if (!cell_columns(kCellCols, re, im, tw_rows, false)) {
        columns_in();
        cell_columns_vfp(kCellCols, re, im, tw_rows, false);
    }
}

void cell_inverse_to_real(float *re, float *im, float *tre, float *tim, const float *tw_cols, const float *tw_rows) {
    if (!cell_twiddles_known(tw_cols, tw_rows)) {
        transform_2d(kCellRows, kCellCols, re, im, tre, tim, tw_cols, tw_rows, true, false);
        return;
    }
    const auto rows_in = [&] {
        fixed_transpose_reversed<kCellRows, kCellCols, kRowBits, false>(re, tre);
        fixed_transpose_reversed<kCellRows, kCellCols, kRowBits, true>(im, tim);  // the conjugate
    };
    const auto columns_in = [&] { cell_columns_in(tre, tim, re, im); };
    rows_in();
    if (!cell_rows(kCellRows, tre, tim, tw_cols, false)) {
        rows_in();
        cell_rows_vfp(kCellRows, tre, tim, tw_cols, false);
    }
    columns_in();
    if (!cell_columns(kCellCols, re, im, tw_rows, true)) {
        columns_in();
        cell_columns_vfp(kCellCols, re, im, tw_rows, true);
    }
    auto *r = reinterpret_cast<std::byte *>(re);
    divide_by(r, r, static_cast<float>(kCellCount), kCellCount, false);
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

void transpose_words(int32_t rows, int32_t cols, const void *src, void *dst) {
    const auto *in = static_cast<const unsigned char *>(src);
    auto *out = static_cast<unsigned char *>(dst);
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            std::memcpy(out + (std::ptrdiff_t{x} * rows + y) * 4, in + (std::ptrdiff_t{y} * cols + x) * 4, 4);
        }
    }
}

void fft_2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
            const float *tw_rows, bool inverse) {
    if (has_lane_shape(rows, cols)) {
        transform_2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows, inverse, true);
        return;
    }
    // One transform at a time; the inverse is the conjugate of the forward
    // transform of the conjugate, divided by the element count.
    const int32_t count = rows * cols;
    if (inverse) negate(count, im);
    for (int32_t y = 0; y < rows; ++y) {
        fast_fft(cols, re + std::ptrdiff_t{y} * cols, im + std::ptrdiff_t{y} * cols, tw_cols);
    }
    transpose_words(rows, cols, re, tre);
    transpose_words(rows, cols, im, tim);
    for (int32_t x = 0; x < cols; ++x) {
        fast_fft(rows, tre + std::ptrdiff_t{x} * rows, tim + std::ptrdiff_t{x} * rows, tw_rows);
    }
    transpose_words(cols, rows, tre, re);
    transpose_words(cols, rows, tim, im);
    if (inverse) conjugate_divide(count, re, im, static_cast<float>(count));
}

}  // namespace vexnar
