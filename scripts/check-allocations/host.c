/* SPDX-License-Identifier: BSD-2-Clause */
/* A host's lifetime of the shipped library: configure, many estimations,
 * re-configurations, rejected calls, the toolkit and the dump, then teardown;
 * then the same with instances. Linked with probe.so ahead of libc; expects,
 * for the global interface, exactly one allocation of the arena and its
 * release at teardown; for instances, one block of vexnar_ctx_size() bytes
 * per vexnar_ctx_create, freed by vexnar_ctx_destroy, and nothing at all for
 * instances in the caller's memory. Argument: a directory for the dump. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vexnar.h"

extern void probe_arm(int on);
extern long probe_allocations, probe_releases;
extern size_t probe_sizes[];
extern void *probe_blocks[], *probe_released[];

static uint32_t cnt[VEXNAR_STATS_SIZE], sum_r[VEXNAR_STATS_SIZE], sum_g[VEXNAR_STATS_SIZE], sum_b[VEXNAR_STATS_SIZE];
static vexnar_mesh_t applied, base, out;
static float re[512], im[512], tre[512], tim[512], tw32[32], tw16[16];
static int32_t q16[512];

#define CALL(expr)    \
    do {              \
        probe_arm(1); \
        expr;         \
        probe_arm(0); \
    } while (0)

static void probe_reset(void) { probe_allocations = probe_releases = 0; }

static void report(const char *phase) {
    printf("%s: allocations inside library calls: %ld", phase, probe_allocations);
    for (long i = 0; i < probe_allocations && i < 8; ++i) printf(" [%zu bytes]", probe_sizes[i]);
    printf("; releases: %ld\n", probe_releases);
}

/* One allocation of `bytes`, released once, the same block. */
static int one_block(size_t bytes) {
    return probe_allocations == 1 && probe_sizes[0] == bytes && probe_releases == 1 &&
           probe_released[0] == probe_blocks[0];
}

static long sink_lines;
static void count_line(void *user, int32_t priority, const char *line) {
    (void)priority;
    (void)line;
    ++*(long *)user;
}

