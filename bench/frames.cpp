// SPDX-License-Identifier: BSD-2-Clause
#include "frames.h"

#include <cstdlib>
#include <map>

#include "kit/synth.h"

namespace bench {
namespace {

// Bounds the frame index the drivers may ask for: frames() renders indices 0 to 3.
constexpr int kFramesPerGeometry = 4;
constexpr uint64_t kSeed = 0x5eed0006;

// Turns one synthetic frame into owned vectors, since channels() later hands out raw pointers into
// them. The seed is fixed, so frames differ by geometry and index alone.
BenchFrame render(const vexnar_config_t &c, int index) {
    const vexnar::kit::Geometry g{c.camif_width, c.camif_height, c.elem_width, c.elem_height};
    const vexnar::kit::SynthFrame s = vexnar::kit::synth_frame(g, index, kSeed);
    BenchFrame f;
    for (std::size_t k = 0; k < 4; ++k) {
        f.cnt[k].assign(s.stats.ch[k].cnt.begin(), s.stats.ch[k].cnt.end());
        f.sum[k].assign(s.stats.ch[k].sum.begin(), s.stats.ch[k].sum.end());
    }
    f.applied = s.applied;
    f.base = s.base;
    return f;
}

}  // namespace

const std::vector<BenchFrame> &frames(std::size_t geometry) {
    // References into a std::map stay valid when other keys are inserted, so a caller may hold one
    // geometry's frames while another's are rendered. An empty vector marks a geometry not
    // rendered yet.
    static std::map<std::size_t, std::vector<BenchFrame>> cache;
    auto &v = cache[geometry];
    if (v.empty()) {
        for (int i = 0; i < kFramesPerGeometry; ++i) v.push_back(render(kGeometries[geometry].config, i));
    }
    return v;
}

const char *frame_source() { return "the test kit's synthetic textured scene (tools/kit/synth)"; }

int32_t run_estimate(vexnar_ctx_t *ctx, const BenchFrame &f, vexnar_mesh_t &out) {
    // The channel structs point into f's vectors, so f has to outlive the call.
    const auto c = f.channels();
    return vexnar_ctx_estimate(ctx, &c[0], &c[1], &c[2], &c[3], &f.applied, &f.base, &out);
}

vexnar_ctx_t *create_instance(std::size_t geometry) {
    vexnar_ctx_t *ctx = nullptr;
    if (vexnar_ctx_create(&kGeometries[geometry].config, &ctx) != VEXNAR_OK) std::abort();
    return ctx;
}

int32_t run_entry(const BenchFrame &f, vexnar_mesh_t &out) {
    const auto c = f.channels();
    return vexnar_entry(&c[0], &c[1], &c[2], &c[3], &f.applied, &f.base, &out);
}

}  // namespace bench
