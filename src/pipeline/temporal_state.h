// SPDX-License-Identifier: BSD-2-Clause
// The temporal edit's history (VEXNAR_MODE_ROBUST_TEMPORAL), which an
// instance keeps beside its arena and its robust state: per difference pair
// the decayed sums of the steps the gate accepted and of their weights, the
// last fit and the last correction. Two copies: a frame reads the committed
// one and writes the other, which becomes the committed one only when the
// frame's table is valid, so a failing frame leaves the history as it was.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "pipeline/robust_state.h"

namespace vexnar {

struct TemporalHistory {
    // Pair grids as the robust state's (horizontal pairs, then vertical
    // ones, element y * 32 + x; wrap-around places stay 0).
    double sum_rg[2 * kGridSize];
    double sum_bg[2 * kGridSize];
    double weight[2 * kGridSize];
    // The last fit on the accumulated steps; the next frame's gate.
    bool has_fit;
    double coef_rg[kTerms];
    double coef_bg[kTerms];
    // The last correction: the Q16 smoothed shading (log gains, negated) of
    // every cell before damping, which a guarded frame holds.
    bool has_correction;
    int32_t held_rg[kGridSize];
    int32_t held_bg[kGridSize];
};

struct TemporalState {
    TemporalHistory history[2];
    uint8_t committed;  // index of the committed history; the other is the frame's
};

// Forgets the history: the next frame starts as the first after a reset.
void clear_temporal_history(TemporalState &t);

}  // namespace vexnar
