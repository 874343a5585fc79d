// SPDX-License-Identifier: BSD-2-Clause
// Statistics -> channel means: missing pixels at 255, modulo-2^32 counting,
// unsigned conversion, the floor of 1.0, and which region feeds which cell.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/dispatch.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;
using test::ChannelStats;

constexpr std::array<Slot, 4> kMeanSlots = {Slot::W3, Slot::W4, Slot::W5, Slot::W6};

// Every region counted once with value 10: every cell's mean is 10.0.
std::array<ChannelStats, 4> flat_frame() {
    std::array<ChannelStats, 4> ch;
    for (ChannelStats &c : ch) {
        std::fill(c.cnt.begin(), c.cnt.end(), 1u);
        std::fill(c.sum.begin(), c.sum.end(), 10u);
    }
    return ch;
}

void bin(const std::array<ChannelStats, 4> &ch) {
    bin_statistics(test::state(), ch[0].record(), ch[1].record(), ch[2].record(), ch[3].record());
}

// Regions of cell (cx, cy), in the order base, base + 1, base + 64, ...
std::array<int, 6> cell_regions(int cx, int cy) {
    const int base = 3 * cy * kStatsCols + 2 * cx;
    return {base, base + 1, base + kStatsCols, base + kStatsCols + 1, base + 2 * kStatsCols, base + 2 * kStatsCols + 1};
}

class BinStatisticsFixture : public test::Unconfigured {
  protected:
    // 2 x 2-pixel regions: FullCnt 6, the smallest cell with room for wrap-around.
    void SetUp() override {
        Unconfigured::SetUp();
        const vexnar_config_t cfg = test::config(128, 96, 2, 2);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        ASSERT_EQ(test::state().FullCnt, 6u);
    }
};

class BinStatistics : public BinStatisticsFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(BinStatistics);

TEST_P(BinStatistics, CellMeans) {
    struct Case {
        const char *what;
        std::array<uint32_t, 6> cnt, sum;
        float want;
    };
    const Case cases[] = {
        {"all counted", {1, 1, 1, 1, 1, 1}, {10, 10, 10, 10, 10, 10}, 10.0f},
        {"none counted: 255 each", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 255.0f},
        {"one missing pixel", {0, 0, 0, 5, 0, 0}, {0, 0, 0, 50, 0, 0}, 305.0f / 6.0f},
        {"black cell floored", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, 1.0f},
        // D wraps to 2^32 - 1: T = 1000 - 255.
        {"one pixel too many", {2, 1, 1, 1, 1, 1}, {500, 100, 100, 100, 100, 100}, 124.166664f},
        // T wraps to 4294967141, converted as unsigned to 4294967040.0.
        {"T wraps", {1, 1, 1, 1, 1, 2}, {0, 0, 0, 0, 0, 100}, 715827840.0f},
        // The sums wrap too: 0xffffffff + 11 = 10.
        {"sums wrap", {1, 1, 1, 1, 1, 1}, {0xffffffffu, 11, 0, 0, 0, 0}, 10.0f / 6.0f},
    };
    for (const Case &c : cases) {
        std::array<ChannelStats, 4> ch = flat_frame();
        const std::array<int, 6> regions = cell_regions(17, 9);
        for (int k = 0; k < 6; ++k) {
            ch[2].cnt[static_cast<std::size_t>(regions[k])] = c.cnt[k];
            ch[2].sum[static_cast<std::size_t>(regions[k])] = c.sum[k];
        }
        bin(ch);
        EXPECT_EQ(bits(test::arena().f32(Slot::W5)[9 * kGridCols + 17]), bits(c.want)) << c.what;
    }
}

// Every region feeds exactly one cell of exactly its own channel: mark each
// region in turn (rotating through the channels) and look at all 2,048 means.
TEST_P(BinStatistics, EachRegionFeedsOneCellOfItsChannel) {
    std::array<ChannelStats, 4> ch = flat_frame();
    for (int region = 0; region < kStatsSize; ++region) {
        const int channel = region % 4;
        const int want_cell = (region / kStatsCols / 3) * kGridCols + (region % kStatsCols) / 2;
        uint32_t &sum = ch[static_cast<std::size_t>(channel)].sum[static_cast<std::size_t>(region)];
        sum += 6;  // the cell's mean becomes 11
        bin(ch);
        sum -= 6;
        for (int c = 0; c < 4; ++c) {
            const F32 means = test::arena().f32(kMeanSlots[static_cast<std::size_t>(c)]);
            for (int e = 0; e < kGridSize; ++e) {
                const float want = (c == channel && e == want_cell) ? 11.0f : 10.0f;
                ASSERT_EQ(bits(means[e]), bits(want)) << "region " << region << " channel " << c << " element " << e;
            }
        }
    }
}

