// SPDX-License-Identifier: BSD-2-Clause
// A C++ host built through find_package(vexnar): it defines the host debug
// log, so vexnar_init's configuration lines must reach it, and one estimation
// of a flat grey frame under unit tables must succeed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include <vexnar.h>

namespace {
int debug_lines = 0;
}

extern "C" {
uint32_t host_log_levels[8] = {0, 1, 0, 0, 0, 0, 0, 0};  // module 0, level 1 on
void host_debug_log(int32_t, int32_t, const char *, int32_t, const char *, ...) { ++debug_lines; }
}

int main() {
    vexnar_config_t cfg{};
    cfg.camif_width = 4208;
    cfg.camif_height = 3120;
    cfg.elem_width = 64;
    cfg.elem_height = 64;
    cfg.thres_level = 8;
    if (const int32_t rc = vexnar_init(&cfg); rc != VEXNAR_OK) {
        std::fprintf(stderr, "vexnar_init returned %d\n", static_cast<int>(rc));
        return 1;
    }
    if (debug_lines == 0) {
        std::fprintf(stderr, "the host debug log was not called\n");
        return 2;
    }

    // 64 x 64 pixels per region, a quarter of them in each Bayer channel.
    const uint32_t per_channel = 64 * 64 / 4;
    std::vector<uint32_t> cnt(VEXNAR_STATS_SIZE, per_channel);
    std::vector<uint32_t> sum(VEXNAR_STATS_SIZE, per_channel * 100);
    const vexnar_bg_channel_t ch{cnt.data(), sum.data()};

    vexnar_mesh_t unit{};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) unit.r[n] = unit.gr[n] = unit.gb[n] = unit.b[n] = 1.0f;
    vexnar_mesh_t out{};
    out.host_word = 0x5eedu;

    const int32_t rc = vexnar_entry(&ch, &ch, &ch, &ch, &unit, &unit, &out);
    vexnar_deinit();
    // An allocated instance with a sink (the documented initialiser, under
    // -Wall -Wextra -Werror) and damping on: the first frame is taken whole,
    // so the same table.
    vexnar_ctx_options_t opt = VEXNAR_CTX_OPTIONS_INIT;
    int sink_debug_lines = 0;
    opt.log = [](void *user, int32_t priority, const char *) {
        if (priority == VEXNAR_LOG_DEBUG) ++*static_cast<int *>(user);
    };
    opt.log_user = &sink_debug_lines;
    vexnar_ctx_t *ctx = nullptr;
    vexnar_mesh_t out_ctx{};
    out_ctx.host_word = 0x5eedu;
    uint32_t speed = 0;
    if (vexnar_ctx_create_ex(&opt, &cfg, &ctx) != VEXNAR_OK || vexnar_ctx_set_damping(ctx, 16384) != VEXNAR_OK ||
        vexnar_ctx_get_damping(ctx, &speed) != VEXNAR_OK || speed != 16384 ||
        vexnar_ctx_estimate(ctx, &ch, &ch, &ch, &ch, &unit, &unit, &out_ctx) != VEXNAR_OK) {
        std::fprintf(stderr, "the instance failed\n");
        return 6;
    }
    vexnar_ctx_destroy(ctx);
    if (sink_debug_lines != 2) {
        std::fprintf(stderr, "the sink had %d configuration lines, not 2\n", sink_debug_lines);
        return 8;
    }
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        if (out_ctx.r[n] != out.r[n] || out_ctx.b[n] != out.b[n]) return 7;
    }
    if (rc != VEXNAR_OK) {
        std::fprintf(stderr, "vexnar_entry returned %d\n", static_cast<int>(rc));
        return 3;
    }
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        for (const float g : {out.r[n], out.gr[n], out.gb[n], out.b[n]}) {
            if (!(std::fabs(g - 1.0f) < 1e-4f)) {
                std::fprintf(stderr, "node %d: gain %g, expected 1\n", n, static_cast<double>(g));
                return 4;
            }
        }
    }
    if (out.host_word != 0x5eedu) return 5;
    std::puts("c++ consumer (find_package): estimation ok");
    return 0;
}
