/* SPDX-License-Identifier: BSD-2-Clause */
/* A C99 host that includes the public header, links the shared library and
 * defines no host debug log: configuration must still work. */
#include <stdio.h>
#include <string.h>

#include "vexnar.h"

int main(void) {
    vexnar_config_t cfg;
    uint32_t version = 0;
    memset(&cfg, 0, sizeof cfg);
    cfg.camif_width = 640;
    cfg.camif_height = 480;
    cfg.elem_width = 10;
    cfg.elem_height = 10;
    cfg.thres_level = 8;
    vexnar_get_version(&version);
    if (version != VEXNAR_VERSION_WORD) return 1;
    if (vexnar_init(&cfg) != VEXNAR_OK) return 2;
    if (vexnar_entry(NULL, NULL, NULL, NULL, NULL, NULL, NULL) != VEXNAR_BAD_PARAM) return 3;
    vexnar_deinit();
    if (vexnar_init(NULL) != VEXNAR_BAD_PARAM) return 4;
    {
        /* The documented options initialiser, under -Wall -Wextra -Werror. */
        vexnar_ctx_options_t opt = VEXNAR_CTX_OPTIONS_INIT;
        vexnar_ctx_t *ctx = NULL;
        uint32_t mode = 77;
        if (vexnar_ctx_create_ex(&opt, &cfg, &ctx) != VEXNAR_OK) return 5;
        if (vexnar_ctx_get_mode(ctx, &mode) != VEXNAR_OK || mode != VEXNAR_MODE_DEFINED) return 6;
        vexnar_ctx_destroy(ctx);
    }
    puts("c consumer: ok");
    return 0;
}
