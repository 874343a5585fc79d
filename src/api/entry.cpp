// SPDX-License-Identifier: BSD-2-Clause
// The per-frame driver: argument checks, the stage sequence, and the output
// table composed from the base table and the two correction planes.
#include <cstdint>
#include <limits>

#include "api/driver.h"
#include "core/arena.h"
#include "core/fixed_point.h"
#include "core/in_use.h"
#include "core/simd.h"
#include "core/state.h"
#include "pipeline/calibration_prior.h"
#include "pipeline/mode_edits.h"
#include "pipeline/output_table.h"
#include "pipeline/stages.h"
#include "platform/log.h"
#include "vexnar.h"

namespace vexnar {
namespace {

bool channel_is_complete(const vexnar_bg_channel_t &c, const char *name, Reason *why) {
    if (c.cnt != nullptr && c.sum != nullptr) return true;
    return refuse(why, c.cnt == nullptr ? "%s.cnt: null" : "%s.sum: null", name);
}

// Finite and positive is 0 < g <= FLT_MAX, which a NaN fails: four gains at
// a time, and one gain, for the reason.
constexpr float kLargestGain = std::numeric_limits<float>::max();
bool plane_is_positive(const float *plane) {
    const auto good = [](simd::f32x4 g) { return (g > 0.0f) & (g <= kLargestGain); };
    return simd::every_element(plane, kMeshNodes, good);
}
bool gain_is_positive(float g) { return g > 0.0f && g <= kLargestGain; }

// Names the first gain of t that is not finite and positive.
[[gnu::cold]] bool refuse_table(const vexnar_mesh_t &t, const char *name, Reason *why) {
    const struct {
        const float *plane;
        const char *name;
    } planes[] = {{t.r, "R"}, {t.gr, "Gr"}, {t.gb, "Gb"}, {t.b, "B"}};
    for (const auto &p : planes) {
        if (plane_is_positive(p.plane)) continue;
        int node = 0;
        while (node + 1 < kMeshNodes && gain_is_positive(p.plane[node])) ++node;
        return refuse(why, "%s: gain at node %d of %s is %.9g", name, node, p.name, static_cast<double>(p.plane[node]));
    }
    return false;
}

// Zero, negative or non-finite gains would poison the cached base reference
// and every estimation after it; refuse them at the door.
bool table_is_positive(const vexnar_mesh_t &t, const char *name, Reason *why) {
    if (plane_is_positive(t.r) && plane_is_positive(t.gr) && plane_is_positive(t.gb) && plane_is_positive(t.b)) {
        return true;
    }
    return refuse_table(t, name, why);
}

// Names the first null pointer.
[[gnu::cold]] bool refuse_null(const void *r, const void *gr, const void *gb, const void *b, const void *applied,
                               const void *base, Reason *why) {
    const struct {
        const void *p;
        const char *name;
    } pointers[] = {{r, "r"}, {gr, "gr"}, {gb, "gb"}, {b, "b"}, {applied, "applied"}, {base, "base"}};
    for (const auto &p : pointers) {
        if (p.p == nullptr) return refuse(why, "%s: null", p.name);
    }
    return refuse(why, "out: null");
}

// The base planes are read again after out's planes are written, so the two
// must not share a byte.
bool planes_overlap(const vexnar_mesh_t &out, const vexnar_mesh_t &base) {
    const auto first = [](const vexnar_mesh_t &t) { return reinterpret_cast<std::uintptr_t>(t.r); };
    const auto last = [](const vexnar_mesh_t &t) { return reinterpret_cast<std::uintptr_t>(t.b + kMeshNodes); };
    return first(out) < last(base) && first(base) < last(out);
}

}  // namespace

bool table_gains_are_positive(const vexnar_mesh_t &t, const char *name, Reason *why) {
    return table_is_positive(t, name, why);
}

bool arguments_are_usable(const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr, const vexnar_bg_channel_t *gb,
                          const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied, const vexnar_mesh_t *base,
                          const vexnar_mesh_t *out, Reason *why) {
    if (r == nullptr || gr == nullptr || gb == nullptr || b == nullptr || applied == nullptr || base == nullptr ||
        out == nullptr) {
        return refuse_null(r, gr, gb, b, applied, base, why);
    }
    return channel_is_complete(*r, "r", why) && channel_is_complete(*gr, "gr", why) &&
           channel_is_complete(*gb, "gb", why) && channel_is_complete(*b, "b", why) &&
           table_is_positive(*applied, "applied", why) && table_is_positive(*base, "base", why) &&
           (!planes_overlap(*out, *base) || refuse(why, "out: overlaps base"));
}

int32_t estimate(EstimatorState &s, const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                 const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                 const vexnar_mesh_t *base, vexnar_mesh_t *out) {
    if (s.arena == nullptr) {
        s.camif_width = 0;
        return VEXNAR_NOT_INITIALISED;
    }
    if (!arguments_are_usable(r, gr, gb, b, applied, base, out)) return VEXNAR_BAD_PARAM;

    Arena &a = *s.arena;
    bin_statistics(s, *r, *gr, *gb, *b);
    prepare_log_chroma(s, *applied, *base);
    if (edit_in_mode(s, *r, *gr, *gb, *b) == Edited::divergence) {
        reconstruct_shading(s);
        smooth_shading(s);
    }
    keep_in_mode(s);
    damp_corrections(s);
    shading_to_gains(s);
    grid_to_mesh(s, a.i32(Slot::W1), out->r);
    grid_to_mesh(s, a.i32(Slot::W2), out->b);

    const int32_t result = finish_output_table(*base, *out, s.log);
    if (result == VEXNAR_OK) {  // a failed frame leaves the filter and the mode's state as they were
        commit_damping(s);
        commit_in_mode(s);
    }
    count_prior(s, result);
    count_frame(s, result);
    return result;
}

}  // namespace vexnar

using namespace vexnar;

extern "C" VEXNAR_API int32_t vexnar_entry(const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                                           const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b,
                                           const vexnar_mesh_t *applied, const vexnar_mesh_t *base,
                                           vexnar_mesh_t *out) {
    platform::log_error("%s  entering vexnar_entry", "vexnar_entry");
    InUseScope in_use(default_in_use());
    if (!in_use.held()) return VEXNAR_BUSY;
    return estimate(default_state(), r, gr, gb, b, applied, base, out);
}
