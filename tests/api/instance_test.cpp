// SPDX-License-Identifier: BSD-2-Clause
// The instance interface: creation and placement, the checks it shares with
// the global functions, bit identity with them, its log lines and the
// in-use flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/context.h"
#include "api/driver.h"
#include "api/instance_support.h"
#include "core/in_use.h"
#include "core/state.h"
#include "support/log_capture.h"

namespace vexnar::test {
namespace {

// Checks the per-instance calls by comparing them with the global functions and by watching
// memory, state and log output around refused calls. Expected tables come from running vexnar_init
// and Frame::estimate on the same frames, so the comparisons are bit for bit and hold no stored
// values. Refusals are tested by filling outputs and memory with a known pattern, or copying the
// state, and comparing afterwards. The global functions share one default instance and one in-use
// flag, so a test that takes the flag by hand has to release it again.
const Geometry kSensor{4208, 3120, 64, 64};
const Geometry kOddRegions{1920, 1080, 30, 21};

// Owns a copy of the text, so an entry stays valid after the sink's pointer has gone out of use.
struct Line {
    int32_t priority;
    std::string text;
};
// The user pointer has to be a std::vector<Line> that outlives the instance, as the cast is
// unchecked.
void record_line(void *user, int32_t priority, const char *line) {
    static_cast<std::vector<Line> *>(user)->push_back({priority, line});
}

// A block of caller memory with room to misplace the instance.
struct Block {
    // Filled with 0xA5 rather than zero, so that a stray write of zeros shows too. The 64 spare
    // bytes have to cover the alignment padding plus the largest extra a test asks for, which is
    // one whole alignment.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(vexnar_ctx_size() + 64, 0xA5);
    // Pads up to the next aligned address, then adds extra to misplace the instance on purpose.
    // The outer remainder matters when the storage is aligned already: the inner difference is
    // then a full alignment, which it turns into 0. Were the alignment 16, an address 4 past a
    // boundary would get 12 bytes of padding.
    unsigned char *aligned(std::size_t extra = 0) {
        const auto p = reinterpret_cast<std::uintptr_t>(bytes.data());
        return bytes.data() + ((VEXNAR_CTX_ALIGN - p % VEXNAR_CTX_ALIGN) % VEXNAR_CTX_ALIGN) + extra;
    }
    bool untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0xA5; });
    }
};

class Instance : public Unconfigured {};

TEST_F(Instance, CreateInRefusesUnusableMemoryAndWritesNothing) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height);
    const vexnar_config_t bad = config(1920, 0, 20, 20);
    Block block;
    struct Case {
        const char *what;
        void *mem;
        std::size_t bytes;
        const vexnar_config_t *cfg;
    };
    // Each row breaks one requirement and keeps the others valid, so a refusal can only come from
    // the argument named.
    const Case cases[] = {
        {"null memory", nullptr, vexnar_ctx_size(), &cfg},
        {"one byte short", block.aligned(), vexnar_ctx_size() - 1, &cfg},
        {"misaligned by one", block.aligned(1), vexnar_ctx_size(), &cfg},
        {"misaligned by half the alignment", block.aligned(VEXNAR_CTX_ALIGN / 2), vexnar_ctx_size(), &cfg},
        {"null configuration", block.aligned(), vexnar_ctx_size(), nullptr},
        {"rejected configuration", block.aligned(), vexnar_ctx_size(), &bad},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a non-null pointer, so the null check below proves that the refused call wrote
        // the handle.
        vexnar_ctx_t *ctx = reinterpret_cast<vexnar_ctx_t *>(&block);  // must become null
        EXPECT_EQ(vexnar_ctx_create_in(c.mem, c.bytes, c.cfg, &ctx), VEXNAR_BAD_PARAM);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_TRUE(block.untouched());
    }
    // With no handle to write to, the call has to refuse before it touches the block.
    EXPECT_EQ(vexnar_ctx_create_in(block.aligned(), vexnar_ctx_size(), &cfg, nullptr), VEXNAR_BAD_PARAM);
    EXPECT_TRUE(block.untouched());

    // Exactly the size, at exactly the alignment, works and stays inside.
    vexnar_ctx_t *ctx = nullptr;
    // Placed one alignment further in than necessary, so that at least that many pattern bytes lie
    // in front of the instance to catch a write before its start.
    ASSERT_EQ(vexnar_ctx_create_in(block.aligned(VEXNAR_CTX_ALIGN), vexnar_ctx_size(), &cfg, &ctx), VEXNAR_OK);
    EXPECT_EQ(static_cast<void *>(ctx), block.aligned(VEXNAR_CTX_ALIGN));
    const std::size_t head = static_cast<std::size_t>(block.aligned(VEXNAR_CTX_ALIGN) - block.bytes.data());
    EXPECT_TRUE(std::all_of(block.bytes.begin(), block.bytes.begin() + static_cast<std::ptrdiff_t>(head),
                            [](unsigned char b) { return b == 0xA5; }));
    // Everything from the instance's end to the end of the block, which catches a write past the
    // size the library reports.
    EXPECT_TRUE(std::all_of(block.bytes.begin() + static_cast<std::ptrdiff_t>(head + vexnar_ctx_size()),
                            block.bytes.end(), [](unsigned char b) { return b == 0xA5; }));
    vexnar_ctx_destroy(ctx);  // never frees caller memory (ASan would see the bad free)
}

