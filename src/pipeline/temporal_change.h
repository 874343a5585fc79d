// SPDX-License-Identifier: BSD-2-Clause
// The temporal edit's change detector (pipeline/temporal_change.cpp): whether
// a frame's own fit has moved away from the committed one by more than its
// noise allows, as after a new light or a scene cut.
#pragma once

#include "pipeline/robust_state.h"
#include "pipeline/temporal_state.h"

namespace vexnar {

// Whether r's fit (of the frame's own pairs, with its normal matrix) differs
// from last beyond what the frame's noise, of squared scale scale2, can move
// a fit of those pairs.
bool fit_moved(const RobustState &r, const TemporalFit &last, double scale2);

}  // namespace vexnar
