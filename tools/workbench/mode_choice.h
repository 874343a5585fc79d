// SPDX-License-Identifier: BSD-2-Clause
// Which mode (and speed) to run: the modes measured side by side on one
// figure, ranked in one headline, "undecided" where they are closer than the
// figure's noise.
//
// The rule: each (mode, speed) has the figure it is ranked on (the residual
// left on the grey card, lower is better) with its standard error. A mode
// stands with its best speed; of the speeds within the noise of that best,
// the one with the lowest `second` figure (the steadiest in a sweep, the
// fastest to settle in a step) is named. The best mode wins by the margin to
// the next mode's figure; under the noise, twice the combined standard error
// of the two and never under kChoiceResolution, the headline says
// "undecided".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbench/figures.h"

namespace workbench {

// The figures' printed precision: a margin under it cannot be read.
inline constexpr double kChoiceResolution = 0.01;

struct ModeCandidate {
    uint32_t mode = 0;
    uint32_t damping_q16 = 0;
    double figure = 0;  // points, lower is better; NaN when not measured
    double stderr_pts = 0;
    double second = 0;   // the tie-breaker between a mode's speeds, lower is better
    bool usable = true;  // every frame estimated (and, in a step, settled)
};

struct ModeChoice {
    std::optional<std::size_t> pick;       // into the candidates; none when none is usable
    std::optional<std::size_t> runner_up;  // the next mode's best
    bool decided = false;
    double margin = 0, noise = 0;
    std::string headline;  // "recommended: robust, damping 16384 (...)" or "recommended: undecided ..."
    std::string rule;
};

// `figure_name` says what the figure is ("grey card residual left, ...");
// `second_name` what breaks a tie between speeds.
ModeChoice choose_mode(const std::vector<ModeCandidate> &c, const std::string &figure_name,
                       const std::string &second_name);
json mode_choice_json(const ModeChoice &m, const std::vector<ModeCandidate> &c);

// The standard error of the mean of `values` (0 for fewer than two).
double standard_error(const std::vector<double> &values);

}  // namespace workbench
