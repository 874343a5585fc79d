// SPDX-License-Identifier: BSD-2-Clause
// The transforms' vector codelets and stage loops, written once for every
// vector width: fft1d.cpp and fft2d.cpp run them on four lanes, src/x86/ on
// eight with AVX2. Every butterfly is the scalar one lane by lane (each
// product rounded before the sum, operands in the scalar order), so every
// width gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/simd.h"
#include "fft/fft_internal.h"

namespace vexnar::fft_codelets {

using simd::butterfly_regs;
using simd::vload;
using simd::vstore;

// Every lane w, as the table holds it: an addition to a zero vector would
// turn the -0 of entry 0 into +0, and the zero's sign reaches the results.
template <class V>
VEXNAR_LANES void vsplat(V &v, float w) {
    if constexpr (sizeof(V) == 4 * sizeof(float)) {
        v = V{w, w, w, w};
    } else {
        v = V{w, w, w, w, w, w, w, w};
    }
}

// The radix-2x2 codelet: two stages on four values in registers. With h the
// first stage's half, elements k, k + h, k + 2h, k + 3h of a block of 4h meet
// only each other in both stages: a-b and c-d with w1, then a-c with w2 and
// b-d with w3, each butterfly exactly as in its own stage.
template <class V>
VEXNAR_LANES void radix2x2(V &ar, V &ai, V &br, V &bi, V &cr, V &ci, V &dr, V &di, const V &w1r, const V &w1i,
                           const V &w2r, const V &w2i, const V &w3r, const V &w3i) {
    butterfly_regs(ar, ai, br, bi, w1r, w1i);
    butterfly_regs(cr, ci, dr, di, w1r, w1i);
    butterfly_regs(ar, ai, cr, ci, w2r, w2i);
    butterfly_regs(br, bi, dr, di, w3r, w3i);
}

// radix2x2 on the vectors at re/im + 0, d, 2d and 3d, in place.
template <class V>
VEXNAR_LANES void radix2x2_at(float *re, float *im, std::ptrdiff_t d, const V &w1r, const V &w1i, const V &w2r,
                              const V &w2i, const V &w3r, const V &w3i) {
    V ar, ai, br, bi, cr, ci, dr, di;
    vload(ar, re), vload(ai, im), vload(br, re + d), vload(bi, im + d);
    vload(cr, re + 2 * d), vload(ci, im + 2 * d), vload(dr, re + 3 * d), vload(di, im + 3 * d);
    radix2x2(ar, ai, br, bi, cr, ci, dr, di, w1r, w1i, w2r, w2i, w3r, w3i);
    vstore(re, ar), vstore(im, ai), vstore(re + d, br), vstore(im + d, bi);
    vstore(re + 2 * d, cr), vstore(im + 2 * d, ci), vstore(re + 3 * d, dr), vstore(im + 3 * d, di);
}

// One butterfly of the vectors at re/im and re/im + d, in place: the lone
// last stage of an odd stage count.
template <class V>
VEXNAR_LANES void butterfly_at(float *re, float *im, std::ptrdiff_t d, const V &wr, const V &wi) {
    V pr, pi, qr, qi;
    vload(pr, re), vload(pi, im), vload(qr, re + d), vload(qi, im + d);
    butterfly_regs(pr, pi, qr, qi, wr, wi);
    vstore(re, pr), vstore(im, pi), vstore(re + d, qr), vstore(im + d, qi);
}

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
        radix2x2(ar, ai, br, bi, cr, ci, dr, di, w0r, w0i, w0r, w0i, w1r, w1i);
        transpose4(ar, br, cr, dr);
        transpose4(ai, bi, ci, di);
        radix2x2(ar, ai, br, bi, cr, ci, dr, di, w2r, w2i, w3r, w3i, w4r, w4i);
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
        for (int32_t b = k0; b < n; b += 4 * h) radix2x2_at(re + b, im + b, h, w1r, w1i, w2r, w2i, w3r, w3i);
    }
}

// The last stage alone (h = n / 2, stride 1), lanes over consecutive k.
template <class V>
VEXNAR_LANES void last_stage(int32_t n, float *re, float *im, const float *table) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    const int32_t h = n / 2;
    for (int32_t k0 = 0; k0 < h; k0 += kW) {
        V wr, wi;
        twiddles(table, k0, 1, wr, wi);
        butterfly_at(re + k0, im + k0, h, wr, wi);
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
            V w1r, w1i, w2r, w2i, w3r, w3i;
            vsplat(w1r, table[2 * k * stride]), vsplat(w1i, table[2 * k * stride + 1]);
            vsplat(w2r, table[k * stride]), vsplat(w2i, table[k * stride + 1]);
            vsplat(w3r, table[(k + h) * stride]), vsplat(w3i, table[(k + h) * stride + 1]);
            for (int32_t b = k; b < n; b += 4 * h) {
                float *r0 = re + b * row, *i0 = im + b * row;
                const std::ptrdiff_t d = h * row;
                for (int32_t l = 0; l < lanes; l += kW) {
                    radix2x2_at(r0 + l, i0 + l, d, w1r, w1i, w2r, w2i, w3r, w3i);
                }
            }
        }
    }
    if (s < m) {  // an odd count leaves the last stage on its own
        const int32_t half = int32_t{1} << s;
        for (int32_t k = 0; k < half; ++k) {
            V wr, wi;
            vsplat(wr, table[2 * k]), vsplat(wi, table[2 * k + 1]);  // stride 1
            float *rp = re + k * row, *ip = im + k * row;
            for (int32_t l = 0; l < lanes; l += kW) butterfly_at(rp + l, ip + l, half * row, wr, wi);
        }
    }
}

}  // namespace vexnar::fft_codelets
