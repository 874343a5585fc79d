// SPDX-License-Identifier: BSD-2-Clause
// In-place radix-2 decimation-in-time FFT, single precision.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/simd.h"
#include "fft/fft_internal.h"
#include "vexnar.h"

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
        for (int32_t p = k; p < n; p += span) butterfly(re + p, im + p, re + p + half, im + p + half, wr, wi);
    }
}

void negate(int32_t n, float *v) {
    int32_t j = 0;
    for (; j + simd::kLanes <= n; j += simd::kLanes) simd::store(v + j, -simd::load(v + j));
    for (; j < n; ++j) v[j] = -v[j];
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

using simd::butterfly_regs;
using simd::vload;
using simd::vstore;

// Twiddle k * stride for the lanes' consecutive k from k0. Strides 1 and 2
// (the last stages) read whole vectors and pick the pairs apart.
template <class V>
VEXNAR_LANES void twiddles(const float *table, int32_t k0, int32_t stride, V &wr, V &wi) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    const float *t = table + 2 * k0 * stride;
    if (stride == 1) {
        V a, b;
        vload(a, t), vload(b, t + kW);
        if constexpr (kW == 4) {
            wr = __builtin_shufflevector(a, b, 0, 2, 4, 6), wi = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        } else {
            wr = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
            wi = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
        }
        return;
    }
    if (stride == 2) {
        V a, b, c, d;
        vload(a, t), vload(b, t + kW), vload(c, t + 2 * kW), vload(d, t + 3 * kW);
        if constexpr (kW == 4) {
            const V ab = __builtin_shufflevector(a, b, 0, 1, 4, 5), cd = __builtin_shufflevector(c, d, 0, 1, 4, 5);
            wr = __builtin_shufflevector(ab, cd, 0, 2, 4, 6), wi = __builtin_shufflevector(ab, cd, 1, 3, 5, 7);
        } else {
            const V ab = __builtin_shufflevector(a, b, 0, 1, 4, 5, 8, 9, 12, 13);
            const V cd = __builtin_shufflevector(c, d, 0, 1, 4, 5, 8, 9, 12, 13);
            wr = __builtin_shufflevector(ab, cd, 0, 2, 4, 6, 8, 10, 12, 14);
            wi = __builtin_shufflevector(ab, cd, 1, 3, 5, 7, 9, 11, 13, 15);
        }
        return;
    }
    float r[sizeof(V) / sizeof(float)], i[sizeof(V) / sizeof(float)];
    for (int32_t l = 0; l < kW; ++l) {
        r[l] = t[2 * l * stride];
        i[l] = t[2 * l * stride + 1];
    }
    vload(wr, r);
    vload(wi, i);
}

// Stages 0 to 3 on 16 elements at a time, in registers: four blocks of
// four, transposed so that a vector holds one position of the four blocks,
// for stages 0 and 1; transposed back, the four vectors are elements k,
// k + 4, k + 8, k + 12 (k = 0..3) of the group for stages 2 and 3.
VEXNAR_LANES void first_four_stages(int32_t n, float *re, float *im, const float *table) {
    using namespace simd;
    const f32x4 w0r = splat(table[0]), w0i = splat(table[1]);
    const f32x4 w1r = splat(table[n / 2]), w1i = splat(table[n / 2 + 1]);  // k = 1 of stage 1
    f32x4 w2r, w2i, w3r, w3i, w4r, w4i;
    twiddles(table, 0, n / 8, w2r, w2i);  // stage 2, k = 0..3
    twiddles(table, 0, n / 16, w3r, w3i);  // stage 3, k = 0..3
    twiddles(table, 4, n / 16, w4r, w4i);  // stage 3, k = 4..7
    for (int32_t g = 0; g < n; g += 16) {
        f32x4 ar = load(re + g), br = load(re + g + 4), cr = load(re + g + 8), dr = load(re + g + 12);
        f32x4 ai = load(im + g), bi = load(im + g + 4), ci = load(im + g + 8), di = load(im + g + 12);
        transpose4(ar, br, cr, dr);
        transpose4(ai, bi, ci, di);
        butterfly_regs(ar, ai, br, bi, w0r, w0i);
        butterfly_regs(cr, ci, dr, di, w0r, w0i);
        butterfly_regs(ar, ai, cr, ci, w0r, w0i);
        butterfly_regs(br, bi, dr, di, w1r, w1i);
        transpose4(ar, br, cr, dr);
        transpose4(ai, bi, ci, di);
        butterfly_regs(ar, ai, br, bi, w2r, w2i);
        butterfly_regs(cr, ci, dr, di, w2r, w2i);
        butterfly_regs(ar, ai, cr, ci, w3r, w3i);
        butterfly_regs(br, bi, dr, di, w4r, w4i);
        store(re + g, ar), store(re + g + 4, br), store(re + g + 8, cr), store(re + g + 12, dr);
        store(im + g, ai), store(im + g + 4, bi), store(im + g + 8, ci), store(im + g + 12, di);
    }
}

