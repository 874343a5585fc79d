// SPDX-License-Identifier: BSD-2-Clause
// Channel means and tables -> lrg / lbg: q16_log, the un-applied quotients,
// the cached base reference and the modulo-2^32 Q16 arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/fixed_point.h"
#include "core/q16_math.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/dispatch.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;
using test::uniform_table;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Q16Log, Figures) {
    struct Case {
        float v;
        int32_t want;
    };
    const Case cases[] = {
        {1.0f, 0},
        {2.0f, 45426},
        {0.5f, -45425},  // one half added before truncating toward zero: not the nearest
        {4.0f, 90852},
        {0.25f, -90851},
        {2.7182817f, 65536},  // the float nearest to e
        {7.1875f, 129259},    // a log rounded to float first would give 129260
        {0.0f, INT32_MIN},
        {-0.0f, INT32_MIN},
        {-1.0f, 0},  // NaN logarithm
        {kInf, INT32_MAX},
        {-kInf, 0},
        {kNaN, 0},
        {std::numeric_limits<float>::max(), 5814540},
        {std::numeric_limits<float>::denorm_min(), -6768487},
    };
    for (const Case &c : cases) EXPECT_EQ(q16_log(c.v), c.want) << c.v;
}

void fill(Slot s, float v) {
    const F32 g = test::arena().f32(s);
    for (int e = 0; e < kGridSize; ++e) g.set(e, v);
}

void set_means(float r, float gr, float gb, float b) {
    fill(Slot::W3, r);
    fill(Slot::W4, gr);
    fill(Slot::W5, gb);
    fill(Slot::W6, b);
}

// Every element of a slot has the given bits.
void expect_slot(Slot s, float want, const char *what) {
    const F32 g = test::arena().f32(s);
    for (int e = 0; e < kGridSize; ++e) ASSERT_EQ(bits(g[e]), bits(want)) << what << " element " << e;
}

std::vector<unsigned char> slot_bytes(Slot s, std::size_t n = kGridBytes) {
    const std::byte *p = test::arena().at(s);
    std::vector<unsigned char> v(n);
    std::memcpy(v.data(), p, n);
    return v;
}

// 640 x 480 with 10 x 10 regions: constant planes resample exactly.
class PrepareLogChromaFixture : public test::Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        configure();
    }
    static void configure() {
        const vexnar_config_t cfg = test::config(640, 480, 10, 10);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    }
    // Caches a reference without building one: ref_lrg / ref_lbg constant.
    static void cache_reference(int32_t lrg, int32_t lbg) {
        const I32 a = test::arena().i32(Slot::ref_lrg), b = test::arena().i32(Slot::ref_lbg);
        for (int e = 0; e < kGridSize; ++e) {
            a.set(e, lrg);
            b.set(e, lbg);
        }
        test::state().ref_ready = true;
    }
    static void run(const vexnar_mesh_t &applied, const vexnar_mesh_t &base) {
        prepare_log_chroma(test::state(), applied, base);
    }
};

class PrepareLogChroma : public PrepareLogChromaFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(PrepareLogChroma);

// Base R = 2, greens 1, B = 0.5 on a neutral frame: the outputs are the
// base reference alone. It is built once and kept until the next
// configuration, whatever base later calls pass.
TEST_P(PrepareLogChroma, BaseReferenceIsBuiltOncePerConfiguration) {
    const vexnar_mesh_t ones = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    const auto tw32 = slot_bytes(Slot::tw32, 128), tw16 = slot_bytes(Slot::tw16, 64);
    const auto denom = slot_bytes(Slot::denom);

    set_means(50.0f, 50.0f, 50.0f, 50.0f);
    run(ones, uniform_table(2.0f, 1.0f, 1.0f, 0.5f));
    EXPECT_TRUE(test::state().ref_ready);
    expect_slot(Slot::W1, 0.693145751953125f, "lrg");
    expect_slot(Slot::W2, -0.6931304931640625f, "lbg");
    for (int e = 0; e < kGridSize; ++e) {
        ASSERT_EQ(test::arena().i32(Slot::ref_lrg)[e], 45426);
        ASSERT_EQ(test::arena().i32(Slot::ref_lbg)[e], -45425);
    }
    // The base ratio planes are left at the start of W3.
    for (int n = 0; n < kMeshNodes; ++n) {
        ASSERT_EQ(bits(test::arena().f32(Slot::W3)[n]), bits(2.0f)) << n;
        ASSERT_EQ(bits(test::arena().f32(Slot::W3)[kMeshNodes + n]), bits(0.5f)) << n;
    }
    EXPECT_EQ(slot_bytes(Slot::tw32, 128), tw32);
    EXPECT_EQ(slot_bytes(Slot::tw16, 64), tw16);
    EXPECT_EQ(slot_bytes(Slot::denom), denom);

    set_means(50.0f, 50.0f, 50.0f, 50.0f);
    run(ones, ones);
    expect_slot(Slot::W1, 0.693145751953125f, "lrg, cached");
    expect_slot(Slot::W2, -0.6931304931640625f, "lbg, cached");

    configure();
    EXPECT_FALSE(test::state().ref_ready);
    set_means(50.0f, 50.0f, 50.0f, 50.0f);
    run(ones, ones);
    expect_slot(Slot::W1, 0.0f, "lrg, rebuilt");
    expect_slot(Slot::W2, 0.0f, "lbg, rebuilt");
}

