// SPDX-License-Identifier: BSD-2-Clause
// NEON kernels of the cell grid's transforms on 32-bit ARM (ARMv7-A builds
// with NEON; chosen by core/dispatch.h, the test mask can force the VFP
// twin). NEON there always flushes subnormal operands and results to zero,
// so each kernel runs under a guard: it reports whether the floating-point
// status shows that anything was flushed, and the caller then redoes the
// pass in VFP from its intact input. Where nothing was flushed, every NEON
// operation is the IEEE one of its VFP twin, so the bits are the same.
#pragma once

#include <cstdint>

#include "core/dispatch.h"

namespace vexnar::arm32 {

// fft_codelets::cell_rows_of and cell_columns_of on four NEON lanes, in
// place. True when no subnormal operand or result was flushed; false leaves
// re and im holding nothing of use. The host's floating-point status comes
// back as it was.
bool cell_rows4(int32_t lanes, float *re, float *im, const float *table, bool real_in);
bool cell_columns4(int32_t lanes, float *re, float *im, const float *table, bool real_out);

}  // namespace vexnar::arm32
