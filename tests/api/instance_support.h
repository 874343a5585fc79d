// SPDX-License-Identifier: BSD-2-Clause
// Frames for the instance tests: a shaded scene with per-frame noise in the
// statistics, and a call of one instance on a frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/scenes.h"

namespace vexnar::test {

// The frame with every region's sums scaled by 1 + u, u uniform in
// [-noise, noise], independently per region and channel.
inline Frame noisy(const Frame &clean, double noise, uint64_t seed) {
    Frame f = clean;
    SplitMix rng(seed);
    for (ChannelStats *c : {&f.r, &f.gr, &f.gb, &f.b}) {
        for (uint32_t &s : c->sum) s = static_cast<uint32_t>(std::lround(s * (1.0 + rng.uniform(-noise, noise))));
    }
    return f;
}

inline Frame shaded_grey(const Geometry &g, double depth_r = 0.18, double depth_b = 0.12) {
    const Scene grey = [](double, double) { return Colour{120, 128, 110}; };
    return render_frame(g, grey, radial_falloff(depth_r), radial_falloff(depth_b),
                        uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
}

inline int32_t estimate_on(vexnar_ctx_t *ctx, const Frame &f, vexnar_mesh_t &out) {
    const vexnar_bg_channel_t cr = f.r.record(), cgr = f.gr.record(), cgb = f.gb.record(), cb = f.b.record();
    return vexnar_ctx_estimate(ctx, &cr, &cgr, &cgb, &cb, &f.applied, &f.base, &out);
}

inline bool same_bits(const vexnar_mesh_t &a, const vexnar_mesh_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace vexnar::test