// With a reference cached, the frame's own chroma: R / aR = 10 / 3 (a true
// division, not 10 * (1 / 3)), greens 1 and 3 (mean 2, not the mean of their
// logs), B / aB = 0.5. Every work slot ends as the slot plan has it, and the
// reference slots are not touched.
TEST_P(PrepareLogChroma, CachedReferenceIsAddedAndLeftAlone) {
    const I32 ref_lrg = test::arena().i32(Slot::ref_lrg), ref_lbg = test::arena().i32(Slot::ref_lbg);
    for (int e = 0; e < kGridSize; ++e) {
        ref_lrg.set(e, e);
        ref_lbg.set(e, -3 * e);
    }
    test::state().ref_ready = true;
    const auto refs_before = slot_bytes(Slot::ref_lrg, 2 * kGridBytes);

    set_means(10.0f, 1.5f, 7.5f, 1.0f);
    // A base that would poison a rebuilt reference.
    run(uniform_table(3.0f, 1.5f, 2.5f, 2.0f), uniform_table(kNaN, 0.0f, 0.0f, kNaN));

    EXPECT_TRUE(test::state().ref_ready);
    EXPECT_EQ(slot_bytes(Slot::ref_lrg, 2 * kGridBytes), refs_before);
    Arena &a = test::arena();
    for (int e = 0; e < kGridSize; ++e) {
        ASSERT_EQ(bits(a.f32(Slot::W1)[e]), bits(static_cast<float>(33478 + e) * kQ16Unit)) << e;
        ASSERT_EQ(bits(a.f32(Slot::W2)[e]), bits(static_cast<float>(-90851 - 3 * e) * kQ16Unit)) << e;
        ASSERT_EQ(a.i32(Slot::W8)[e], 45426) << "log G";
    }
    expect_slot(Slot::W3, 10.0f / 3.0f, "R over applied R");
    expect_slot(Slot::W4, 2.0f, "green mean");
    expect_slot(Slot::W5, 3.0f, "Gb over applied Gb");
    expect_slot(Slot::W6, 0.5f, "B over applied B");
    expect_slot(Slot::W7, 3.0f, "applied R");
}

// Base ratios alternating by mesh column (greens sum to 2, so the ratio is
// R or B itself). Cell (0, 0) samples x = 0.25: the resampled ratio is 1.75,
// whose log is 36675 in Q16; resampling the logs would give 22713.
TEST_P(PrepareLogChroma, ReferenceIsTheLogOfTheResampledRatio) {
    vexnar_mesh_t base = uniform_table(1.0f, 1.5f, 0.5f, 1.0f);
    for (int n = 0; n < kMeshNodes; ++n) {
        if ((n % kMeshCols) % 2 == 1) {
            base.r[n] = 4.0f;
            base.b[n] = 0.25f;
        }
    }
    set_means(50.0f, 50.0f, 50.0f, 50.0f);
    run(uniform_table(1.0f, 1.0f, 1.0f, 1.0f), base);

    const F32 lrg = test::arena().f32(Slot::W1), lbg = test::arena().f32(Slot::W2);
    EXPECT_EQ(bits(lrg[0]), bits(36675.0f * kQ16Unit));
    EXPECT_EQ(bits(lbg[0]), bits(-13607.0f * kQ16Unit));
    std::vector<float> rg(kGridSize), bg(kGridSize);
    GridSampling sampling;
    grid_sampling(test::state(), sampling);
    mesh_to_grid(sampling, CF32(base.r), F32(reinterpret_cast<std::byte *>(rg.data())));
    mesh_to_grid(sampling, CF32(base.b), F32(reinterpret_cast<std::byte *>(bg.data())));
    for (int e = 0; e < kGridSize; ++e) {
        const auto at = static_cast<std::size_t>(e);
        ASSERT_EQ(bits(lrg[e]), bits(q16_to_float(q16_log(rg[at])))) << e;
        ASSERT_EQ(bits(lbg[e]), bits(q16_to_float(q16_log(bg[at])))) << e;
    }
}

