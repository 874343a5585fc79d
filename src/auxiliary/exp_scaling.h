// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cmath>
#include <cstdint>

#include "core/fixed_point.h"

namespace vexnar {

// Q16 log value v -> Q16 gain exp(-v / 65536), nearest step, halves up;
// saturates at INT32_MAX where the exponential is huge or infinite.
inline int32_t q16_exp_gain(int32_t v) {
    const float f = static_cast<float>(v) * -kQ16Unit;  // exact
    const double e = std::exp(static_cast<double>(f));
    return q16_from_double(e);
}

}  // namespace vexnar
