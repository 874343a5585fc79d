// SPDX-License-Identifier: BSD-2-Clause
// The last step of an estimation: the output table composed from the base
// table and the two correction planes, normalised and validated.
#pragma once

#include <cstdint>

#include "platform/log.h"
#include "vexnar.h"

namespace vexnar {

// out's R and B planes hold Q16 correction gains as floats on entry. Scales
// them to gains, multiplies them into base's R and B planes, copies base's
// greens, normalises so that the smallest red or blue gain is 1.0 and
// validates the table. Returns VEXNAR_OK or VEXNAR_BAD_OUTPUT_TABLE; out
// holds the table as far as it was computed either way. Failure lines go to
// log (by default the Android log).
int32_t finish_output_table(const vexnar_mesh_t &base, vexnar_mesh_t &out, const platform::LogSink &log = {});

// The first gain of a finished table that fails validation, in plane order
// R, Gr, Gb, B and node order: a red or blue gain of 0 or less, or any gain
// that is NaN or 8.0 or more (too_large).
struct FailedGain {
    const char *plane;  // "R", "Gr", "Gb" or "B"
    int node;
    float gain;
    bool too_large;
};
// True, with f filled, when out has such a gain (it failed validation).
bool find_failed_gain(const vexnar_mesh_t &out, FailedGain &f);

}  // namespace vexnar
