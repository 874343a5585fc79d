// SPDX-License-Identifier: BSD-2-Clause
// The camera module's calibration as a prior on the robust modes' frames
// (pipeline/calibration_state.h): the mode seam (pipeline/mode_edits.cpp)
// calls these around a robust edit when the instance has a calibration.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "pipeline/mode_edits.h"

namespace vexnar {

// Whether the instance has a calibration for the prior to use.
bool has_calibration(const EstimatorState &s);

// Before a robust edit (lrg, lbg in W1, W2, the base reference ready):
// builds the path for this configuration where it is not yet built (W3, W4
// as scratch), and starts the frame's prior as off.
void prepare_prior(EstimatorState &s);

// After a robust edit that gave the frame no correction of its own (its fit
// not trusted, lrg and lbg still in W1, W2, the cells' validity in the
// robust state): the path's point whose steps best explain the frame's
// becomes the Q16 smoothed shading in W1, W2 (Edited::held), where it
// explains them better than no correction; else `edited` is returned and the
// frame stays uncorrected.
Edited fall_back_on_path(EstimatorState &s, Edited edited);

// After the smoothing of a frame fitted by its own fit (Q16 smoothed shading
// in W1, W2): kept where it lies near the path, else replaced by the path's
// closest point, each channel's mean kept.
void check_against_path(EstimatorState &s);

// Before the frame is counted (count_frame), for every frame that ran the
// stages: the prior's outcome counted, and the frame's estimate of the
// colour temperature kept, when the frame's table passed validation.
void count_prior(EstimatorState &s, int32_t result);

}  // namespace vexnar
