// SPDX-License-Identifier: BSD-2-Clause
// The one seam of the estimation modes: what a mode changes in a frame is
// its gradient edit and what it keeps across frames. The driver runs every
// mode through its row of this table and tests no mode itself; a new mode
// is a new row (and VEXNAR_MODE_COUNT one more).
#pragma once

#include <cstdint>

#include "core/state.h"
#include "vexnar.h"

namespace vexnar {

// What the edit left: the divergences of the edited fields in W7, W8 for
// the reconstruction and smoothing, or (held) the Q16 smoothed shading of
// an earlier frame already in W1, W2, in place of them.
enum class Edited : uint8_t { divergence, held };

struct ModeEdit {
    uint32_t mode;  // VEXNAR_MODE_*, the row's index
    // When an instance enters the mode: builds what the edit needs and that
    // depends on nothing configured.
    void (*prepare)(EstimatorState &s);
    // The frame's log-chroma images in W1, W2 (and its statistics, whose
    // counts some edits read) -> what Edited says.
    Edited (*edit)(EstimatorState &s, const vexnar_bg_channel_t *const channels[4]);
    // After the smoothing, before damping: the frame's shading kept for a
    // later frame, until commit.
    void (*keep)(EstimatorState &s);
    // Only for a frame whose table passed validation: what the frame kept
    // becomes the mode's state.
    void (*commit)(EstimatorState &s);
};

// The row of a mode of this build, else null.
const ModeEdit *mode_edit(uint32_t mode);

}  // namespace vexnar
