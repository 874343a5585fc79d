// SPDX-License-Identifier: BSD-2-Clause
// Runs estimations for scripts/callgrind.sh: renders the frames and builds
// the base reference uninstrumented, then measures `count` steady-state
// estimations inside measured_estimations(). A third argument "portable"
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

[[gnu::noinline]] int32_t measured_estimations(const std::vector<bench::BenchFrame> &fs, int count, vexnar_mesh_t &out) {
    int32_t rc = 0;
    for (int i = 0; i < count; ++i) rc |= bench::run_entry(fs[static_cast<std::size_t>(i) % fs.size()], out);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t geometry = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10;
    if (geometry >= bench::kGeometries.size() || count < 1) {
        std::fprintf(stderr, "usage: %s [geometry 0..%zu] [estimations] [portable]\n", argv[0], bench::kGeometries.size() - 1);
        return 2;
    }
#if defined(VEXNAR_HAVE_LIBLOG)
    __android_log_set_logger(drop_logger);
#endif
    if (argc > 3 && std::strcmp(argv[3], "portable") == 0) {
        vexnar::test_seams::set_kernel_mask(vexnar::dispatch::kPortable);
    }
    const auto &fs = bench::frames(geometry);
    if (vexnar_init(&bench::kGeometries[geometry].config) != VEXNAR_OK) return 1;
    vexnar_mesh_t out{};
    bench::run_entry(fs[0], out);  // the first estimation builds the base reference
    CALLGRIND_START_INSTRUMENTATION;
    const int32_t rc = measured_estimations(fs, count, out);
    CALLGRIND_STOP_INSTRUMENTATION;
    std::printf("%s: %d estimations, rc %d\n", bench::kGeometries[geometry].name, count, rc);
    vexnar_deinit();
    return 0;
}
