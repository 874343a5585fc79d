// SPDX-License-Identifier: BSD-2-Clause
// The output table: the correction gains multiplied into the base table's
// R and B planes, the greens copied, the table normalised and validated.
#include "pipeline/output_table.h"

#include <cstring>
#include <initializer_list>

#include "core/arena.h"
#include "core/fixed_point.h"
#include "core/simd.h"
#include "platform/log.h"

namespace vexnar {
namespace {

// Gains at or above this are not a plausible lens-shading table.
constexpr float kMaxGain = 8.0f;

using simd::f32x4;
using simd::kLanes;

// 55 groups of four nodes, then the last node on its own.
constexpr int kWholeGroups = kMeshNodes / kLanes * kLanes;

f32x4 get(const float *p) { return simd::load(p); }

// The smaller of m and g by a plain less-than: a NaN never becomes it.
float below(float g, float m) { return g < m ? g : m; }
f32x4 below(f32x4 g, f32x4 m) { return g < m ? g : m; }

// Returns the smallest red or blue gain, or 1.0 if none is below it. Each
// node gets exactly the scalar products; which of two equal minima wins does
// not matter (only zeros of both signs compare equal and differ, and both
// mean a bad table).
float combine_with_base(const vexnar_mesh_t &base, vexnar_mesh_t &out) {
    f32x4 m4 = simd::splat(1.0f);
    for (int n = 0; n < kWholeGroups; n += kLanes) {
        const f32x4 r = get(base.r + n) * (get(out.r + n) * kQ16Unit);  // the inner product is exact
        const f32x4 b = get(base.b + n) * (get(out.b + n) * kQ16Unit);
        simd::store(out.r + n, r);
        simd::store(out.b + n, b);
        m4 = below(b, below(r, m4));
    }
    float m = below(m4[3], below(m4[2], below(m4[1], m4[0])));
    for (int n = kWholeGroups; n < kMeshNodes; ++n) {
        out.r[n] = base.r[n] * (out.r[n] * kQ16Unit);
        m = below(out.r[n], m);
        out.b[n] = base.b[n] * (out.b[n] * kQ16Unit);
        m = below(out.b[n], m);
    }
    std::memcpy(out.gr, base.gr, sizeof out.gr);
    std::memcpy(out.gb, base.gb, sizeof out.gb);
    return m;
}

void scale_table(vexnar_mesh_t &out, float s) {
    for (float *plane : {out.r, out.gr, out.gb, out.b}) {
        for (int n = 0; n < kWholeGroups; n += kLanes) simd::store(plane + n, get(plane + n) * s);
        for (int n = kWholeGroups; n < kMeshNodes; ++n) plane[n] = plane[n] * s;
    }
}

// A NaN gain fails like an excessive one: passing it would report a broken
// table as success.
bool within_limit(const vexnar_mesh_t &out) {
    const auto below_limit = [](f32x4 g) { return g < kMaxGain; };
    for (const float *plane : {out.r, out.gr, out.gb, out.b}) {
        if (!simd::every_element(plane, kMeshNodes, below_limit)) return false;
    }
    return true;
}

// The two rules of validation, gain by gain, as find_failed_gain names them.
bool is_below_limit(float g) { return g < kMaxGain; }
bool is_above_zero(float g) { return g > 0.0f; }

}  // namespace

bool find_failed_gain(const vexnar_mesh_t &out, FailedGain &f) {
    const struct {
        const float *plane;
        const char *name;
        bool red_or_blue;
    } planes[] = {{out.r, "R", true}, {out.gr, "Gr", false}, {out.gb, "Gb", false}, {out.b, "B", true}};
    for (const auto &p : planes) {
        for (int n = 0; n < kMeshNodes; ++n) {
            const float g = p.plane[n];
            const bool too_large = !is_below_limit(g);
            if (too_large || (p.red_or_blue && !is_above_zero(g))) {
                f = FailedGain{p.name, n, g, too_large};
                return true;
            }
        }
    }
    return false;
}

int32_t finish_output_table(const vexnar_mesh_t &base, vexnar_mesh_t &out, const platform::LogSink &log) {
    const float m = combine_with_base(base, out);
    int32_t result = VEXNAR_OK;
    if (m > 0.0f && m < 1.0f) {
        scale_table(out, 1.0f / m);
    } else if (m <= 0.0f) {
        platform::log_failure(log, "VEXNAR_BAD_OUTPUT_TABLE - 1\n");
        result = VEXNAR_BAD_OUTPUT_TABLE;
    }
    if (!within_limit(out)) {
        platform::log_failure(log, "VEXNAR_BAD_OUTPUT_TABLE - 2\n");
        return VEXNAR_BAD_OUTPUT_TABLE;
    }
    return result;
}

}  // namespace vexnar
