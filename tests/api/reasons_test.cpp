// SPDX-License-Identifier: BSD-2-Clause
// Why an instance refused a call: its last error and the warning line through
// its sink or the global channels; the global interface's lines as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/instance_support.h"
#include "support/log_capture.h"

namespace vexnar::test {
namespace {

// Wide enough for the limits checked below: 64 x 64 = 4096 fits in 4208 and 48 x 64 = 3072 fits in
// 3120, so the fixture's creation succeeds.
const Geometry kSensor{4208, 3120, 64, 64};

// One call of the sink. The defaulted comparison lets a test compare whole vectors, so an extra,
// missing or reordered line fails as surely as a wrong text.
struct Line {
    int32_t priority;
    std::string text;
    bool operator==(const Line &) const = default;
};
// The user pointer must be a std::vector<Line>. The text is copied into a std::string, so a record
// doesn't depend on the sink's pointer after the call returns.
void record_line(void *user, int32_t priority, const char *line) {
    static_cast<std::vector<Line> *>(user)->push_back({priority, line});
}

// Gives each test a fresh configured instance whose sink appends to lines. The instance holds a
// pointer to that vector, so it is destroyed in TearDown, while the vector still exists.
class Reasons : public Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        vexnar_ctx_options_t opt{};
        opt.log = record_line;
        opt.log_user = &lines;
        ASSERT_EQ(vexnar_ctx_create_ex(&opt, &cfg, &ctx), VEXNAR_OK);
        // Drops whatever creation logged, so tests can compare lines with the exact output of
        // their own calls.
        lines.clear();
    }
    void TearDown() override {
        vexnar_ctx_destroy(ctx);
        Unconfigured::TearDown();
    }
    std::string last() const { return vexnar_ctx_last_error(ctx); }

    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    std::vector<Line> lines;
    vexnar_ctx_t *ctx = nullptr;
};

