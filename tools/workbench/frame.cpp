// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/frame.h"

#include <cmath>
#include <sstream>

namespace workbench {

// Bridges a held frame and the library: run_entry feeds it statistics, while the two functions
// after it turn outcomes into words. The channel views passed to the library point straight into
// the frame's arrays.
int32_t run_entry(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base, vexnar_mesh_t &out) {
    vexnar_bg_channel_t ch[4];
    for (int c = 0; c < 4; ++c) ch[c] = {s.ch[c].cnt.data(), s.ch[c].sum.data()};
    return vexnar_entry(&ch[kR], &ch[kGr], &ch[kGb], &ch[kB], &applied, &base, &out);
}

std::string_view rc_name(int32_t rc) {
    switch (rc) {
        case VEXNAR_OK: return "VEXNAR_OK";
        case VEXNAR_NO_MEMORY: return "VEXNAR_NO_MEMORY";
        case VEXNAR_NOT_INITIALISED: return "VEXNAR_NOT_INITIALISED";
        case VEXNAR_BAD_PARAM: return "VEXNAR_BAD_PARAM";
        case VEXNAR_BAD_OUTPUT_TABLE: return "VEXNAR_BAD_OUTPUT_TABLE";
        default: return "unknown code";
    }
}

std::optional<std::string> first_unusable_node(const vexnar_mesh_t &t) {
    static constexpr const char *kNames[4] = {"R", "Gr", "Gb", "B"};
    for (int p = 0; p < 4; ++p) {
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const float v = mesh_plane(t, p)[n];
            // isfinite turns away NaN and both infinities, the comparison zero and negative gains.
            if (!(std::isfinite(v) && v > 0)) {
                std::ostringstream s;
                // Nodes run row by row, 17 to a row: n = 30 gives row 30 / 17 = 1, column 30 % 17
                // = 13.
                s << kNames[p] << " row " << n / VEXNAR_MESH_COLS << " column " << n % VEXNAR_MESH_COLS << " is " << v;
                return s.str();
            }
        }
    }
    return std::nullopt;
}

}  // namespace workbench
