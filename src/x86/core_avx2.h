// SPDX-License-Identifier: BSD-2-Clause
// AVX2 kernels of the core layer (x86-64, chosen at run time by
// core/dispatch.h). Each gives the bits of its portable twin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dispatch.h"

namespace vexnar::x86 {

// q16_lanes::log_lanes<4> and exp_lanes<4>.
VEXNAR_AVX2 void q16_log_run4(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad);
VEXNAR_AVX2 void q16_exp_run4(int32_t *values, int32_t blocks, double margin, uint32_t *bad);

// Eight-lane quotients from element i on, while eight remain; i is advanced.
VEXNAR_AVX2 void quotients8(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i);
VEXNAR_AVX2 void quotients_by8(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i);

}  // namespace vexnar::x86
