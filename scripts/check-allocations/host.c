/* SPDX-License-Identifier: BSD-2-Clause */
/* A host's lifetime of the shipped library: configure, many estimations,
 * re-configurations, rejected calls, the toolkit and the dump, then teardown.
 * Linked with probe.so ahead of libc; expects exactly one allocation of the arena
 * and its release at teardown. Argument: a directory for the dump. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vexnar.h"

extern void probe_arm(int on);
extern long probe_allocations, probe_releases;
extern size_t probe_sizes[];
extern void *probe_blocks[], *probe_released[];

static uint32_t cnt[VEXNAR_STATS_SIZE], sum_r[VEXNAR_STATS_SIZE], sum_g[VEXNAR_STATS_SIZE],
    sum_b[VEXNAR_STATS_SIZE];
static vexnar_mesh_t applied, base, out;
static float re[512], im[512], tre[512], tim[512], tw32[32], tw16[16];
static int32_t q16[512];

#define CALL(expr) do { probe_arm(1); expr; probe_arm(0); } while (0)

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: LD_PRELOAD=probe.so host <dump dir>\n");
        return 2;
    }
    for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
        cnt[i] = 25;
        sum_r[i] = 25u * (100u + (uint32_t)(i % 64));
        sum_g[i] = 25u * 128u;
        sum_b[i] = 25u * (140u - (uint32_t)(i / 64));
    }
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        applied.r[n] = applied.gr[n] = applied.gb[n] = applied.b[n] = 1.0f;
        base.r[n] = 1.5f;
        base.gr[n] = base.gb[n] = 1.0f;
        base.b[n] = 1.25f;
    }
    const vexnar_bg_channel_t r = {cnt, sum_r}, g = {cnt, sum_g}, b = {cnt, sum_b};
    const vexnar_config_t cfgs[3] = {{640, 480, 10, 10, 8}, {1920, 1080, 20, 20, 3}, {4208, 3120, 64, 64, 200}};
    const vexnar_config_t unfit = {640, 480, 20, 20, 8};
    int32_t rc = 0, bad = 0;
    uint32_t version = 0;

    /* The first log line initialises the platform's logger, which may keep
     * buffers of its own (Debian's liblog makes five small allocations on
     * first use); that is the logger's, once per process, so it happens
     * before counting starts. */
    vexnar_get_version(&version);

    for (int k = 0; k < 3; ++k) {
        CALL(rc = vexnar_init(&cfgs[k]));
        bad |= rc != VEXNAR_OK;
        for (int i = 0; i < 100; ++i) {
            CALL(rc = vexnar_entry(&r, &g, &g, &b, &applied, &base, &out));
            bad |= rc != VEXNAR_OK && rc != VEXNAR_BAD_OUTPUT_TABLE;
            CALL(rc = vexnar_entry(&r, &g, &g, NULL, &applied, &base, &out));
            bad |= rc != VEXNAR_BAD_PARAM;
        }
        CALL(rc = vexnar_init(&unfit));
        bad |= rc != VEXNAR_BAD_PARAM;
    }
    CALL(vexnar_get_version(&version));
    CALL(get_twiddle(32, tw32));
    CALL(get_twiddle(16, tw16));
    CALL(fft2d(16, 32, re, im, tre, tim, tw32, tw16));
    CALL(ifft2d(16, 32, re, im, tre, tim, tw32, tw16));
    CALL(vexnar_arr_exp_scaling(q16));
    CALL(vexnar_dump_data2file(q16, sizeof q16, argv[1], 1)); /* a name with '/' is refused */
    CALL(vexnar_deinit());
    CALL(rc = vexnar_entry(&r, &g, &g, &b, &applied, &base, &out));
    bad |= rc != VEXNAR_NOT_INITIALISED;

    printf("allocations inside library calls: %ld", probe_allocations);
    for (long i = 0; i < probe_allocations && i < 8; ++i) printf(" [%zu bytes]", probe_sizes[i]);
    printf("; releases: %ld\n", probe_releases);
    if (bad) {
        fprintf(stderr, "FAIL: unexpected result codes\n");
        return 1;
    }
    if (probe_allocations != 1 || probe_sizes[0] != VEXNAR_ARENA_BYTES || probe_releases != 1 ||
        probe_released[0] != probe_blocks[0]) {
        fprintf(stderr, "FAIL: expected one allocation of %d bytes, released once at teardown\n",
                VEXNAR_ARENA_BYTES);
        return 1;
    }
    return 0;
}
