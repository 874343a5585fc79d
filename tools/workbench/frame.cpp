// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/frame.h"

#include <algorithm>
#include <cmath>

namespace workbench {

double mesh_value_at(const float *plane, const Geometry &g, double px, double py) {
    const double x = std::clamp(px * (VEXNAR_MESH_COLS - 1) / g.width, 0.0, double(VEXNAR_MESH_COLS - 1));
    const double y = std::clamp(py * (VEXNAR_MESH_ROWS - 1) / g.height, 0.0, double(VEXNAR_MESH_ROWS - 1));
    const int u = std::min(int(x), VEXNAR_MESH_COLS - 2);
    const int t = std::min(int(y), VEXNAR_MESH_ROWS - 2);
    const double wx = x - u;
    const double wy = y - t;
    const auto at = [&](int tt, int uu) { return double(plane[tt * VEXNAR_MESH_COLS + uu]); };
    return (1 - wy) * ((1 - wx) * at(t, u) + wx * at(t, u + 1)) + wy * ((1 - wx) * at(t + 1, u) + wx * at(t + 1, u + 1));
}

int32_t run_entry(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base,
                  vexnar_mesh_t &out) {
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

}  // namespace workbench
