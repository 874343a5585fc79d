// SPDX-License-Identifier: BSD-2-Clause
// The per-frame driver: codes, messages, what it writes, the cached reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/dispatch.h"
#include "support/fixtures.h"
#include "support/log_capture.h"

namespace vexnar::test {
namespace {

const std::string kEntryLine = "vexnar_entry  entering vexnar_entry";

class EstimateFixture : public Unconfigured {
  protected:
    void configure(uint32_t w = 640, uint32_t h = 480, uint32_t ew = 10, uint32_t eh = 10, uint8_t level = 8) {
        const vexnar_config_t cfg = config(w, h, ew, eh, level);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    }
    Frame frame = Frame::flat(10, 10, 120, 128, 110);
    vexnar_mesh_t out = uniform_table(-7.0f, -7.0f, -7.0f, -7.0f, 0xDEADBEEFu);

    bool out_untouched() const {
        const vexnar_mesh_t fresh = uniform_table(-7.0f, -7.0f, -7.0f, -7.0f, 0xDEADBEEFu);
        return std::memcmp(&out, &fresh, sizeof out) == 0;
    }
};

class Estimate : public EstimateFixture, public OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(Estimate);

TEST_P(Estimate, UnconfiguredLibraryAnswersNotInitialisedWhateverThePointers) {
    const vexnar_bg_channel_t c = frame.r.record();
    LogCapture log;
    state().camif_width = 1234;  // stale marker: reset on the way out
    EXPECT_EQ(vexnar_entry(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), VEXNAR_NOT_INITIALISED);
    EXPECT_EQ(state().camif_width, 0u);
    EXPECT_EQ(vexnar_entry(&c, &c, &c, &c, &frame.applied, &frame.base, &out), VEXNAR_NOT_INITIALISED);
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kEntryLine, kEntryLine}));
    if (LogCapture::exact()) {
        EXPECT_EQ(log.raw()[0], kEntryLine);  // no newline on this one
    }
}

TEST_P(Estimate, NullPointersAreRejectedBeforeAnyStageRuns) {
    configure();
    const vexnar_bg_channel_t c = frame.r.record();
    const vexnar_bg_channel_t no_cnt{nullptr, frame.r.sum.data()};
    const vexnar_bg_channel_t no_sum{frame.r.cnt.data(), nullptr};
    const vexnar_mesh_t *t = &frame.base;
    struct Call {
        const vexnar_bg_channel_t *r, *gr, *gb, *b;
        const vexnar_mesh_t *applied, *base;
        vexnar_mesh_t *out;
    };
    const Call calls[] = {
        {nullptr, &c, &c, &c, t, t, &out}, {&c, nullptr, &c, &c, t, t, &out},  {&c, &c, nullptr, &c, t, t, &out},
        {&c, &c, &c, nullptr, t, t, &out}, {&c, &c, &c, &c, nullptr, t, &out}, {&c, &c, &c, &c, t, nullptr, &out},
        {&c, &c, &c, &c, t, t, nullptr},   {&no_cnt, &c, &c, &c, t, t, &out},  {&c, &no_sum, &c, &c, t, t, &out},
        {&c, &c, &no_cnt, &c, t, t, &out}, {&c, &c, &c, &no_sum, t, t, &out},
    };
    LogCapture log;
    for (const Call &k : calls) {
        EXPECT_EQ(vexnar_entry(k.r, k.gr, k.gb, k.b, k.applied, k.base, k.out), VEXNAR_BAD_PARAM);
    }
    EXPECT_TRUE(out_untouched());
    EXPECT_FALSE(state().ref_ready);  // no stage ran
    EXPECT_EQ(log.lines(), std::vector<std::string>(std::size(calls), kEntryLine));
}

