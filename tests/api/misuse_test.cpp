// SPDX-License-Identifier: BSD-2-Clause
// Misuse of an instance never leaves the caller's thread spinning: calls on a
// destroyed instance in caller memory, teardown from the instance's own sink
// and a sink that leaves by an exception. Each of these waited for good
// before (which is why they carry a CTest timeout).
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/instance_support.h"

namespace vexnar::test {
namespace {

const Geometry kSmall{1920, 1080, 20, 20};

struct Memory {
    alignas(VEXNAR_CTX_ALIGN) unsigned char bytes[VEXNAR_CTX_BYTES];
};

TEST(Misuse, ADestroyedInstanceInCallerMemoryRefusesEverythingAtOnce) {
    const vexnar_config_t cfg = config(kSmall.width, kSmall.height, kSmall.elem_width, kSmall.elem_height);
    const Frame f = shaded_grey(kSmall);
    static Memory mem;
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create_in(mem.bytes, sizeof mem.bytes, &cfg, &ctx), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_configure(ctx, nullptr), VEXNAR_BAD_PARAM);  // a last error to forget
    // State to forget: a robust mode, damping, a cached base reference, history.
    vexnar_mesh_t out{};
    ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_set_damping(ctx, 16384), VEXNAR_OK);
    for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
    vexnar_ctx_destroy(ctx);

    vexnar_ctx_destroy(ctx);  // a second destroy returns
    vexnar_ctx_reset_damping(ctx);
    out = uniform_table(0.5f, 0.5f, 0.5f, 0.5f);
    const vexnar_mesh_t untouched = out;
    EXPECT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_BAD_PARAM);
    EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_set_damping(ctx, 16384), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_DEFINED), VEXNAR_BAD_PARAM);
    uint32_t setting = 77;
    EXPECT_EQ(vexnar_ctx_get_mode(ctx, &setting), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_get_damping(ctx, &setting), VEXNAR_BAD_PARAM);
    EXPECT_EQ(setting, 77u);
    EXPECT_EQ(std::string(vexnar_ctx_last_error(ctx)), "");
    EXPECT_TRUE(same_bits(out, untouched));

    // The memory serves a new instance, which lives as any other: it
    // estimates as a fresh allocated one does, nothing of the first left.
    vexnar_ctx_t *fresh = nullptr;
    vexnar_mesh_t want{};
    ASSERT_EQ(vexnar_ctx_create(&cfg, &fresh), VEXNAR_OK);
    EXPECT_EQ(estimate_on(fresh, f, want), VEXNAR_OK);
    vexnar_ctx_destroy(fresh);
    vexnar_ctx_t *again = nullptr;
    ASSERT_EQ(vexnar_ctx_create_in(mem.bytes, sizeof mem.bytes, &cfg, &again), VEXNAR_OK);
    EXPECT_EQ(estimate_on(again, f, out), VEXNAR_OK);
    EXPECT_TRUE(same_bits(out, want));
    vexnar_ctx_reset_damping(again);
    vexnar_ctx_destroy(again);
    vexnar_ctx_destroy(again);
}

// The sink runs with the instance held: a reset from it returns at once
// (the filter is left as it was), and the instance is free afterwards.
TEST(Misuse, ResetFromTheInstancesOwnSinkReturnsAtOnce) {
    struct Hook {
        vexnar_ctx_t *ctx = nullptr;
        int calls = 0;
    } hook;
    vexnar_ctx_options_t opt{};
    opt.log_user = &hook;
    opt.log = [](void *user, int32_t, const char *) {
        auto &h = *static_cast<Hook *>(user);
        if (h.ctx == nullptr) return;
        vexnar_ctx_reset_damping(h.ctx);
        ++h.calls;
    };
    const vexnar_config_t cfg = config(kSmall.width, kSmall.height, kSmall.elem_width, kSmall.elem_height);
    ASSERT_EQ(vexnar_ctx_create_ex(&opt, &cfg, &hook.ctx), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_configure(hook.ctx, &cfg), VEXNAR_OK);  // two configuration lines
    EXPECT_EQ(hook.calls, 2);
    vexnar_ctx_t *ctx = hook.ctx;
    hook.ctx = nullptr;
    EXPECT_EQ(vexnar_ctx_set_damping(ctx, 16384), VEXNAR_OK);  // free again
    vexnar_ctx_reset_damping(ctx);
    vexnar_ctx_destroy(ctx);
}

// Destroy from the sink would wait for its own thread, and returning would
// leave a live instance the host may free: it aborts, saying why.
TEST(MisuseDeathTest, DestroyFromTheInstancesOwnSinkAbortsWithAMessage) {
    EXPECT_DEATH(
        {
            vexnar_ctx_options_t opt{};
            static vexnar_ctx_t *target = nullptr;
            opt.log = [](void *, int32_t, const char *) {
                if (target != nullptr) vexnar_ctx_destroy(target);
            };
            const vexnar_config_t cfg = config(kSmall.width, kSmall.height, kSmall.elem_width, kSmall.elem_height);
            vexnar_ctx_t *ctx = nullptr;
            if (vexnar_ctx_create_ex(&opt, &cfg, &ctx) != VEXNAR_OK) return;
            target = ctx;
            (void)vexnar_ctx_configure(ctx, &cfg);
        },
        "vexnar_ctx_destroy: called from the instance's own log sink");
}

// A C++ sink that throws leaves the library's frames without running anything
// of the library's (it has no exception handling): the instance stays in use.
// On that thread nothing waits: calls are refused as busy, a reset returns,
// and destroy aborts with its message. Where the library's frames have no
// unwind tables (32-bit Arm) the throw ends the process instead, in the
// death test's child too.
TEST(MisuseDeathTest, ASinkThatThrowsLeavesNothingSpinning) {
    EXPECT_DEATH(
        {
            static Memory mem;
            vexnar_ctx_options_t opt{};
            static bool armed = false;
            opt.log = [](void *, int32_t, const char *) {
                if (armed) throw std::runtime_error("the host's logger failed");
            };
            const vexnar_config_t cfg = config(kSmall.width, kSmall.height, kSmall.elem_width, kSmall.elem_height);
            opt.mem = mem.bytes;
            opt.bytes = sizeof mem.bytes;
            vexnar_ctx_t *ctx = nullptr;
            if (vexnar_ctx_create_ex(&opt, &cfg, &ctx) != VEXNAR_OK) return;
            armed = true;
            bool thrown = false;
            try {
                (void)vexnar_ctx_configure(ctx, &cfg);
            } catch (const std::runtime_error &) {
                thrown = true;
            }
            if (!thrown || vexnar_ctx_configure(ctx, &cfg) != VEXNAR_BUSY ||
                vexnar_ctx_set_damping(ctx, 100) != VEXNAR_BUSY) {
                return;  // a pass of EXPECT_DEATH needs the death below
            }
            vexnar_ctx_reset_damping(ctx);
            vexnar_ctx_destroy(ctx);
        },
#if defined(__arm__)
        "vexnar_ctx_destroy: .*sink left without returning|terminate called");
#else
        "vexnar_ctx_destroy: .*sink left without returning");
#endif
}

}  // namespace
}  // namespace vexnar::test
