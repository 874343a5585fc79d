// SPDX-License-Identifier: BSD-2-Clause
// The per-frame driver: argument checks, the stage sequence, and the output
// table composed from the base table and the two correction planes.
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/arena.h"
#include "core/fixed_point.h"
#include "core/module.h"
#include "pipeline/stages.h"
#include "platform/log.h"
#include "vexnar.h"

namespace vexnar {
namespace {

// Gains at or above this are not a plausible lens-shading table.
constexpr float kMaxGain = 8.0f;

bool channel_is_complete(const vexnar_bg_channel_t &c) { return c.cnt != nullptr && c.sum != nullptr; }

bool plane_is_positive(const float *plane) {
    for (int n = 0; n < kMeshNodes; ++n) {
        const float g = plane[n];
        if (!(std::isfinite(g) && g > 0.0f)) return false;
    }
    return true;
}

// Zero, negative or non-finite gains would poison the cached base reference
// and every estimation after it; refuse them at the door.
bool table_is_positive(const vexnar_mesh_t &t) {
    return plane_is_positive(t.r) && plane_is_positive(t.gr) && plane_is_positive(t.gb) &&
           plane_is_positive(t.b);
}

// The base planes are read again after out's planes are written, so the two
// must not share a byte.
bool planes_overlap(const vexnar_mesh_t &out, const vexnar_mesh_t &base) {
    const auto first = [](const vexnar_mesh_t &t) { return reinterpret_cast<std::uintptr_t>(t.r); };
    const auto last = [](const vexnar_mesh_t &t) {
        return reinterpret_cast<std::uintptr_t>(t.b + kMeshNodes);
    };
    return first(out) < last(base) && first(base) < last(out);
}

// Scales the Q16 planes to gains, multiplies them into the base and copies
// the greens; returns the smallest red or blue gain, or 1.0 if none is below.
float compose_output(const vexnar_mesh_t &base, vexnar_mesh_t &out) {
    for (int n = 0; n < kMeshNodes; ++n) {
        out.r[n] = out.r[n] * kQ16Unit;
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
bool table_is_within_limit(const vexnar_mesh_t &out) {
    for (int n = 0; n < kMeshNodes; ++n) {
        for (float g : {out.r[n], out.b[n], out.gr[n], out.gb[n]}) {
            if (!(g < kMaxGain)) return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace vexnar

using namespace vexnar;

extern "C" VEXNAR_API int32_t vexnar_entry(const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                                           const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b,
                                           const vexnar_mesh_t *applied, const vexnar_mesh_t *base,
                                           vexnar_mesh_t *out) {
    platform::log_error("%s  entering vexnar_entry", "vexnar_entry");
    ModuleState &s = module_state();
    if (s.arena == nullptr) {
        s.camif_width = 0;
        return VEXNAR_NOT_INITIALISED;
    }
    if (r == nullptr || gr == nullptr || gb == nullptr || b == nullptr || applied == nullptr ||
        base == nullptr || out == nullptr) {
        return VEXNAR_BAD_PARAM;
    }
    if (!channel_is_complete(*r) || !channel_is_complete(*gr) || !channel_is_complete(*gb) ||
        !channel_is_complete(*b) || !table_is_positive(*applied) || !table_is_positive(*base) ||
        planes_overlap(*out, *base)) {
        return VEXNAR_BAD_PARAM;
    }

    Arena &a = *s.arena;
    bin_statistics(s, *r, *gr, *gb, *b);
    prepare_log_chroma(s, *applied, *base);
    edit_gradients(s);
    reconstruct_shading(s);
    smooth_to_gains(s);
    grid_to_mesh(s, a.i32(Slot::W1), out->r);
    grid_to_mesh(s, a.i32(Slot::W2), out->b);

    const float m = compose_output(*base, *out);
    int32_t result = VEXNAR_OK;
    if (m > 0.0f && m < 1.0f) {
        scale_table(*out, 1.0f / m);
    } else if (m <= 0.0f) {
        platform::log_error("VEXNAR_BAD_OUTPUT_TABLE - 1\n");
        result = VEXNAR_BAD_OUTPUT_TABLE;
    }
    if (!table_is_within_limit(*out)) {
        platform::log_error("VEXNAR_BAD_OUTPUT_TABLE - 2\n");
        return VEXNAR_BAD_OUTPUT_TABLE;
    }
    return result;
}