TEST_F(Instance, ArgumentChecksAndTheirCodes) {
    vexnar_ctx_t *ctx = nullptr;
    EXPECT_EQ(vexnar_ctx_create(nullptr, &ctx), VEXNAR_BAD_PARAM);
    EXPECT_EQ(ctx, nullptr);
    const vexnar_config_t too_wide = config(64 * 20 - 1, 1080, 20, 20);
    EXPECT_EQ(vexnar_ctx_create(&too_wide, &ctx), VEXNAR_BAD_PARAM);
    EXPECT_EQ(ctx, nullptr);
    vexnar_ctx_destroy(nullptr);
    vexnar_ctx_reset_damping(nullptr);

    const vexnar_config_t cfg = config(1920, 1080, 20, 20, 7);
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    const EstimatorState before = ctx->state;
    EXPECT_EQ(vexnar_ctx_configure(ctx, &too_wide), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_configure(ctx, nullptr), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_configure(nullptr, &cfg), VEXNAR_BAD_PARAM);
    for (const uint32_t speed : {0u, 65537u, 0xFFFFFFFFu})
        EXPECT_EQ(vexnar_ctx_set_damping(ctx, speed), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_set_damping(nullptr, 100), VEXNAR_BAD_PARAM);
    for (const uint32_t mode : {3u, 0xFFFFFFFFu}) EXPECT_EQ(vexnar_ctx_set_mode(ctx, mode), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_set_mode(nullptr, VEXNAR_MODE_DEFINED), VEXNAR_BAD_PARAM);
    EXPECT_EQ(std::memcmp(&before, &ctx->state, sizeof before), 0);  // nothing changed

    const Frame f = shaded_grey(Geometry{1920, 1080, 20, 20});
    vexnar_mesh_t out{};
    EXPECT_EQ(estimate_on(nullptr, f, out), VEXNAR_BAD_PARAM);
    const vexnar_bg_channel_t cr = f.r.record();
    EXPECT_EQ(vexnar_ctx_estimate(ctx, &cr, &cr, &cr, nullptr, &f.applied, &f.base, &out), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_estimate(ctx, &cr, &cr, &cr, &cr, &f.applied, &f.base, nullptr), VEXNAR_BAD_PARAM);
    vexnar_ctx_destroy(ctx);
}

