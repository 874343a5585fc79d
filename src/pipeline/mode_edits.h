// SPDX-License-Identifier: BSD-2-Clause
// The one seam of the estimation modes: what a mode changes in a frame is
// its gradient edit and what it keeps across frames, one row of a table per
// mode (pipeline/mode_edits.cpp). The driver and vexnar_ctx_set_mode call
// these and test no mode themselves; a new mode is a new row (and
// VEXNAR_MODE_COUNT one more).
#pragma once

#include <cstdint>

#include "core/state.h"
#include "vexnar.h"

namespace vexnar {

// What the edit left: the divergences of the edited fields in W7, W8 for
// the reconstruction and smoothing, or (held) the Q16 smoothed shading of
// an earlier frame already in W1, W2, in place of them.
enum class Edited : uint8_t { divergence, held };

// Whether this build has the mode.
bool mode_is_known(uint32_t mode);

// The instance enters a known mode: builds what the mode's edit needs and
// that depends on nothing configured, then sets s.mode.
void enter_mode(EstimatorState &s, uint32_t mode);

// The mode's gradient edit: the frame's log-chroma images in W1, W2 (and
// its statistics, whose counts some edits read) -> what Edited says.
Edited edit_in_mode(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b);

// After the smoothing, before damping: the frame's shading bounded as the
// mode guarantees, and kept for a later frame until the commit.
void keep_in_mode(EstimatorState &s);

// Only for a frame whose table passed validation: what the frame kept
// becomes the mode's state.
void commit_in_mode(EstimatorState &s);

}  // namespace vexnar
