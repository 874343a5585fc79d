// SPDX-License-Identifier: BSD-2-Clause
// Q16 logs and Q16 exponential gains: the scalar definitions, and many at
// once, giving exactly the integers of the scalar definitions on the
// reference platform (x86-64, Debian 12's glibc) without calling the math
// library: see q16_math.cpp for how, and tests/core/exhaustive for the proof
// over every argument.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/fixed_point.h"

namespace vexnar {

// Q16 of the natural log, in double precision: the definition, through the
// platform's math library. The estimation never calls it (it calls
// q16_log_many); the tests compare with it.
int32_t q16_log(float v);

// Q16 log value v -> Q16 gain exp(-v / 65536), nearest step, halves up;
// saturates at INT32_MAX where the exponential is huge or infinite. The
// definition, through the platform's math library, as q16_log.
inline int32_t q16_exp_gain(int32_t v) {
    const float f = static_cast<float>(v) * -kQ16Unit;  // exact
    const double e = std::exp(static_cast<double>(f));
    return q16_from_double(e);
}

// dst[i] = q16_log(src[i]) for i < n. src holds floats and dst receives
// int32 values, both as raw bytes; dst may be src itself. Returns how many
// elements the vector kernel sent back (answered by rule, by the scaled
// kernel or from the table; none of them by the math library unless a test
// widened the margins).
int32_t q16_log_many(const std::byte *src, std::byte *dst, int32_t n);

// values[i] = q16_exp_gain(values[i]) for i < n, in place. Returns how many
// elements the vector kernel sent back, as q16_log_many.
int32_t q16_exp_gain_many(int32_t *values, int32_t n);

}  // namespace vexnar