// One call sequence, on the global functions and on an instance: the same
// codes and bits, through reconfiguration, a new base table (kept out by the
// cached reference until the reconfiguration), a rejected frame and a frame
// whose table fails validation.
TEST_F(Instance, DampingOffGivesTheGlobalInterfaceBitForBit) {
    // kind decides which of the other two members is used; the helpers below leave the unused one
    // value-initialised.
    struct Step {
        enum Kind { kConfigure, kFrame } kind;
        vexnar_config_t cfg;
        Frame frame;
    };
    const auto configure = [](const Geometry &g, uint8_t level) {
        return Step{Step::kConfigure, config(g.width, g.height, g.elem_width, g.elem_height, level), {}};
    };
    const auto frame = [](Frame f) { return Step{Step::kFrame, {}, std::move(f)}; };
    Frame other_base = noisy(shaded_grey(kSensor), 0.02, 7);
    other_base.base = uniform_table(2.0f, 1.0f, 1.0f, 3.0f);
    Frame bad_applied = shaded_grey(kSensor);
    // A single zero entry in an otherwise valid table is enough to have the frame refused.
    bad_applied.applied.gb[220] = 0.0f;
    Frame too_strong = shaded_grey(kSensor, 0.9, 0.1);  // a correction of 8 or more
    too_strong.base = uniform_table(7.0f, 1.0f, 1.0f, 1.0f);

    std::vector<Step> steps;
    steps.push_back(configure(kSensor, 8));
    for (uint64_t k = 0; k < 4; ++k) steps.push_back(frame(noisy(shaded_grey(kSensor), 0.03, k)));
    // Sent after four good frames, when a reference is already cached, and again at the end
    // straight after a reconfiguration. The two uses cover the new base table being ignored and
    // being taken up.
    steps.push_back(frame(other_base));
    steps.push_back(frame(bad_applied));
    steps.push_back(frame(too_strong));
    steps.push_back(configure(kOddRegions, 3));
    for (uint64_t k = 0; k < 3; ++k) steps.push_back(frame(noisy(shaded_grey(kOddRegions), 0.03, 10 + k)));
    steps.push_back(configure(kSensor, 10));
    steps.push_back(frame(other_base));

    // Step 0 is spent on creating the instance and initialising the global state, which is why the
    // loop starts at 1.
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&steps[0].cfg, &ctx), VEXNAR_OK);
    ASSERT_EQ(vexnar_init(&steps[0].cfg), VEXNAR_OK);
    std::vector<int32_t> codes;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        const Step &s = steps[i];
        if (s.kind == Step::kConfigure) {
            ASSERT_EQ(vexnar_ctx_configure(ctx, &s.cfg), VEXNAR_OK);
            ASSERT_EQ(vexnar_init(&s.cfg), VEXNAR_OK);
            continue;
        }
        // Both outputs start with the same contents, so the comparison also holds for refused
        // frames: if only one interface wrote to its output before failing, the bits would differ.
        vexnar_mesh_t global = uniform_table(0.5f, 0.5f, 0.5f, 0.5f, 11), mine = global;
        // The global result is the expected value. Nothing here says what a step should return, so
        // the searches after the loop make sure that success and both failures occurred.
        const int32_t rc = s.frame.estimate(global);
        EXPECT_EQ(estimate_on(ctx, s.frame, mine), rc);
        EXPECT_TRUE(same_bits(global, mine));
        codes.push_back(rc);
    }
    vexnar_ctx_destroy(ctx);
    // The sequence reached every outcome it is meant to compare.
    EXPECT_NE(std::find(codes.begin(), codes.end(), VEXNAR_OK), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), VEXNAR_BAD_PARAM), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), VEXNAR_BAD_OUTPUT_TABLE), codes.end());
}

