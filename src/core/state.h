// SPDX-License-Identifier: BSD-2-Clause
// The estimator's state: the default instance's (behind the global
// interface) and the one inside every vexnar_ctx_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "platform/log.h"
#include "vexnar.h"

namespace vexnar {

// The temporal filter on the Q16 smoothed shading (pipeline/damp_corrections.cpp).
inline constexpr uint32_t kDampingOff = VEXNAR_DAMPING_OFF;  // speed 1.0: each frame's estimate taken whole

struct Damping {
    uint32_t speed_q16 = kDampingOff;  // 1..65536; kDampingOff: the filter does not run
    bool primed = false;               // rg / bg hold the last committed output of the filter
    int32_t rg[kGridSize] = {};
    int32_t bg[kGridSize] = {};
};

// The estimation mode (VEXNAR_MODE_*; what each changes: pipeline/mode_edits.h);
// the default instance stays in the defined one.
inline constexpr uint32_t kModeDefined = VEXNAR_MODE_DEFINED;

// The robust edit's state (pipeline/robust_state.h) and the temporal edit's
// history (pipeline/temporal_state.h), which only instances have.
struct RobustState;
struct TemporalState;
// The camera module's calibration (pipeline/calibration_state.h), likewise.
struct CalibrationState;

// What an instance's frames gave since the last forgetting call
// (vexnar_ctx_get_stats): the robust edits note each frame's outcome and
// reason (VEXNAR_FIT_*), which the driver counts once the frame's table is
// known; a refused frame is counted in any mode.
struct FrameCounts {
    enum Outcome : uint8_t { kNoRobustFrame, kFitted, kHeld, kNone };
    uint32_t fitted, held, none, refused;
    uint32_t by_reason[VEXNAR_FIT_REASON_COUNT];
    uint32_t last_reason;   // of the last robust frame, counted or not: the log's state
    Outcome frame_outcome;  // this frame's, until counted
    uint32_t frame_reason;
    // The calibration's part (VEXNAR_PRIOR_*), counted alike.
    uint32_t by_prior[VEXNAR_PRIOR_REASON_COUNT];
    uint32_t last_prior;
    uint32_t frame_prior;
};

struct EstimatorState {
    // Geometry of the last successful configuration. camif_width doubles as
    // the configured marker: it is 0 exactly when there is no arena.
    uint32_t camif_width;
    uint32_t camif_height;
    uint32_t elem_width;
    uint32_t elem_height;
    uint32_t FullCnt;  // pixels of one channel in one 2 x 3-region cell
    uint32_t offsetH;  // left margin of the statistics window, pixels
    uint32_t offsetV;  // top margin of the statistics window, pixels
    float thres;       // squared joint gradient threshold
    bool ref_ready;    // ref_lrg / ref_lbg hold the cached base reference
    Arena *arena;

    // Where failure and configuration lines go; null fn: the library's channels.
    platform::LogSink log;
    Damping damping;
    uint32_t mode = kModeDefined;             // kept across configurations
    RobustState *robust = nullptr;            // beside an instance's arena; null in the default instance
    TemporalState *temporal = nullptr;        // likewise
    CalibrationState *calibration = nullptr;  // likewise
    FrameCounts counts{};
};

}  // namespace vexnar
