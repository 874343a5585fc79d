// SPDX-License-Identifier: BSD-2-Clause
// In-place radix-2 decimation-in-time FFT, single precision.
#include <cstddef>
#include <utility>

#include "core/simd.h"
#include "fft/spectral.h"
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
    for (int32_t j = 0; j < n; ++j) v[j] = -v[j];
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

}  // namespace vexnar

using namespace vexnar;

extern "C" VEXNAR_API void fun_fft(int32_t n, float *re, float *im, const float *table) {
    if (!is_transform_length(n)) return;
    bit_reverse(n, re, im);
    butterflies(n, re, im, table);
}

// The conjugate of the forward transform of the conjugate, divided by n.
extern "C" VEXNAR_API void fun_ifft(int32_t n, float *re, float *im, const float *table) {
    if (!is_transform_length(n)) return;
    negate(n, im);
    fun_fft(n, re, im, table);
    negate(n, im);
    const float scale = static_cast<float>(n);
    for (int32_t j = 0; j < n; ++j) {
        re[j] = re[j] / scale;
        im[j] = im[j] / scale;
    }
}
