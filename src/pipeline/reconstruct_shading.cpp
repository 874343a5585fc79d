// SPDX-License-Identifier: BSD-2-Clause
// Periodic Poisson solves in the Fourier domain, then mean removal.
#include "core/divide.h"
#include "core/simd.h"
#include "fft/fft_internal.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

constexpr float kInverseCellCount = 0.001953125f;  // 1/512

// Solves L S = div in place: S = IFFT(FFT(div) / denom). The forward
// transform takes div as real (imaginary parts +0) and writes the imaginary
// slot whole, so the two solves never see each other's residue.
void solve_poisson(Arena &a, Slot real, Slot scratch_re, Slot scratch_im) {
    float *re = a.floats(real);
    float *im = a.floats(Slot::W1);
    float *tre = a.floats(scratch_re);
    float *tim = a.floats(scratch_im);
    const float *tw32 = a.floats(Slot::tw32, 32);
    const float *tw16 = a.floats(Slot::tw16, 16);
    // fft2d and ifft2d with what nothing reads left out: the scratch pair's
    // final copy and the inverse's imaginary parts.
    cell_forward_of_real(re, im, tre, tim, tw32, tw16);
    divide_elements(a.at(real), a.at(real), a.at(Slot::denom), kGridSize);
    divide_elements(a.at(Slot::W1), a.at(Slot::W1), a.at(Slot::denom), kGridSize);
    cell_inverse_to_real(re, im, tre, tim, tw32, tw16);
}

}  // namespace

// The gradients leave the mean free; the zero-frequency residue divided by a
// tiny denominator shows up as an offset, removed here. Summed from the last
// element to the first: the order decides the rounded mean. Not file-local so
// that tests can reach it; the library does not export it.
void remove_mean(F32 v) {
    float sum = 0.0f;
    for (int i = kGridSize - 1; i >= 0; --i) sum = sum + v[i];
    const simd::f32x4 mean = simd::splat(sum * kInverseCellCount);
    for (int i = 0; i < kGridSize; i += simd::kLanes) {
        simd::store_at(v.bytes(), i, simd::load_at<simd::f32x4>(v.bytes(), i) - mean);
    }
}

void reconstruct_shading(EstimatorState &s) {
    Arena &a = *s.arena;
    solve_poisson(a, Slot::W7, Slot::W4, Slot::W6);  // red/green
    solve_poisson(a, Slot::W8, Slot::W3, Slot::W5);  // blue/green
    remove_mean(a.f32(Slot::W7));
    remove_mean(a.f32(Slot::W8));
}

}  // namespace vexnar
