// SPDX-License-Identifier: BSD-2-Clause
// NEON float arithmetic outside the guarded transforms, which
// scripts/check-neon-float.sh must find and name. Never linked.
#include <arm_neon.h>

float32x4_t planted_neon_float_sum(float32x4_t a, float32x4_t b);
float32x4_t planted_neon_float_sum(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
