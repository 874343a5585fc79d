// SPDX-License-Identifier: BSD-2-Clause
// AdvSIMD kernels of the transforms (aarch64; chosen by core/dispatch.h, the
// test mask can force the four-lane twin). Each gives the bits of its
// four-lane twin.
#pragma once

#include <cstdint>

#include "core/dispatch.h"

namespace vexnar::arm64 {

// fft_codelets::lane_transforms_of on eight lanes held as two AdvSIMD
// registers; lanes a multiple of eight.
void lane_transforms8(int32_t n, int32_t lanes, float *re, float *im, const float *table);

// fft_codelets::cell_rows_of and cell_columns_of on eight lanes.
void cell_rows8(int32_t lanes, float *re, float *im, const float *table, bool real_in);
void cell_columns8(int32_t lanes, float *re, float *im, const float *table, bool real_out);

}  // namespace vexnar::arm64
