/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * vexnar: residual colour-shading estimation for camera lens-shading tables.
 *
 * Typical use by a host camera stack:
 *
 *     vexnar_config_t cfg = { 4208, 3120, 64, 64, 8 };
 *     if (vexnar_init(&cfg) != VEXNAR_OK) { ... }
 *     for each frame:
 *         int32_t rc = vexnar_entry(&r, &gr, &gb, &b, &applied, &base, &out);
 *         if (rc == VEXNAR_OK) program `out` as the next lens-shading table;
 *     vexnar_deinit();
 *
 * The global functions above drive one default instance, which the host
 * serialises: vexnar_init, vexnar_deinit and vexnar_entry must not overlap. A
 * call that finds another in progress returns VEXNAR_BUSY and changes nothing;
 * vexnar_deinit waits for it. A camera stack with several sensors keeps one
 * instance per camera instead (vexnar_ctx_*, below):
 *
 *     vexnar_ctx_t *cam;
 *     if (vexnar_ctx_create(&cfg, &cam) != VEXNAR_OK) { ... }
 *     vexnar_ctx_set_damping(cam, 16384);            optional, see below
 *     for each frame of that camera:
 *         rc = vexnar_ctx_estimate(cam, &r, &gr, &gb, &b, &applied, &base, &out);
 *     vexnar_ctx_destroy(cam);
 *
 * Distinct instances share no mutable state and may run at the same time on
 * distinct threads without a lock. One instance is used by one thread at a
 * time. The spectral toolkit, vexnar_arr_exp_scaling, vexnar_dump_data2file
 * and vexnar_get_version touch only their arguments and may be called at any
 * time.
 */
#ifndef VEXNAR_H
#define VEXNAR_H

#include <stddef.h>
#include <stdint.h>

#if defined(VEXNAR_STATIC)
#define VEXNAR_API
#elif defined(_WIN32)
#if defined(VEXNAR_BUILDING)
#define VEXNAR_API __declspec(dllexport)
#else
#define VEXNAR_API __declspec(dllimport)
#endif
#else
#define VEXNAR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sizes ------------------------------------------------------------- */

/** Statistics grid: regions across and down; one uint32 per region. */
#define VEXNAR_STATS_COLS 64
#define VEXNAR_STATS_ROWS 48
#define VEXNAR_STATS_SIZE (VEXNAR_STATS_COLS * VEXNAR_STATS_ROWS) /* 3072 */

/** Cell grid on which the estimate is made: 2 x 3 regions per cell. */
#define VEXNAR_GRID_COLS 32
#define VEXNAR_GRID_ROWS 16
#define VEXNAR_GRID_SIZE (VEXNAR_GRID_COLS * VEXNAR_GRID_ROWS) /* 512 */

/** Lens-shading mesh: nodes across and down, spanning the whole frame. */
#define VEXNAR_MESH_COLS 17
#define VEXNAR_MESH_ROWS 13
#define VEXNAR_MESH_NODES (VEXNAR_MESH_COLS * VEXNAR_MESH_ROWS) /* 221 */

/** A mesh table is one leading word and four planes: 885 words, 3540 bytes. */
#define VEXNAR_MESH_PLANES 4
#define VEXNAR_MESH_WORDS (1 + VEXNAR_MESH_PLANES * VEXNAR_MESH_NODES)
#define VEXNAR_MESH_BYTES (VEXNAR_MESH_WORDS * 4)

/** The one block of working memory the library allocates. */
#define VEXNAR_ARENA_BYTES 22720

/** Largest accepted thres_level; larger levels act as this one. */
#define VEXNAR_THRES_LEVEL_MAX 10

/** Version word reported by vexnar_get_version. */
#define VEXNAR_VERSION_WORD 0x00350002u

/** The package version, major.minor.patch, as vexnar_version_string reports it. */
#define VEXNAR_VERSION_STRING "53.2.1"

/* ---- Return codes ------------------------------------------------------ */

#define VEXNAR_OK 0                  /**< success */
#define VEXNAR_NO_MEMORY (-1)        /**< vexnar_init: the work arena could not be allocated */
#define VEXNAR_NOT_INITIALISED (-2)  /**< vexnar_entry: no successful vexnar_init since load or vexnar_deinit */
#define VEXNAR_BAD_PARAM (-3)        /**< a null or unusable record, pointer, geometry or table */
#define VEXNAR_BAD_OUTPUT_TABLE (-4) /**< vexnar_entry: the table was computed but failed validation */
#define VEXNAR_BUSY (-5)             /**< another call on the same state is in progress; nothing changed */

/* ---- Records ----------------------------------------------------------- */

/**
 * Configuration passed to vexnar_init. The library reads bytes 0 to 16 only.
 * The statistics window of 64 x 48 regions is centred in the frame and must
 * fit inside it: camif_width >= 64 * elem_width, camif_height >= 48 * elem_height.
 */
typedef struct vexnar_config_t {
    uint32_t camif_width;  /**< frame width in pixels, non-zero */
    uint32_t camif_height; /**< frame height in pixels, non-zero */
    uint32_t elem_width;   /**< statistics region width in pixels, non-zero */
    uint32_t elem_height;  /**< statistics region height in pixels, non-zero */
    uint8_t thres_level;   /**< gradient threshold in 1/100 log units; above 10 acts as 10 */
} vexnar_config_t;

