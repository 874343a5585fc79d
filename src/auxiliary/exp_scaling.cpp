// SPDX-License-Identifier: BSD-2-Clause
#include "auxiliary/exp_scaling.h"

#include "core/arena.h"
#include "vexnar.h"

// The gain conversion of the estimation, exported.
extern "C" VEXNAR_API void vexnar_arr_exp_scaling(int32_t *values) {
    for (int i = vexnar::kGridSize - 1; i >= 0; --i) values[i] = vexnar::q16_exp_gain(values[i]);
}
