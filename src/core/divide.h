// SPDX-License-Identifier: BSD-2-Clause
// Element-wise true divisions of float arrays held as raw bytes, the widest
// vectors the dispatch allows: eight lanes with AVX2 (x86-64, chosen at run
// time), four elsewhere. Each quotient is the one IEEE division of its
// scalar form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexnar {

// dst[i] = num[i] / den[i] for i < n; dst may be num.
void divide_elements(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n);

// dst[i] = num[i] / d, or (-num[i]) / d with negate, for i < n; dst may be num.
void divide_by(std::byte *dst, const std::byte *num, float d, int32_t n, bool negate);

}  // namespace vexnar