/**
 * Bayer-grid statistics of one channel: two pointers to 64 x 48 row-major
 * grids of 3072 values each (per-region pixel count and pixel-value sum).
 */
typedef struct vexnar_bg_channel_t {
    const uint32_t *cnt; /**< pixels counted per region */
    const uint32_t *sum; /**< sum of the counted pixels' 8-bit values per region */
} vexnar_bg_channel_t;

/**
 * Mesh gain table: a leading word that belongs to the caller (never read or
 * written by the library) and four planes of 17 x 13 row-major gains.
 */
typedef struct vexnar_mesh_t {
    uint32_t host_word;          /**< word 0: the caller's, untouched */
    float r[VEXNAR_MESH_NODES];  /**< words 1 to 221 */
    float gr[VEXNAR_MESH_NODES]; /**< words 222 to 442 */
    float gb[VEXNAR_MESH_NODES]; /**< words 443 to 663 */
    float b[VEXNAR_MESH_NODES];  /**< words 664 to 884 */
} vexnar_mesh_t;

/* ---- The algorithm ------------------------------------------------------ */

/**
 * Configures the library and allocates its work arena on first use.
 * Returns VEXNAR_OK, VEXNAR_NO_MEMORY, or VEXNAR_BAD_PARAM for a null cfg,
 * a zero geometry field, a statistics window that does not fit in the frame,
 * or a cell (2 x 3 regions) of 2^32 pixels or more; VEXNAR_BUSY while another
 * vexnar_init or vexnar_entry is in progress. A rejected call changes
 * nothing; a re-initialisation keeps the arena and forgets the cached base
 * reference.
 */
VEXNAR_API int32_t vexnar_init(const vexnar_config_t *cfg);

/** Frees the work arena, after the vexnar_init or vexnar_entry in progress
 * (if any) has returned; vexnar_entry returns VEXNAR_NOT_INITIALISED afterwards. */
VEXNAR_API void vexnar_deinit(void);

/** Writes VEXNAR_VERSION_WORD to *version (which must be valid). */
VEXNAR_API void vexnar_get_version(uint32_t *version);

/**
 * The library's package version, VEXNAR_VERSION_STRING of the build that made
 * it ("53.2.1"): a static string. Unlike vexnar_get_version it writes no log
 * line, so it suits a version check at every start.
 */
VEXNAR_API const char *vexnar_version_string(void);

/**
 * Estimates the residual colour shading of one frame and writes a corrected
 * table into out: base with its R and B planes multiplied by the correction
 * and its greens copied, then normalised so that no R or B gain is below 1.0.
 * With m the smallest R or B gain of that table (NaNs take no part): if
 * 0 < m < 1.0, every gain of all four planes is multiplied by 1.0f / m (the
 * reciprocal rounded once, each product rounded once), so the smallest R or
 * B gain becomes 1.0 or the float just below it, 0.99999994 (for any normal
 * m; never more than 1.0); if m >= 1.0
 * nothing is scaled and the smallest R or B gain stays m (2.0 for a base of
 * R = 2, B = 3 under a neutral correction); m <= 0 fails as below.
 *
 * r, gr, gb, b: statistics of the four Bayer channels.
 * applied:      the table in effect when the statistics were gathered.
 * base:         the table the correction refers to; the base reference is
 *               taken from the base table of the first estimation after each
 *               vexnar_init and reused until the next one.
 * out:          written in words 1 to 884 only; must not overlap base.
 *
 * Returns VEXNAR_OK; VEXNAR_NOT_INITIALISED; VEXNAR_BAD_PARAM for a null
 * pointer (also inside a channel record), an applied or base gain that is not
 * finite and positive, or out overlapping base (nothing is written then); or
 * VEXNAR_BAD_OUTPUT_TABLE when the computed table has a red or blue gain of 0
 * or less, or a gain that is NaN or 8.0 or more (out then holds the table as
 * computed).
 */
VEXNAR_API int32_t vexnar_entry(const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                                const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b,
                                const vexnar_mesh_t *applied, const vexnar_mesh_t *base, vexnar_mesh_t *out);

/* ---- Instances ---------------------------------------------------------- */

/**
 * One estimator with its own configuration, work arena, cached base
 * reference, damping filter and log sink. Every call below takes the same
 * checks and gives the same return codes as its global counterpart; with
 * damping off an instance computes exactly the bits the global functions
 * compute for the same sequence of calls. An instance writes none of the
 * trace lines that the global functions write on every call ("vexnar_init",
 * "vexnar_entry  entering vexnar_entry", ...); its configuration lines and
 * failure lines go where the global ones go, or to its log sink.
 *
 * One instance is used by one thread at a time; distinct instances may be
 * used concurrently. A call that overlaps another call on the same instance
 * returns VEXNAR_BUSY and changes nothing; vexnar_ctx_destroy and
 * vexnar_ctx_reset_damping wait for the call in progress.
 */
typedef struct vexnar_ctx vexnar_ctx_t;

/** Alignment that memory passed to vexnar_ctx_create_in must have, in bytes. */
#define VEXNAR_CTX_ALIGN 8