// A gain that is not finite and positive, anywhere in either table, is refused
// before the base reference could be cached from it: the first node, one
// inside, and the last, which only the overlapping tail group covers.
TEST_P(Estimate, TablesWithUnusableGainsAreRejected) {
    configure();
    const float bad_values[] = {0.0f,
                                -0.0f,
                                -1.0f,
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (bool in_base : {false, true}) {
        for (int plane = 0; plane < 4; ++plane) {
            for (int node : {0, plane * 50 + 3, VEXNAR_MESH_NODES - 1}) {
                for (float v : bad_values) {
                    Frame f = frame;
                    vexnar_mesh_t &t = in_base ? f.base : f.applied;
                    float *planes[] = {t.r, t.gr, t.gb, t.b};
                    planes[plane][node] = v;
                    EXPECT_EQ(f.estimate(out), VEXNAR_BAD_PARAM)
                        << in_base << " plane " << plane << " node " << node << " value " << v;
                }
            }
        }
    }
    EXPECT_TRUE(out_untouched());
    EXPECT_FALSE(state().ref_ready);
    // A tiny positive subnormal gain is a usable value.
    Frame f = frame;
    f.applied.gr[7] = std::numeric_limits<float>::denorm_min();
    EXPECT_NE(f.estimate(out), VEXNAR_BAD_PARAM);
}

// The base planes are read again after out is written: an overlapping out
// would silently corrupt the result.
TEST_P(Estimate, OutputOverlappingTheBaseIsRejected) {
    configure();
    auto words = std::make_unique<uint32_t[]>(3 * VEXNAR_MESH_WORDS);
    auto *base = reinterpret_cast<vexnar_mesh_t *>(words.get() + VEXNAR_MESH_WORDS);
    const vexnar_mesh_t ones = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    std::memcpy(base, &ones, sizeof ones);
    const vexnar_bg_channel_t r = frame.r.record(), gr = frame.gr.record(), gb = frame.gb.record(),
                              b = frame.b.record();
    for (int shift : {0, 1, -1, 883, -883, 443}) {
        auto *o = reinterpret_cast<vexnar_mesh_t *>(words.get() + VEXNAR_MESH_WORDS + shift);
        EXPECT_EQ(vexnar_entry(&r, &gr, &gb, &b, &frame.applied, base, o), VEXNAR_BAD_PARAM) << shift;
    }
    // Only a leading word shares storage with the other's planes: untouched
    // by the library on the one side, written as out on the other.
    for (int shift : {884, -884, 885, -885}) {
        auto *o = reinterpret_cast<vexnar_mesh_t *>(words.get() + VEXNAR_MESH_WORDS + shift);
        EXPECT_EQ(vexnar_entry(&r, &gr, &gb, &b, &frame.applied, base, o), VEXNAR_OK) << shift;
    }
    // Overlapping the applied table is fine: it is read before out is written.
    vexnar_mesh_t applied = ones;
    EXPECT_EQ(vexnar_entry(&r, &gr, &gb, &b, &applied, base, &applied), VEXNAR_OK);
}

TEST_P(Estimate, WritesWordsOneTo884OnlyWhateverTheResult) {
    configure();
    auto words = std::make_unique<uint32_t[]>(VEXNAR_MESH_WORDS + 2);
    words[0] = 0x600DF00Du;
    words[VEXNAR_MESH_WORDS + 1] = 0x600DF00Du;
    auto *o = reinterpret_cast<vexnar_mesh_t *>(words.get() + 1);
    o->host_word = 0x12345678u;
    EXPECT_EQ(frame.estimate(*o), VEXNAR_OK);
    Frame bad = frame;
    bad.base = uniform_table(0.1f, 1.0f, 1.0f, 1.0f);  // normalises the greens to 10: -4
    EXPECT_EQ(bad.estimate(*o), VEXNAR_BAD_OUTPUT_TABLE);
    EXPECT_EQ(o->host_word, 0x12345678u);
    EXPECT_EQ(words[0], 0x600DF00Du);
    EXPECT_EQ(words[VEXNAR_MESH_WORDS + 1], 0x600DF00Du);
}

// With thres_level 0 every gradient is dropped: the correction is exactly 1.0
// (Q16 65536 at every node in this geometry) and the table is the base's.
TEST_P(Estimate, NeutralCorrectionReturnsTheBaseTable) {
    configure(640, 480, 10, 10, 0);
    frame.base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(frame.estimate(out), VEXNAR_OK);
    EXPECT_EQ(std::memcmp(out.r, frame.base.r, sizeof(float) * 4 * VEXNAR_MESH_NODES), 0);
    EXPECT_EQ(out.host_word, 0xDEADBEEFu);
}

TEST_P(Estimate, BaseReferenceIsCachedOnTheFirstEstimationAfterEachInit) {
    configure();
    Frame first = frame;
    first.base = uniform_table(2.0f, 1.0f, 1.0f, 0.5f);
    ASSERT_EQ(first.estimate(out), VEXNAR_OK);
    ASSERT_TRUE(state().ref_ready);
    std::vector<std::byte> ref(arena().at(Slot::ref_lrg), arena().at(Slot::ref_lrg) + 2 * kGridBytes);

    Frame later = frame;
    later.base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(later.estimate(out), VEXNAR_OK);
    EXPECT_EQ(std::memcmp(ref.data(), arena().at(Slot::ref_lrg), ref.size()), 0);

    configure();  // re-init: the next estimation takes its own base
    ASSERT_EQ(later.estimate(out), VEXNAR_OK);
    EXPECT_NE(std::memcmp(ref.data(), arena().at(Slot::ref_lrg), ref.size()), 0);
    for (int i = 0; i < kGridSize; ++i) ASSERT_EQ(arena().i32(Slot::ref_lrg)[i], 0);  // log 1 = 0
}

TEST_P(Estimate, ReferenceStaysCachedWhenTheTableFailsValidation) {
    configure();
    frame.base = uniform_table(0.1f, 1.0f, 1.0f, 1.0f);
    LogCapture log;
    EXPECT_EQ(frame.estimate(out), VEXNAR_BAD_OUTPUT_TABLE);
    EXPECT_TRUE(state().ref_ready);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kEntryLine, "VEXNAR_BAD_OUTPUT_TABLE - 2"}));
}

}  // namespace
}  // namespace vexnar::test
