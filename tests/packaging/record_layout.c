/* SPDX-License-Identifier: BSD-2-Clause */
/* The records' layout as the host sees it, stated in plain numbers, for a
 * target whose pointers are POINTER_BYTES wide. Compiled, not run, by
 * check-layout.sh with each cross compiler, as C99 and as C++. */
#include <vexnar.h>

#ifndef POINTER_BYTES
#error "build with -DPOINTER_BYTES=4 or 8"
#endif

/* The checks further down scale with POINTER_BYTES, so a value that does not match the compiler is
   reported here under its own message. */
VEXNAR_STATIC_ASSERT(sizeof(void *) == POINTER_BYTES, "compiler and expectation disagree");

/* Nothing here depends on pointer width: the three tail bytes round the size up to a multiple of
   the record's 4-byte alignment. */
VEXNAR_STATIC_ASSERT(sizeof(vexnar_config_t) == 20, "config: 17 bytes used, padded to 20");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_config_t, thres_level) == 16, "config: thres_level at 16");

VEXNAR_STATIC_ASSERT(sizeof(vexnar_bg_channel_t) == 2 * POINTER_BYTES, "channel: two pointers");
/* Both members are pointers, so swapping them would keep the size but silently exchange counts and
   sums in positional initialisers. */
VEXNAR_STATIC_ASSERT(offsetof(vexnar_bg_channel_t, cnt) == 0, "channel: cnt first");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_bg_channel_t, sum) == POINTER_BYTES, "channel: sum second");

VEXNAR_STATIC_ASSERT(sizeof(vexnar_mesh_t) == 3540, "mesh: 885 words");
/* Each plane takes 884 bytes, 221 four-byte floats, with no gaps: 4 + 884 = 888, and B ends at
   2656 + 884 = 3540, the full size. */
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, host_word) == 0, "mesh: host word first");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, r) == 4, "mesh: R at byte 4");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, gr) == 888, "mesh: Gr at byte 888");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, gb) == 1772, "mesh: Gb at byte 1772");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, b) == 2656, "mesh: B at byte 2656");

/* The statistics record: a size_t, then words; the calibration's counts
 * follow the first version's fields, so an older caller's size still reads
 * the same bytes. */
VEXNAR_STATIC_ASSERT(offsetof(vexnar_ctx_stats_t, fitted) == POINTER_BYTES, "stats: counts after the size");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_ctx_stats_t, last_reason) == POINTER_BYTES + 40, "stats: last_reason");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_ctx_stats_t, by_prior) == POINTER_BYTES + 44, "stats: by_prior appended");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_ctx_stats_t, last_prior) == POINTER_BYTES + 64, "stats: last_prior last");
VEXNAR_STATIC_ASSERT(VEXNAR_CALIBRATION_MAX == 8 && VEXNAR_PRIOR_REASON_COUNT == 5, "calibration bounds");

VEXNAR_STATIC_ASSERT(VEXNAR_OK == 0 && VEXNAR_NO_MEMORY == -1 && VEXNAR_NOT_INITIALISED == -2 &&
                         VEXNAR_BAD_PARAM == -3 && VEXNAR_BAD_OUTPUT_TABLE == -4,
                     "return codes");
VEXNAR_STATIC_ASSERT(VEXNAR_VERSION_WORD == 0x00350002u, "version word");
VEXNAR_STATIC_ASSERT(VEXNAR_ARENA_BYTES == 22720, "arena size");

VEXNAR_STATIC_ASSERT(VEXNAR_CTX_ALIGN == 8 && VEXNAR_CTX_BYTES == 131072, "instance placement");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_ctx_options_t, size) == 0, "options: size first, in every version");
VEXNAR_STATIC_ASSERT(sizeof(vexnar_ctx_options_t) == 5 * POINTER_BYTES, "options: five pointer-sized fields");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_ctx_options_t, log_user) == 4 * POINTER_BYTES, "options: log_user last");
VEXNAR_STATIC_ASSERT(VEXNAR_CTX_OPTIONS_MAX_BYTES == 256 && VEXNAR_REASON_BYTES == 160, "options and reason bounds");
VEXNAR_STATIC_ASSERT(VEXNAR_LOG_DEBUG == 3 && VEXNAR_LOG_WARN == 5 && VEXNAR_LOG_ERROR == 6,
                     "sink priorities are Android's");

/* The documented initialiser compiles clean here, with -Wall -Wextra -Werror,
 * as C99 and as C++, for every ABI. */
size_t documented_options_size(void);
size_t documented_options_size(void) {
    vexnar_ctx_options_t opt = VEXNAR_CTX_OPTIONS_INIT;
    return opt.size;
}