/**
 * Upper bound of vexnar_ctx_size() on every ABI and in every estimation mode,
 * for memory reserved at compile time:
 *     static _Alignas(VEXNAR_CTX_ALIGN) unsigned char pool[VEXNAR_CTX_BYTES];
 * It stays at least this large within a major version.
 */
#define VEXNAR_CTX_BYTES 131072

/** Damping speed, Q16: 65536 (1.0) is off, each frame's estimate taken whole. */
#define VEXNAR_DAMPING_OFF 65536u

/** Priorities of the lines a log sink receives: Android's log priorities. */
#define VEXNAR_LOG_DEBUG 3 /**< ANDROID_LOG_DEBUG */
#define VEXNAR_LOG_WARN 5  /**< ANDROID_LOG_WARN */
#define VEXNAR_LOG_ERROR 6 /**< ANDROID_LOG_ERROR */

/**
 * Receives an instance's log lines: priority is the Android log priority,
 *   VEXNAR_LOG_DEBUG (3)  the two configuration lines, and the robust mode's
 *                         guard lines (when its fit is refused and when it
 *                         holds again),
 *   VEXNAR_LOG_WARN (5)   the reason for a refusal,
 *                         "<function>  <argument>: <why>",
 *   VEXNAR_LOG_ERROR (6)  failure lines ("VEXNAR_BAD_OUTPUT_TABLE - 1", ...);
 * line is the finished text without a trailing newline, valid during the
 * call only. Called on the thread that made the library call, with the
 * instance in use: a call back into the same instance returns VEXNAR_BUSY,
 * vexnar_ctx_reset_damping returns at once, and vexnar_ctx_destroy aborts
 * the process with a message (returning would leave a live instance that
 * the host may then free).
 *
 * A sink must return normally: no C++ exception and no longjmp may leave it.
 * The library has no exception handling, so nothing of it would be undone:
 * the instance would stay in use for good (its calls return VEXNAR_BUSY,
 * its reset returns at once, and its destroy on the thread that was in the
 * sink aborts with a message, on another thread it waits); an allocated
 * instance being created would be lost. A C++ sink catches what it throws.
 */
typedef void (*vexnar_log_fn)(void *user, int32_t priority, const char *line);

/**
 * Creation options; start from VEXNAR_CTX_OPTIONS_INIT (size set, every
 * other field zero) and set what is wanted:
 *     vexnar_ctx_options_t opt = VEXNAR_CTX_OPTIONS_INIT;
 *     opt.log = my_sink;
 * which compiles clean with -Wall -Wextra -Werror as C and as C++ (a brace
 * list naming fewer fields, such as { sizeof opt }, draws
 * -Wmissing-field-initializers). Without the macro: memset the record to
 * zero and set size, or in C++ write vexnar_ctx_options_t opt{}; and set
 * size (0 works too, see below).
 *
 * Later versions add fields at the end only. The library reads the first
 * size bytes and takes later fields as zero, so a record compiled against
 * an older header keeps working; size 0 stands for this first version (the
 * fields up to log_user). A record size is 0, or a multiple of the record's
 * alignment from this first version's size up to
 * VEXNAR_CTX_OPTIONS_MAX_BYTES (256), as sizeof gives for any version; the
 * bytes past the fields this library knows, up to size, must be zero (a
 * newer header's fields left unset). Any other size gives VEXNAR_BAD_PARAM
 * with the reason "opt: size N is not a record size ...", the size being
 * the only field of the record read (its sink is not used: the reason goes
 * to the global channels); a set byte past the known fields gives
 * VEXNAR_BAD_PARAM too.
 */
typedef struct vexnar_ctx_options_t {
    size_t size;       /**< sizeof(vexnar_ctx_options_t) as the caller compiled it, or 0 */
    void *mem;         /**< caller memory for the instance, or null to allocate */
    size_t bytes;      /**< size of mem: at least vexnar_ctx_size() */
    vexnar_log_fn log; /**< null: the global channels (Android log, host debug log) */
    void *log_user;    /**< passed to log as is */
} vexnar_ctx_options_t;

/** This header's options with every field zero but size; lists every field. */
#define VEXNAR_CTX_OPTIONS_INIT \
    { sizeof(vexnar_ctx_options_t), NULL, 0, NULL, NULL }

/** The largest options size the library takes as a record's. */
#define VEXNAR_CTX_OPTIONS_MAX_BYTES 256

/** Bytes one instance needs, its work arena included. */
VEXNAR_API size_t vexnar_ctx_size(void);

/**
 * Creates an instance configured with cfg (as vexnar_init does), in memory
 * that the library allocates once, here. Returns VEXNAR_OK and sets *ctx;
 * VEXNAR_BAD_PARAM for a null ctx (nothing written) or a rejected cfg;
 * VEXNAR_NO_MEMORY. On failure *ctx is set to null and nothing is kept.
 * cfg is read whole before *ctx is written, so the handle may lie over it.
 */
VEXNAR_API int32_t vexnar_ctx_create(const vexnar_config_t *cfg, vexnar_ctx_t **ctx);

