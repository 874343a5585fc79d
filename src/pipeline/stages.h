// SPDX-License-Identifier: BSD-2-Clause
// The stages of one estimation, in the order the driver runs them. Each reads
// and writes the arena slots named beside it (slot plan in core/arena.h).
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/state.h"
#include "pipeline/mode_edits.h"
#include "vexnar.h"

namespace vexnar {

// At configuration: spreads the difference-operator spectra over the cell
// grid (W3..W6 as scratch) and leaves |Fx|^2 + |Fy|^2 + epsilon in slot denom.
void build_denominator(Arena &arena);

// Statistics -> channel means: R in W3, Gr in W4, Gb in W5, B in W6.
void bin_statistics(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b);

// Means and tables -> lrg in W1, lbg in W2 (floats, multiples of 2^-16). The
// first call after a configuration also caches the base reference in
// ref_lrg / ref_lbg (W3 as scratch) and sets ref_ready.
void prepare_log_chroma(EstimatorState &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base);

// The gradient edits, one per mode (the driver picks one through
// pipeline/mode_edits.h); r, gr, gb, b: the frame's statistics.
//
// lrg, lbg -> thresholded, closed gradient fields -> div_rg in W7, div_bg in W8.
void edit_gradients(EstimatorState &s);

// The robust edit of an instance in VEXNAR_MODE_ROBUST (s.robust set, its
// basis built): the same lrg, lbg -> div_rg in W7, div_bg in W8, from a
// model fitted to the steps; the counts tell which cells to leave out.
void edit_gradients_robust(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                           const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b);

// The temporal robust edit of an instance in VEXNAR_MODE_ROBUST_TEMPORAL
// (s.robust with its basis, s.temporal set): the same lrg, lbg -> div_rg in
// W7, div_bg in W8, from the steps gathered over the committed frames and
// this one; or, when the fit cannot be made, the last committed correction
// held: its Q16 smoothed shading in W1, W2.
Edited edit_gradients_temporal(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                               const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b);

// After every frame that ran the stages (result: its return code, VEXNAR_OK
// or VEXNAR_BAD_OUTPUT_TABLE): the frame's robust outcome counted, or the
// frame counted as refused. A call refused for its arguments changes nothing.
void count_frame(EstimatorState &s, int32_t result);

// div_rg, div_bg -> zero-mean shading shade_rg in W7, shade_bg in W8.
void reconstruct_shading(EstimatorState &s);

// shade_rg, shade_bg -> Q16 gains gain_rg in W1, gain_bg in W2:
// smooth_shading, then shading_to_gains (below), which the driver runs apart,
// keeping and damping the shading between them.
void smooth_to_gains(EstimatorState &s);
// shade_rg, shade_bg -> Q16, box-smoothed shading in W1 and W2 (shade_* in Q16 left in W7, W8).
void smooth_shading(EstimatorState &s);

// The robust modes' bound on the correction: every cell's Q16 smoothed
// shading (W1, W2, before damping), a log gain against the base table, is
// clamped to +-kCorrectionBound.
void bound_correction(EstimatorState &s);

// The frame's Q16 smoothed shading (W1, W2, before damping) kept in W7, W8
// as the correction a later temporal frame may hold, once the frame is
// committed.
void keep_correction(EstimatorState &s);

// The temporal filter, when the state's damping is on: the Q16 shading in
// W1, W2 becomes the filter's output, which is also kept in W5, W6 until
// commit_damping makes it the filter state (the driver commits only a frame
// whose table passed validation). Does nothing when damping is off.
void damp_corrections(EstimatorState &s);
// One filter step on one value: y + round((x - y) * speed / 2^16).
int32_t damp_step(int32_t y, int32_t x, uint32_t speed_q16);

// Q16 shading in W1, W2 -> Q16 gains exp(-shading) in place.
void shading_to_gains(EstimatorState &s);

// One Q16 gain grid -> one mesh plane (floats in Q16 scale); padded grid in W3.
void grid_to_mesh(EstimatorState &s, I32 grid, float *plane);

// The output table from the two planes and the base: pipeline/output_table.h.

// Only for a frame whose table passed validation: the damping filter's
// output, and the temporal edit's history of the frame, become the
// committed ones.
void commit_damping(EstimatorState &s);
void commit_temporal(EstimatorState &s);

}  // namespace vexnar
