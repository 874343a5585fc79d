// SPDX-License-Identifier: BSD-2-Clause
// A lens of the tuner's own: the module that a calibration table corrects.
// The calibration table CAL holds, per channel, the gain that flattens a
// flat-field capture through the lens; the lens's fall-off is therefore its
// inverse, normalised to the centre: falloff_c = CAL_c(centre) / CAL_c. The
// centre is the middle node (column 8, row 6), which sits at the frame's
// centre. Normalising each channel on its own leaves the white balance to the
// sensor's sensitivities, so a table that also holds a white-balance ratio
// describes the same lens.
#pragma once

#include <string>

#include "workbench/frame.h"

namespace workbench {

// The fall-off planes of the lens that `cal` corrects, as a table of gains
// (1 at the centre of every plane; host word 0). Throws FileError, naming
// `name` and the node, when a gain of `cal` is not finite and positive, or
// when the fall-off made from it is not (gains spanning more than a float's
// range: the renderer multiplies by them).
vexnar_mesh_t lens_falloff(const vexnar_mesh_t &cal, const std::string &name);

// The demo's default tables for that lens, made as for the built-in one.
// Applied: a table tuned on another unit, 90 % of the vignetting and 45 % of
// the colour shading corrected (green^0.9 and, for R and B, their colour
// gain relative to the mean green to the power 0.45). Base: all of the
// vignetting and 70 % of the colour shading (power 0.7). Both scaled so that
// their smallest gain is 1. Throw FileError naming `name` when a gain made
// is not finite and positive.
vexnar_mesh_t lens_applied_table(const vexnar_mesh_t &cal, const std::string &name);
vexnar_mesh_t lens_base_table(const vexnar_mesh_t &cal, const std::string &name);

// `t` with every plane divided by its own centre gain (1 at the centre):
// two tables compared so show their shapes, without the white-balance ratio
// or the exposure either may hold.
vexnar_mesh_t centre_normalised(const vexnar_mesh_t &t);

}  // namespace workbench
