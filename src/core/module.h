// SPDX-License-Identifier: BSD-2-Clause
// The library's one instance of module state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"

namespace vexnar {

struct ModuleState {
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
};

// The one instance, zero-initialised at load.
ModuleState &module_state();

}  // namespace vexnar
