// SPDX-License-Identifier: BSD-2-Clause
// Internal parts of the spectral toolkit.
#pragma once

#include "core/arena.h"

namespace vexnar {

// Spreads the difference-operator spectra over the cell grid (W3..W6 as
// scratch) and leaves |Fx|^2 + |Fy|^2 + epsilon in slot denom.
void build_denominator(Arena &arena);

// The reversed-counter permutation fun_fft starts with, for n >= 3,
// leaving indices 0 and n - 1 in place. Exposed so that tests can pin it.
void bit_reverse(int32_t n, float *re, float *im);

// True for n = 2^m with 1 <= n <= 2^30: the lengths the transforms accept.
inline bool is_transform_length(int32_t n) { return n >= 1 && n <= (1 << 30) && (n & (n - 1)) == 0; }

}  // namespace vexnar
