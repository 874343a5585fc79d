// SPDX-License-Identifier: BSD-2-Clause
// The instance interface: each vexnar_ctx_t is a state of its own, driven by
// the same configure and estimate as the global interface's default instance.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "api/context.h"
#include "api/driver.h"
#include "core/in_use.h"
#include "core/module.h"
#include "platform/log.h"
#include "vexnar.h"

using namespace vexnar;

namespace {

constexpr const char *kConfigureName = "vexnar_ctx_configure";

// A refusal on an instance: its reason becomes the instance's last error and
// one line, "<function>  <reason>", goes through its sink (or the global
// channels) at warning priority. Only a call that holds the instance writes
// either: a refusal for being busy touches neither.
int32_t refused(vexnar_ctx &c, const char *function, const Reason &why) {
    c.last_error = why;
    platform::log_warning(c.state.log, "%s  %s", function, why.text);
    return VEXNAR_BAD_PARAM;
}

// A call on a held instance that succeeded leaves no reason behind.
int32_t succeeded(vexnar_ctx &c) {
    c.last_error.text[0] = '\0';
    return VEXNAR_OK;
}

// An argument refused before the instance is taken (as those checks always
// were): the reason is recorded only when the instance is free.
[[gnu::format(printf, 3, 4)]] int32_t refused_unheld(vexnar_ctx &c, const char *function, const char *fmt, ...) {
    InUseScope in_use(c.in_use);
    if (!in_use.held()) return VEXNAR_BAD_PARAM;
    Reason why;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(why.text, sizeof why.text, fmt, ap);
    va_end(ap);
    if (n < 0) why.text[0] = '\0';
    return refused(c, function, why);
}

// What an estimation's outcome leaves as the last error; a refusal's reason
// is looked for again, with words, only once the arguments were refused.
int32_t estimated(vexnar_ctx &c, int32_t rc, const vexnar_bg_channel_t *r, const vexnar_bg_channel_t *gr,
                  const vexnar_bg_channel_t *gb, const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                  const vexnar_mesh_t *base, const vexnar_mesh_t *out) {
    constexpr const char *kName = "vexnar_ctx_estimate";
    if (rc == VEXNAR_OK) return succeeded(c);
    if (rc == VEXNAR_BAD_PARAM) {
        Reason why;
        (void)arguments_are_usable(r, gr, gb, b, applied, base, out, &why);
        return refused(c, kName, why);
    }
    if (rc == VEXNAR_BAD_OUTPUT_TABLE) {
        // Its failure line is written already; the reason says what it means.
        (void)refuse(&c.last_error,
                     "out: the computed table failed validation (a red or blue gain of 0 or less, or a gain "
                     "that is NaN or 8.0 or more)");
    }
    return rc;
}

// Builds the instance in block and configures it with a configuration that
// has passed its checks, which cannot fail then: the arena is inline.
vexnar_ctx_t *build_in(void *block, bool owns, const vexnar_ctx_options_t &opt, const vexnar_config_t &cfg) {
    auto *c = ::new (block) vexnar_ctx{};
    c->owns_memory = owns;
    c->state.arena = &c->arena;
    c->state.log = platform::LogSink{opt.log, opt.log_user};
    (void)configure(c->state, &cfg, kConfigureName);
    return c;
}

// The modes this build has.
bool mode_is_known(uint32_t mode) { return mode == kModeDefined; }

bool placement_is_usable(const void *mem, std::size_t bytes) {
    return mem != nullptr && reinterpret_cast<std::uintptr_t>(mem) % VEXNAR_CTX_ALIGN == 0 &&
           bytes >= sizeof(vexnar_ctx);
}

}  // namespace

extern "C" VEXNAR_API size_t vexnar_ctx_size(void) { return sizeof(vexnar_ctx); }

