// SPDX-License-Identifier: BSD-2-Clause
// build_denominator, run by vexnar_init, read back from the arena.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "core/arena.h"
#include "pipeline/stages.h"
#include "support/fixtures.h"
#include "vexnar.h"

namespace {

using vexnar::Slot;
using vexnar::test::bits;

// Expectations here are bit patterns, so a difference in the last place fails. The same constant
// also supplies epsilon to the formula test below, which is why its value is checked against 1e-6f
// first.
constexpr uint32_t kEpsilonBits = 0x358637BDu;

// Each test starts from a fresh vexnar_init at 640 x 480 and reads what it left in the arena. No
// pipeline stage may run before the reads: edit_gradients, for one, puts its differences in
// W3..W6.
class Denominator : public vexnar::test::Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        const vexnar_config_t c = vexnar::test::config(640, 480, 10, 10);
        ASSERT_EQ(vexnar_init(&c), VEXNAR_OK);
    }
    // Row-major, 16 rows of 32: (3, 5) is element 101.
    static uint32_t at(Slot s, int y, int x) { return bits(vexnar::test::arena().f32(s)[y * 32 + x]); }
    static uint32_t denom(int y, int x) { return at(Slot::denom, y, x); }
    // Returns a copy, so it survives later writes to the arena. n counts 32-bit words from the
    // slot's start and may run on into the next slot.
    static std::vector<uint32_t> words(Slot s, std::size_t n = 512) {
        std::vector<uint32_t> w(n);
        std::memcpy(w.data(), vexnar::test::arena().at(s), n * 4);
        return w;
    }
};

TEST_F(Denominator, EpsilonIsTheSinglePrecisionMillionth) { EXPECT_EQ(bits(1e-6f), kEpsilonBits); }

TEST_F(Denominator, ZeroFrequencyIsExactlyEpsilon) { EXPECT_EQ(denom(0, 0), kEpsilonBits); }

// Epsilon is about 2.1 units in the last place at 4 and 1.05 at 8, so it rounds to two units and
// one: hence the endings 2 and 1.
TEST_F(Denominator, ExtremesOfThePart) {
    EXPECT_EQ(denom(0, 16), 0x40800002u);  // 4.00000095
    EXPECT_EQ(denom(8, 0), 0x40800002u);
    EXPECT_EQ(denom(8, 16), 0x41000001u);  // 8.00000095, the largest
}

// The row and column parts add up: 0.0384304 + 0.1522419, less the epsilon counted twice, is
// 0.1906713, the value at (1, 1).
TEST_F(Denominator, ExamplesOfThePart) {
    EXPECT_EQ(denom(0, 1), 0x3D1D6939u);  // 0.0384304263
    EXPECT_EQ(denom(1, 0), 0x3E1BE54Eu);  // 0.152241915
    EXPECT_EQ(denom(1, 1), 0x3E433F59u);  // 0.19067134
    EXPECT_EQ(denom(3, 5), 0x4007E751u);  // 2.12349343
}

TEST_F(Denominator, EveryElementLiesBetweenEpsilonAndTheMaximum) {
    const vexnar::F32 d = vexnar::test::arena().f32(Slot::denom);
    for (int i = 0; i < 512; ++i) {
        // Both bounds are reached, at (0, 0) and (8, 16), so the comparisons must be inclusive. A
        // NaN would fail them too.
        EXPECT_GE(d[i], 1e-6f) << i;
        EXPECT_LE(d[i], std::bit_cast<float>(0x41000001u)) << i;
    }
}

TEST_F(Denominator, SymmetricBitForBitWith113DistinctValues) {
    std::set<uint32_t> distinct;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // The outer modulo maps column 0 to itself instead of to 32; column 1 pairs with 31,
            // and row 1 with 15.
            EXPECT_EQ(denom(y, x), denom(y, (32 - x) % 32)) << y << "," << x;
            EXPECT_EQ(denom(y, x), denom((16 - y) % 16, x)) << y << "," << x;
            distinct.insert(denom(y, x));
        }
    }
    // Mirroring alone leaves 17 columns x 9 rows = 153 positions. Values also coincide between
    // rows and columns, as at (0, 16) and (8, 0), which brings the count lower.
    EXPECT_EQ(distinct.size(), 113u);
}

// The whole grid against the defining formula, computed here with its grouping:
// ((Fx_r^2 + Fx_i^2) + (Fy_r^2 + Fy_i^2)) + eps. Left-to-right summation of
// the four squares would change 122 of the 512 values.
TEST_F(Denominator, EveryElementFollowsTheGroupingOfThePart) {
    const float eps = std::bit_cast<float>(kEpsilonBits);
    int left_to_right_differs = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // One named float per operation keeps the order of roundings visible. Merging these
            // into one expression, or fusing a product with a sum, could change last bits.
            const float a = l0_otfFx_r[x] * l0_otfFx_r[x];
            const float b = l0_otfFx_i[x] * l0_otfFx_i[x];
            const float c = l0_otfFy_r[y] * l0_otfFy_r[y];
            const float d = l0_otfFy_i[y] * l0_otfFy_i[y];
            const float h = a + b;
            const float v = c + d;
            const float hv = h + v;
            const float grouped = hv + eps;
            EXPECT_EQ(denom(y, x), bits(grouped)) << y << "," << x;
            const float ab = a + b;
            const float abc = ab + c;
            const float abcd = abc + d;
            if (bits(abcd + eps) != bits(grouped)) ++left_to_right_differs;
        }
    }
    // Shows that the comparison above can tell the groupings apart: the other 390 elements would
    // pass with either.
    EXPECT_EQ(left_to_right_differs, 122);
}

