// SPDX-License-Identifier: BSD-2-Clause
// The pieces of the robust edit that the temporal edit shares with it
// (pipeline/robust_gradients.cpp). Slot plan as there: the log-chroma images
// in W1, W2; the steps in W4 (dx_rg), W3 (dx_bg), W6 (dy_rg), W5 (dy_bg);
// the squared residual of every pair in W7 (horizontal pairs) and W8
// (vertical), +inf for the pairs that do not count.
#pragma once

#include "core/arena.h"
#include "core/module.h"
#include "pipeline/robust_state.h"
#include "vexnar.h"

namespace vexnar {

// The frame's periodic differences, which cells are counted well enough
// (r.cell_valid) and each pair's squared joint step as its first residual.
// Returns the pairs that count.
int robust_steps(ModuleState &s, const vexnar_bg_channel_t *const channels[4]);

// The robust mode's three reweighted fits from the small steps, on the n
// pairs that count; limit: the inlier limit on squared residuals after the
// last fit, which the edit applies.
RobustGuard robust_fit(RobustState &r, Arena &a, int n, float &limit);

// The squared residuals of the frame's steps against r.coef_rg / r.coef_bg,
// their robust scale (r.scale2) and the inlier limit three scales give.
// scratch: 2 * 512 floats for the selection (r.selection, or another
// block where that is in use).
float robust_limit(RobustState &r, Arena &a, int n, float *scratch);

// Whether the robust scale of the last fit or limit (r.scale2) says the
// cells are too noisy for a fit (low light): the thresholded edit does
// better there.
bool low_light(const RobustState &r);

// The fit on the row sums in r.rows_h, r.rows_v over r.fit_pairs pairs:
// the normal equations, their factor and the coefficients, or why not.
RobustGuard solve_fit(RobustState &r);

// Every pair whose squared residual is beyond limit takes the fit's step
// (rounded to float once); the others keep the step in the images.
void replace_outliers(const RobustState &r, Arena &a, float limit);

// No correction: a zero divergence reconstructs to zero shading, gains 1.0.
void no_correction(Arena &a);

// One line when the guard starts firing (saying what the frame does
// instead: outcome) and one when it stops, through the instance's sink or
// else the host's debug log; never a line per frame.
void report_guard(ModuleState &s, RobustGuard now, const char *outcome);

}  // namespace vexnar
