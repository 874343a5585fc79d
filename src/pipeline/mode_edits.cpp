// SPDX-License-Identifier: BSD-2-Clause
// The modes' table: the defined mode's thresholded edit, and the robust
// edits, which instances alone can run (the default instance has no robust
// state and stays in the defined mode). Every function a row points at is
// defined here, and so is every call through a row: the stack check bounds
// an indirect call by the deepest function of the caller's own object.
#include "pipeline/mode_edits.h"

#include <cstddef>
#include <iterator>

#include "pipeline/calibration_prior.h"
#include "pipeline/robust_state.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

struct ModeEdit {
    uint32_t mode;  // VEXNAR_MODE_*, the row's index
    void (*prepare)(EstimatorState &s);
    Edited (*edit)(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                   const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b);
    void (*keep)(EstimatorState &s);
    void (*commit)(EstimatorState &s);
};

void nothing(EstimatorState &) {}

Edited thresholded(EstimatorState &s, const vexnar_bg_channel_t &, const vexnar_bg_channel_t &,
                   const vexnar_bg_channel_t &, const vexnar_bg_channel_t &) {
    edit_gradients(s);
    return Edited::divergence;
}

// The robust model's tables depend on nothing configured: built once, when
// the instance first enters a robust mode.
void build_basis(EstimatorState &s) { build_robust_basis(*s.robust); }

// The calibration's prior around a robust edit: a frame that its own fit
// left uncorrected may take the path's fit instead; a fitted frame's
// correction is checked against the path before it is bounded.
Edited with_prior(EstimatorState &s, Edited edited) {
    const bool uncorrected = s.counts.frame_outcome == FrameCounts::kNone;
    return has_calibration(s) && uncorrected ? fall_back_on_path(s, edited) : edited;
}
void check_prior(EstimatorState &s) {
    if (has_calibration(s) && s.counts.frame_outcome == FrameCounts::kFitted) check_against_path(s);
}

Edited robust(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
              const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    prepare_prior(s);
    edit_gradients_robust(s, r, gr, gb, b);
    return with_prior(s, Edited::divergence);
}

Edited temporal(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    prepare_prior(s);
    return with_prior(s, edit_gradients_temporal(s, r, gr, gb, b));
}
// The robust modes bound their correction before it is kept and damped.
void keep_robust(EstimatorState &s) {
    check_prior(s);
    bound_correction(s);
}
void keep_temporal(EstimatorState &s) {
    check_prior(s);
    bound_correction(s);
    keep_correction(s);
}
void commit_history(EstimatorState &s) { commit_temporal(s); }

constexpr ModeEdit kModeEdits[] = {
    {VEXNAR_MODE_DEFINED, nothing, thresholded, nothing, nothing},
    {VEXNAR_MODE_ROBUST, build_basis, robust, keep_robust, nothing},
    {VEXNAR_MODE_ROBUST_TEMPORAL, build_basis, temporal, keep_temporal, commit_history},
};
static_assert(std::size(kModeEdits) == VEXNAR_MODE_COUNT, "a row for every mode of the header");

constexpr bool rows_in_mode_order() {
    for (std::size_t m = 0; m < std::size(kModeEdits); ++m) {
        if (kModeEdits[m].mode != m) return false;
    }
    return true;
}
static_assert(rows_in_mode_order(), "row m is mode m's");

// s.mode is always known: enter_mode admits only the table's modes.
const ModeEdit &row(const EstimatorState &s) { return kModeEdits[s.mode]; }

}  // namespace

bool mode_is_known(uint32_t mode) { return mode < std::size(kModeEdits); }

void enter_mode(EstimatorState &s, uint32_t mode) {
    kModeEdits[mode].prepare(s);
    s.mode = mode;
}

Edited edit_in_mode(EstimatorState &s, const vexnar_bg_channel_t &r, const vexnar_bg_channel_t &gr,
                    const vexnar_bg_channel_t &gb, const vexnar_bg_channel_t &b) {
    return row(s).edit(s, r, gr, gb, b);
}

void keep_in_mode(EstimatorState &s) { row(s).keep(s); }

void commit_in_mode(EstimatorState &s) { row(s).commit(s); }

}  // namespace vexnar
