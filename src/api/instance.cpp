// SPDX-License-Identifier: BSD-2-Clause
// The instance interface: each vexnar_ctx_t is a state of its own, driven by
// the same configure and estimate as the global interface's default instance.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "api/context.h"
#include "api/driver.h"
#include "core/in_use.h"
#include "core/module.h"
#include "vexnar.h"

using namespace vexnar;

namespace {

constexpr const char *kConfigureName = "vexnar_ctx_configure";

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
    // Every check before any byte is written or allocated.
    if (!configuration_is_usable(cfg)) return VEXNAR_BAD_PARAM;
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
    return configure(ctx->state, cfg, kConfigureName);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_estimate(vexnar_ctx_t *ctx, const vexnar_bg_channel_t *r,
                                                  const vexnar_bg_channel_t *gr, const vexnar_bg_channel_t *gb,
                                                  const vexnar_bg_channel_t *b, const vexnar_mesh_t *applied,
                                                  const vexnar_mesh_t *base, vexnar_mesh_t *out) {
    if (ctx == nullptr) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    return estimate(ctx->state, r, gr, gb, b, applied, base, out);
}

extern "C" VEXNAR_API void vexnar_ctx_destroy(vexnar_ctx_t *ctx) {
    if (ctx == nullptr) return;
    ctx->in_use.enter();  // a call in progress finishes first; the flag ends taken
    const bool owns = ctx->owns_memory;
    ctx->~vexnar_ctx();
    if (owns) std::free(ctx);
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_damping(vexnar_ctx_t *ctx, uint32_t speed_q16) {
    if (ctx == nullptr || speed_q16 == 0 || speed_q16 > kDampingOff) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    Damping &d = ctx->state.damping;
    d.speed_q16 = speed_q16;
    // Off forgets the state, so that switching on again starts from the frame then.
    if (speed_q16 == kDampingOff) d.primed = false;
    return VEXNAR_OK;
}

extern "C" VEXNAR_API void vexnar_ctx_reset_damping(vexnar_ctx_t *ctx) {
    if (ctx == nullptr) return;
    ctx->in_use.enter();
    ctx->state.damping.primed = false;
    ctx->in_use.leave();
}

extern "C" VEXNAR_API int32_t vexnar_ctx_set_mode(vexnar_ctx_t *ctx, uint32_t mode) {
    if (ctx == nullptr || !mode_is_known(mode)) return VEXNAR_BAD_PARAM;
    InUseScope in_use(ctx->in_use);
    if (!in_use.held()) return VEXNAR_BUSY;
    ctx->state.mode = mode;
    return VEXNAR_OK;
}
