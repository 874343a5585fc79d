// SPDX-License-Identifier: BSD-2-Clause
// The damping filter of an instance as the calls drive it: reconfiguration
// and reset restart it, a frame that does not return VEXNAR_OK leaves it as it
// was, and a reset leaves the instance free for the next call.
#include <gtest/gtest.h>

#include <vector>

#include "api/context.h"
#include "api/instance_support.h"

namespace vexnar::test {
namespace {

const Geometry kSensor{4208, 3120, 64, 64};
const Geometry kSmall{1920, 1080, 20, 20};
constexpr uint32_t kSpeed = 16384;  // a quarter of the way each frame

const vexnar_config_t &sensor_config() {
    static const vexnar_config_t cfg =
        config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    return cfg;
}

// Two frames of one geometry whose corrections differ by far more than a
// rounding unit: a damped second frame cannot equal its undamped self.
Frame frame_a(const Geometry &g) { return noisy(shaded_grey(g, 0.30, 0.05), 0.02, 1); }
Frame frame_b(const Geometry &g) { return noisy(shaded_grey(g, 0.05, 0.30), 0.02, 2); }

// An instance that owns its handle; destroy() runs however the test ends.
struct Ctx {
    vexnar_ctx_t *ctx = nullptr;
    explicit Ctx(const vexnar_config_t &cfg, uint32_t speed = VEXNAR_DAMPING_OFF) {
        EXPECT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
        if (ctx != nullptr && speed != VEXNAR_DAMPING_OFF) {
            EXPECT_EQ(vexnar_ctx_set_damping(ctx, speed), VEXNAR_OK);
        }
    }
    ~Ctx() { vexnar_ctx_destroy(ctx); }
    Ctx(const Ctx &) = delete;
    Ctx &operator=(const Ctx &) = delete;
    vexnar_mesh_t frame(const Frame &f, int32_t want = VEXNAR_OK) {
        vexnar_mesh_t out = uniform_table(0.5f, 0.5f, 0.5f, 0.5f, 3);
        EXPECT_EQ(estimate_on(ctx, f, out), want);
        return out;
    }
};

// What a fresh undamped instance of cfg gives for f: the first frame after
// a restart of the filter is taken whole.
vexnar_mesh_t fresh(const vexnar_config_t &cfg, const Frame &f) { return Ctx(cfg).frame(f); }

TEST(InstanceDamping, TheFramesDifferEnoughToShowTheFilter) {
    Ctx damped(sensor_config(), kSpeed);
    damped.frame(frame_a(kSensor));
    EXPECT_FALSE(same_bits(damped.frame(frame_b(kSensor)), fresh(sensor_config(), frame_b(kSensor))));
}

// Frame A, a reconfiguration, frame B: B comes out as a fresh undamped
// instance gives it, whether the configuration changed or not; the speed is
// kept (the frame after B is damped again).
TEST(InstanceDamping, ReconfiguringRestartsTheFilterAndKeepsItsSpeed) {
    struct Case {
        const char *what;
        vexnar_config_t cfg;
        Geometry g;
    };
    const Case cases[] = {
        {"the same configuration", sensor_config(), kSensor},
        {"another threshold level", config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 3),
         kSensor},
        {"another geometry", config(kSmall.width, kSmall.height, kSmall.elem_width, kSmall.elem_height, 8), kSmall},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ctx damped(sensor_config(), kSpeed);
        damped.frame(frame_a(kSensor));
        ASSERT_EQ(vexnar_ctx_configure(damped.ctx, &c.cfg), VEXNAR_OK);
        EXPECT_TRUE(same_bits(damped.frame(frame_b(c.g)), fresh(c.cfg, frame_b(c.g))));
        EXPECT_FALSE(same_bits(damped.frame(frame_a(c.g)), fresh(c.cfg, frame_a(c.g)))) << "damping is still on";
    }
}

// Good frame A, a frame that fails, frame B: B as an instance given only A
// and B gives it. Through the driver, so that its "commit only on success"
// is what is tested.
TEST(InstanceDamping, AFrameThatFailsLeavesTheFilterAsItWas) {
    Frame gains_of_nine = noisy(shaded_grey(kSensor, 0.15, 0.15), 0.02, 3);  // a correction unlike A's or B's
    gains_of_nine.base = uniform_table(9.0f, 1.0f, 1.0f, 1.0f);              // every R gain fails validation
    Frame zero_applied = gains_of_nine;
    zero_applied.base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    zero_applied.applied.gr[17] = 0.0f;  // refused at the door
    struct Case {
        const char *what;
        const Frame *failing;
        int32_t rc;
    };
    const Case cases[] = {{"base R gains 9", &gains_of_nine, VEXNAR_BAD_OUTPUT_TABLE},
                          {"an applied gain of 0", &zero_applied, VEXNAR_BAD_PARAM}};
    Ctx reference(sensor_config(), kSpeed);
    reference.frame(frame_a(kSensor));
    const vexnar_mesh_t want = reference.frame(frame_b(kSensor));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ctx damped(sensor_config(), kSpeed);
        damped.frame(frame_a(kSensor));
        damped.frame(*c.failing, c.rc);
        EXPECT_TRUE(same_bits(damped.frame(frame_b(kSensor)), want));
    }
    // The failing frame's statistics, had they been committed, would have moved B.
    Frame committed = gains_of_nine;
    committed.base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    Ctx moved(sensor_config(), kSpeed);
    moved.frame(frame_a(kSensor));
    moved.frame(committed);
    EXPECT_FALSE(same_bits(moved.frame(frame_b(kSensor)), want));
}

// A reset on a live instance restarts the filter and leaves the instance
// free: the calls after it are served, not refused as overlapping. None of
// the calls here can wait on a flag left taken, and the flag is freed by
// hand before the instance is destroyed (which would wait for it forever),
// so a faulty reset fails the test instead of hanging the suite.
TEST(InstanceDamping, ResetRestartsTheFilterAndLeavesTheInstanceFree) {
    Ctx damped(sensor_config(), kSpeed);
    damped.frame(frame_a(kSensor));
    vexnar_ctx_reset_damping(damped.ctx);
    const bool free_after_reset = damped.ctx->in_use.try_enter();
    if (free_after_reset) damped.ctx->in_use.leave();
    EXPECT_TRUE(free_after_reset) << "vexnar_ctx_reset_damping left the instance taken";
    EXPECT_EQ(vexnar_ctx_set_damping(damped.ctx, kSpeed), VEXNAR_OK);
    EXPECT_TRUE(same_bits(damped.frame(frame_b(kSensor)), fresh(sensor_config(), frame_b(kSensor))));
    EXPECT_EQ(vexnar_ctx_set_mode(damped.ctx, VEXNAR_MODE_DEFINED), VEXNAR_OK);
    if (!free_after_reset) damped.ctx->in_use.leave();
}

}  // namespace
}  // namespace vexnar::test
