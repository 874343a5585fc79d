// SPDX-License-Identifier: BSD-2-Clause
#include "core/output_table.h"

#include <initializer_list>

#include "core/arena.h"
#include "core/fixed_point.h"
#include "platform/log.h"

namespace vexnar {
namespace {

// Gains at or above this are not a plausible lens-shading table.
constexpr float kMaxGain = 8.0f;

// Returns the smallest red or blue gain, or 1.0 if none is below it. Plain
// less-than comparisons: a NaN product never becomes the minimum.
float combine_with_base(const vexnar_mesh_t &base, vexnar_mesh_t &out) {
    for (int n = 0; n < kMeshNodes; ++n) {
        out.r[n] = out.r[n] * kQ16Unit;  // exact
        out.b[n] = out.b[n] * kQ16Unit;
    }
    float m = 1.0f;
    for (int n = 0; n < kMeshNodes; ++n) {
        out.r[n] = base.r[n] * out.r[n];
        if (out.r[n] < m) m = out.r[n];
        out.b[n] = base.b[n] * out.b[n];
        if (out.b[n] < m) m = out.b[n];
        out.gr[n] = base.gr[n];
        out.gb[n] = base.gb[n];
    }
    return m;
}

void scale_table(vexnar_mesh_t &out, float s) {
    for (float *plane : {out.r, out.gr, out.gb, out.b}) {
        for (int n = 0; n < kMeshNodes; ++n) plane[n] = plane[n] * s;
    }
}

// A NaN gain fails like an excessive one: passing it would report a broken
// table as success.
bool within_limit(const vexnar_mesh_t &out) {
    for (int n = 0; n < kMeshNodes; ++n) {
        for (float g : {out.r[n], out.b[n], out.gr[n], out.gb[n]}) {
            if (!(g < kMaxGain)) return false;
        }
    }
    return true;
}

}  // namespace

int32_t finish_output_table(const vexnar_mesh_t &base, vexnar_mesh_t &out) {
    const float m = combine_with_base(base, out);
    int32_t result = VEXNAR_OK;
    if (m > 0.0f && m < 1.0f) {
        scale_table(out, 1.0f / m);
    } else if (m <= 0.0f) {
        platform::log_error("VEXNAR_BAD_OUTPUT_TABLE - 1\n");
        result = VEXNAR_BAD_OUTPUT_TABLE;
    }
    if (!within_limit(out)) {
        platform::log_error("VEXNAR_BAD_OUTPUT_TABLE - 2\n");
        return VEXNAR_BAD_OUTPUT_TABLE;
    }
    return result;
}

}  // namespace vexnar