/* Caller memory for an instance, aligned as vexnar_ctx_create_in requires. */
static union {
    unsigned char bytes[VEXNAR_CTX_BYTES + 8];
    uint64_t align;
} placement;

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

    report("global interface");
    if (bad) {
        fprintf(stderr, "FAIL: unexpected result codes (global interface)\n");
        return 1;
    }
    if (!one_block(VEXNAR_ARENA_BYTES)) {
        fprintf(stderr, "FAIL: expected one allocation of %d bytes, released once at teardown\n", VEXNAR_ARENA_BYTES);
        return 1;
    }

    /* Instances the library allocates: one block each, freed by destroy; a
     * rejected creation allocates nothing. The robust mode from the first
     * quarter on for two of three, damping on for the second half. */
    const size_t ctx_bytes = vexnar_ctx_size();
    for (int k = 0; k < 3; ++k) {
        vexnar_ctx_t *ctx = NULL;
        probe_reset();
        CALL(rc = vexnar_ctx_create(&unfit, &ctx));
        bad |= rc != VEXNAR_BAD_PARAM || ctx != NULL;
        CALL(rc = vexnar_ctx_create(&cfgs[k], &ctx));
        bad |= rc != VEXNAR_OK || ctx == NULL;
        for (int i = 0; i < 100; ++i) {
            if (i == 25 && k > 0) CALL(rc = vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST));
            if (i == 50) CALL(rc = vexnar_ctx_set_damping(ctx, 16384));
            CALL(rc = vexnar_ctx_estimate(ctx, &r, &g, &g, &b, &applied, &base, &out));
            bad |= rc != VEXNAR_OK && rc != VEXNAR_BAD_OUTPUT_TABLE;
            CALL(rc = vexnar_ctx_estimate(ctx, &r, &g, &g, NULL, &applied, &base, &out));
            bad |= rc != VEXNAR_BAD_PARAM;
        }
        CALL(rc = vexnar_ctx_configure(ctx, &unfit));
        bad |= rc != VEXNAR_BAD_PARAM;
        CALL(rc = vexnar_ctx_configure(ctx, &cfgs[(k + 1) % 3]));
        bad |= rc != VEXNAR_OK;
        CALL(rc = vexnar_ctx_estimate(ctx, &r, &g, &g, &b, &applied, &base, &out));
        bad |= rc != VEXNAR_OK && rc != VEXNAR_BAD_OUTPUT_TABLE;
        CALL(vexnar_ctx_reset_damping(ctx));
        CALL(vexnar_ctx_destroy(ctx));
        report("vexnar_ctx_create instance");
        if (!one_block(ctx_bytes)) {
            fprintf(stderr, "FAIL: expected one allocation of vexnar_ctx_size() = %zu bytes, freed by destroy\n",
                    ctx_bytes);
            return 1;
        }
    }
    CALL(vexnar_ctx_destroy(NULL));

    /* Instances in the caller's memory, one with a log sink: no allocation
     * from creation to destruction, and a refused placement none either. */
    if (ctx_bytes > sizeof placement.bytes - 8) {
        fprintf(stderr, "FAIL: vexnar_ctx_size() = %zu exceeds the test's buffer\n", ctx_bytes);
        return 1;
    }
    probe_reset();
    for (int k = 0; k < 3; ++k) {
        vexnar_ctx_t *ctx = NULL;
        char why[VEXNAR_REASON_BYTES];
        uint32_t setting = 0;
        CALL(rc = vexnar_ctx_create_in_reason(placement.bytes + 4, ctx_bytes, &cfgs[k], &ctx, why, sizeof why));
        bad |= rc != VEXNAR_BAD_PARAM || ctx != NULL || strncmp(why, "mem: not aligned", 16) != 0;
        CALL(rc = vexnar_ctx_create_in(placement.bytes, ctx_bytes - 1, &cfgs[k], &ctx));
        bad |= rc != VEXNAR_BAD_PARAM || ctx != NULL;
        if (k == 2) {
            vexnar_ctx_options_t opt;
            memset(&opt, 0, sizeof opt);
            opt.mem = placement.bytes;
            opt.bytes = ctx_bytes;
            opt.log = count_line;
            opt.log_user = &sink_lines;
            CALL(rc = vexnar_ctx_create_ex(&opt, &cfgs[k], &ctx));
        } else if (k == 1) {
            CALL(rc = vexnar_ctx_create_in_reason(placement.bytes, ctx_bytes, &cfgs[k], &ctx, why, sizeof why));
        } else {
            CALL(rc = vexnar_ctx_create_in(placement.bytes, ctx_bytes, &cfgs[k], &ctx));
        }
        bad |= rc != VEXNAR_OK || ctx == NULL;
        CALL(rc = vexnar_ctx_set_damping(ctx, 8192));
        bad |= rc != VEXNAR_OK;
        CALL(rc = vexnar_ctx_set_mode(ctx, k == 0 ? VEXNAR_MODE_DEFINED : VEXNAR_MODE_ROBUST));
        bad |= rc != VEXNAR_OK;
        for (int i = 0; i < 100; ++i) {
            CALL(rc = vexnar_ctx_estimate(ctx, &r, &g, &g, &b, &applied, &base, &out));
            bad |= rc != VEXNAR_OK && rc != VEXNAR_BAD_OUTPUT_TABLE;
            CALL(rc = vexnar_ctx_estimate(ctx, &r, &g, &g, &b, &applied, &base, NULL));
            bad |= rc != VEXNAR_BAD_PARAM;
        }
        CALL(rc = vexnar_ctx_set_damping(ctx, 0));
        bad |= rc != VEXNAR_BAD_PARAM;
        CALL(rc = vexnar_ctx_get_damping(ctx, &setting));
        bad |= rc != VEXNAR_OK || setting != 8192;
        CALL(rc = vexnar_ctx_get_mode(ctx, &setting));
        bad |= rc != VEXNAR_OK;
        CALL(rc = vexnar_ctx_configure(ctx, &cfgs[(k + 2) % 3]));
        bad |= rc != VEXNAR_OK;
        CALL(vexnar_ctx_destroy(ctx));
    }
    report("vexnar_ctx_create_in instances");
    if (bad) {
        fprintf(stderr, "FAIL: unexpected result codes (instances)\n");
        return 1;
    }
    if (probe_allocations != 0 || probe_releases != 0) {
        fprintf(stderr, "FAIL: instances in the caller's memory allocated or freed\n");
        return 1;
    }
    return 0;
}