TEST_F(Reasons, EveryRefusalNamesTheArgumentAndWhy) {
    const Frame f = shaded_grey(kSensor);
    Frame zero_b = f;
    zero_b.base.b[220] = 0.0f;
    Frame nan_gr = f;
    nan_gr.applied.gr[17] = std::numeric_limits<float>::quiet_NaN();
    Frame negative_r = f;
    negative_r.applied.r[0] = -2.5f;
    // Positive subnormal gains are usable, in every plane; a check that
    // flushed them would refuse a plane and name none of its nodes rightly.
    Frame subnormal_then_zero = f;
    for (float *plane : {subnormal_then_zero.applied.r, subnormal_then_zero.applied.gr, subnormal_then_zero.applied.gb,
                         subnormal_then_zero.applied.b}) {
        plane[7] = std::numeric_limits<float>::denorm_min();
    }
    subnormal_then_zero.applied.b[100] = -0.0f;
    Frame negative_subnormal = f;
    negative_subnormal.base.gb[219] = -std::numeric_limits<float>::denorm_min();
    const vexnar_config_t too_wide = config(64 * 20 - 1, 1080, 20, 20);
    const vexnar_config_t too_high = config(1920, 48 * 20 - 1, 20, 20);
    const vexnar_config_t no_region = config(1920, 1080, 0, 20);
    const vexnar_config_t huge_cell = config(0xFFFFFFFFu, 0xFFFFFFFFu, 65536, 32768);
    const vexnar_bg_channel_t cr = f.r.record(), half{f.gr.cnt.data(), nullptr};
    vexnar_mesh_t out{};
    vexnar_mesh_t shared_base = f.base;

    struct Case {
        const char *function;
        std::function<int32_t()> call;
        std::string reason;
    };
    const Case cases[] = {
        {"vexnar_ctx_configure", [&] { return vexnar_ctx_configure(ctx, nullptr); }, "cfg: null"},
        {"vexnar_ctx_configure", [&] { return vexnar_ctx_configure(ctx, &too_wide); },
         "cfg: 64 x elem_width exceeds camif_width (64 x 20 = 1280 > 1279)"},
        {"vexnar_ctx_configure", [&] { return vexnar_ctx_configure(ctx, &too_high); },
         "cfg: 48 x elem_height exceeds camif_height (48 x 20 = 960 > 959)"},
        {"vexnar_ctx_configure", [&] { return vexnar_ctx_configure(ctx, &no_region); }, "cfg: elem_width is 0"},
        {"vexnar_ctx_configure", [&] { return vexnar_ctx_configure(ctx, &huge_cell); },
         "cfg: a cell of 2 x 3 regions holds 2^32 pixels or more (3 x 65536 x 32768 = 6442450944)"},
        {"vexnar_ctx_estimate", [&] { return estimate_on(ctx, zero_b, out); }, "base: gain at node 220 of B is 0"},
        {"vexnar_ctx_estimate", [&] { return estimate_on(ctx, nan_gr, out); }, "applied: gain at node 17 of Gr is nan"},
        {"vexnar_ctx_estimate", [&] { return estimate_on(ctx, negative_r, out); },
         "applied: gain at node 0 of R is -2.5"},
        {"vexnar_ctx_estimate", [&] { return estimate_on(ctx, subnormal_then_zero, out); },
         "applied: gain at node 100 of B is -0"},
        {"vexnar_ctx_estimate", [&] { return estimate_on(ctx, negative_subnormal, out); },
         "base: gain at node 219 of Gb is -1.40129846e-45"},
        {"vexnar_ctx_estimate",
         [&] { return vexnar_ctx_estimate(ctx, &cr, &cr, nullptr, &cr, &f.applied, &f.base, &out); }, "gb: null"},
        {"vexnar_ctx_estimate",
         [&] { return vexnar_ctx_estimate(ctx, &cr, &half, &cr, &cr, &f.applied, &f.base, &out); }, "gr.sum: null"},
        {"vexnar_ctx_estimate",
         [&] { return vexnar_ctx_estimate(ctx, &cr, &cr, &cr, &cr, &f.applied, &f.base, nullptr); }, "out: null"},
        {"vexnar_ctx_estimate",
         [&] { return vexnar_ctx_estimate(ctx, &cr, &cr, &cr, &cr, &f.applied, &shared_base, &shared_base); },
         "out: overlaps base"},
        {"vexnar_ctx_set_damping", [&] { return vexnar_ctx_set_damping(ctx, 0); }, "speed_q16: 0 is outside 1..65536"},
        {"vexnar_ctx_set_damping", [&] { return vexnar_ctx_set_damping(ctx, 65537); },
         "speed_q16: 65537 is outside 1..65536"},
        {"vexnar_ctx_set_mode", [&] { return vexnar_ctx_set_mode(ctx, 77); }, "mode: 77 is not a mode of this build"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        lines.clear();
        EXPECT_EQ(c.call(), VEXNAR_BAD_PARAM);
        EXPECT_EQ(last(), c.reason);
        EXPECT_EQ(lines, (std::vector<Line>{{VEXNAR_LOG_WARN, std::string(c.function) + "  " + c.reason}}));
        // Any success clears it.
        ASSERT_EQ(vexnar_ctx_set_damping(ctx, VEXNAR_DAMPING_OFF), VEXNAR_OK);
        EXPECT_EQ(last(), "");
    }
}

// A table that fails validation is no refusal: its failure line as before,
// no warning, and the last error names the first gain that failed, in plane
// order, with its value in out. A good frame then clears it.
TEST_F(Reasons, AFailedTableNamesItsFirstBadGainAndASuccessClearsIt) {
    struct Case {
        vexnar_mesh_t base;
        int node;
        const char *plane;
    };
    vexnar_mesh_t late_red = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    late_red.r[40] = 9.5f;
    const Case cases[] = {{late_red, 40, "R"}, {uniform_table(1.0f, 1.0f, 8.5f, 12.0f), 0, "Gb"}};
    Frame flat = shaded_grey(kSensor, 0.0, 0.0);
    vexnar_mesh_t out{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plane);
        flat.base = c.base;
        ASSERT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_OK);  // the base reference of this base
        lines.clear();
        EXPECT_EQ(estimate_on(ctx, flat, out), VEXNAR_BAD_OUTPUT_TABLE);
        EXPECT_EQ(lines, (std::vector<Line>{{VEXNAR_LOG_ERROR, "VEXNAR_BAD_OUTPUT_TABLE - 2"}}));
        const float gain = (c.plane == std::string("R") ? out.r : out.gb)[c.node];
        char value[32];
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(gain));
        EXPECT_EQ(last(),
                  "out: gain at node " + std::to_string(c.node) + " of " + c.plane + " is " + value + ", not below 8");
    }
    EXPECT_EQ(estimate_on(ctx, shaded_grey(kSensor), out), VEXNAR_OK);
    EXPECT_EQ(last(), "");
    EXPECT_EQ(vexnar_ctx_configure(ctx, nullptr), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_OK);
    EXPECT_EQ(last(), "");
}

