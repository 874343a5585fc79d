// SPDX-License-Identifier: BSD-2-Clause
// Many Q16 logs and Q16 exponential gains at once, giving exactly the
// integers that the system math library's log and exp give through the
// scalar conversions (q16_log, q16_exp_gain). See q16_math.cpp for why.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexnar {

// dst[i] = q16_from_double(log(double(src[i]))) for i < n. src holds floats
// and dst receives int32 values, both as raw bytes; dst may be src itself.
// Returns how many elements took the math-library call.
int32_t q16_log_many(const std::byte *src, std::byte *dst, int32_t n);

// values[i] = q16_exp_gain(values[i]) for i < n, in place. Returns how many
// elements took the math-library call.
int32_t q16_exp_gain_many(int32_t *values, int32_t n);

// The vector evaluation is on unless switched off; with it off, every
// element takes the math-library call. For tests that compare the two.
void set_q16_vector_math(bool on);
bool q16_vector_math();

// The lane count of the vector evaluation: 4 where the CPU has AVX2 (x86-64),
// otherwise 2. set_q16_lanes(2) forces the two-lane kernels, so that tests
// cover them on every CPU; 0 restores the default.
void set_q16_lanes(int32_t lanes);
int32_t q16_lanes();

// Widens the margins around the rounding boundaries by a factor (at least 1)
// so that tests can drive many elements through the boundary decision; a
// wider margin only sends more elements to the library call.
void set_q16_margin_scale(double scale);

}  // namespace vexnar