// Stages s and s + 1 (h = 2^s at least the lane count) in one pass, lanes
// over consecutive k: elements k, k + h, k + 2h, k + 3h of each block of 4h
// meet only each other in both stages.
template <class V>
VEXNAR_LANES void stage_pair(int32_t n, int32_t h, float *re, float *im, const float *table) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    const int32_t stride = (n / 2) / h;  // first stage; the second has stride / 2
    for (int32_t k0 = 0; k0 < h; k0 += kW) {
        V w1r, w1i, w2r, w2i, w3r, w3i;
        twiddles(table, k0, stride, w1r, w1i);
        twiddles(table, k0, stride / 2, w2r, w2i);
        twiddles(table, k0 + h, stride / 2, w3r, w3i);
        for (int32_t b = k0; b < n; b += 4 * h) {
            float *r0 = re + b, *i0 = im + b;
            V ar, ai, br, bi, cr, ci, dr, di;
            vload(ar, r0), vload(ai, i0), vload(br, r0 + h), vload(bi, i0 + h);
            vload(cr, r0 + 2 * h), vload(ci, i0 + 2 * h), vload(dr, r0 + 3 * h), vload(di, i0 + 3 * h);
            butterfly_regs(ar, ai, br, bi, w1r, w1i);
            butterfly_regs(cr, ci, dr, di, w1r, w1i);
            butterfly_regs(ar, ai, cr, ci, w2r, w2i);
            butterfly_regs(br, bi, dr, di, w3r, w3i);
            vstore(r0, ar), vstore(i0, ai), vstore(r0 + h, br), vstore(i0 + h, bi);
            vstore(r0 + 2 * h, cr), vstore(i0 + 2 * h, ci), vstore(r0 + 3 * h, dr), vstore(i0 + 3 * h, di);
        }
    }
}

// The last stage alone (h = n / 2, stride 1), lanes over consecutive k.
template <class V>
VEXNAR_LANES void last_stage(int32_t n, float *re, float *im, const float *table) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    const int32_t h = n / 2;
    for (int32_t k0 = 0; k0 < h; k0 += kW) {
        V wr, wi, pr, pi, qr, qi;
        twiddles(table, k0, 1, wr, wi);
        vload(pr, re + k0), vload(pi, im + k0), vload(qr, re + k0 + h), vload(qi, im + k0 + h);
        butterfly_regs(pr, pi, qr, qi, wr, wi);
        vstore(re + k0, pr), vstore(im + k0, pi), vstore(re + k0 + h, qr), vstore(im + k0 + h, qi);
    }
}

// n >= 16: stages 0 to 3, then pairs, then an odd last stage; the widest
// vector the stage's half allows.
template <bool kEight>
VEXNAR_LANES void staged_butterflies(int32_t n, float *re, float *im, const float *table) {
    const int32_t m = stage_count(n);
    first_four_stages(n, re, im, table);
    int32_t s = 4;
    for (; s + 1 < m; s += 2) {
        const int32_t h = int32_t{1} << s;
        if constexpr (kEight) {
            if (h >= 8) {
                stage_pair<simd::f32x8>(n, h, re, im, table);
                continue;
            }
        }
        stage_pair<simd::f32x4>(n, h, re, im, table);
    }
    if (s < m) {
        if constexpr (kEight) {
            last_stage<simd::f32x8>(n, re, im, table);  // n >= 32 here
        } else {
            last_stage<simd::f32x4>(n, re, im, table);
        }
    }
}

void staged4(int32_t n, float *re, float *im, const float *table) { staged_butterflies<false>(n, re, im, table); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void staged8(int32_t n, float *re, float *im, const float *table) {
    staged_butterflies<true>(n, re, im, table);
}
#endif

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
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (fft_eight_lanes()) {
        staged8(n, re, im, table);
        return;
    }
#endif
    staged4(n, re, im, table);
}

}  // namespace vexnar

using namespace vexnar;

extern "C" VEXNAR_API void fun_fft(int32_t n, float *re, float *im, const float *table) {
    if (!is_transform_length(n)) return;
    fast_fft(n, re, im, table);
}

// The conjugate of the forward transform of the conjugate, divided by n.
extern "C" VEXNAR_API void fun_ifft(int32_t n, float *re, float *im, const float *table) {
    if (!is_transform_length(n)) return;
    negate(n, im);
    fast_fft(n, re, im, table);
    const float scale = static_cast<float>(n);
    int32_t j = 0;
    // The second sign flip, then the true divisions.
    for (; j + simd::kLanes <= n; j += simd::kLanes) {
        simd::store(re + j, simd::load(re + j) / scale);
        simd::store(im + j, (-simd::load(im + j)) / scale);
    }
    for (; j < n; ++j) {
        re[j] = re[j] / scale;
        im[j] = (-im[j]) / scale;
    }
}