extern "C" VEXNAR_API int32_t vexnar_ctx_create_ex(const vexnar_ctx_options_t *opt, const vexnar_config_t *cfg,
                                                   vexnar_ctx_t **ctx) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    *ctx = nullptr;
    const vexnar_ctx_options_t options = opt != nullptr ? *opt : vexnar_ctx_options_t{};
    // Every check before any byte is written or allocated. There is no
    // instance yet: a refusal's line goes to the sink the options name.
    const platform::LogSink sink{options.log, options.log_user};
    Reason why;
    if (!configuration_is_usable(cfg, &why)) {
        platform::log_warning(sink, "%s  %s", "vexnar_ctx_create", why.text);
        return VEXNAR_BAD_PARAM;
    }
    if (options.mem != nullptr) {
        if (!placement_is_usable(options.mem, options.bytes)) return VEXNAR_BAD_PARAM;
        *ctx = build_in(options.mem, false, options, *cfg);
        return VEXNAR_OK;
    }
    void *block = std::malloc(sizeof(vexnar_ctx));
    if (block == nullptr) return VEXNAR_NO_MEMORY;
    *ctx = build_in(block, true, options, *cfg);
    return VEXNAR_OK;
}

extern "C" VEXNAR_API int32_t vexnar_ctx_create(const vexnar_config_t *cfg, vexnar_ctx_t **ctx) {
    return vexnar_ctx_create_ex(nullptr, cfg, ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_create_in(void *mem, size_t bytes, const vexnar_config_t *cfg,
                                                   vexnar_ctx_t **ctx) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    *ctx = nullptr;
    // A null mem would mean "allocate" to create_ex; here it is an error.
    if (!placement_is_usable(mem, bytes)) return VEXNAR_BAD_PARAM;
    vexnar_ctx_options_t opt{};
    opt.mem = mem;
    opt.bytes = bytes;
    return vexnar_ctx_create_ex(&opt, cfg, ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_configure(vexnar_ctx_t *ctx, const vexnar_config_t *cfg) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    Reason why;
    if (!configuration_is_usable(cfg, &why)) return refused(*ctx, kConfigureName, why);
    const int32_t rc = configure(ctx->state, cfg, kConfigureName);
    return rc == VEXNAR_OK ? succeeded(*ctx) : rc;
}

extern "C" VEXNAR_API int32_t vexnar_ctx_estimate(vexnar_ctx_t *ctx, const vexnar_bg_channel_t *r,
                                                  const vexnar_bg_channel_t *gr, const vexnar_bg_channel_t *gb,
                                                  const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                                                  const vexnar_mesh_t *base, vexnar_mesh_t *out) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    const int32_t rc = estimate(ctx->state, r, gr, gb, b, applied, base, out);
    return estimated(*ctx, rc, r, gr, gb, b, applied, base, out);
}

extern "C" VEXNAR_API void vexnar_ctx_destroy(vexnar_ctx_t *ctx) {
    if (ctx == nullptr) return;
    ctx->in_use.enter();  // a call in progress finishes first; the flag ends taken
    const bool owns = ctx->owns_memory;
    ctx->~vexnar_ctx();
    if (owns) std::free(ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_damping(vexnar_ctx_t *ctx, uint32_t speed_q16) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    if (speed_q16 == 0 || speed_q16 > kDampingOff) {
        return refused_unheld(*ctx, "vexnar_ctx_set_damping", "speed_q16: %u is outside 1..%u", speed_q16,
                              kDampingOff);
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
    if (ctx == nullptr) return;
    ctx->in_use.enter();
    ctx->state.damping.primed = false;
    ctx->in_use.leave();
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_mode(vexnar_ctx_t *ctx, uint32_t mode) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    if (!mode_is_known(mode)) return refused_unheld(*ctx, "vexnar_ctx_set_mode", "mode: %u is not a mode of this build", mode);
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    ctx->state.mode = mode;
    return succeeded(*ctx);
}

extern "C" VEXNAR_API const char *vexnar_ctx_last_error(const vexnar_ctx_t *ctx) {
    return ctx != nullptr ? ctx->last_error.text : "";
}
