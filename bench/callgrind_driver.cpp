// SPDX-License-Identifier: BSD-2-Clause
// Runs estimations for scripts/callgrind.sh: renders the frames and builds
// the base reference uninstrumented, then measures `count` steady-state
// estimations inside measured_estimations().
//   vexnar_callgrind_driver [geometry] [estimations] [portable] [instance]
// The estimations go through the global interface (vexnar_init and
// vexnar_entry, each with its trace line), as every count in the tables of
// docs/performance.md was taken, so that new counts compare with them.
// "instance" runs them on a vexnar_ctx_t instead (no trace line), "portable"
// switches every AVX2 kernel off, for the figures of CPUs without it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(VEXNAR_HAVE_LIBLOG)
#include <android/log.h>
#endif
#if defined(VEXNAR_HAVE_CALLGRIND_H)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "core/dispatch.h"
#include "core/test_seams.h"
#include "frames.h"

namespace {

#if defined(VEXNAR_HAVE_LIBLOG)
void drop_logger(const __android_logger_data *, const char *) {}
#endif

// ctx null: the global interface.
int32_t run(vexnar_ctx_t *ctx, const bench::BenchFrame &f, vexnar_mesh_t &out) {
    return ctx != nullptr ? bench::run_estimate(ctx, f, out) : bench::run_entry(f, out);
}

[[gnu::noinline]] int32_t measured_estimations(vexnar_ctx_t *ctx, const std::vector<bench::BenchFrame> &fs, int count,
                                               vexnar_mesh_t &out) {
    int32_t rc = 0;
    for (int i = 0; i < count; ++i) rc |= run(ctx, fs[static_cast<std::size_t>(i) % fs.size()], out);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t geometry = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    if (geometry >= bench::kGeometries.size() || count < 1) {
        std::fprintf(stderr, "usage: %s [geometry 0..%zu] [estimations] [portable] [instance]\n", argv[0],
                     bench::kGeometries.size() - 1);
        return 2;
    }
    bool portable = false, on_instance = false;
    for (int a = 3; a < argc; ++a) {
        if (std::strcmp(argv[a], "portable") == 0) {
            portable = true;
        } else if (std::strcmp(argv[a], "instance") == 0) {
            on_instance = true;
        } else {
            std::fprintf(stderr, "unknown word %s (portable, instance)\n", argv[a]);
            return 2;
        }
    }
#if defined(VEXNAR_HAVE_LIBLOG)
    __android_log_set_logger(drop_logger);
#endif
    if (portable) vexnar::test_seams::set_kernel_mask(vexnar::dispatch::kPortable);
    const auto &fs = bench::frames(geometry);
    vexnar_ctx_t *ctx = nullptr;
    if (on_instance) {
        ctx = bench::create_instance(geometry);
    } else if (vexnar_init(&bench::kGeometries[geometry].config) != VEXNAR_OK) {
        return 1;
    }
    vexnar_mesh_t out{};
    run(ctx, fs[0], out);  // the first estimation builds the base reference
    CALLGRIND_START_INSTRUMENTATION;
    const int32_t rc = measured_estimations(ctx, fs, count, out);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("%s, %s: %d estimations, rc %d\n", bench::kGeometries[geometry].name,
                on_instance ? "instance" : "global interface", count, rc);
    vexnar_ctx_destroy(ctx);
    vexnar_deinit();
    return 0;
}