TEST_F(Instance, InstancesKeepTheirOwnConfigurationAndReference) {
    const Frame a = noisy(shaded_grey(kSensor), 0.02, 1);
    Frame b = noisy(shaded_grey(kOddRegions, 0.1, 0.25), 0.02, 2);
    b.base = uniform_table(1.5f, 1.0f, 1.0f, 1.25f);
    vexnar_mesh_t want_a{}, want_b{};
    const vexnar_config_t ca = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    const vexnar_config_t cb =
        config(kOddRegions.width, kOddRegions.height, kOddRegions.elem_width, kOddRegions.elem_height, 4);
    ASSERT_EQ(vexnar_init(&ca), VEXNAR_OK);
    ASSERT_EQ(a.estimate(want_a), VEXNAR_OK);
    ASSERT_EQ(vexnar_init(&cb), VEXNAR_OK);
    ASSERT_EQ(b.estimate(want_b), VEXNAR_OK);

    vexnar_ctx_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&ca, &first), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_create(&cb, &second), VEXNAR_OK);
    for (int round = 0; round < 3; ++round) {  // interleaved, as two streaming sensors
        vexnar_mesh_t out_a{}, out_b{};
        ASSERT_EQ(estimate_on(first, a, out_a), VEXNAR_OK);
        ASSERT_EQ(estimate_on(second, b, out_b), VEXNAR_OK);
        EXPECT_TRUE(same_bits(out_a, want_a));
        EXPECT_TRUE(same_bits(out_b, want_b));
    }
    vexnar_ctx_destroy(first);
    vexnar_ctx_destroy(second);
}

// No trace lines; configuration and failure lines on the global channels, or
// to the instance's sink, from the first configuration on.
TEST_F(Instance, LogLinesGoToTheGlobalChannelsOrToTheSink) {
    Frame failing = shaded_grey(kSensor, 0.9, 0.1);
    failing.base = uniform_table(7.0f, 1.0f, 1.0f, 1.0f);
    const vexnar_config_t cfg = config(1920, 1080, 20, 20, 8);
    const vexnar_config_t sensor = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    vexnar_mesh_t out{};
    set_host_debug_enabled(true);
    {
        LogCapture log;
        vexnar_ctx_t *ctx = nullptr;
        ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
        ASSERT_EQ(vexnar_ctx_configure(ctx, &sensor), VEXNAR_OK);
        EXPECT_EQ(estimate_on(ctx, failing, out), VEXNAR_BAD_OUTPUT_TABLE);
        vexnar_ctx_destroy(ctx);
        // Creation, reconfiguration and destruction leave nothing here; the failure is the only
        // line.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"VEXNAR_BAD_OUTPUT_TABLE - 2"});
        const std::vector<HostLine> host = log.host();
        // Two lines per configuration, one configuration from the creation and one from the
        // explicit call. Creation logs under the name vexnar_ctx_configure too.
        ASSERT_EQ(host.size(), 4u);
        EXPECT_EQ(host[0].function, "vexnar_ctx_configure");
        EXPECT_EQ(host[0].line, 804);
        // Height comes before width, and level 8 gives 0.08 * 0.08 = 0.0064.
        EXPECT_EQ(host[0].text, "vexnar_ctx_configure  cfg: camif 1080x1920, elem 20x20, thres 0.006400");
        EXPECT_EQ(host[1].line, 807);
        // From 1920x1080 with 20x20 regions: 3 * 20 * 20 / 2 = 600, (1920 - 1280) / 2 = 320 and
        // (1080 - 960) / 2 = 60.
        EXPECT_EQ(host[1].text, "vexnar_ctx_configure  cfg: FullCnt 600, offsetH 320, offsetV 60");
        EXPECT_EQ(host[3].text, "vexnar_ctx_configure  cfg: FullCnt 6144, offsetH 56, offsetV 24");
    }
    {
        LogCapture log;
        std::vector<Line> lines;
        vexnar_ctx_options_t opt{};
        opt.log = record_line;
        opt.log_user = &lines;
        vexnar_ctx_t *ctx = nullptr;
        ASSERT_EQ(vexnar_ctx_create_ex(&opt, &sensor, &ctx), VEXNAR_OK);
        EXPECT_EQ(estimate_on(ctx, failing, out), VEXNAR_BAD_OUTPUT_TABLE);
        vexnar_ctx_destroy(ctx);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(log.host().empty());
        // Two configuration lines from the creation, then the failure.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].priority, 3);
        EXPECT_EQ(lines[0].text, "vexnar_ctx_configure  cfg: camif 3120x4208, elem 64x64, thres 0.006400");
        EXPECT_EQ(lines[1].priority, 3);
        EXPECT_EQ(lines[2].priority, 6);
        EXPECT_EQ(lines[2].text, "VEXNAR_BAD_OUTPUT_TABLE - 2");
    }
    set_host_debug_enabled(false);
}

