// SPDX-License-Identifier: BSD-2-Clause
#include "auxiliary/exp_scaling.h"

#include "core/arena.h"
#include "core/q16_math.h"
#include "vexnar.h"

// The gain conversion of the estimation, exported. The elements are
// independent, so they need not go from the last to the first.
extern "C" VEXNAR_API void vexnar_arr_exp_scaling(int32_t *values) {
    vexnar::q16_exp_gain_many(values, vexnar::kGridSize);
}
