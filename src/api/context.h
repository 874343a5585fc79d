// SPDX-License-Identifier: BSD-2-Clause
// What a vexnar_ctx_t holds: estimator state, its in-use flag and its arena, in
// one block (the library's own allocation or the caller's memory).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "api/reason.h"
#include "core/arena.h"
#include "core/in_use.h"
#include "core/state.h"
#include "pipeline/calibration_state.h"
#include "pipeline/robust_state.h"
#include "pipeline/temporal_state.h"
#include "platform/log.h"
#include "vexnar.h"

namespace vexnar {

// The first bytes of every block: a live instance's, and, once destroyed,
// the marker that tells a second destroy of caller memory to do nothing.
inline constexpr uint64_t kLiveMarker = 0x76786e72'6c697665u;       // "vxnr" "live"
inline constexpr uint64_t kDestroyedMarker = 0x76786e72'64656164u;  // "vxnr" "dead"

}  // namespace vexnar

struct vexnar_ctx {
    uint64_t marker = vexnar::kLiveMarker;  // first, at the block's start
    vexnar::EstimatorState state;           // state.arena points at arena below
    mutable vexnar::InUse in_use;           // queries on a const instance hold it too
    bool owns_memory;                       // created by vexnar_ctx_create: destroy frees the block
    vexnar::Reason last_error;              // the last refusal's reason; empty after a success
    // The sink the options named; state.log reaches it through the instance,
    // which notes the thread inside it (an instance's sink runs on the thread
    // that holds the instance, so that thread must not wait for it).
    vexnar::platform::LogSink host_log;
    std::atomic<std::thread::id> sink_thread;  // none while no sink call is under way
    vexnar::Arena arena;
    vexnar::RobustState robust;            // state.robust points here; only the robust modes use it
    vexnar::TemporalState temporal;        // state.temporal points here; only the temporal mode uses it
    vexnar::CalibrationState calibration;  // state.calibration points here; only the robust modes use it
};

static_assert(offsetof(vexnar_ctx, marker) == 0, "the marker opens the block");
static_assert(alignof(vexnar_ctx) <= VEXNAR_CTX_ALIGN, "the documented alignment suffices");
static_assert(sizeof(vexnar_ctx) <= VEXNAR_CTX_BYTES, "the header's bound holds");
