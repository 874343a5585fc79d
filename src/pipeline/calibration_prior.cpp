// SPDX-License-Identifier: BSD-2-Clause
// The camera module's calibration as a prior on the robust modes' correction.
#include <cstring>

#include "pipeline/calibration_state.h"

namespace vexnar {

void forget_calibration_frames(CalibrationState &c) {
    c.path_ready = false;
    c.has_estimate = false;
    c.estimated_kelvin = 0;
    c.confidence = 0.0f;
}

void keep_calibration(CalibrationState &c, const vexnar_mesh_t *tables, const uint32_t *kelvin, uint32_t n) {
    forget_calibration_frames(c);
    c.count = n;
    for (uint32_t k = 0; k < n; ++k) {
        const vexnar_mesh_t &t = tables[k];
        c.kelvin[k] = kelvin[k];
        for (int i = 0; i < kMeshNodes; ++i) {
            const float greens = t.gr[i] + t.gb[i];
            c.ratio_rg[k][i] = (2.0f * t.r[i]) / greens;
            c.ratio_bg[k][i] = (2.0f * t.b[i]) / greens;
        }
    }
}

}  // namespace vexnar