/**
 * As vexnar_ctx_create, in the caller's memory and without allocating: mem
 * must be aligned to VEXNAR_CTX_ALIGN bytes and hold bytes >= vexnar_ctx_size()
 * (VEXNAR_CTX_BYTES always suffices). A null, misaligned or too small mem
 * gives VEXNAR_BAD_PARAM with nothing written to mem and *ctx set to null.
 * cfg may lie in mem, and the handle over cfg: cfg is read whole before
 * mem or *ctx is written. The handle ctx must not lie in the instance's
 * part of mem, its first vexnar_ctx_size() bytes (VEXNAR_BAD_PARAM, nothing
 * written anywhere). The instance lives in mem until vexnar_ctx_destroy,
 * which does not free it. A refusal's reason goes to the Android log only
 * (there is no instance to ask); vexnar_ctx_create_in_reason gives it back.
 */
VEXNAR_API int32_t vexnar_ctx_create_in(void *mem, size_t bytes, const vexnar_config_t *cfg, vexnar_ctx_t **ctx);

/** Room for any reason the library gives, terminator included, in bytes. */
#define VEXNAR_REASON_BYTES 160

/**
 * vexnar_ctx_create_in, giving its outcome in words in the caller's buffer
 * reason of reason_bytes bytes: the refusal's reason, "<argument>: <why>"
 * as vexnar_ctx_last_error words it ("mem: not aligned to 8 bytes",
 * "cfg: camif_width is 0", "ctx: null"), or "" after VEXNAR_OK. At most
 * VEXNAR_REASON_BYTES bytes are written, a text that does not fit is cut,
 * and it always ends in a terminator; a null reason or reason_bytes 0 writes
 * none (the call is then vexnar_ctx_create_in). The buffer must not share a
 * byte with the instance's part of mem or with the handle: VEXNAR_BAD_PARAM,
 * nothing written anywhere, the buffer included (the Android log line says
 * why). Thread-safe and allocation-free: the text is the caller's, not
 * kept by the library.
 *     char why[VEXNAR_REASON_BYTES];
 *     if (vexnar_ctx_create_in_reason(pool, sizeof pool, &cfg, &cam, why, sizeof why) != VEXNAR_OK)
 *         report(why);
 */
VEXNAR_API int32_t vexnar_ctx_create_in_reason(void *mem, size_t bytes, const vexnar_config_t *cfg, vexnar_ctx_t **ctx,
                                               char *reason, size_t reason_bytes);

/**
 * vexnar_ctx_create or vexnar_ctx_create_in, chosen by opt->mem, with a log
 * sink. The sink is in place before the first configuration lines are
 * written, and receives the reason of a refused creation. A null opt acts as
 * zero options; opt and cfg are read whole before anything is written, so
 * the handle may lie over either.
 */
VEXNAR_API int32_t vexnar_ctx_create_ex(const vexnar_ctx_options_t *opt, const vexnar_config_t *cfg,
                                        vexnar_ctx_t **ctx);

/**
 * Reconfigures an instance, as vexnar_init re-initialises the library: the
 * cached base reference is forgotten and the damping filter and the temporal
 * mode's history restart (the damping speed and the mode are kept). Returns VEXNAR_OK, VEXNAR_BAD_PARAM (null ctx or
 * rejected cfg: nothing changed) or VEXNAR_BUSY.
 */
VEXNAR_API int32_t vexnar_ctx_configure(vexnar_ctx_t *ctx, const vexnar_config_t *cfg);

/**
 * vexnar_entry on an instance; a null ctx gives VEXNAR_BAD_PARAM. With
 * damping on, the frame's correction is filtered before it is applied; a
 * frame that does not return VEXNAR_OK leaves the filter as it was. Besides
 * vexnar_entry's checks, no record, statistics array or table may share a
 * byte with the instance's own memory, [ctx, ctx + vexnar_ctx_size()):
 * VEXNAR_BAD_PARAM, nothing written.
 */
VEXNAR_API int32_t vexnar_ctx_estimate(vexnar_ctx_t *ctx, const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                                       const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b,
                                       const vexnar_mesh_t *applied, const vexnar_mesh_t *base, vexnar_mesh_t *out);

/**
 * Why the last call on ctx was refused: "<argument>: <reason>", for example
 * "base: gain at node 220 of B is 0" or "cfg: 64 x elem_width exceeds
 * camif_width (64 x 30 = 1920 > 1280)"; after VEXNAR_BAD_OUTPUT_TABLE, what
 * failed validation: the first failing gain in plane order R, Gr, Gb, B,
 * "out: gain at node 40 of R is 9.5, not below 8" or "out: gain at node 3
 * of B is -0.25, not above 0". Empty after a call that succeeded. A
 * VEXNAR_BUSY refusal leaves it as it was (it belongs to the call in
 * progress), and so does a query (vexnar_ctx_get_mode, ...). The text is
 * the instance's: valid until the next call on ctx. A null ctx gives "".
 */
VEXNAR_API const char *vexnar_ctx_last_error(const vexnar_ctx_t *ctx);

/**
 * Ends an instance, after the call in progress on it (if any) has returned;
 * frees its memory unless the caller provided it. Null is a no-op. Caller
 * memory is left marked as destroyed: a second destroy, and any call on the
 * destroyed instance, does nothing (VEXNAR_BAD_PARAM where a code is
 * returned) until the memory is used again. A second destroy of an
 * allocated instance is undefined (the memory is freed). Called from the
 * instance's own sink, it aborts the process with a message.
 */
