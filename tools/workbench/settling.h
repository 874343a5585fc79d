// SPDX-License-Identifier: BSD-2-Clause
// How a closed loop follows a step of light: the share of the step still to
// go, frame by frame, and the frames it takes to settle.
//
// A frame's position is ten figures: per ratio (R/G and B/G) the grey card's
// four corners against its centre, through the frame's output, and the mean
// colour gain of the output's inner nodes, each in percent. The step is what
// the loop has to travel: its size is the largest distance, over the ten
// figures, between the position through the table in effect when the light
// changed and the last frame's. Every figure is compared on its own and
// unsigned, so a worst corner that switches between two corners of opposite
// sign does not make the count jump.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "workbench/metrics.h"

namespace workbench {

inline constexpr std::size_t kPositionFigures = 10;
using LoopPosition = std::array<double, kPositionFigures>;

// The position of one frame: the grey card through `out` and `out` itself.
LoopPosition loop_position(const ChromaResidual &grey, const vexnar_mesh_t &out);

// A frame is settled from the first frame after which the remaining step
// stays within kSettleShare of the step's size to the end of the run; the
// absolute count asks the same of kSettleBandPts.
inline constexpr double kSettleShare = 0.1;
inline constexpr double kSettleBandPts = 0.5;

struct Settling {
    double step_pts = 0;  // the step's size (the largest figure's distance)
    // Per frame from the step on: the remaining step / its size (NaN for a failed frame).
    std::vector<double> to_go;
    // Frames counted so that settling at the step frame itself is 1; none
    // when only the last frame qualifies (the run ended before it could stay).
    std::optional<int> frames;           // within kSettleShare of the step
    std::optional<int> frames_absolute;  // within kSettleBandPts
    bool inside_band() const { return step_pts <= kSettleBandPts; }
};

// `at_step` is the position through the table in effect when the light
// changed; `after[k]` that of the k-th frame from the step on, nothing for a
// failed frame (never settled).
Settling measure_settling(const LoopPosition &at_step, const std::vector<std::optional<LoopPosition>> &after);

}  // namespace workbench
