// SPDX-License-Identifier: BSD-2-Clause
// The Poisson solve's denominator, built once per configuration.
#include "core/arena.h"
#include "pipeline/stages.h"
#include "vexnar.h"

namespace vexnar {

namespace {
// Keeps the zero-frequency division defined (bits 0x358637BD).
constexpr float kPoissonEpsilon = 1e-6f;
}  // namespace

// denom = (|Fx|^2 + |Fy|^2) + epsilon, grouped as horizontal squares, then
// vertical squares, then their sum: adding the four squares left to right
// would change 122 of the 512 values.
void build_denominator(Arena &a) {
    const F32 fx_r = a.f32(Slot::W3);
    const F32 fx_i = a.f32(Slot::W4);
    const F32 fy_r = a.f32(Slot::W5);
    const F32 fy_i = a.f32(Slot::W6);
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            const int i = y * kGridCols + x;
            fx_r.set(i, l0_otfFx_r[x]);
            fx_i.set(i, l0_otfFx_i[x]);
            fy_r.set(i, l0_otfFy_r[y]);
            fy_i.set(i, l0_otfFy_i[y]);
        }
    }
    const F32 denom = a.f32(Slot::denom);
    for (int i = 0; i < kGridSize; ++i) {
        const float horizontal = (fx_r[i] * fx_r[i]) + (fx_i[i] * fx_i[i]);
        const float vertical = (fy_r[i] * fy_r[i]) + (fy_i[i] * fy_i[i]);
        denom.set(i, (horizontal + vertical) + kPoissonEpsilon);
    }
}

}  // namespace vexnar