VEXNAR_API void vexnar_ctx_destroy(vexnar_ctx_t *ctx);

/**
 * Temporal damping of the correction, off by default. speed_q16 = a * 65536,
 * 1 <= speed_q16 <= 65536: each frame moves the correction's log gains (Q16,
 * per cell of the 32 x 16 grid) by the fraction a toward that frame's
 * estimate, the step rounded to the nearest Q16 unit (halves up):
 * y += ((x - y) * speed_q16 + 32768) >> 16 in 64-bit integers. The first
 * frame after creation, configuration or reset takes the estimate whole. A
 * step in shading is followed to 90 % in ceil(ln 0.1 / ln(1 - a)) frames;
 * frame-to-frame noise shrinks by a / sqrt(2 - a). 65536 switches damping off
 * and forgets the filter state. Returns VEXNAR_OK; VEXNAR_BAD_PARAM for a
 * null ctx or speed_q16 of 0 or above 65536 (nothing changed); VEXNAR_BUSY.
 */
VEXNAR_API int32_t vexnar_ctx_set_damping(vexnar_ctx_t *ctx, uint32_t speed_q16);

/**
 * The damping speed of the instance, Q16 (VEXNAR_DAMPING_OFF when off), into
 * *speed_q16. Returns VEXNAR_OK; VEXNAR_BAD_PARAM for a null or destroyed
 * ctx, or a null speed_q16 or one in the instance's memory (nothing written);
 * VEXNAR_BUSY while another call is in progress on it (from its own sink,
 * too). A query: it changes nothing, vexnar_ctx_last_error neither.
 */
VEXNAR_API int32_t vexnar_ctx_get_damping(const vexnar_ctx_t *ctx, uint32_t *speed_q16);

/**
 * The next frame starts the damping filter afresh (takes its estimate whole),
 * after the call in progress on the instance (if any) has returned. Null, a
 * destroyed instance in caller memory or a call from the instance's own
 * sink is a no-op, at once.
 *
 * Unlike vexnar_ctx_reset_history, it waits instead of returning
 * VEXNAR_BUSY: it returns nothing (its signature is the first version's,
 * kept for the hosts that call it), so a refusal could not be told, and a
 * reset lost silently would leave the filter dragging the old scene's
 * correction into the new one. The wait is at most the call in progress, one
 * estimation. From the instance's own sink it cannot wait for itself and does
 * nothing; use vexnar_ctx_reset_history where that matters.
 */
VEXNAR_API void vexnar_ctx_reset_damping(vexnar_ctx_t *ctx);

/** Estimation modes of an instance (vexnar_ctx_set_mode). */
#define VEXNAR_MODE_DEFINED 0u         /**< the defined estimator, bit for bit the global API's; the default */
#define VEXNAR_MODE_ROBUST 1u          /**< corrects the lens, not the scene's colours */
#define VEXNAR_MODE_ROBUST_TEMPORAL 2u /**< the robust mode with evidence gathered over frames */
#define VEXNAR_MODE_COUNT 3u           /**< the modes are 0 .. VEXNAR_MODE_COUNT - 1 */

/**
 * Chooses the instance's estimation mode; it is kept across
 * vexnar_ctx_configure, and damping applies on top in every mode. Setting a
 * mode (the same one included) clears the history as
 * vexnar_ctx_reset_history does. Returns VEXNAR_OK; VEXNAR_BAD_PARAM for a
 * null ctx or a mode this build does not have (nothing changed); VEXNAR_BUSY.
 *
 * VEXNAR_MODE_ROBUST_TEMPORAL gathers the robust mode's evidence over frames:
 * each frame's steps between neighbouring cells are checked against the last
 * committed fit of the lens (the first frame after a reset against its own),
 * the accepted ones added to per-step sums that decay by 15/16 a frame, and
 * the lens is fitted to those sums. A frame whose fit cannot be made or
 * trusted (VEXNAR_FIT_*) holds the last committed correction (its log gains
 * per cell, on this frame's base table), or gives gains 1.0 when there is
 * none; in VEXNAR_MODE_ROBUST such a frame gives gains 1.0. Steps that
 * scatter as much as the frame's noise explains (low light) still
 * accumulate; texture does not. In both robust modes no cell's correction
 * exceeds 0.25 in |log gain| against the base table, and the model is not
 * extrapolated over a part of the frame without well counted cells. A frame
 * that does not return VEXNAR_OK leaves the history as it was, as it leaves
 * damping.
 *
 * This build has VEXNAR_MODE_DEFINED, VEXNAR_MODE_ROBUST and
 * VEXNAR_MODE_ROBUST_TEMPORAL: the VEXNAR_MODE_COUNT modes.
 */
VEXNAR_API int32_t vexnar_ctx_set_mode(vexnar_ctx_t *ctx, uint32_t mode);

/**
 * The estimation mode of the instance (VEXNAR_MODE_*) into *mode. Returns and
 * writes as vexnar_ctx_get_damping does.
 */
VEXNAR_API int32_t vexnar_ctx_get_mode(const vexnar_ctx_t *ctx, uint32_t *mode);