TEST_F(Denominator, ExpansionRowsAreTheTables) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // W3 and W4 repeat a whole x table in each row, while W5 and W6 spread one y entry
            // across a row. ASSERT stops at the first mismatch instead of reporting up to 2048.
            ASSERT_EQ(at(Slot::W3, y, x), bits(l0_otfFx_r[x])) << y << "," << x;
            ASSERT_EQ(at(Slot::W4, y, x), bits(l0_otfFx_i[x])) << y << "," << x;
            ASSERT_EQ(at(Slot::W5, y, x), bits(l0_otfFy_r[y])) << y << "," << x;
            ASSERT_EQ(at(Slot::W6, y, x), bits(l0_otfFy_i[y])) << y << "," << x;
        }
    }
    for (int x = 0; x < 32; ++x) EXPECT_EQ(at(Slot::W5, 3, x), 0xBF1E0874u) << x;  // -0.6173165
}

TEST_F(Denominator, InitialisationBuildsBothTwiddleTables) {
    float t32[32];
    float t16[16];
    get_twiddle(32, t32);
    get_twiddle(16, t16);
    EXPECT_EQ(std::memcmp(vexnar::test::arena().at(Slot::tw32), t32, sizeof t32), 0);
    EXPECT_EQ(std::memcmp(vexnar::test::arena().at(Slot::tw16), t16, sizeof t16), 0);
}

// A second vexnar_init rebuilds denom (and the twiddles) with identical bits,
// even after they were overwritten.
TEST_F(Denominator, ReinitialisationRebuildsIdentically) {
    const std::vector<uint32_t> denom0 = words(Slot::denom);
    // 32 + 16 words, which relies on tw16 directly following tw32.
    const std::vector<uint32_t> tw0 = words(Slot::tw32, 48);  // tw32 and tw16
    std::memset(vexnar::test::arena().at(Slot::denom), 0xA5, 2048);
    std::memset(vexnar::test::arena().at(Slot::tw32), 0x5A, 192);
    // Covers W3 to W6 in one write, as the four slots are adjacent.
    std::memset(vexnar::test::arena().at(Slot::W3), 0x3C, 4 * 2048);
    // Different frame, regions and level: none of them may influence the tables.
    const vexnar_config_t other = vexnar::test::config(4000, 3000, 60, 60, 3);
    ASSERT_EQ(vexnar_init(&other), VEXNAR_OK);
    EXPECT_EQ(words(Slot::denom), denom0);
    EXPECT_EQ(words(Slot::tw32, 48), tw0);
    EXPECT_EQ(at(Slot::W5, 3, 0), 0xBF1E0874u);
    const vexnar_config_t same = vexnar::test::config(640, 480, 10, 10);
    ASSERT_EQ(vexnar_init(&same), VEXNAR_OK);
    EXPECT_EQ(words(Slot::denom), denom0);
}

// build_denominator writes W3..W6 and denom and nothing else in the arena.
TEST(DenominatorDirect, WritesOnlyItsFiveSlots) {
    auto arena = std::make_unique<vexnar::Arena>();
    // The arena is filled with a non-zero pattern so that even a stray write of zeros shows.
    std::memset(arena->bytes, 0xC3, sizeof arena->bytes);
    vexnar::build_denominator(*arena);
    const auto untouched = [&](Slot s, std::size_t bytes) {
        const std::byte *p = arena->at(s);
        for (std::size_t i = 0; i < bytes; ++i) {
            if (p[i] != std::byte{0xC3}) return false;
        }
        return true;
    };
    EXPECT_TRUE(untouched(Slot::tw32, 128));
    EXPECT_TRUE(untouched(Slot::tw16, 64));
    EXPECT_TRUE(untouched(Slot::ref_lrg, 2048));
    EXPECT_TRUE(untouched(Slot::ref_lbg, 2048));
    EXPECT_TRUE(untouched(Slot::W1, 2048));
    EXPECT_TRUE(untouched(Slot::W2, 2048));
    EXPECT_TRUE(untouched(Slot::W7, 2048));
    EXPECT_TRUE(untouched(Slot::W8, 2048));
    // Without these reads, a build that wrote nothing would pass the checks above.
    EXPECT_EQ(bits(arena->f32(Slot::denom)[0]), kEpsilonBits);
    EXPECT_EQ(bits(arena->f32(Slot::denom)[8 * 32 + 16]), 0x41000001u);
    EXPECT_EQ(bits(arena->f32(Slot::W6)[5 * 32 + 7]), bits(l0_otfFy_i[5]));
}

}  // namespace
