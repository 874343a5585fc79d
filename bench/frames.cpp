// SPDX-License-Identifier: BSD-2-Clause
#include "frames.h"

#include <map>

#if defined(VEXNAR_BENCH_HAVE_WORKBENCH)
#include "workbench/synth.h"
#else
#include "support/scenes.h"
#endif

namespace bench {
namespace {

constexpr int kFramesPerGeometry = 4;
constexpr uint64_t kSeed = 0x5eed0006;

#if defined(VEXNAR_BENCH_HAVE_WORKBENCH)
BenchFrame render(const vexnar_config_t &c, int index) {
    const workbench::Geometry g{c.camif_width, c.camif_height, c.elem_width, c.elem_height};
    const workbench::SynthFrame s = workbench::synth_frame(g, index, kSeed);
    BenchFrame f;
    for (std::size_t k = 0; k < 4; ++k) {
        f.cnt[k].assign(s.stats.ch[k].cnt.begin(), s.stats.ch[k].cnt.end());
        f.sum[k].assign(s.stats.ch[k].sum.begin(), s.stats.ch[k].sum.end());
    }
    f.applied = s.applied;
    f.base = s.base;
    return f;
}
#else
BenchFrame render(const vexnar_config_t &c, int index) {
    using namespace vexnar::test;
    const Geometry g{c.camif_width, c.camif_height, c.elem_width, c.elem_height};
    vexnar_mesh_t applied = uniform_table(1.1f, 1.0f, 1.0f, 1.2f);
    const double pan = 0.02 * index;
    const Scene scene = [pan](double x, double y) {
        const double texture = 1 + 0.04 * ((static_cast<int>((x + pan + 1) * 40) + static_cast<int>((y + 1) * 30)) % 3);
        if (x + pan > -0.3 && x + pan < 0.1 && y > -0.2 && y < 0.3) return Colour{180 * texture, 90 * texture, 40 * texture};
        return Colour{110 * texture, 120 * texture, 95 * texture};
    };
    const Frame fr = render_frame(g, scene, radial_falloff(0.25), radial_falloff(-0.1), applied);
    BenchFrame f;
    const ChannelStats *src[4] = {&fr.r, &fr.gr, &fr.gb, &fr.b};
    for (std::size_t k = 0; k < 4; ++k) {
        f.cnt[k] = src[k]->cnt;
        f.sum[k] = src[k]->sum;
    }
    f.applied = applied;
    f.base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    return f;
}
#endif

}  // namespace

const std::vector<BenchFrame> &frames(std::size_t geometry) {
    static std::map<std::size_t, std::vector<BenchFrame>> cache;
    auto &v = cache[geometry];
    if (v.empty()) {
        for (int i = 0; i < kFramesPerGeometry; ++i) v.push_back(render(kGeometries[geometry].config, i));
    }
    return v;
}

const char *frame_source() {
#if defined(VEXNAR_BENCH_HAVE_WORKBENCH)
    return "workbench synthetic frames (tools/workbench/synth)";
#else
    return "test scenes (tests/support/scenes)";
#endif
}

int32_t run_entry(const BenchFrame &f, vexnar_mesh_t &out) {
    const auto c = f.channels();
    return vexnar_entry(&c[0], &c[1], &c[2], &c[3], &f.applied, &f.base, &out);
}

}  // namespace bench
