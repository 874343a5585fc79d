// SPDX-License-Identifier: BSD-2-Clause
// The temporal edit's history (VEXNAR_MODE_ROBUST_TEMPORAL), which an
// instance keeps beside its arena and its robust state: per difference pair
// the decayed sums of the steps the gate accepted and of their weights, the
// last fit and the last correction. One committed copy: a frame keeps what
// it would add (its accepted steps here and in the robust state's per-frame scratch,
// its fit here, its correction in the arena) and commit_temporal folds that
// in only when the frame's table is valid, so a failing frame leaves the
// history as it was.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "pipeline/robust_state.h"

namespace vexnar {

struct TemporalFit {
    bool has_fit;
    double coef_rg[kTerms];
    double coef_bg[kTerms];
    uint8_t zones[kZonesY][kZonesX];  // that its inliers reached: where it may gate
};

// The noise that the accumulated sums carry, with their decay: frames, the
// sum of the frames' weights, and noise, the sum of their squared weights
// times their noise variance per step (the robust state's noise2). A pair
// accepted in every frame has the variance noise / frames^2 in its step S / W.
struct FieldNoise {
    double frames;
    double noise;
};

struct TemporalState {
    // Pair grids as the robust state's (horizontal pairs, then vertical
    // ones, element y * 32 + x; wrap-around places stay 0).
    double sum_rg[2 * kGridSize];
    double sum_bg[2 * kGridSize];
    double weight[2 * kGridSize];
    FieldNoise field_noise;
    // The last fit on the accumulated steps; the next frame's gate.
    TemporalFit fit;
    // The last correction: the Q16 smoothed shading (log gains, negated) of
    // every cell before damping, which a guarded frame holds.
    bool has_correction;
    int32_t held_rg[kGridSize];
    int32_t held_bg[kGridSize];

    // Per frame, until it is committed: whether its steps enter the sums
    // (a low-light frame's do not), the fit it made, if any, and the bg
    // steps it accepted, pair by pair (rows of horizontal pairs, then rows
    // of vertical ones; the rg steps wait in the robust state's selection).
    bool frame_counts;
    double frame_decay;  // what of the sums it keeps: 0 after a change of light or scene
    FieldNoise frame_noise;
    TemporalFit frame_fit;
    float frame_bg[kPairs];
};

// Forgets the history: the next frame starts as the first after a reset.
void clear_temporal_history(TemporalState &t);

}  // namespace vexnar
