// SPDX-License-Identifier: BSD-2-Clause
// The lane bodies of the element-wise divisions, written once for every
// vector width: divide.cpp runs them on four lanes, src/x86/ on eight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/simd.h"

namespace vexnar::divide_lanes {

// From element i on while a whole vector V remains; i is advanced. Vectors
// pass by reference only, so that eight-lane ones never cross a call
// outside AVX2 code.
template <class V>
VEXNAR_LANES void quotients(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i) {
    for (; i + static_cast<int32_t>(sizeof(V) / 4) <= n; i += static_cast<int32_t>(sizeof(V) / 4)) {
        V a, b;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, sizeof a);
        std::memcpy(&b, den + static_cast<std::size_t>(i) * 4, sizeof b);
        a = a / b;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, sizeof a);
    }
}

template <class V>
VEXNAR_LANES void quotients_by(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i) {
    const V dv = V{} + d;
    for (; i + static_cast<int32_t>(sizeof(V) / 4) <= n; i += static_cast<int32_t>(sizeof(V) / 4)) {
        V a;
        std::memcpy(&a, num + static_cast<std::size_t>(i) * 4, sizeof a);
        if (negate) a = -a;
        a = a / dv;
        std::memcpy(dst + static_cast<std::size_t>(i) * 4, &a, sizeof a);
    }
}

}  // namespace vexnar::divide_lanes
