// SPDX-License-Identifier: BSD-2-Clause
// The modes' table: the defined mode's thresholded edit, and the robust
// edits, which instances alone can run (the default instance has no robust
// state and stays in the defined mode).
#include "pipeline/mode_edits.h"

#include <cstddef>
#include <iterator>

#include "pipeline/robust_state.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

void nothing(EstimatorState &) {}

Edited thresholded(EstimatorState &s, const vexnar_bg_channel_t *const[4]) {
    edit_gradients(s);
    return Edited::divergence;
}

// The robust model's tables depend on nothing configured: built once, when
// the instance first enters a robust mode.
void build_basis(EstimatorState &s) { build_robust_basis(*s.robust); }

Edited robust(EstimatorState &s, const vexnar_bg_channel_t *const channels[4]) {
    edit_gradients_robust(s, channels);
    return Edited::divergence;
}

constexpr ModeEdit kModeEdits[] = {
    {VEXNAR_MODE_DEFINED, nothing, thresholded, nothing, nothing},
    {VEXNAR_MODE_ROBUST, build_basis, robust, nothing, nothing},
    {VEXNAR_MODE_ROBUST_TEMPORAL, build_basis, edit_gradients_temporal, keep_correction, commit_temporal},
};
static_assert(std::size(kModeEdits) == VEXNAR_MODE_COUNT, "a row for every mode of the header");

constexpr bool rows_in_mode_order() {
    for (std::size_t m = 0; m < std::size(kModeEdits); ++m) {
        if (kModeEdits[m].mode != m) return false;
    }
    return true;
}
static_assert(rows_in_mode_order(), "row m is mode m's");

}  // namespace

const ModeEdit *mode_edit(uint32_t mode) { return mode < std::size(kModeEdits) ? &kModeEdits[mode] : nullptr; }

}  // namespace vexnar
