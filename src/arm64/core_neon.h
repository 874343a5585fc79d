// SPDX-License-Identifier: BSD-2-Clause
// AdvSIMD kernels of the core layer (aarch64, where AdvSIMD is part of the
// architecture: chosen at compile time by core/dispatch.h, and the test mask
// can still force the portable twin). Each gives the bits of its portable
// twin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dispatch.h"

namespace vexnar::arm64 {

// q16_lanes::log_lanes<2> and exp_lanes<2>, the same arguments and results:
// every element's value and its fallback flag.
void q16_log_run(const std::byte *src, std::byte *dst, int32_t blocks, double margin, uint32_t *bad);
void q16_exp_run(int32_t *values, int32_t blocks, double margin, uint32_t *bad);

// divide_lanes::quotients and quotients_by eight elements per step (two
// registers, one pair of loads and one address step for both), from element
// i on while eight remain; i is advanced.
void quotients8(std::byte *dst, const std::byte *num, const std::byte *den, int32_t n, int32_t &i);
void quotients_by8(std::byte *dst, const std::byte *num, float d, bool negate, int32_t n, int32_t &i);

}  // namespace vexnar::arm64