// A call on a state whose flag is taken (by a call in progress elsewhere)
// refuses with VEXNAR_BUSY and changes nothing; the global functions still
// write their trace line first.
TEST_F(Instance, OverlappingCallsAreRefused) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    const Frame f = shaded_grey(kSensor);
    vexnar_mesh_t out = uniform_table(0.25f, 0.25f, 0.25f, 0.25f);
    const vexnar_mesh_t untouched = out;

    // An instance: the sink runs inside the configuration, with the flag held.
    struct Reentry {
        vexnar_ctx_t *ctx = nullptr;
        const Frame *f = nullptr;
        vexnar_mesh_t *out = nullptr;
        std::vector<int32_t> codes;
    } re;
    re.f = &f;
    re.out = &out;
    vexnar_ctx_options_t opt{};
    opt.log_user = &re;
    opt.log = [](void *user, int32_t, const char *) {
        auto &r = *static_cast<Reentry *>(user);
        if (r.ctx == nullptr) return;
        const vexnar_config_t other = config(1920, 1080, 20, 20);
        r.codes.push_back(estimate_on(r.ctx, *r.f, *r.out));
        r.codes.push_back(vexnar_ctx_configure(r.ctx, &other));
        r.codes.push_back(vexnar_ctx_set_damping(r.ctx, 1000));
    };
    ASSERT_EQ(vexnar_ctx_create_ex(&opt, &cfg, &re.ctx), VEXNAR_OK);
    const EstimatorState before = re.ctx->state;
    ASSERT_EQ(vexnar_ctx_configure(re.ctx, &cfg), VEXNAR_OK);  // two lines, three refusals each
    EXPECT_EQ(re.codes, std::vector<int32_t>(6, VEXNAR_BUSY));
    EXPECT_TRUE(same_bits(out, untouched));
    EXPECT_EQ(re.ctx->state.camif_width, before.camif_width);
    EXPECT_EQ(re.ctx->state.damping.speed_q16, VEXNAR_DAMPING_OFF);
    vexnar_ctx_t *ctx = re.ctx;
    re.ctx = nullptr;
    vexnar_ctx_destroy(ctx);

    // The global functions, with the default instance's flag held as a call would.
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    const EstimatorState global_before = state();
    ASSERT_TRUE(default_in_use().try_enter());
    {
        LogCapture log;
        const vexnar_config_t other = config(1920, 1080, 20, 20);
        EXPECT_EQ(vexnar_init(&other), VEXNAR_BUSY);
        EXPECT_EQ(f.estimate(out), VEXNAR_BUSY);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"vexnar_init", "vexnar_entry  entering vexnar_entry"}));
    }
    EXPECT_TRUE(same_bits(out, untouched));
    EXPECT_EQ(std::memcmp(&state(), &global_before, sizeof global_before), 0);
    default_in_use().leave();
}