/**
 * Forgets what the instance has gathered over frames, for a scene cut: the
 * damping filter restarts (as vexnar_ctx_reset_damping) and the temporal
 * mode's history is cleared, so the next frame starts as the first. Returns
 * VEXNAR_OK; VEXNAR_BAD_PARAM for a null ctx; VEXNAR_BUSY (nothing changed).
 *
 * Unlike vexnar_ctx_reset_damping, it does not wait: like every call that
 * returns a code it refuses an overlap with VEXNAR_BUSY and changes nothing,
 * so the host knows the reset did not happen and repeats it (or makes it on
 * the thread that drives the instance). Not waiting also keeps it safe from
 * the instance's own sink, where a wait would wait for itself.
 */
VEXNAR_API int32_t vexnar_ctx_reset_history(vexnar_ctx_t *ctx);

/**
 * Why a frame of a robust mode was not corrected by its own fit
 * (vexnar_ctx_stats_t.by_reason). When its fit cannot be trusted, a frame
 * of VEXNAR_MODE_ROBUST gives gains 1.0 (no correction) and a frame of
 * VEXNAR_MODE_ROBUST_TEMPORAL holds its last committed correction (gains
 * 1.0 when there is none yet); neither falls back to the defined estimator,
 * whose steps would take the scene's colours into the correction.
 */
#define VEXNAR_FIT_USED 0u          /**< the fit corrected the frame */
#define VEXNAR_FIT_TOO_FEW_PAIRS 1u /**< fewer steps between cells agree with a smooth lens than the model needs */
#define VEXNAR_FIT_SINGULAR 2u      /**< those steps do not determine the model (all in a few rows, ...) */
#define VEXNAR_FIT_TOO_ROUGH                                                     \
    3u /**< the steps scatter about the fit more than a fit can be trusted with: \
            the scene's texture, or (VEXNAR_MODE_ROBUST) low light */
#define VEXNAR_FIT_UNSUPPORTED                                                   \
    4u /**< a part of the frame holds well counted cells but no step that agrees \
            with the fit: the model would be extrapolated there */
#define VEXNAR_FIT_BELOW_NOISE                                                                              \
    5u                             /**< (VEXNAR_MODE_ROBUST) the fit explains no more of the steps than the \
                                        frame's noise would: what it would correct is noise */
#define VEXNAR_FIT_REASON_COUNT 6u /**< the reasons are 0 .. VEXNAR_FIT_REASON_COUNT - 1 */

/**
 * What the calibration (vexnar_ctx_set_calibration) did to a frame of a
 * robust mode (vexnar_ctx_stats_t.by_prior). The frame's own fit is checked
 * against the path that the calibrated tables trace as the colour
 * temperature changes: the residual shading between the base table's
 * illuminant and the scene's lies on that path.
 */
#define VEXNAR_PRIOR_OFF                                                                                     \
    0u                       /**< no calibration set, or a temporal frame that held its last correction: the \
                                  frame as the mode gives it */
#define VEXNAR_PRIOR_KEPT 1u /**< the fit agreed with the path and was kept */
#define VEXNAR_PRIOR_REPLACED                                                           \
    2u /**< the fit strayed from the path (a scene's colour gradient): the path's point \
            closest to it corrected the frame */
#define VEXNAR_PRIOR_PATH_FIT                                                         \
    3u /**< the fit could not be trusted (VEXNAR_FIT_*): the colour temperature whose \
            path point best explains the frame's steps corrected it */
#define VEXNAR_PRIOR_UNSUPPORTED                                                              \
    4u /**< neither the fit nor the path explains the frame's steps: the frame as without the \
            calibration */
#define VEXNAR_PRIOR_REASON_COUNT 5u /**< the reasons are 0 .. VEXNAR_PRIOR_REASON_COUNT - 1 */

/**
 * What an instance's frames gave since its creation or the last forgetting
 * call (vexnar_ctx_configure, vexnar_ctx_set_mode, vexnar_ctx_reset_history).
 * Set size as for the options record; later versions add fields at the end.
 */
typedef struct vexnar_ctx_stats_t {
    size_t size;      /**< sizeof(vexnar_ctx_stats_t) as the caller compiled it */
    uint32_t fitted;  /**< frames of a robust mode corrected by their fit */
    uint32_t held;    /**< frames of the temporal mode that held the last committed correction */
    uint32_t none;    /**< frames of a robust mode given no correction of their own fit (gains 1.0, or with a
                           calibration the path's fit: by_prior) */
    uint32_t refused; /**< frames whose table failed validation, VEXNAR_BAD_OUTPUT_TABLE (any mode); a call
                           refused for its arguments changes nothing, these counts included */
    uint32_t by_reason[VEXNAR_FIT_REASON_COUNT]; /**< robust frames by VEXNAR_FIT_*: [VEXNAR_FIT_USED] = fitted */
    uint32_t last_reason; /**< VEXNAR_FIT_* of the last robust frame; VEXNAR_FIT_USED before any */
    /* Added with the calibration (vexnar_ctx_set_calibration): */
    uint32_t by_prior[VEXNAR_PRIOR_REASON_COUNT]; /**< robust frames by VEXNAR_PRIOR_* */
    uint32_t last_prior; /**< VEXNAR_PRIOR_* of the last robust frame; VEXNAR_PRIOR_OFF before any */
} vexnar_ctx_stats_t;

