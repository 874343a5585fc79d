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
    puts("c consumer: ok");
    return 0;
}