// The instance tells its mode and damping speed as set, kept across a
// configuration. A query is refused for a null or misplaced result (one in
// the instance's own memory would overwrite it) and while a call is in
// progress, writes nothing then, and never touches the last error.
TEST_F(Instance, ModeAndDampingAreReadBack) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    const auto read_back = [&] {
        uint32_t mode = 77, speed = 77;
        EXPECT_EQ(vexnar_ctx_get_mode(ctx, &mode), VEXNAR_OK);
        EXPECT_EQ(vexnar_ctx_get_damping(ctx, &speed), VEXNAR_OK);
        return std::pair{mode, speed};
    };
    EXPECT_EQ(read_back(), std::pair(VEXNAR_MODE_DEFINED, VEXNAR_DAMPING_OFF));
    ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST_TEMPORAL), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_set_damping(ctx, 16384), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_OK);
    EXPECT_EQ(read_back(), std::pair(VEXNAR_MODE_ROBUST_TEMPORAL, 16384u));

    ASSERT_EQ(vexnar_ctx_configure(ctx, nullptr), VEXNAR_BAD_PARAM);  // a last error to keep
    uint32_t value = 77;
    auto *inside = reinterpret_cast<uint32_t *>(&ctx->state.damping.speed_q16);
    EXPECT_EQ(vexnar_ctx_get_mode(nullptr, &value), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_get_damping(ctx, nullptr), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_get_mode(ctx, inside), VEXNAR_BAD_PARAM);
    ASSERT_TRUE(ctx->in_use.try_enter());  // as a call in progress holds it
    EXPECT_EQ(vexnar_ctx_get_mode(ctx, &value), VEXNAR_BUSY);
    EXPECT_EQ(vexnar_ctx_get_damping(ctx, &value), VEXNAR_BUSY);
    ctx->in_use.leave();
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(ctx->state.damping.speed_q16, 16384u);
    EXPECT_EQ(read_back(), std::pair(VEXNAR_MODE_ROBUST_TEMPORAL, 16384u));
    EXPECT_EQ(std::string(vexnar_ctx_last_error(ctx)), "cfg: null");
    vexnar_ctx_destroy(ctx);
}

// A stats record that runs into the instance is refused as the other
// queries' results are: writing it would overwrite the instance's head.
TEST_F(Instance, StatsRecordOverTheInstanceIsRefused) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    constexpr std::size_t kLead = 64;  // the record's start before the instance, a multiple of the alignment
    static_assert(sizeof(vexnar_ctx_stats_t) > sizeof(std::size_t));
    alignas(VEXNAR_CTX_ALIGN) static unsigned char pool[kLead + VEXNAR_CTX_BYTES];
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create_in(pool + kLead, VEXNAR_CTX_BYTES, &cfg, &ctx), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST), VEXNAR_OK);
    unsigned char *record = pool + kLead - sizeof(std::size_t);  // only its size field lies before the instance
    const std::size_t size = sizeof(vexnar_ctx_stats_t);
    std::memcpy(record, &size, sizeof size);
    EXPECT_EQ(vexnar_ctx_get_stats(ctx, reinterpret_cast<vexnar_ctx_stats_t *>(record)), VEXNAR_BAD_PARAM);
    uint32_t mode = 77;
    EXPECT_EQ(vexnar_ctx_get_mode(ctx, &mode), VEXNAR_OK);  // the instance is whole
    EXPECT_EQ(mode, VEXNAR_MODE_ROBUST);
    vexnar_ctx_destroy(ctx);
}

// On a thread of its own (which is why the emulated runs leave it out, with
// the other threaded tests: qemu-i386 does not run threads here).
TEST_F(Instance, DeinitWaitsForTheCallInProgress) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    const Frame f = shaded_grey(kSensor);
    vexnar_mesh_t out{};
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    ASSERT_TRUE(default_in_use().try_enter());  // as a call in progress holds it
    std::atomic<bool> done{false};
    std::thread teardown([&] {
        vexnar_deinit();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_NE(state().arena, nullptr);
    default_in_use().leave();
    teardown.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(state().arena, nullptr);
    EXPECT_EQ(f.estimate(out), VEXNAR_NOT_INITIALISED);  // the flag is free again
}

}  // namespace
}  // namespace vexnar::test
