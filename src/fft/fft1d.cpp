// SPDX-License-Identifier: BSD-2-Clause
// In-place radix-2 decimation-in-time FFT, single precision.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/dispatch.h"
#include "core/divide.h"
#include "core/simd.h"
#include "fft/codelets.h"
#include "fft/fft_internal.h"
#include "x86/fft_avx2.h"

namespace vexnar {

// Reversed-counter permutation; indices 0 and n - 1 never move.
void bit_reverse(int32_t n, float *re, float *im) {
    if (n - 1 <= 1) return;
    int32_t j = 0;
    for (int32_t i = 1; i <= n - 2; ++i) {
        int32_t k = n / 2;
        while (j >= k) {
            j -= k;
            k >>= 1;
        }
        j += k;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
}

int32_t stage_count(int32_t n) {
    int32_t m = 0;
    while ((int32_t{1} << m) < n) ++m;
    return m;
}

namespace {

// One stage, one butterfly at a time. Each product rounds before the sum;
// the operand order is part of the result.
void scalar_stage(int32_t n, int32_t half, float *__restrict re, float *__restrict im, const float *table) {
    const int32_t span = 2 * half;
    const int32_t stride = (n / 2) / half;
    for (int32_t k = 0; k < half; ++k) {
        const float wr = table[2 * k * stride];
        const float wi = table[2 * k * stride + 1];
        for (int32_t p = k; p < n; p += span) {
            const int32_t q = p + half;
            const float xr = re[q];
            const float xi = im[q];
            const float tr = (wr * xr) - (wi * xi);
            const float ti = (wi * xr) + (wr * xi);
            re[q] = re[p] - tr;
            im[q] = im[p] - ti;
            re[p] = re[p] + tr;
            im[p] = im[p] + ti;
        }
    }
}

// A stage whose butterflies come in runs of at least four consecutive k:
// four of them at once, the same operations lane by lane.
void vector_stage(int32_t n, int32_t half, float *__restrict re, float *__restrict im, const float *table) {
    using namespace simd;
    const int32_t span = 2 * half;
    const int32_t stride = (n / 2) / half;
    for (int32_t k = 0; k < half; k += kLanes) {
        const float *w = table + 2 * k * stride;
        const int32_t s2 = 2 * stride;
        const f32x4 wr{w[0], w[s2], w[2 * s2], w[3 * s2]};
        const f32x4 wi{w[1], w[s2 + 1], w[2 * s2 + 1], w[3 * s2 + 1]};
        for (int32_t p = k; p < n; p += span) fft_codelets::butterfly_at(re + p, im + p, half, wr, wi);
    }
}

}  // namespace

// Stages in order; within a stage every element is in exactly one
// butterfly, so the order of the butterflies does not matter.
void butterflies(int32_t n, float *re, float *im, const float *table) {
    const int32_t m = stage_count(n);
    for (int32_t s = 0; s < m; ++s) {
        const int32_t half = int32_t{1} << s;
        if (half >= simd::kLanes) {
            vector_stage(n, half, re, im, table);
        } else {
            scalar_stage(n, half, re, im, table);
        }
    }
}

namespace {

// The swaps of the bit-reversal permutation of the short lengths 16 .. 128,
// listed at compile time: a list walk costs less than any loop structure.
struct SwapList {
    uint8_t i[56], j[56];
    int32_t count;
};

constexpr SwapList swaps_of(int32_t n) {
    SwapList list{};
    int32_t bits = 0;
    while ((int32_t{1} << bits) < n) ++bits;
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        if (i < r) {
            list.i[list.count] = static_cast<uint8_t>(i);
            list.j[list.count] = static_cast<uint8_t>(r);
            ++list.count;
        }
    }
    return list;
}

constexpr SwapList kSwaps[4] = {swaps_of(16), swaps_of(32), swaps_of(64), swaps_of(128)};

void bit_reverse_listed(const SwapList &list, float *re, float *im) {
    for (int32_t p = 0; p < list.count; ++p) {
        std::swap(re[list.i[p]], re[list.j[p]]);
        std::swap(im[list.i[p]], im[list.j[p]]);
    }
}

// The bit-reversal permutation of a power-of-two length, 4 x 4 blocks at a
// time. With i = a 2^(k+c) + mid 2^k + b (a and b of k bits, mid of
// c = m - 2k bits), rev(i) = rev(b) 2^(k+c) + mid 2^k + rev(a): a transpose
// of the a-by-b matrix of each mid with both indices reversed. The block of
// rows rev(A + 0..3) and columns B..B + 3 goes, transposed, to rows
// rev(B + 0..3) and columns A..A + 3, and that block comes back the same way,
// so the two swap in registers. The same permutation as bit_reverse.
void bit_reverse_blocks(int32_t n, float *re, float *im) {
    using namespace simd;
    const int32_t m = stage_count(n);
    const int32_t k = m / 2, c = m - 2 * k;
    const int32_t side = int32_t{1} << k;
    const std::ptrdiff_t row = std::ptrdiff_t{1} << (k + c);
    uint16_t rev[256];
    rev[0] = 0;
    for (int32_t i = 1; i < side; ++i) {
        rev[i] = static_cast<uint16_t>((rev[i >> 1] >> 1) | ((i & 1) << (k - 1)));
    }
    for (int32_t mid = 0; mid < (int32_t{1} << c); ++mid) {
        const std::ptrdiff_t base = std::ptrdiff_t{mid} << k;
        for (int32_t a = 0; a < side; a += kLanes) {
            for (int32_t b = a; b < side; b += kLanes) {
                std::ptrdiff_t po[kLanes], qo[kLanes];
                for (int32_t l = 0; l < kLanes; ++l) {
                    po[l] = rev[a + l] * row + base + b;
                    qo[l] = rev[b + l] * row + base + a;
                }
                for (float *v : {re, im}) {
                    float *const p[kLanes] = {v + po[0], v + po[1], v + po[2], v + po[3]};
                    float *const q[kLanes] = {v + qo[0], v + qo[1], v + qo[2], v + qo[3]};
                    f32x4 p0 = load(p[0]), p1 = load(p[1]), p2 = load(p[2]), p3 = load(p[3]);
                    f32x4 q0 = load(q[0]), q1 = load(q[1]), q2 = load(q[2]), q3 = load(q[3]);
                    transpose4(p0, p1, p2, p3);
                    transpose4(q0, q1, q2, q3);
                    store(q[0], p0), store(q[1], p1), store(q[2], p2), store(q[3], p3);
                    store(p[0], q0), store(p[1], q1), store(p[2], q2), store(p[3], q3);
                }
            }
        }
    }
}

void staged4(int32_t n, float *re, float *im, const float *table) {
    fft_codelets::staged_butterflies<false>(n, re, im, table);
}

}  // namespace

void fast_fft(int32_t n, float *re, float *im, const float *table) {
    if (n < 16 || n > (1 << 16)) {
        bit_reverse(n, re, im);
        butterflies(n, re, im, table);
        return;
    }
    if (n <= 128) {
        bit_reverse_listed(kSwaps[stage_count(n) - 4], re, im);
    } else {
        bit_reverse_blocks(n, re, im);
    }
    if constexpr (dispatch::kX86Kernels) {
        if (dispatch::use(dispatch::kFftAvx2)) {
            x86::staged_butterflies8(n, re, im, table);
            return;
        }
    }
    staged4(n, re, im, table);
}

void negate(int32_t count, float *v) {
    int32_t j = 0;
    for (; j + simd::kLanes <= count; j += simd::kLanes) simd::store(v + j, -simd::load(v + j));
    for (; j < count; ++j) v[j] = -v[j];
}

void conjugate_divide(int32_t count, float *re, float *im, float scale) {
    auto *r = reinterpret_cast<std::byte *>(re);
    auto *i = reinterpret_cast<std::byte *>(im);
    divide_by(r, r, scale, count, false);
    divide_by(i, i, scale, count, true);
}

// The conjugate of the forward transform of the conjugate, divided by n.
void inverse_fft(int32_t n, float *re, float *im, const float *table) {
    negate(n, im);
    fast_fft(n, re, im, table);
    conjugate_divide(n, re, im, static_cast<float>(n));
}

}  // namespace vexnar
