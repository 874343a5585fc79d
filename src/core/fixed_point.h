// SPDX-License-Identifier: BSD-2-Clause
// Fixed-point and IEEE helpers shared by every stage. Each rule is written
// once here; stages call these rather than re-deriving them inline.
#pragma once

#include <cmath>
#include <cstdint>

namespace vexnar {

// 2^-16 in single precision: Q16 back to a real value.
inline constexpr float kQ16Unit = 1.52587890625e-05f;

// Truncation toward zero into int32, saturating at both ends; NaN gives 0.
inline int32_t trunc_sat(double v) {
    if (v != v) return 0;
    if (v >= 2147483648.0) return INT32_MAX;
    if (v <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int32_t trunc_sat(float v) {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Q16 of a real value: trunc((v * 2^17 + 1) / 2), adding one half before the
// truncation. The float and double forms can differ by one unit, and each
// stage says which it uses.
inline int32_t q16_from_float(float v) { return trunc_sat(((v * 131072.0f) + 1.0f) * 0.5f); }
inline int32_t q16_from_double(double v) { return trunc_sat(((v * 131072.0) + 1.0) * 0.5); }

// Q16 back to float: nearest float, then one exact scaling.
inline float q16_to_float(int32_t q) { return static_cast<float>(q) * kQ16Unit; }

// IEEE 754-2019 maximum (not maximumNumber): a NaN operand gives NaN, and
// +0 is larger than -0.
inline float nan_max(float a, float b) {
    if (a != a) return a;
    if (b != b) return b;
    if (a > b) return a;
    if (b > a) return b;
    return (a == 0.0f && !std::signbit(a)) ? a : b;
}

// Index of the node line below a resampling coordinate. The double bias just
// under -0.01 makes a coordinate exactly on line k >= 1 use interval k - 1
// with weight 1 on line k, so the last line is reached from below and no node
// past the mesh is ever needed.
inline constexpr double kIndexBias = -0.01;
inline int32_t lower_node_index(float coord) {
    const int32_t k = trunc_sat(static_cast<double>(coord) + kIndexBias);
    return k < 0 ? 0 : k;
}

}  // namespace vexnar
