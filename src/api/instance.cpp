// SPDX-License-Identifier: BSD-2-Clause
// The instance interface: each vexnar_ctx_t is a state of its own, driven by
// the same configure and estimate as the global interface's default instance.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "api/context.h"
#include "api/driver.h"
#include "core/in_use.h"
#include "core/state.h"
#include "api/calibration.h"
#include "pipeline/calibration_state.h"
#include "pipeline/mode_edits.h"
#include "pipeline/output_table.h"
#include "pipeline/stages.h"
#include "pipeline/temporal_state.h"
#include "platform/log.h"
#include "vexnar.h"

using namespace vexnar;

// The header names the priorities a sink receives; they are the library's own.
static_assert(VEXNAR_LOG_DEBUG == platform::kPriorityDebug && VEXNAR_LOG_WARN == platform::kPriorityWarning &&
                  VEXNAR_LOG_ERROR == platform::kPriorityError,
              "sink priorities");
static_assert(VEXNAR_REASON_BYTES == kReasonBytes, "the header sizes reason buffers by the library's reasons");

namespace {

constexpr const char *kConfigureName = "vexnar_ctx_configure";
constexpr const char *kEstimateName = "vexnar_ctx_estimate";

// ---- The block: its marker and the memory it spans -----------------------

// The marker is read and written byte by byte through volatile. Once the
// destructor has run no object lives in the block, and a plain store into
// storage the program never reads again as an object may be dropped as dead
// (the more so before the free of an allocated block); volatile accesses are
// part of what the program does, so the marker is written, and read afresh.
void write_marker(void *block, uint64_t marker) {
    unsigned char bytes[sizeof marker];
    std::memcpy(bytes, &marker, sizeof marker);
    volatile unsigned char *p = static_cast<volatile unsigned char *>(block);
    for (std::size_t i = 0; i < sizeof marker; ++i) p[i] = bytes[i];
}

uint64_t read_marker(const void *block) {
    const volatile unsigned char *p = static_cast<const volatile unsigned char *>(block);
    unsigned char bytes[sizeof(uint64_t)];
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = p[i];
    uint64_t marker;
    std::memcpy(&marker, bytes, sizeof marker);
    return marker;
}

// A destroyed instance in caller memory: its block holds the marker and no
// object (hence only its bytes are looked at).
bool is_destroyed(const vexnar_ctx_t *ctx) { return read_marker(static_cast<const void *>(ctx)) == kDestroyedMarker; }

// Null, or a block that no longer holds an instance.
bool is_gone(const vexnar_ctx_t *ctx) { return ctx == nullptr || is_destroyed(ctx); }

// Whether [p, p + n) shares a byte with [lo, hi), as addresses; an end past
// the address space counts as its last address.
bool shares_bytes(const void *p, std::size_t n, std::uintptr_t lo, std::uintptr_t hi) {
    if (p == nullptr) return false;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = n > UINTPTR_MAX - a ? UINTPTR_MAX : a + n;
    return a < hi && lo < end;
}

// ---- Log sink -------------------------------------------------------------

// The instance's sink as the state sees it: notes the thread inside the
// host's sink for as long as it is there. A sink that does not return (an
// exception, a longjmp) leaves its thread noted for good.
void forward_to_host(void *user, int32_t priority, const char *line) {
    vexnar_ctx &c = *static_cast<vexnar_ctx *>(user);
    c.sink_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    c.host_log.fn(c.host_log.user, priority, line);
    c.sink_thread.store(std::thread::id{}, std::memory_order_relaxed);
}

// True on the thread inside the instance's sink (or that left it without
// returning): it holds the instance and would wait for itself.
bool in_own_sink(const vexnar_ctx &c) {
    return c.sink_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// ---- Reasons --------------------------------------------------------------

// A refusal on an instance: its reason becomes the instance's last error and
// one line, "<function>  <reason>", goes through its sink (or the global
// channels) at warning priority. Only a call that holds the instance writes
// either: a refusal for being busy touches neither.
int32_t refused(vexnar_ctx &c, const char *function, const Reason &why) {
    c.last_error = why;
    platform::log_warning(c.state.log, "%s  %s", function, why.text);
    return VEXNAR_BAD_PARAM;
}

// An argument refused before the instance is taken (as those checks always
// were): the reason is recorded only when the instance is free.
int32_t refused_unheld(vexnar_ctx &c, const char *function, const Reason &why) {
    InUseScope in_use(c.in_use);
    if (!in_use.held()) return VEXNAR_BAD_PARAM;
    return refused(c, function, why);
}

// A call on a held instance that succeeded leaves no reason behind.
int32_t succeeded(vexnar_ctx &c) {
    c.last_error.text[0] = '\0';
    return VEXNAR_OK;
}

// The caller's buffer for a creation's reason (vexnar_ctx_create_in_reason):
// at most kReasonBytes of it are written, a longer reason is cut, and the
// text always ends in a terminator. No buffer writes nothing.
struct ReasonBuffer {
    char *text = nullptr;
    std::size_t bytes = 0;  // the caller's size, at most kReasonBytes

    void tell(const char *reason) const {
        if (text == nullptr || bytes == 0) return;
        const std::size_t n = std::min(std::strlen(reason), bytes - 1);
        std::memcpy(text, reason, n);
        text[n] = '\0';
    }
};

// A refusal before there is an instance: the line goes to the options' sink,
// and the reason to the caller's buffer where there is one.
int32_t refused_creation(const platform::LogSink &sink, const char *function, const Reason &why,
                         const ReasonBuffer &told) {
    platform::log_warning(sink, "%s  %s", function, why.text);
    told.tell(why.text);
    return VEXNAR_BAD_PARAM;
}

// ---- Estimation -------------------------------------------------------------

// The estimate writes the arena while it reads the statistics and tables,
// and writes out while the arena holds state: none of them may lie in the
// instance's own block. The records come first, as the arrays are found
// through them.
bool outside_the_instance(const vexnar_ctx &c, const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                          const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                          const vexnar_mesh_t *base, const vexnar_mesh_t *out, Reason *why) {
    const auto lo = reinterpret_cast<std::uintptr_t>(&c);
    const std::uintptr_t hi = lo + sizeof(vexnar_ctx);
    constexpr const char *kInside = "%s: lies in the instance's own memory";
    const struct {
        const vexnar_bg_channel_t *record;
        const char *name, *cnt, *sum;
    } channels[] = {{r, "r", "r.cnt", "r.sum"},
                    {gr, "gr", "gr.cnt", "gr.sum"},
                    {gb, "gb", "gb.cnt", "gb.sum"},
                    {b, "b", "b.cnt", "b.sum"}};
    for (const auto &ch : channels) {
        if (shares_bytes(ch.record, sizeof *ch.record, lo, hi)) return refuse(why, kInside, ch.name);
    }
    constexpr std::size_t kGridBytes = sizeof(uint32_t) * VEXNAR_STATS_SIZE;
    for (const auto &ch : channels) {
        if (ch.record == nullptr) continue;
        if (shares_bytes(ch.record->cnt, kGridBytes, lo, hi)) return refuse(why, kInside, ch.cnt);
        if (shares_bytes(ch.record->sum, kGridBytes, lo, hi)) return refuse(why, kInside, ch.sum);
    }
    const struct {
        const vexnar_mesh_t *table;
        const char *name;
    } tables[] = {{applied, "applied"}, {base, "base"}, {out, "out"}};
    for (const auto &t : tables) {
        if (shares_bytes(t.table, sizeof *t.table, lo, hi)) return refuse(why, kInside, t.name);
    }
    return true;
}

// What an estimation's outcome leaves as the last error; a refusal's reason
// is looked for again, with words, only once the arguments were refused.
// Out of line, as is refused_inside below: a refusal's reason is formatted in
// a frame of its own, which never stands on the stack beside the estimation's.
[[gnu::noinline]] int32_t estimated(vexnar_ctx &c, int32_t rc, const vexnar_bg_channel_t *r,
                                    const vexnar_bg_channel_t *gr, const vexnar_bg_channel_t *gb,
                                    const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                                    const vexnar_mesh_t *base, const vexnar_mesh_t *out) {
    if (rc == VEXNAR_OK) return succeeded(c);
    if (rc == VEXNAR_BAD_PARAM) {
        Reason why;
        (void)arguments_are_usable(r, gr, gb, b, applied, base, out, &why);
        return refused(c, kEstimateName, why);
    }
    if (rc == VEXNAR_BAD_OUTPUT_TABLE) {
        // Its failure line is written already; the reason names the first
        // gain that failed, as a refusal names the first bad input gain.
        FailedGain f{};
        if (find_failed_gain(*out, f)) {
            (void)refuse(&c.last_error, "out: gain at node %d of %s is %.9g, %s", f.node, f.plane,
                         static_cast<double>(f.gain), f.too_large ? "not below 8" : "not above 0");
        }
    }
    return rc;
}

[[gnu::noinline]] int32_t refused_inside(vexnar_ctx &c, const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                                         const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b,
                                         const vexnar_mesh_t *applied, const vexnar_mesh_t *base,
                                         const vexnar_mesh_t *out) {
    Reason why;
    (void)outside_the_instance(c, r, gr, gb, b, applied, base, out, &why);
    return refused(c, kEstimateName, why);
}

// ---- Creation ---------------------------------------------------------------

// The options record as this library knows it: the fields of its first
// version, up to log_user.
constexpr std::size_t kOptionsFirstVersion = offsetof(vexnar_ctx_options_t, log_user) + sizeof(void *);
static_assert(kOptionsFirstVersion == sizeof(vexnar_ctx_options_t), "a new field needs its version's size here");
static_assert(sizeof(vexnar_ctx_options_t) <= VEXNAR_CTX_OPTIONS_MAX_BYTES, "this version is a record size");

// What a size field may say: 0, or what sizeof gives for some version of the
// record, which is a multiple of its alignment (its first field is a size_t,
// in every version). The bound keeps the check of unknown bytes within what
// a record can hold: a size of garbage is refused, not scanned.
bool is_record_size(std::size_t size) {
    return size == 0 || (size >= kOptionsFirstVersion && size <= VEXNAR_CTX_OPTIONS_MAX_BYTES &&
                         size % alignof(vexnar_ctx_options_t) == 0);
}

// Reads the caller's record by the rules of its size field (vexnar.h): the
// known part copied, later fields zero, a newer header's fields refused
// unless left zero. A size that is no record size is refused having read
// the size alone: nothing else of such a record is trusted, its sink neither.
bool read_options(const vexnar_ctx_options_t *opt, vexnar_ctx_options_t &o, Reason *why) {
    o = vexnar_ctx_options_t{};
    if (opt == nullptr) return true;
    const std::size_t given = opt->size;
    if (!is_record_size(given)) {
        return refuse(why, "opt: size %zu is not a record size (0, or a multiple of %zu from %zu to %d)", given,
                      alignof(vexnar_ctx_options_t), kOptionsFirstVersion, VEXNAR_CTX_OPTIONS_MAX_BYTES);
    }
    const std::size_t size = given == 0 ? kOptionsFirstVersion : given;
    std::memcpy(&o, opt, std::min(size, sizeof o));
    const auto *bytes = reinterpret_cast<const unsigned char *>(opt);
    for (std::size_t i = sizeof o; i < size; ++i) {
        if (bytes[i] != 0) {
            return refuse(why, "opt: byte %zu is set, a field this library (%s) does not have", i,
                          VEXNAR_VERSION_STRING);
        }
    }
    return true;
}

bool placement_is_usable(const void *mem, std::size_t bytes, Reason *why) {
    if (mem == nullptr) return refuse(why, "mem: null");
    if (reinterpret_cast<std::uintptr_t>(mem) % VEXNAR_CTX_ALIGN != 0) {
        return refuse(why, "mem: not aligned to %d bytes", VEXNAR_CTX_ALIGN);
    }
    if (bytes < sizeof(vexnar_ctx)) {
        return refuse(why, "bytes: %zu is less than vexnar_ctx_size() (%zu)", bytes, sizeof(vexnar_ctx));
    }
    return true;
}

// The handle is written last; inside the part of mem that the instance
// takes (or all of a block too small for it) it would overwrite the instance.
// So would a reason buffer, which besides must not overlap the handle: each
// would overwrite the other.
std::uintptr_t end_of(std::uintptr_t lo, std::size_t n) { return n > UINTPTR_MAX - lo ? UINTPTR_MAX : lo + n; }

bool handle_is_outside(vexnar_ctx_t *const *ctx, const void *mem, std::size_t bytes, Reason *why) {
    if (mem == nullptr) return true;
    const auto lo = reinterpret_cast<std::uintptr_t>(mem);
    const std::uintptr_t hi = end_of(lo, std::min(bytes, sizeof(vexnar_ctx)));
    if (shares_bytes(ctx, sizeof *ctx, lo, hi)) return refuse(why, "ctx: the handle lies in mem");
    return true;
}

bool reason_buffer_is_apart(const ReasonBuffer &told, vexnar_ctx_t *const *ctx, const void *mem, std::size_t bytes,
                            Reason *why) {
    if (told.text == nullptr || told.bytes == 0) return true;
    if (mem != nullptr) {
        const auto lo = reinterpret_cast<std::uintptr_t>(mem);
        const std::uintptr_t hi = end_of(lo, std::min(bytes, sizeof(vexnar_ctx)));
        if (shares_bytes(told.text, told.bytes, lo, hi)) return refuse(why, "reason: the buffer lies in mem");
    }
    const auto handle = reinterpret_cast<std::uintptr_t>(ctx);
    if (shares_bytes(told.text, told.bytes, handle, end_of(handle, sizeof *ctx))) {
        return refuse(why, "reason: the buffer overlaps the handle ctx");
    }
    return true;
}

// Builds the instance in block and configures it with a configuration that
// has passed its checks, which cannot fail then: the arena is inline.
vexnar_ctx_t *build_in(void *block, bool owns, const vexnar_ctx_options_t &opt, const vexnar_config_t &cfg) {
    auto *c = ::new (block) vexnar_ctx{};
    c->owns_memory = owns;
    c->state.arena = &c->arena;
    c->state.robust = &c->robust;
    c->state.temporal = &c->temporal;
    c->state.calibration = &c->calibration;
    if (opt.log != nullptr) {
        c->host_log = platform::LogSink{opt.log, opt.log_user};
        c->state.log = platform::LogSink{forward_to_host, c};
    }
    (void)configure(c->state, &cfg, kConfigureName);
    return c;
}

// What the instance has gathered over frames: the damping filter's state and
// the temporal edit's history.
void forget_history(vexnar_ctx_t &c) {
    c.state.damping.primed = false;
    clear_temporal_history(c.temporal);
    forget_calibration_frames(c.calibration);
    c.state.counts = FrameCounts{};
}

// The stats record's fields that the first version has, up to last_reason.
constexpr std::size_t kFirstStatsSize = offsetof(vexnar_ctx_stats_t, last_reason) + sizeof(uint32_t);

vexnar_ctx_stats_t stats_of(const FrameCounts &c) {
    vexnar_ctx_stats_t st{};
    st.size = sizeof st;
    st.fitted = c.fitted;
    st.held = c.held;
    st.none = c.none;
    st.refused = c.refused;
    for (uint32_t k = 0; k < VEXNAR_FIT_REASON_COUNT; ++k) st.by_reason[k] = c.by_reason[k];
    st.last_reason = c.last_reason;
    for (uint32_t k = 0; k < VEXNAR_PRIOR_REASON_COUNT; ++k) st.by_prior[k] = c.by_prior[k];
    st.last_prior = c.last_prior;
    return st;
}

// Every creation; refusals name the function the host called. placed: the
// caller must give the memory (a null mem is refused, not allocated).
int32_t create(const vexnar_ctx_options_t *opt, const vexnar_config_t *cfg, vexnar_ctx_t **ctx, const char *function,
               bool placed = false, const ReasonBuffer &told = {}) {
    // The records are copied before any byte is written or allocated: the
    // handle, the reason buffer and the instance may each lie over them.
    vexnar_ctx_options_t options;
    Reason why;
    const bool options_read = read_options(opt, options, &why);
    const vexnar_config_t config = cfg != nullptr ? *cfg : vexnar_config_t{};
    const vexnar_config_t *const config_given = cfg != nullptr ? &config : nullptr;
    const platform::LogSink sink{options.log, options.log_user};
    // Checks that leave even the handle unwritten: the reason buffer or the
    // handle lies where the instance would go, or the two overlap.
    if (!reason_buffer_is_apart(told, ctx, options.mem, options.bytes, &why)) {
        return refused_creation(sink, function, why, {});
    }
    if (ctx == nullptr) {
        told.tell("ctx: null");
        return VEXNAR_BAD_PARAM;
    }
    if (options_read && !handle_is_outside(ctx, options.mem, options.bytes, &why)) {
        return refused_creation(sink, function, why, told);
    }
    *ctx = nullptr;
    if (!options_read) return refused_creation(sink, function, why, told);
    if (placed || options.mem != nullptr) {
        if (!placement_is_usable(options.mem, options.bytes, &why)) return refused_creation(sink, function, why, told);
    }
    if (!configuration_is_usable(config_given, &why)) return refused_creation(sink, function, why, told);
    void *block = options.mem;
    const bool owns = block == nullptr;
    if (owns) {
        block = std::malloc(sizeof(vexnar_ctx));
        if (block == nullptr) return VEXNAR_NO_MEMORY;
    }
    *ctx = build_in(block, owns, options, config);
    told.tell("");
    return VEXNAR_OK;
}

// The options of a creation in the caller's memory.
vexnar_ctx_options_t placed_in(void *mem, std::size_t bytes) {
    vexnar_ctx_options_t opt{};
    opt.size = sizeof opt;
    opt.mem = mem;
    opt.bytes = bytes;
    return opt;
}

}  // namespace

extern "C" VEXNAR_API size_t vexnar_ctx_size(void) { return sizeof(vexnar_ctx); }

extern "C" VEXNAR_API int32_t vexnar_ctx_create_ex(const vexnar_ctx_options_t *opt, const vexnar_config_t *cfg,
                                                   vexnar_ctx_t **ctx) {
    return create(opt, cfg, ctx, "vexnar_ctx_create_ex");
}

extern "C" VEXNAR_API int32_t vexnar_ctx_create(const vexnar_config_t *cfg, vexnar_ctx_t **ctx) {
    return create(nullptr, cfg, ctx, "vexnar_ctx_create");
}

extern "C" VEXNAR_API int32_t vexnar_ctx_create_in(void *mem, size_t bytes, const vexnar_config_t *cfg,
                                                   vexnar_ctx_t **ctx) {
    const vexnar_ctx_options_t opt = placed_in(mem, bytes);
    return create(&opt, cfg, ctx, "vexnar_ctx_create_in", true);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_create_in_reason(void *mem, size_t bytes, const vexnar_config_t *cfg,
                                                          vexnar_ctx_t **ctx, char *reason, size_t reason_bytes) {
    const ReasonBuffer told{reason, std::min(reason_bytes, kReasonBytes)};
    const vexnar_ctx_options_t opt = placed_in(mem, bytes);
    return create(&opt, cfg, ctx, "vexnar_ctx_create_in_reason", true, told);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_configure(vexnar_ctx_t *ctx, const vexnar_config_t *cfg) {
    if (is_gone(ctx)) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    Reason why;
    if (!configuration_is_usable(cfg, &why)) return refused(*ctx, kConfigureName, why);
    const int32_t rc = configure(ctx->state, cfg, kConfigureName);  // restarts the damping filter
    if (rc != VEXNAR_OK) return rc;
    forget_history(*ctx);
    return succeeded(*ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_estimate(vexnar_ctx_t *ctx, const vexnar_bg_channel_t *r,
                                                  const vexnar_bg_channel_t *gr, const vexnar_bg_channel_t *gb,
                                                  const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                                                  const vexnar_mesh_t *base, vexnar_mesh_t *out) {
    if (is_gone(ctx)) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    if (!outside_the_instance(*ctx, r, gr, gb, b, applied, base, out, nullptr)) {
        return refused_inside(*ctx, r, gr, gb, b, applied, base, out);
    }
    const int32_t rc = estimate(ctx->state, r, gr, gb, b, applied, base, out);
    return estimated(*ctx, rc, r, gr, gb, b, applied, base, out);
}

extern "C" VEXNAR_API void vexnar_ctx_destroy(vexnar_ctx_t *ctx) {
    if (is_gone(ctx)) return;
    if (in_own_sink(*ctx)) {
        // Waiting would wait for this very thread; returning would leave a
        // live instance that the host may free next.
        platform::log_fatal(
            "vexnar_ctx_destroy: called from the instance's own log sink, or on the thread whose "
            "sink left without returning; aborting");
        std::abort();
    }
    ctx->in_use.enter();  // a call in progress finishes first; the flag ends taken
    const bool owns = ctx->owns_memory;
    void *const block = ctx;
    ctx->~vexnar_ctx();
    write_marker(block, kDestroyedMarker);
    if (owns) std::free(block);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_damping(vexnar_ctx_t *ctx, uint32_t speed_q16) {
    if (is_gone(ctx)) return VEXNAR_BAD_PARAM;
    if (speed_q16 == 0 || speed_q16 > kDampingOff) {
        Reason why;
        (void)refuse(&why, "speed_q16: %u is outside 1..%u", speed_q16, kDampingOff);
        return refused_unheld(*ctx, "vexnar_ctx_set_damping", why);
    }
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    Damping &d = ctx->state.damping;
    d.speed_q16 = speed_q16;
    // Off forgets the state, so that switching on again starts from the frame then.
    if (speed_q16 == kDampingOff) d.primed = false;
    return succeeded(*ctx);
}

extern "C" VEXNAR_API void vexnar_ctx_reset_damping(vexnar_ctx_t *ctx) {
    if (is_gone(ctx) || in_own_sink(*ctx)) return;
    ctx->in_use.enter();
    ctx->state.damping.primed = false;
    ctx->in_use.leave();
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_mode(vexnar_ctx_t *ctx, uint32_t mode) {
    if (is_gone(ctx)) return VEXNAR_BAD_PARAM;
    if (!mode_is_known(mode)) {
        Reason why;
        (void)refuse(&why, "mode: %u is not a mode of this build", mode);
        return refused_unheld(*ctx, "vexnar_ctx_set_mode", why);
    }
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    enter_mode(ctx->state, mode);
    forget_history(*ctx);  // evidence gathered in one mode is no start for another
    return succeeded(*ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_reset_history(vexnar_ctx_t *ctx) {
    if (is_gone(ctx)) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    forget_history(*ctx);
    return succeeded(*ctx);
}

namespace {

// A query of one setting: *value written while the instance is held, so
// that a call in progress on another thread is not read half done. A query
// changes nothing, the last error neither.
template <typename Read>
int32_t query(const vexnar_ctx_t *ctx, uint32_t *value, Read read) {
    if (is_gone(ctx) || value == nullptr) return VEXNAR_BAD_PARAM;
    const auto lo = reinterpret_cast<std::uintptr_t>(ctx);
    if (shares_bytes(value, sizeof *value, lo, lo + sizeof(vexnar_ctx))) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    *value = read(*ctx);
    return VEXNAR_OK;
}

}  // namespace

extern "C" VEXNAR_API int32_t vexnar_ctx_get_mode(const vexnar_ctx_t *ctx, uint32_t *mode) {
    return query(ctx, mode, [](const vexnar_ctx &c) { return c.state.mode; });
}

extern "C" VEXNAR_API int32_t vexnar_ctx_get_damping(const vexnar_ctx_t *ctx, uint32_t *speed_q16) {
    return query(ctx, speed_q16, [](const vexnar_ctx &c) { return c.state.damping.speed_q16; });
}

extern "C" VEXNAR_API int32_t vexnar_ctx_get_stats(const vexnar_ctx_t *ctx, vexnar_ctx_stats_t *out) {
    if (is_gone(ctx) || out == nullptr) return VEXNAR_BAD_PARAM;
    std::size_t size = 0;
    std::memcpy(&size, out, sizeof size);  // the caller's record may be shorter than ours
    if (size < kFirstStatsSize) return VEXNAR_BAD_PARAM;
    const std::size_t n = size < sizeof(vexnar_ctx_stats_t) ? size : sizeof(vexnar_ctx_stats_t);
    const auto lo = reinterpret_cast<std::uintptr_t>(ctx);
    if (shares_bytes(out, n, lo, lo + sizeof(vexnar_ctx))) return VEXNAR_BAD_PARAM;
    // The counts are the instance's state: read while it is held, as any call
    // on it is (the query changes nothing, hence the const handle).
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    const vexnar_ctx_stats_t st = stats_of(ctx->state.counts);
    std::memcpy(reinterpret_cast<unsigned char *>(out) + sizeof size,
                reinterpret_cast<const unsigned char *>(&st) + sizeof size, n - sizeof size);
    return VEXNAR_OK;
}

extern "C" VEXNAR_API const char *vexnar_ctx_last_error(const vexnar_ctx_t *ctx) {
    return is_gone(ctx) ? "" : ctx->last_error.text;
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_calibration(vexnar_ctx_t *ctx, const vexnar_mesh_t *tables,
                                                         const uint32_t *kelvin, uint32_t n) {
    if (is_gone(ctx)) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    Reason why;
    constexpr const char *kFunction = "vexnar_ctx_set_calibration";
    // Arrays inside the instance would be its own state, overwritten while
    // they are copied: refused before they are read. A count out of range
    // is refused by the checks after.
    const auto lo = reinterpret_cast<std::uintptr_t>(ctx);
    const std::uintptr_t hi = lo + sizeof(vexnar_ctx);
    const bool counted = n != 0 && n <= VEXNAR_CALIBRATION_MAX;
    if (counted && shares_bytes(tables, std::size_t{n} * sizeof *tables, lo, hi)) {
        (void)refuse(&why, "tables: lie in the instance's memory");
        return refused(*ctx, kFunction, why);
    }
    if (counted && shares_bytes(kelvin, std::size_t{n} * sizeof *kelvin, lo, hi)) {
        (void)refuse(&why, "kelvin: lies in the instance's memory");
        return refused(*ctx, kFunction, why);
    }
    if (!calibration_is_usable(tables, kelvin, n, &why)) return refused(*ctx, kFunction, why);
    keep_calibration(ctx->calibration, tables, kelvin, n);
    return succeeded(*ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_estimated_kelvin(const vexnar_ctx_t *ctx, uint32_t *kelvin,
                                                          float *confidence) {
    if (is_gone(ctx) || kelvin == nullptr) return VEXNAR_BAD_PARAM;
    const auto lo = reinterpret_cast<std::uintptr_t>(ctx);
    const std::uintptr_t hi = lo + sizeof(vexnar_ctx);
    if (shares_bytes(kelvin, sizeof *kelvin, lo, hi) || shares_bytes(confidence, sizeof *confidence, lo, hi)) {
        return VEXNAR_BAD_PARAM;
    }
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    const CalibrationState &c = ctx->calibration;
    if (c.count == 0 || !c.has_estimate) return VEXNAR_BAD_PARAM;
    *kelvin = c.estimated_kelvin;
    if (confidence != nullptr) *confidence = c.confidence;
    return VEXNAR_OK;
}