// Q16 differences and sums wrap modulo 2^32 and never saturate.
TEST_P(PrepareLogChroma, IntegerSumsWrapAround) {
    // Frame lrg 45426 plus INT32_MAX; frame lbg -90851 plus INT32_MIN.
    cache_reference(INT32_MAX, INT32_MIN);
    set_means(8.0f, 1.5f, 7.5f, 1.0f);
    run(uniform_table(2.0f, 1.5f, 2.5f, 2.0f), uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
    expect_slot(Slot::W1, -32767.306640625f, "reference sum");  // INT32_MIN + 45425
    expect_slot(Slot::W2, 32766.61328125f, "reference sum");    // INT32_MAX - 90850

    // A zero applied R gain: log R saturates at INT32_MAX, and subtracting
    // log G = -90851 wraps.
    cache_reference(0, 0);
    set_means(1.0f, 1.0f, 1.0f, 1.0f);
    run(uniform_table(0.0f, 4.0f, 4.0f, 1.0f), uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
    expect_slot(Slot::W1, -32766.61328125f, "difference");  // INT32_MIN + 90850
    expect_slot(Slot::W2, 90851.0f * kQ16Unit, "difference");
}

// Degenerate quotients are carried through, never trapped.
TEST_P(PrepareLogChroma, DegenerateQuotients) {
    struct Case {
        const char *what;
        float mean_r, applied_r, want_lrg;
    };
    const Case cases[] = {
        {"zero gain: infinite quotient", 1.0f, 0.0f, 32768.0f},
        {"infinite gain: zero quotient", 1.0f, kInf, -32768.0f},
        {"zero mean", 0.0f, 1.0f, -32768.0f},
        {"negative gain", 1.0f, -1.0f, 0.0f},
        {"NaN gain", 1.0f, kNaN, 0.0f},
    };
    for (const Case &c : cases) {
        cache_reference(0, 0);
        set_means(c.mean_r, 1.0f, 1.0f, 1.0f);
        run(uniform_table(c.applied_r, 1.0f, 1.0f, 1.0f), uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
        expect_slot(Slot::W1, c.want_lrg, c.what);
        expect_slot(Slot::W2, 0.0f, c.what);
    }
}

// The two greens are summed, rounded, then halved: 2^127 + 2^127 overflows
// to infinity before the halving, so log G saturates.
TEST_P(PrepareLogChroma, GreenSumRoundsBeforeHalving) {
    cache_reference(0, 0);
    set_means(1.0f, 2.0f, 2.0f, 1.0f);
    run(uniform_table(1.0f, 0x1p-126f, 0x1p-126f, 1.0f), uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(test::arena().i32(Slot::W8)[0], INT32_MAX);
    expect_slot(Slot::W1, -32768.0f, "lrg");  // 0 - INT32_MAX, rounded to float
    expect_slot(Slot::W2, -32768.0f, "lbg");
}

// Base greens summing to 0: R / 0 is infinite, 0 / 0 is NaN, and both
// survive the resampling into the reference.
TEST_P(PrepareLogChroma, ZeroBaseGreens) {
    set_means(1.0f, 1.0f, 1.0f, 1.0f);
    run(uniform_table(1.0f, 1.0f, 1.0f, 1.0f), uniform_table(2.0f, 0.0f, -0.0f, 0.0f));
    EXPECT_TRUE(test::state().ref_ready);
    expect_slot(Slot::W1, 32768.0f, "lrg");
    expect_slot(Slot::W2, 0.0f, "lbg");
}

}  // namespace
}  // namespace vexnar
