// SPDX-License-Identifier: BSD-2-Clause
// What the gradient edits (thresholded, robust, temporal) share about their
// images: where on the cell grid a step lies, and which slot holds which
// image from the log-chroma images to the divergences (the "gradients"
// column of core/arena.h's slot plan).
#pragma once

#include "core/arena.h"

namespace vexnar {

// Column 31 holds a row's wrap-around step, row 15 a column's.
inline constexpr int kLastCol = kGridCols - 1;
inline constexpr int kLastRow = kGridRows - 1;

// Element of cell (y, x) in a cell grid, and in a difference image (the step
// from that cell to its right or lower neighbour).
constexpr int at(int y, int x) { return y * kGridCols + x; }

// The log-chroma images the edits read.
inline constexpr Slot kLrgSlot = Slot::W1;
inline constexpr Slot kLbgSlot = Slot::W2;
// The periodic differences, the neighbour the minuend.
inline constexpr Slot kDxRgSlot = Slot::W4;
inline constexpr Slot kDxBgSlot = Slot::W3;
inline constexpr Slot kDyRgSlot = Slot::W6;
inline constexpr Slot kDyBgSlot = Slot::W5;
// The divergences of the edited fields, which the reconstruction reads; the
// robust edits keep the squared residuals of the horizontal and the vertical
// pairs there until the divergences replace them.
inline constexpr Slot kDivRgSlot = Slot::W7;
inline constexpr Slot kDivBgSlot = Slot::W8;
inline constexpr Slot kResidualHSlot = Slot::W7;
inline constexpr Slot kResidualVSlot = Slot::W8;
static_assert(slot_offset(kResidualVSlot) == slot_offset(kResidualHSlot) + kGridBytes,
              "both residual grids in one block, for the selection");

}  // namespace vexnar
