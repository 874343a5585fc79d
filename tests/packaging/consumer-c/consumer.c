/* SPDX-License-Identifier: BSD-2-Clause */
/* A C99 program built against an installed vexnar through pkg-config: one
 * estimation of a flat grey frame under unit tables must succeed and leave a
 * unit table. EXPECTED_VERSION_WORD comes from the installed vexnar.pc. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <vexnar.h>

#ifndef EXPECTED_VERSION_WORD
#error "build with -DEXPECTED_VERSION_WORD=<word derived from the pkg-config version>"
#endif

/* 640 x 480 pixels in 10 x 10 regions: 25 pixels of each Bayer channel per region. */
#define REGION_PIXELS_PER_CHANNEL 25u
#define GREY 128u
#define HOST_MARKER 0xC0FFEE11u

static uint32_t counts[VEXNAR_STATS_SIZE];
static uint32_t sums[VEXNAR_STATS_SIZE];
static vexnar_mesh_t applied, base, out, out_ctx;
/* Caller memory for one instance, a static pool of the header's bound:
 * 8-byte aligned through the union's double. */
static union {
    double align;
    unsigned char bytes[VEXNAR_CTX_BYTES];
} ctx_memory;

static void fill_table(vexnar_mesh_t *t, float gain) {
    int n;
    for (n = 0; n < VEXNAR_MESH_NODES; ++n) {
        t->r[n] = gain;
        t->gr[n] = gain;
        t->gb[n] = gain;
        t->b[n] = gain;
    }
}

static int plane_is_unit(const float *plane) {
    int n;
    for (n = 0; n < VEXNAR_MESH_NODES; ++n) {
        if (!(fabsf(plane[n] - 1.0f) < 1e-4f)) return 0;
    }
    return 1;
}

int main(void) {
    vexnar_config_t cfg;
    vexnar_bg_channel_t channel;
    uint32_t version = 0;
    int32_t rc;
    int i;

    vexnar_get_version(&version);
    if (version != VEXNAR_VERSION_WORD || version != (uint32_t)EXPECTED_VERSION_WORD) {
        fprintf(stderr, "version word 0x%08lx, header 0x%08lx, package 0x%08lx\n", (unsigned long)version,
                (unsigned long)VEXNAR_VERSION_WORD, (unsigned long)EXPECTED_VERSION_WORD);
        return 1;
    }

    memset(&cfg, 0, sizeof cfg);
    cfg.camif_width = 640;
    cfg.camif_height = 480;
    cfg.elem_width = 10;
    cfg.elem_height = 10;
    cfg.thres_level = 8;
    rc = vexnar_init(&cfg);
    if (rc != VEXNAR_OK) {
        fprintf(stderr, "vexnar_init returned %ld\n", (long)rc);
        return 2;
    }

    for (i = 0; i < VEXNAR_STATS_SIZE; ++i) {
        counts[i] = REGION_PIXELS_PER_CHANNEL;
        sums[i] = REGION_PIXELS_PER_CHANNEL * GREY;
    }
    channel.cnt = counts;
    channel.sum = sums;
    fill_table(&applied, 1.0f);
    fill_table(&base, 1.0f);
    memset(&out, 0, sizeof out);
    out.host_word = HOST_MARKER;

    rc = vexnar_entry(&channel, &channel, &channel, &channel, &applied, &base, &out);
    vexnar_deinit();
    if (rc != VEXNAR_OK) {
        fprintf(stderr, "vexnar_entry returned %ld\n", (long)rc);
        return 3;
    }
    {
        /* The same frame on an instance placed in the program's memory: the same bits. */
        vexnar_ctx_t *ctx = NULL;
        char why[VEXNAR_REASON_BYTES];
        if (vexnar_ctx_create_in_reason(ctx_memory.bytes, 1, &cfg, &ctx, why, sizeof why) != VEXNAR_BAD_PARAM ||
            strncmp(why, "bytes: 1 is less than", 21) != 0) {
            fprintf(stderr, "a refused creation gave the reason \"%s\"\n", why);
            return 7;
        }
        if (vexnar_ctx_size() > sizeof ctx_memory.bytes ||
            vexnar_ctx_create_in_reason(ctx_memory.bytes, sizeof ctx_memory.bytes, &cfg, &ctx, why, sizeof why) !=
                VEXNAR_OK) {
            fprintf(stderr, "vexnar_ctx_create_in_reason failed: %s\n", why);
            return 5;
        }
        out_ctx.host_word = HOST_MARKER;
        rc = vexnar_ctx_estimate(ctx, &channel, &channel, &channel, &channel, &applied, &base, &out_ctx);
        vexnar_ctx_destroy(ctx);
        if (rc != VEXNAR_OK || memcmp(&out, &out_ctx, sizeof out) != 0) {
            fprintf(stderr, "the instance gave %ld and other bits\n", (long)rc);
            return 6;
        }
    }
    if (out.host_word != HOST_MARKER || !plane_is_unit(out.r) || !plane_is_unit(out.gr) || !plane_is_unit(out.gb) ||
        !plane_is_unit(out.b)) {
        fprintf(stderr, "a flat grey frame did not give a unit table\n");
        return 4;
    }
    puts("c consumer (pkg-config): estimation ok");
    return 0;
}
