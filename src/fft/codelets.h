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
// A shuffle of lane 0 (a broadcast instruction); a braced list of w builds
// the vector through the stack.
template <class V>
VEXNAR_LANES void vsplat(V &v, float w) {
    V lanes{};
    lanes[0] = w;
    if constexpr (sizeof(V) == 4 * sizeof(float)) {
        v = __builtin_shufflevector(lanes, lanes, 0, 0, 0, 0);
    } else {
        v = __builtin_shufflevector(lanes, lanes, 0, 0, 0, 0, 0, 0, 0, 0);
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
    twiddles(table, 0, n / 8, w2r, w2i);   // stage 2, k = 0..3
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

// ---------------------------------------------------------------------------
// The cell grid's transforms, as the Poisson solves run them: 16 rows of
// length 32, then 32 columns of length 16, lanes over the transforms. Only
// finite values enter them and the forward one starts from imaginary parts
// of +0, so they may leave out what is provably an identity on such values;
// the exported toolkit keeps the general butterflies, whose NaNs and zero
// signs follow every input.

// Twiddles whose value the table's bits fix (cell_twiddles_known checks
// them): entry 0 is (1, -0) and entry n/4 is (c, -1), c the finite cosine
// just past a quarter turn. Their butterflies drop the products by 1 and -1,
// exact for every number but NaN: 1 * x is x and (-1) * x is -x, and then
// a - (-b) is a + b and (-a) + b is b - a, IEEE's definition of subtraction
// and its commutative sum.
enum class Twiddle { general, one, quarter };

// butterfly_regs on a twiddle of the kind given.
template <Twiddle K, class V>
VEXNAR_LANES void butterfly_kind(V &pr, V &pi, V &qr, V &qi, const V &wr, const V &wi) {
    V tr, ti;
    if constexpr (K == Twiddle::one) {
        tr = qr - (wi * qi);  // (1 * qr) - (wi * qi)
        ti = (wi * qr) + qi;  // (wi * qr) + (1 * qi)
    } else if constexpr (K == Twiddle::quarter) {
        tr = (wr * qr) + qi;  // (wr * qr) - ((-1) * qi)
        ti = (wr * qi) - qr;  // ((-1) * qr) + (wr * qi)
    } else {
        tr = (wr * qr) - (wi * qi);
        ti = (wi * qr) + (wr * qi);
    }
    qr = pr - tr;
    qi = pi - ti;
    pr = pr + tr;
    pi = pi + ti;
}

// butterfly_kind whose imaginary outputs nobody reads: the inverse's last
// stage, whose imaginary parts the solve discards.
template <Twiddle K, class V>
VEXNAR_LANES void butterfly_real_out(V &pr, V &qr, const V &qi, const V &wr, const V &wi) {
    V tr;
    if constexpr (K == Twiddle::one) {
        tr = qr - (wi * qi);
    } else if constexpr (K == Twiddle::quarter) {
        tr = (wr * qr) + qi;
    } else {
        tr = (wr * qr) - (wi * qi);
    }
    qr = pr - tr;
    pr = pr + tr;
}

// Butterflies of two finite values whose imaginary parts are +0 (zero is
// +0 in every lane). With w = (1, -0): tr = (1 * qr) - ((-0) * (+0)) is
// qr - (-0), that is qr + 0, and ti = ((-0) * qr) + (1 * (+0)) is +0 for
// every finite qr, so both imaginary parts stay +0.
template <class V>
VEXNAR_LANES void real_butterfly_one(V &pr, V &qr, const V &zero) {
    const V tr = qr + zero;
    qr = pr - tr;
    pr = pr + tr;
}

// With w = (c, -1): tr = (c * qr) - ((-1) * (+0)) is (c * qr) + 0, and
// ti = ((-1) * qr) + (c * (+0)) is -qr plus a zero, so pi = (+0) + ti is
// 0 - qr and qi = (+0) - ti is 0 + qr, the zero's sign lost either way.
template <class V>
VEXNAR_LANES void real_butterfly_quarter(V &pr, V &pi, V &qr, V &qi, const V &wr, const V &zero) {
    const V tr = (wr * qr) + zero;
    pi = zero - qr;
    qi = zero + qr;
    qr = pr - tr;
    pr = pr + tr;
}

// The twiddles of the cell grid's passes, each broadcast once: entry 0 and
// n/4 for the known kinds, the others as the table holds them.
template <class V>
struct CellTwiddles {
    V zero, one_i, quarter_r;  // +0; -0 of entry 0; c of entry n/4
    const float *table;
};

template <class V>
VEXNAR_LANES CellTwiddles<V> cell_twiddles(int32_t n, const float *table) {
    CellTwiddles<V> t;
    vsplat(t.zero, 0.0f);
    vsplat(t.one_i, table[1]);
    vsplat(t.quarter_r, table[n / 2]);
    t.table = table;
    return t;
}

// Entry e of the table in every lane.
template <class V>
VEXNAR_LANES void entry(const CellTwiddles<V> &t, int32_t e, V &wr, V &wi) {
    vsplat(wr, t.table[2 * e]);
    vsplat(wi, t.table[2 * e + 1]);
}

// Stages 0, 1 and 2 on the eight elements at re/im + j d of finite values
// whose imaginary parts are +0, so none is read. Elements 0 and 4 stay
// real: their imaginary parts are +0 and left unwritten, for the next pass
// knows them.
template <class V>
VEXNAR_LANES void real_eight_at(float *re, float *im, std::ptrdiff_t d, const CellTwiddles<V> &t, const V &e1r,
                                const V &e1i, const V &e3r, const V &e3i) {
    V x0, x1, x2, x3, x4, x5, x6, x7, y1, y2, y3, y5, y6, y7;
    vload(x0, re), vload(x1, re + d), vload(x2, re + 2 * d), vload(x3, re + 3 * d);
    vload(x4, re + 4 * d), vload(x5, re + 5 * d), vload(x6, re + 6 * d), vload(x7, re + 7 * d);
    real_butterfly_one(x0, x1, t.zero);
    real_butterfly_one(x2, x3, t.zero);
    real_butterfly_one(x4, x5, t.zero);
    real_butterfly_one(x6, x7, t.zero);
    real_butterfly_one(x0, x2, t.zero);
    real_butterfly_one(x4, x6, t.zero);
    real_butterfly_quarter(x1, y1, x3, y3, t.quarter_r, t.zero);
    real_butterfly_quarter(x5, y5, x7, y7, t.quarter_r, t.zero);
    real_butterfly_one(x0, x4, t.zero);
    butterfly_kind<Twiddle::general>(x1, y1, x5, y5, e1r, e1i);
    real_butterfly_quarter(x2, y2, x6, y6, t.quarter_r, t.zero);
    butterfly_kind<Twiddle::general>(x3, y3, x7, y7, e3r, e3i);
    vstore(re, x0), vstore(re + d, x1), vstore(re + 2 * d, x2), vstore(re + 3 * d, x3);
    vstore(re + 4 * d, x4), vstore(re + 5 * d, x5), vstore(re + 6 * d, x6), vstore(re + 7 * d, x7);
    vstore(im + d, y1), vstore(im + 2 * d, y2), vstore(im + 3 * d, y3);
    vstore(im + 5 * d, y5), vstore(im + 6 * d, y6), vstore(im + 7 * d, y7);
}

// Stages 0, 1 and 2 on the eight elements at re/im + j d, in place.
template <class V>
VEXNAR_LANES void eight_at(float *re, float *im, std::ptrdiff_t d, const CellTwiddles<V> &t, const V &e1r, const V &e1i,
                           const V &e3r, const V &e3i) {
    V r0, r1, r2, r3, r4, r5, r6, r7, i0, i1, i2, i3, i4, i5, i6, i7;
    vload(r0, re), vload(r1, re + d), vload(r2, re + 2 * d), vload(r3, re + 3 * d);
    vload(r4, re + 4 * d), vload(r5, re + 5 * d), vload(r6, re + 6 * d), vload(r7, re + 7 * d);
    vload(i0, im), vload(i1, im + d), vload(i2, im + 2 * d), vload(i3, im + 3 * d);
    vload(i4, im + 4 * d), vload(i5, im + 5 * d), vload(i6, im + 6 * d), vload(i7, im + 7 * d);
    constexpr Twiddle kOne = Twiddle::one, kQuarter = Twiddle::quarter, kGeneral = Twiddle::general;
    const V &one_r = t.zero;  // unused by the kind one
    butterfly_kind<kOne>(r0, i0, r1, i1, one_r, t.one_i);
    butterfly_kind<kOne>(r2, i2, r3, i3, one_r, t.one_i);
    butterfly_kind<kOne>(r4, i4, r5, i5, one_r, t.one_i);
    butterfly_kind<kOne>(r6, i6, r7, i7, one_r, t.one_i);
    butterfly_kind<kOne>(r0, i0, r2, i2, one_r, t.one_i);
    butterfly_kind<kOne>(r4, i4, r6, i6, one_r, t.one_i);
    butterfly_kind<kQuarter>(r1, i1, r3, i3, t.quarter_r, t.zero);
    butterfly_kind<kQuarter>(r5, i5, r7, i7, t.quarter_r, t.zero);
    butterfly_kind<kOne>(r0, i0, r4, i4, one_r, t.one_i);
    butterfly_kind<kGeneral>(r1, i1, r5, i5, e1r, e1i);
    butterfly_kind<kQuarter>(r2, i2, r6, i6, t.quarter_r, t.zero);
    butterfly_kind<kGeneral>(r3, i3, r7, i7, e3r, e3i);
    vstore(re, r0), vstore(re + d, r1), vstore(re + 2 * d, r2), vstore(re + 3 * d, r3);
    vstore(re + 4 * d, r4), vstore(re + 5 * d, r5), vstore(re + 6 * d, r6), vstore(re + 7 * d, r7);
    vstore(im, i0), vstore(im + d, i1), vstore(im + 2 * d, i2), vstore(im + 3 * d, i3);
    vstore(im + 4 * d, i4), vstore(im + 5 * d, i5), vstore(im + 6 * d, i6), vstore(im + 7 * d, i7);
}

// Stages 0 to 2 of n-point transforms side by side (n >= 8, a multiple of
// eight lanes per row), in one pass: a block of eight meets only itself.
template <class V, bool kRealIn>
VEXNAR_LANES void first_three_stages(int32_t n, int32_t lanes, float *re, float *im, const CellTwiddles<V> &t) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    V e1r, e1i, e3r, e3i;  // stage 2, k = 1 and 3: entries n/8 and 3n/8
    entry(t, n / 8, e1r, e1i);
    entry(t, 3 * (n / 8), e3r, e3i);
    const std::ptrdiff_t row = lanes;
    for (int32_t b = 0; b < n; b += 8) {
        for (int32_t l = 0; l < lanes; l += kW) {
            float *r = re + b * row + l, *i = im + b * row + l;
            if constexpr (kRealIn) {
                real_eight_at(r, i, row, t, e1r, e1i, e3r, e3i);
            } else {
                eight_at(r, i, row, t, e1r, e1i, e3r, e3i);
            }
        }
    }
}

// The radix-2x2 group of stages s and s + 1 at re/im + j d (j = 0..3),
// twiddles w1 (stage s), w2 and w3 (stage s + 1) of the kinds given.
template <Twiddle K1, Twiddle K2, Twiddle K3, bool kRealOut, class V>
VEXNAR_LANES void four_at(float *re, float *im, std::ptrdiff_t d, const V &w1r, const V &w1i, const V &w2r,
                          const V &w2i, const V &w3r, const V &w3i) {
    V ar, ai, br, bi, cr, ci, dr, di;
    vload(ar, re), vload(ai, im), vload(br, re + d), vload(bi, im + d);
    vload(cr, re + 2 * d), vload(ci, im + 2 * d), vload(dr, re + 3 * d), vload(di, im + 3 * d);
    butterfly_kind<K1>(ar, ai, br, bi, w1r, w1i);
    butterfly_kind<K1>(cr, ci, dr, di, w1r, w1i);
    if constexpr (kRealOut) {
        butterfly_real_out<K2>(ar, cr, ci, w2r, w2i);
        butterfly_real_out<K3>(br, dr, di, w3r, w3i);
        vstore(re, ar), vstore(re + d, br), vstore(re + 2 * d, cr), vstore(re + 3 * d, dr);
    } else {
        butterfly_kind<K2>(ar, ai, cr, ci, w2r, w2i);
        butterfly_kind<K3>(br, bi, dr, di, w3r, w3i);
        vstore(re, ar), vstore(im, ai), vstore(re + d, br), vstore(im + d, bi);
        vstore(re + 2 * d, cr), vstore(im + 2 * d, ci), vstore(re + 3 * d, dr), vstore(im + 3 * d, di);
    }
}

// The group of four with k = 0 (twiddles one, one, quarter) on finite
// values with imaginary parts +0: elements 0 and 2 stay real.
template <class V>
VEXNAR_LANES void real_four_first_at(float *re, float *im, std::ptrdiff_t d, const CellTwiddles<V> &t) {
    V ar, br, bi, cr, dr, di;
    vload(ar, re), vload(br, re + d), vload(cr, re + 2 * d), vload(dr, re + 3 * d);
    real_butterfly_one(ar, br, t.zero);
    real_butterfly_one(cr, dr, t.zero);
    real_butterfly_one(ar, cr, t.zero);
    real_butterfly_quarter(br, bi, dr, di, t.quarter_r, t.zero);
    vstore(re, ar), vstore(im, t.zero), vstore(re + d, br), vstore(im + d, bi);
    vstore(re + 2 * d, cr), vstore(im + 2 * d, t.zero), vstore(re + 3 * d, dr), vstore(im + 3 * d, di);
}

// The group of four with k = h / 2 (twiddles quarter, then general) on
// finite values with imaginary parts +0.
template <class V>
VEXNAR_LANES void real_four_middle_at(float *re, float *im, std::ptrdiff_t d, const CellTwiddles<V> &t, const V &w2r,
                                      const V &w2i, const V &w3r, const V &w3i) {
    V ar, ai, br, bi, cr, ci, dr, di;
    vload(ar, re), vload(br, re + d), vload(cr, re + 2 * d), vload(dr, re + 3 * d);
    real_butterfly_quarter(ar, ai, br, bi, t.quarter_r, t.zero);
    real_butterfly_quarter(cr, ci, dr, di, t.quarter_r, t.zero);
    butterfly_kind<Twiddle::general>(ar, ai, cr, ci, w2r, w2i);
    butterfly_kind<Twiddle::general>(br, bi, dr, di, w3r, w3i);
    vstore(re, ar), vstore(im, ai), vstore(re + d, br), vstore(im + d, bi);
    vstore(re + 2 * d, cr), vstore(im + 2 * d, ci), vstore(re + 3 * d, dr), vstore(im + 3 * d, di);
}

// Stages s and s + 1 (h = 2^s >= 2) in one pass, lanes over the transforms.
// k = 0 has the twiddles one, one, quarter and k = h / 2 quarter, general,
// general; kRealPairs: the groups of those two k hold real values (after
// first_three_stages of real input, with h a multiple of eight).
template <class V, bool kRealPairs, bool kRealOut>
VEXNAR_LANES void two_stages(int32_t n, int32_t h, int32_t lanes, float *re, float *im, const CellTwiddles<V> &t) {
    constexpr int32_t kW = static_cast<int32_t>(sizeof(V) / sizeof(float));
    constexpr Twiddle kOne = Twiddle::one, kQuarter = Twiddle::quarter, kGeneral = Twiddle::general;
    const int32_t stride = (n / 2) / h;  // first stage; the second has stride / 2
    const std::ptrdiff_t row = lanes, d = h * row;
    for (int32_t k = 0; k < h; ++k) {
        V w1r, w1i, w2r, w2i, w3r, w3i;
        entry(t, k * stride, w1r, w1i);
        entry(t, k * stride / 2, w2r, w2i);
        entry(t, (k + h) * stride / 2, w3r, w3i);
        for (int32_t b = k; b < n; b += 4 * h) {
            for (int32_t l = 0; l < lanes; l += kW) {
                float *r = re + b * row + l, *i = im + b * row + l;
                if (k == 0) {
                    if constexpr (kRealPairs) {
                        real_four_first_at(r, i, d, t);
                    } else {
                        four_at<kOne, kOne, kQuarter, kRealOut>(r, i, d, t.zero, t.one_i, t.zero, t.one_i, t.quarter_r,
                                                                t.zero);
                    }
                } else if (2 * k == h) {
                    if constexpr (kRealPairs) {
                        real_four_middle_at(r, i, d, t, w2r, w2i, w3r, w3i);
                    } else {
                        four_at<kQuarter, kGeneral, kGeneral, kRealOut>(r, i, d, t.quarter_r, t.zero, w2r, w2i, w3r,
                                                                        w3i);
                    }
                } else {
                    four_at<kGeneral, kGeneral, kGeneral, kRealOut>(r, i, d, w1r, w1i, w2r, w2i, w3r, w3i);
                }
            }
        }
    }
}

// The row transforms of the cell grid (length 32, `lanes` of them side by
// side in bit-reversed order): forward of real input (imaginary parts +0,
// not read) or of complex input.
template <class V>
VEXNAR_LANES void cell_rows_of(int32_t lanes, float *re, float *im, const float *table, bool real_in) {
    constexpr int32_t kN = 32;
    const CellTwiddles<V> t = cell_twiddles<V>(kN, table);
    if (real_in) {
        first_three_stages<V, true>(kN, lanes, re, im, t);
        two_stages<V, true, false>(kN, 8, lanes, re, im, t);
    } else {
        first_three_stages<V, false>(kN, lanes, re, im, t);
        two_stages<V, false, false>(kN, 8, lanes, re, im, t);
    }
}

// The column transforms of the cell grid (length 16), the imaginary parts of
// the last stage left out when real_out.
template <class V>
VEXNAR_LANES void cell_columns_of(int32_t lanes, float *re, float *im, const float *table, bool real_out) {
    constexpr int32_t kN = 16;
    const CellTwiddles<V> t = cell_twiddles<V>(kN, table);
    two_stages<V, false, false>(kN, 1, lanes, re, im, t);
    if (real_out) {
        two_stages<V, false, true>(kN, 4, lanes, re, im, t);
    } else {
        two_stages<V, false, false>(kN, 4, lanes, re, im, t);
    }
}

}  // namespace vexnar::fft_codelets
