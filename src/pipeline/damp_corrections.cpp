// SPDX-License-Identifier: BSD-2-Clause
// Temporal damping of the correction, on the Q16 smoothed shading of every
// cell (the log of the gain, negated), before the exponential.
//
// With a = speed / 2^16, each frame moves the filter state y toward this
// frame's estimate x by the fraction a:
//
//     y' = y + ((x - y) * speed + 2^15) >> 16
//
// in 64-bit integers, the shift arithmetic (a floor): the step is (x - y) * a
// rounded to the nearest Q16 unit, halves toward +infinity. |step| <= |x - y|,
// so y' lies between y and x and fits in 32 bits; speed 2^16 gives y' = x.
// Integer arithmetic only: the bits are the same on every compiler and CPU.
//
// The first frame after a configuration or a reset takes x whole. A step in x
// is followed to within (1 - a)^n of its size after n more frames, so 90 % is
// reached after n = ceil(ln 0.1 / ln(1 - a)) frames; independent frame-to-
// frame noise of x is passed with frame-to-frame changes scaled by
// a / sqrt(2 - a) (standard deviation, steady state).
#include <cstdint>

#include "core/arena.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

void damp_plane(I32 grid, int32_t *state, I32 pending, bool primed, uint32_t speed) {
    for (int i = 0; i < kGridSize; ++i) {
        const int32_t x = grid[i];
        const int32_t y = primed ? damp_step(state[i], x, speed) : x;
        grid.set(i, y);
        pending.set(i, y);
    }
}

}  // namespace

int32_t damp_step(int32_t y, int32_t x, uint32_t speed_q16) {
    const int64_t step = ((int64_t{x} - y) * int64_t{speed_q16} + (int64_t{1} << 15)) >> 16;
    return static_cast<int32_t>(y + step);
}

void damp_corrections(EstimatorState &s) {
    Damping &d = s.damping;
    if (d.speed_q16 >= kDampingOff) return;
    Arena &a = *s.arena;
    damp_plane(a.i32(Slot::W1), d.rg, a.i32(Slot::W5), d.primed, d.speed_q16);
    damp_plane(a.i32(Slot::W2), d.bg, a.i32(Slot::W6), d.primed, d.speed_q16);
}

void commit_damping(EstimatorState &s) {
    Damping &d = s.damping;
    if (d.speed_q16 >= kDampingOff) return;
    Arena &a = *s.arena;
    const CI32 rg(a.i32(Slot::W5)), bg(a.i32(Slot::W6));
    for (int i = 0; i < kGridSize; ++i) {
        d.rg[i] = rg[i];
        d.bg[i] = bg[i];
    }
    d.primed = true;
}

}  // namespace vexnar