// The stage writes all of W3..W6 and nothing else of the arena.
TEST_P(BinStatistics, WritesOnlyTheFourMeanSlots) {
    Arena &a = test::arena();
    std::memset(a.bytes, 0xa5, sizeof a.bytes);  // 0xa5a5a5a5 is a small negative float
    std::array<unsigned char, kArenaBytes> before;
    std::memcpy(before.data(), a.bytes, kArenaBytes);
    bin(flat_frame());
    const std::size_t first = slot_offset(Slot::W3), last = slot_offset(Slot::W6) + kGridBytes;
    for (std::size_t i = 0; i < kArenaBytes; ++i) {
        if (i < first || i >= last) {
            ASSERT_EQ(std::to_integer<unsigned char>(a.bytes[i]), before[i]) << "byte " << i;
        }
    }
    for (Slot s : kMeanSlots) {
        for (int e = 0; e < kGridSize; ++e) ASSERT_EQ(bits(a.f32(s)[e]), bits(10.0f));
    }
}

// FullCnt is at least 1 after any successful configuration (1 x 1 regions
// give exactly 1), so float(FullCnt) is never 0 and the quotient is finite:
// the largest total divides to 2^32, not to anything non-finite.
TEST_P(BinStatistics, SmallestCellKeepsTheQuotientFinite) {
    const vexnar_config_t cfg = test::config(64, 48, 1, 1);
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    ASSERT_EQ(test::state().FullCnt, 1u);
    std::array<ChannelStats, 4> ch = flat_frame();
    // D = 1 - 6 wraps; T = 0xffffffff exactly.
    ch[0].sum[0] = 0xffffffffu - 5u * 10u + 5u * 255u;
    bin(ch);
    EXPECT_EQ(bits(test::arena().f32(Slot::W3)[0]), bits(4294967296.0f));
}

// A NaN quotient needs FullCnt = 0, which no configuration produces; forced
// into the state it shows the maximum keeps NaN instead of turning it to 1.0
// (and that a non-zero total over 0 is +inf, not a trap).
TEST_P(BinStatistics, ZeroFullCntGivesNaNOrInfinity) {
    test::state().FullCnt = 0;
    std::array<ChannelStats, 4> ch;  // all zero: D = 0, T = 0
    ch[1].sum[0] = 7;                // cell 0 of Gr: T = 7
    bin(ch);
    EXPECT_TRUE(std::isnan(test::arena().f32(Slot::W3)[0]));
    EXPECT_TRUE(std::isnan(test::arena().f32(Slot::W6)[kGridSize - 1]));
    EXPECT_EQ(bits(test::arena().f32(Slot::W4)[0]), bits(std::numeric_limits<float>::infinity()));
}

}  // namespace
}  // namespace vexnar

namespace vexnar {
namespace {

// Both paths (eight cells per operation where the CPU has AVX2, the AdvSIMD
// kernel on aarch64, the portable four) on
// random statistics whose counts and sums wrap, against a per-cell scalar
// evaluation of the same modular sums, unsigned conversion and division.
TEST_P(BinStatistics, EveryWidthMatchesThePerCellSums) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> any_word;
    std::array<ChannelStats, 4> ch;
    for (ChannelStats &c : ch) {
        for (auto &v : c.cnt) v = any_word(rng) % 5 == 0 ? any_word(rng) : any_word(rng) % 4;
        for (auto &v : c.sum) v = any_word(rng);
    }
    const uint32_t full = test::state().FullCnt;
    for (const test::KernelPath &path : test::kernel_paths()) {
        const test::ScopedKernels kernels(path.mask);
        bin(ch);
        for (int c = 0; c < 4; ++c) {
            const F32 means = test::arena().f32(kMeanSlots[static_cast<std::size_t>(c)]);
            for (int cy = 0; cy < kGridRows; ++cy) {
                for (int cx = 0; cx < kGridCols; ++cx) {
                    uint32_t counted = 0, summed = 0;
                    for (int r : cell_regions(cx, cy)) {
                        counted += ch[static_cast<std::size_t>(c)].cnt[static_cast<std::size_t>(r)];
                        summed += ch[static_cast<std::size_t>(c)].sum[static_cast<std::size_t>(r)];
                    }
                    const uint32_t t = summed + 255u * (full - counted);
                    const float mean = static_cast<float>(t) / static_cast<float>(full);
                    const float want = mean < 1.0f ? 1.0f : mean;
                    ASSERT_EQ(bits(means[cy * kGridCols + cx]), bits(want))
                        << path.name << " channel " << c << " cell " << cx << ", " << cy;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vexnar