// The gain check and the resampling of the applied table run in every mode:
// positive subnormal gains in every plane (in a four-node group and the
// last node, which only the overlapping tail group covers) are usable in
// each, with nothing to explain.
TEST_F(Reasons, SubnormalGainsAreUsableInEveryMode) {
    Frame f = shaded_grey(kSensor);
    for (float *plane : {f.applied.r, f.applied.gr, f.applied.gb, f.applied.b, f.base.gr}) {
        plane[7] = std::numeric_limits<float>::denorm_min();
        plane[VEXNAR_MESH_NODES - 1] = 0x1p-130f;
    }
    vexnar_mesh_t out{};
    for (const uint32_t mode : {VEXNAR_MODE_DEFINED, VEXNAR_MODE_ROBUST, VEXNAR_MODE_ROBUST_TEMPORAL}) {
        ASSERT_EQ(vexnar_ctx_set_mode(ctx, mode), VEXNAR_OK);
        EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_OK) << "mode " << mode;
        EXPECT_EQ(last(), "") << "mode " << mode;
    }
}

// A refusal for being busy belongs to the call in progress: it neither writes
// the last error nor a line, and neither does an argument refused meanwhile.
TEST_F(Reasons, ABusyInstanceKeepsItsLastError) {
    // Plants a known last error, so that its survival can be seen at the end.
    ASSERT_EQ(vexnar_ctx_configure(ctx, nullptr), VEXNAR_BAD_PARAM);
    lines.clear();
    // Taken by hand on the same thread; it must be released by leave() before TearDown destroys
    // the instance.
    ASSERT_TRUE(ctx->in_use.try_enter());  // as a call in progress holds it
    // Too narrow for 64 x 20 = 1280, yet the answer is busy: configure doesn't report a bad
    // configuration while the instance is held. A damping speed of 0 is still refused as a bad
    // parameter.
    const vexnar_config_t narrow = config(100, 100, 20, 20);
    EXPECT_EQ(vexnar_ctx_configure(ctx, &narrow), VEXNAR_BUSY);
    EXPECT_EQ(vexnar_ctx_set_damping(ctx, 100), VEXNAR_BUSY);
    EXPECT_EQ(vexnar_ctx_set_damping(ctx, 0), VEXNAR_BAD_PARAM);
    ctx->in_use.leave();
    EXPECT_EQ(last(), "cfg: null");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(vexnar_ctx_last_error(nullptr), std::string());
}

// No instance yet: a refused creation's reason goes to the sink the options
// name (or the global channels), and the handle stays null.
TEST_F(Reasons, ARefusedCreationSaysWhyThroughTheOptionsSink) {
    std::vector<Line> mine;
    vexnar_ctx_options_t opt{};
    opt.log = record_line;
    opt.log_user = &mine;
    const vexnar_config_t too_wide = config(64 * 20 - 1, 1080, 20, 20);
    vexnar_ctx_t *other = nullptr;
    EXPECT_EQ(vexnar_ctx_create_ex(&opt, &too_wide, &other), VEXNAR_BAD_PARAM);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(mine, (std::vector<Line>{{VEXNAR_LOG_WARN,
                                        "vexnar_ctx_create_ex  cfg: 64 x elem_width exceeds camif_width "
                                        "(64 x 20 = 1280 > 1279)"}}));
}