/**
 * Copies the instance's counts into *out, whose size field says how much of
 * the record the caller has: at most that many bytes are written (the size
 * field is left as it was). Counts wrap at 2^32. Returns VEXNAR_OK;
 * VEXNAR_BAD_PARAM for a null ctx or out, a size below the first
 * version's (offsetof last_reason + 4), or a record that runs into the
 * instance's memory (nothing written); VEXNAR_BUSY.
 * A change of the reason also writes one debug line through the log
 * channel, never a line per frame.
 */
VEXNAR_API int32_t vexnar_ctx_get_stats(const vexnar_ctx_t *ctx, vexnar_ctx_stats_t *out);

/* ---- Calibration ----------------------------------------------------------- */

/** Most calibrated tables an instance keeps (vexnar_ctx_set_calibration). */
#define VEXNAR_CALIBRATION_MAX 8u

/** The colour temperatures a calibration may name, in kelvin. */
#define VEXNAR_KELVIN_MIN 1000u
#define VEXNAR_KELVIN_MAX 40000u

/**
 * Gives the instance the camera module's calibration: n lens-shading tables,
 * one per calibrated colour temperature (the tables from which the host
 * makes the base table), tables[i] calibrated at kelvin[i]. The tables are
 * given as the base table is (vexnar_ctx_estimate), their host words
 * ignored; the colour temperatures strictly increase, each from
 * VEXNAR_KELVIN_MIN to VEXNAR_KELVIN_MAX. The instance keeps a copy: the
 * arrays may be freed on return. n = 0 removes the calibration (tables and
 * kelvin are then not read and may be null).
 *
 * The robust modes use it: a frame's correction is kept where it agrees with
 * the path the tables trace as the colour temperature changes, replaced by
 * the path's closest point where it does not (a frame-filling colour
 * gradient: a sky, a sunset), and where the frame's own fit cannot be
 * trusted, the colour temperature whose path point best explains the frame
 * corrects it (vexnar_ctx_stats_t.by_prior says which, per frame). The
 * defined mode ignores it and keeps its bits.
 *
 * The calibration is kept across vexnar_ctx_configure, vexnar_ctx_set_mode
 * and vexnar_ctx_reset_history; setting or removing one forgets the
 * estimated colour temperature (vexnar_ctx_estimated_kelvin).
 *
 * Returns VEXNAR_OK; VEXNAR_BAD_PARAM for a null or destroyed ctx, n of 1 or
 * above VEXNAR_CALIBRATION_MAX, a null tables or kelvin (n >= 2), a gain that
 * is not finite and positive, colour temperatures out of range or not
 * strictly increasing, or arrays that share a byte with the instance's
 * memory, with vexnar_ctx_last_error saying why ("n: 9 is outside 2..8",
 * "kelvin: 5000 at 2 does not exceed 5000 at 1", "tables[1]: gain at node 7
 * of B is 0"), nothing changed; VEXNAR_BUSY while another call is in
 * progress on it (nothing changed).
 */
VEXNAR_API int32_t vexnar_ctx_set_calibration(vexnar_ctx_t *ctx, const vexnar_mesh_t *tables, const uint32_t *kelvin,
                                              uint32_t n);

/**
 * The colour temperature at which the instance's last estimation placed the
 * scene, on its calibration's path (interpolated in mired between the
 * calibrated colour temperatures, at most a fifth of the path's span beyond
 * either end), into *kelvin, and into *confidence (unless null) how far the
 * frame supports it, in [0, 1]: 1 a fit as consistent with the path as on a
 * grey card, falling to 0.5 as the frame's fit strays to the limit of what
 * is kept (VEXNAR_PRIOR_KEPT); below 0.5 where the path's point replaced the
 * fit, the lower the further the fit lay off the path
 * (VEXNAR_PRIOR_REPLACED); for the path's own fit (VEXNAR_PRIOR_PATH_FIT)
 * the share of the frame's steps between cells that it explains; 0 no
 * support (VEXNAR_PRIOR_UNSUPPORTED, the kelvin being the path's best guess,
 * not used for the correction). Returns VEXNAR_OK;
 * VEXNAR_BAD_PARAM for a null or destroyed ctx, a null kelvin, an output in
 * the instance's memory, or when there is no estimate: no calibration, the
 * defined mode (which does not use it), or no robust frame since the
 * calibration was set or since the last forgetting call
 * (vexnar_ctx_configure, vexnar_ctx_set_mode, vexnar_ctx_reset_history);
 * nothing written then. A frame that does not return VEXNAR_OK keeps the
 * last estimate, and so does a temporal frame that holds its last
 * correction. VEXNAR_BUSY while another call is in progress on it. A
 * query: it changes nothing, vexnar_ctx_last_error neither.
 */
VEXNAR_API int32_t vexnar_ctx_estimated_kelvin(const vexnar_ctx_t *ctx, uint32_t *kelvin, float *confidence);

/* ---- Spectral toolkit --------------------------------------------------- */

/* A null array (any pointer argument) makes each call below, and
 * vexnar_arr_exp_scaling, a no-op, as a length out of contract does: nothing
 * is read or written. */

