// SPDX-License-Identifier: BSD-2-Clause
// Runs steady-state estimations for scripts/insncount.sh, which counts the
// instructions of the whole program under qemu-user with K estimations and
// with none: the difference over K is the cost of one estimation.
//   vexnar_insncount_driver <estimations> [geometry] [frame] [mode]
// The frames are the benchmarks' (bench/frames.h); geometry 0 is 4208 x 3120
// with 64 x 64 regions. Two warm-up estimations on the same frame run in
// both runs: the first builds the base reference, the second settles
// anything else done once. The estimations go through the global interface
// (vexnar_init, vexnar_entry), each writing its trace line as in use: the
// path of every per-ABI count in docs/performance.md, which new counts must stay
// comparable with. scripts/callgrind.sh counts the instance path on x86-64
// ("instance"); an instance's estimation is the same work without that line.
// Modes 1 and 2 (VEXNAR_MODE_ROBUST, VEXNAR_MODE_ROBUST_TEMPORAL) run on an
// instance, which alone has them; mode 2 gathers the same frame frame after frame.
#include <cstdio>
#include <cstdlib>

#include "frames.h"

namespace {

// One estimation on the instance, or on the global interface when ctx is null.
int32_t run(vexnar_ctx_t *ctx, const bench::BenchFrame &f, vexnar_mesh_t &out) {
    return ctx != nullptr ? bench::run_estimate(ctx, f, out) : bench::run_entry(f, out);
}

[[gnu::noinline]] int32_t measured_estimations(vexnar_ctx_t *ctx, const bench::BenchFrame &f, long count,
                                               vexnar_mesh_t &out) {
    int32_t rc = 0;
    for (long i = 0; i < count; ++i) rc |= run(ctx, f, out);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : -1;
    const std::size_t geometry = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const std::size_t frame = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
    const unsigned long mode = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : VEXNAR_MODE_DEFINED;
    if (count < 0 || geometry >= bench::kGeometries.size() || mode >= VEXNAR_MODE_COUNT) {
        std::fprintf(stderr, "usage: %s <estimations> [geometry 0..%zu] [frame] [mode 0..%u]\n", argv[0],
                     bench::kGeometries.size() - 1, VEXNAR_MODE_COUNT - 1);
        return 2;
    }
    const auto &fs = bench::frames(geometry);
    if (frame >= fs.size()) {
        std::fprintf(stderr, "frame: 0..%zu\n", fs.size() - 1);
        return 2;
    }
    vexnar_ctx_t *ctx = nullptr;
    if (mode == VEXNAR_MODE_DEFINED) {
        if (vexnar_init(&bench::kGeometries[geometry].config) != VEXNAR_OK) return 1;
    } else {
        ctx = bench::create_instance(geometry);
        if (vexnar_ctx_set_mode(ctx, static_cast<uint32_t>(mode)) != VEXNAR_OK) return 1;
    }
    vexnar_mesh_t out{};
    int32_t rc = run(ctx, fs[frame], out);
    rc |= run(ctx, fs[frame], out);
    rc |= measured_estimations(ctx, fs[frame], count, out);
    std::printf("%s frame %zu (%s), mode %lu%s: %ld estimations, rc %d\n", bench::kGeometries[geometry].name, frame,
                bench::frame_source(), mode, ctx != nullptr ? " on an instance" : "", count, static_cast<int>(rc));
    if (ctx != nullptr) vexnar_ctx_destroy(ctx);
    vexnar_deinit();
    return rc == VEXNAR_OK ? 0 : 1;
}