// Creation in caller memory gives its reason back in the caller's buffer
// (there is no instance to ask, and it takes no sink): the words a refusal
// on an instance would give, "" after a success.
TEST(ReasonsOfCreationInCallerMemory, ComeBackInTheCallersBuffer) {
    struct Memory {
        alignas(VEXNAR_CTX_ALIGN) unsigned char bytes[VEXNAR_CTX_BYTES + VEXNAR_CTX_ALIGN];
    };
    static Memory mem;
    const vexnar_config_t good = config(1920, 1080, 20, 20);
    const vexnar_config_t no_width = config(0, 1080, 20, 20);
    vexnar_ctx_t *ctx = nullptr;
    auto **inside = reinterpret_cast<vexnar_ctx_t **>(mem.bytes + 64);
    struct Case {
        void *mem;
        std::size_t bytes;
        const vexnar_config_t *cfg;
        vexnar_ctx_t **ctx;
        std::string reason;
    };
    const Case cases[] = {
        {nullptr, sizeof mem.bytes, &good, &ctx, "mem: null"},
        {mem.bytes + 4, VEXNAR_CTX_BYTES, &good, &ctx, "mem: not aligned to 8 bytes"},
        {mem.bytes, 1000, &good, &ctx,
         "bytes: 1000 is less than vexnar_ctx_size() (" + std::to_string(vexnar_ctx_size()) + ")"},
        {mem.bytes, VEXNAR_CTX_BYTES, nullptr, &ctx, "cfg: null"},
        {mem.bytes, VEXNAR_CTX_BYTES, &no_width, &ctx, "cfg: camif_width is 0"},
        {mem.bytes, VEXNAR_CTX_BYTES, &good, nullptr, "ctx: null"},
        {mem.bytes, VEXNAR_CTX_BYTES, &good, inside, "ctx: the handle lies in mem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        char why[VEXNAR_REASON_BYTES];
        std::memset(why, 'x', sizeof why);
        EXPECT_EQ(vexnar_ctx_create_in_reason(c.mem, c.bytes, c.cfg, c.ctx, why, sizeof why), VEXNAR_BAD_PARAM);
        EXPECT_EQ(std::string(why), c.reason);
    }
    char why[VEXNAR_REASON_BYTES] = "stale";
    ASSERT_EQ(vexnar_ctx_create_in_reason(mem.bytes, VEXNAR_CTX_BYTES, &good, &ctx, why, sizeof why), VEXNAR_OK);
    EXPECT_EQ(std::string(why), "");
    vexnar_ctx_destroy(ctx);
}

// The buffer gets at most its size, cut and terminated; a buffer where the
// instance would go, or over the handle, is refused with nothing written.
TEST(ReasonsOfCreationInCallerMemory, StayWithinTheBufferAndOutOfTheInstance) {
    struct Memory {
        alignas(VEXNAR_CTX_ALIGN) unsigned char bytes[VEXNAR_CTX_BYTES];
    };
    static Memory mem;
    const vexnar_config_t good = config(1920, 1080, 20, 20);
    vexnar_ctx_t *ctx = nullptr;
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(vexnar_ctx_create_in_reason(nullptr, 0, &good, &ctx, small, 5), VEXNAR_BAD_PARAM);
    EXPECT_EQ(std::string(small, sizeof small), std::string("mem:\0xxx", 8));

    std::memset(mem.bytes, 0xA5, sizeof mem.bytes);
    const std::vector<unsigned char> before(mem.bytes, mem.bytes + sizeof mem.bytes);
    auto *in_mem = reinterpret_cast<char *>(mem.bytes + vexnar_ctx_size() - 8);
    EXPECT_EQ(vexnar_ctx_create_in_reason(mem.bytes, sizeof mem.bytes, &good, &ctx, in_mem, 16), VEXNAR_BAD_PARAM);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mem.bytes)) << "something was written in mem";

    union {
        vexnar_ctx_t *handle;
        char text[VEXNAR_REASON_BYTES];
    } both{};
    both.handle = reinterpret_cast<vexnar_ctx_t *>(&mem);
    EXPECT_EQ(
        vexnar_ctx_create_in_reason(mem.bytes, sizeof mem.bytes, &good, &both.handle, both.text, sizeof both.text),
        VEXNAR_BAD_PARAM);
    EXPECT_EQ(static_cast<void *>(both.handle), static_cast<void *>(&mem)) << "the handle was written";
}

// Without a sink the reason goes to the Android log at warning priority; the
// global functions write exactly their old lines, and no reasons.
TEST(ReasonsWithoutSink, GoToTheGlobalChannelsAndTheGlobalLinesStayAsTheyWere) {
    // Starts with the global interface shut down, whatever an earlier test left behind.
    vexnar_deinit();
    const vexnar_config_t cfg = config(1920, 1080, 20, 20);
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    Frame f = shaded_grey(Geometry{1920, 1080, 20, 20});
    f.base.b[220] = 0.0f;
    vexnar_mesh_t out{};
    {
        LogCapture log;
        EXPECT_EQ(vexnar_ctx_configure(ctx, nullptr), VEXNAR_BAD_PARAM);
        const std::vector<std::string> err = log.finish();
        // An exact capture gives text and priority apart; otherwise the same warning is checked as
        // stderr-style text, with its W prefix standing for the priority.
        if (LogCapture::exact()) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{"vexnar_ctx_configure  cfg: null"});
            EXPECT_EQ(log.priorities(), std::vector<int>{5});
        } else {
            EXPECT_EQ(err, std::vector<std::string>{"W vexnar: vexnar_ctx_configure  cfg: null"});
        }
    }
    {
        LogCapture log;
        EXPECT_EQ(vexnar_init(nullptr), VEXNAR_BAD_PARAM);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        // The zero gain at node 220 makes the global call fail too, but the log below holds just
        // its entry line and no reason.
        EXPECT_EQ(f.estimate(out), VEXNAR_BAD_PARAM);
        vexnar_deinit();
        // One line for each of the four calls, the refused vexnar_init included.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"vexnar_init", "vexnar_init",
                                                         "vexnar_entry  entering vexnar_entry", "vexnar_deinit"}));
        if (LogCapture::exact()) {
            EXPECT_EQ(log.priorities(), (std::vector<int>{6, 6, 6, 6}));
        }
    }
    vexnar_ctx_destroy(ctx);
}

}  // namespace
}  // namespace vexnar::test