/**
 * Twiddle table for an n-point transform: n/2 pairs (cos t, -sin t) with
 * t = (2pi/n) * k in single precision. Writes nothing for n < 2 or a null table.
 * For n = 32 and 16, the lengths the estimation uses, the entries are the
 * library's own (the reference platform's cosf and sinf, the same bits on
 * every platform); any other n calls the platform's cosf and sinf, whose last
 * bit may differ between C libraries.
 */
VEXNAR_API void get_twiddle(int32_t n, float *table);

/**
 * In-place radix-2 forward FFT of n = 2^m points (1 <= n <= 2^30) with the
 * table from get_twiddle(n). Unscaled, natural order. Arrays are left
 * unchanged for any other n, or when any of the three is null. re, im and
 * table must not overlap one another.
 */
VEXNAR_API void fun_fft(int32_t n, float *re, float *im, const float *table);

/** Inverse of fun_fft, divided by n; same table, same contract. */
VEXNAR_API void fun_ifft(int32_t n, float *re, float *im, const float *table);

/** dst (cols x rows) = transpose of src (rows x cols); 32-bit elements copied bit for bit.
 * Writes nothing unless rows, cols >= 1, rows * cols < 2^31 and neither array is null.
 * src and dst must not overlap: there is no in-place transpose. */
VEXNAR_API void arrTranspose(int32_t rows, int32_t cols, const void *src, void *dst);

/**
 * In-place 2-D forward FFT of a rows x cols image (row-major re/im), using the
 * caller's scratch pair tre/tim (rows * cols each). tw_cols serves the row
 * transforms, tw_rows the column transforms. Arrays are left unchanged unless
 * rows and cols are powers of two up to 2^30 with rows * cols < 2^31 and none
 * of the six is null. re, im, tre and tim are four separate arrays that must
 * not overlap one another or a table; the tables are only read, so tw_cols
 * and tw_rows may be the same array (when rows == cols).
 */
VEXNAR_API void fft2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
                      const float *tw_rows);

/** Inverse of fft2d, divided by rows * cols; same arguments and contract. */
VEXNAR_API void ifft2d(int32_t rows, int32_t cols, float *re, float *im, float *tre, float *tim, const float *tw_cols,
                       const float *tw_rows);

/** Transfer functions of the periodic forward difference on 32 and 16 points. */
VEXNAR_API extern const float l0_otfFx_r[32];
VEXNAR_API extern const float l0_otfFx_i[32];
VEXNAR_API extern const float l0_otfFy_r[16];
VEXNAR_API extern const float l0_otfFy_i[16];

/* ---- Auxiliary ---------------------------------------------------------- */

/**
 * Turns 512 Q16 log values v (65536 = 1.0) into Q16 gains exp(-v / 65536),
 * in place, rounded to the nearest Q16 step and saturating at INT32_MAX.
 * A null array is a no-op.
 */
VEXNAR_API void vexnar_arr_exp_scaling(int32_t *values);

/**
 * Debug aid: writes count bytes of buf to "<dump dir>/bayer_<name>_<index>.bin"
 * (the dump directory is fixed when the library is built, "/data/misc/camera"
 * by default), replacing any earlier file of that name. Does nothing for a
 * null buf or name, a name containing '/', or a path of 1024 characters or
 * more. Writes only to a regular file of one name: a symbolic link at the
 * name is not followed, a file there with another name too (a hard link) is
 * left whole, and a FIFO, device or directory there is left alone without
 * waiting on it. Failures are not reported.
 */
VEXNAR_API void vexnar_dump_data2file(const void *buf, uint32_t count, const char *name, int32_t index);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks ------------------------------------------------------ */

#ifdef __cplusplus
#define VEXNAR_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VEXNAR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else /* C99: a negative array size fails the build */
#define VEXNAR_CAT2(a, b) a##b
#define VEXNAR_CAT(a, b) VEXNAR_CAT2(a, b)
#define VEXNAR_STATIC_ASSERT(c, m) typedef char VEXNAR_CAT(vexnar_layout_check_, __LINE__)[(c) ? 1 : -1]
#endif

VEXNAR_STATIC_ASSERT(offsetof(vexnar_config_t, camif_width) == 0, "config layout");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_config_t, camif_height) == 4, "config layout");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_config_t, elem_width) == 8, "config layout");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_config_t, elem_height) == 12, "config layout");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_config_t, thres_level) == 16, "config layout");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_bg_channel_t, cnt) == 0, "channel layout");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_bg_channel_t, sum) == sizeof(void *), "channel layout");
VEXNAR_STATIC_ASSERT(sizeof(vexnar_bg_channel_t) == 2 * sizeof(void *), "channel layout");
VEXNAR_STATIC_ASSERT(sizeof(float) == 4, "32-bit float");
VEXNAR_STATIC_ASSERT(sizeof(vexnar_mesh_t) == VEXNAR_MESH_BYTES, "mesh is 885 words");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, r) == 1 * 4, "R plane at word 1");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, gr) == 222 * 4, "Gr plane at word 222");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, gb) == 443 * 4, "Gb plane at word 443");
VEXNAR_STATIC_ASSERT(offsetof(vexnar_mesh_t, b) == 664 * 4, "B plane at word 664");

#endif /* VEXNAR_H */
