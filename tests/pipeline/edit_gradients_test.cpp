// SPDX-License-Identifier: BSD-2-Clause
// Gradient editing: periodic differences, the joint threshold, closure of
// the wrap-around steps and the divergence of the edited fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "core/fixed_point.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;
using Image = std::array<float, kGridSize>;

constexpr float kStep = 0.0625f;  // a difference every level from 6 up keeps on its own

int at(int y, int x) { return y * kGridCols + x; }

Image image_of(const std::function<float(int y, int x)> &f) {
    Image img{};
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) img[static_cast<std::size_t>(at(y, x))] = f(y, x);
    }
    return img;
}

Image zeros() { return Image{}; }

// Every row the same: v[x] for column x.
Image rows_of(const std::array<float, kGridCols> &v) {
    return image_of([&](int, int x) { return v[static_cast<std::size_t>(x)]; });
}

class EditGradients : public test::Unconfigured {
  protected:
    void run(uint8_t level, const Image &lrg, const Image &lbg) {
        const vexnar_config_t cfg = test::config(640, 480, 10, 10, level);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        store(Slot::W1, lrg);
        store(Slot::W2, lbg);
        edit_gradients(test::state());
    }
    static void store(Slot s, const Image &img) { test::store_grid(s, img); }
    static Image load(Slot s) { return test::load_grid<float>(s); }
    static Image dx_rg() { return load(Slot::W4); }
    static Image dy_rg() { return load(Slot::W6); }
    static Image dx_bg() { return load(Slot::W3); }
    static Image dy_bg() { return load(Slot::W5); }
    static Image div_rg() { return load(Slot::W7); }
    static Image div_bg() { return load(Slot::W8); }
};

// Bitwise, so a -0.0 where +0.0 belongs shows too.
void expect_bits(const Image &got, const Image &want, const char *what) {
    for (int i = 0; i < kGridSize; ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(bits(got[k]), bits(want[k]))
            << what << " at row " << i / kGridCols << " col " << i % kGridCols << ": " << got[k] << " want " << want[k];
    }
}

TEST_F(EditGradients, ConstantImagesLeaveNothingEvenAtThresholdZero) {
    const Image lrg = image_of([](int, int) { return 0.75f; });
    const Image lbg = image_of([](int, int) { return -0.3125f; });
    run(0, lrg, lbg);
    for (const Slot s : {Slot::W3, Slot::W4, Slot::W5, Slot::W6, Slot::W7, Slot::W8}) {
        expect_bits(load(s), zeros(), "difference or divergence");
    }
    // The stage only reads its inputs.
    expect_bits(load(Slot::W1), lrg, "lrg");
    expect_bits(load(Slot::W2), lbg, "lbg");
}

// At threshold 0 every pair with a non-zero member goes, the closure then
// zeroes every wrap-around step, and nothing is left to re-integrate.
TEST_F(EditGradients, ThresholdZeroLeavesZeroDivergenceWhateverTheImages) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int32_t> q16(-2 * 65536, 2 * 65536);
    const Image lrg = image_of([&](int, int) { return static_cast<float>(q16(rng)) * kQ16Unit; });
    const Image lbg = image_of([&](int, int) { return static_cast<float>(q16(rng)) * kQ16Unit; });
    run(0, lrg, lbg);
    expect_bits(div_rg(), zeros(), "div_rg");
    expect_bits(div_bg(), zeros(), "div_bg");
}

// 0.0 in columns 0..15, 0.5 in 16..31: the step is removed at every level and
// the wrap-around step closes to 0, so the edited field is zero.
TEST_F(EditGradients, VerticalStepLeavesNothing) {
    for (const uint8_t level : {uint8_t{1}, uint8_t{10}, uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(level));
        run(level, image_of([](int, int x) { return x < 16 ? 0.0f : 0.5f; }), zeros());
        expect_bits(dx_rg(), zeros(), "dx_rg");
        expect_bits(div_rg(), zeros(), "div_rg");
        vexnar_deinit();
    }
}

// One non-wrap difference pair (d_rg, d_bg) at (row 3, col 4) for dx, or at
// (row 4, col 3) for dy, made as a step in both images.
struct JointCase {
    bool vertical;
    float d_rg;
    float d_bg;
    uint8_t level;
    bool kept;
};

// Named field by field: printing the raw bytes would read the padding.
void PrintTo(const JointCase &c, std::ostream *os) {
    *os << (c.vertical ? "dy" : "dx") << " (" << c.d_rg << ", " << c.d_bg << ") level " << int{c.level}
        << (c.kept ? " kept" : " dropped");
}

class JointThreshold : public EditGradients, public ::testing::WithParamInterface<JointCase> {};

TEST_P(JointThreshold, RemovesBothMembersOnlyAboveThreshold) {
    const JointCase c = GetParam();
    const int cy = c.vertical ? 4 : 3;
    const int cx = c.vertical ? 3 : 4;
    const auto step = [&](float d) {
        return image_of([&](int y, int x) {
            const bool past = c.vertical ? (y > cy && x == cx) : (y == cy && x > cx);
            return past ? d : 0.0f;
        });
    };
    run(c.level, step(c.d_rg), step(c.d_bg));
    const int i = at(cy, cx);
    const Image rg = c.vertical ? dy_rg() : dx_rg();
    const Image bg = c.vertical ? dy_bg() : dx_bg();
    EXPECT_EQ(bits(rg[static_cast<std::size_t>(i)]), bits(c.kept ? c.d_rg : 0.0f));
    EXPECT_EQ(bits(bg[static_cast<std::size_t>(i)]), bits(c.kept ? c.d_bg : 0.0f));
}

// thres is (level / 100)^2 in single precision: 0.0036, 0.0049, 0.0064, 0.0081
// for levels 6..9. The squares of 0.0625 and 0.05 are exact.
INSTANTIATE_TEST_SUITE_P(Pairs, JointThreshold,
                         ::testing::Values(
                             // 0.0625 in both: m = 0.0078125.
                             JointCase{false, kStep, kStep, 8, false}, JointCase{false, kStep, kStep, 9, true},
                             JointCase{true, kStep, -kStep, 8, false}, JointCase{true, -kStep, kStep, 9, true},
                             // 0.0625 in lrg alone, then in lbg alone: m = 0.00390625.
                             JointCase{false, kStep, 0.0f, 6, false}, JointCase{false, kStep, 0.0f, 7, true},
                             JointCase{true, 0.0f, kStep, 6, false}, JointCase{true, 0.0f, kStep, 7, true},
                             // m exactly equal to thres stays: 0.05f squared is thres at level 5.
                             JointCase{false, 0.05f, 0.0f, 5, true}, JointCase{true, 0.0f, -0.05f, 5, true}),
                         // For example "dx_rg_bg_level8_dropped": the direction, which images carry
                         // the step, the level and the outcome; the index keeps names unique.
                         [](const ::testing::TestParamInfo<JointCase> &i) {
                             const JointCase &c = i.param;
                             return std::string(c.vertical ? "dy" : "dx") + (c.d_rg != 0.0f ? "_rg" : "") +
                                    (c.d_bg != 0.0f ? "_bg" : "") + "_level" + std::to_string(int{c.level}) +
                                    (c.kept ? "_kept" : "_dropped") + "_" + std::to_string(i.index);
                         });

// A ramp of 3/64 per column and per row: every non-wrap step is kept at level
// 5, and the wrap-around steps (-31 and -15 steps, far above the threshold)
// survive because the threshold never looks at them.
TEST_F(EditGradients, WrapAroundStepsAreNeverThresholded) {
    constexpr float kRamp = 0.046875f;
    run(5, image_of([](int y, int x) { return kRamp * static_cast<float>(x + y); }), zeros());
    const Image dx = dx_rg();
    const Image dy = dy_rg();
    for (int y = 0; y < kGridRows; ++y) EXPECT_EQ(dx[static_cast<std::size_t>(at(y, 31))], -31.0f * kRamp);
    for (int x = 0; x < kGridCols; ++x) EXPECT_EQ(dy[static_cast<std::size_t>(at(15, x))], -15.0f * kRamp);
}

// Level 10. lrg rows: 0 | 0.0625 x 15 | 0.5625 x 16. Steps 0.0625 at col 0
// (kept), 0.5 at col 15 (removed), -0.5625 wrapping: s = -0.0625 is smaller and
// replaces it. lbg rows: 0.0625 | 0.125 x 15 | 0.625 x 15 | 0. Steps at cols 15
// and 30 go, s = -0.0625 and the wrap 0.0625 have equal squares, so the wrap
// stays and the row no longer closes. The two channels share the threshold.
TEST_F(EditGradients, RowClosureReplacesOnlyWhenStrictlySmaller) {
    std::array<float, kGridCols> rg{};
    std::array<float, kGridCols> bg{};
    for (int x = 0; x < kGridCols; ++x) {
        const auto k = static_cast<std::size_t>(x);
        rg[k] = x == 0 ? 0.0f : x <= 15 ? 0.0625f : 0.5625f;
        bg[k] = x == 0 ? 0.0625f : x <= 15 ? 0.125f : x <= 30 ? 0.625f : 0.0f;
    }
    run(10, rows_of(rg), rows_of(bg));

    std::array<float, kGridCols> wrap_rg{};
    wrap_rg[0] = kStep;
    wrap_rg[31] = -kStep;
    std::array<float, kGridCols> wrap_bg{};
    wrap_bg[0] = kStep;
    wrap_bg[31] = kStep;
    expect_bits(dx_rg(), rows_of(wrap_rg), "dx_rg");
    expect_bits(dx_bg(), rows_of(wrap_bg), "dx_bg");

    std::array<float, kGridCols> want_rg{};
    want_rg[0] = -0.125f;
    want_rg[1] = 0.0625f;
    want_rg[31] = 0.0625f;
    std::array<float, kGridCols> want_bg{};
    want_bg[1] = 0.0625f;
    want_bg[31] = -0.0625f;
    expect_bits(div_rg(), rows_of(want_rg), "div_rg");
    expect_bits(div_bg(), rows_of(want_bg), "div_bg");
}

// The same two cases down the columns: lrg columns 0 | 0.0625 x 7 | 0.5625 x 8,
// lbg columns 0.0625 | 0.125 x 7 | 0.625 x 7 | 0.
TEST_F(EditGradients, ColumnClosureReplacesOnlyWhenStrictlySmaller) {
    const auto col_rg = [](int y) { return y == 0 ? 0.0f : y <= 7 ? 0.0625f : 0.5625f; };
    const auto col_bg = [](int y) { return y == 0 ? 0.0625f : y <= 7 ? 0.125f : y <= 14 ? 0.625f : 0.0f; };
    run(10, image_of([&](int y, int) { return col_rg(y); }), image_of([&](int y, int) { return col_bg(y); }));

    const auto by_row = [](float r0, float r1, float r15) {
        return image_of([=](int y, int) { return y == 0 ? r0 : y == 1 ? r1 : y == 15 ? r15 : 0.0f; });
    };
    expect_bits(dy_rg(), by_row(kStep, 0.0f, -kStep), "dy_rg");
    expect_bits(dy_bg(), by_row(kStep, 0.0f, kStep), "dy_bg");
    expect_bits(div_rg(), by_row(-0.125f, 0.0625f, 0.0625f), "div_rg");
    expect_bits(div_bg(), by_row(0.0f, 0.0625f, -0.0625f), "div_bg");
}

// The closing sum runs from the first step on, rounding each time. Here the
// first steps are 2^-29 each and the last kept one is nearly 0.0625; then a
// step of about 100 goes. Summed in that order the small steps stay below
// half a unit of 0.0625 and the sum rounds to exactly -0.0625; summed from the
// other end they would be added to 0.0625 one by one and round differently.
TEST_F(EditGradients, ClosingSumRunsFromTheFirstStep) {
    constexpr float kTiny = 1.0f / 536870912.0f;  // 2^-29
    const auto profile = [&](int i, int last) {
        return i < last - 1 ? kTiny * static_cast<float>(i) : i == last - 1 ? 0.0625f : 100.0f;
    };
    run(10, image_of([&](int, int x) { return profile(x, kGridCols - 1); }), zeros());
    for (int y = 0; y < kGridRows; ++y) EXPECT_EQ(bits(dx_rg()[static_cast<std::size_t>(at(y, 31))]), bits(-0.0625f));
    vexnar_deinit();
    run(10, image_of([&](int y, int) { return profile(y, kGridRows - 1); }), zeros());
    for (int x = 0; x < kGridCols; ++x) EXPECT_EQ(bits(dy_rg()[static_cast<std::size_t>(at(15, x))]), bits(-0.0625f));
}

// One raised cell gives the periodic five-point pattern: four times the value
// at the cell and minus the value at each of its four periodic neighbours.
// The differences of a single cell close on their own, so nothing is edited;
// at the corners the pattern runs through both wrap-around steps. lbg carries
// a negative cell elsewhere, to show the channels land in their own slots.
// A subnormal cell keeps every difference and sum exact and subnormal: any
// flushing arithmetic shows.
TEST_F(EditGradients, DivergenceOfOneRaisedCellIsThePeriodicFivePointPattern) {
    struct Cell {
        int y;
        int x;
    };
    for (const Cell c : {Cell{0, 0}, Cell{15, 31}, Cell{0, 31}, Cell{7, 12}}) {
        SCOPED_TRACE(testing::Message() << "cell " << c.y << "," << c.x);
        const Cell d{(c.y + 8) % kGridRows, (c.x + 16) % kGridCols};
        const auto impulse = [](Cell p, float v) {
            return image_of([=](int y, int x) { return y == p.y && x == p.x ? v : 0.0f; });
        };
        const auto pattern = [](Cell p, float v) {
            Image img{};
            img[static_cast<std::size_t>(at(p.y, p.x))] = 4.0f * v;
            img[static_cast<std::size_t>(at(p.y, (p.x + 1) % kGridCols))] = -v;
            img[static_cast<std::size_t>(at(p.y, (p.x + kGridCols - 1) % kGridCols))] = -v;
            img[static_cast<std::size_t>(at((p.y + 1) % kGridRows, p.x))] = -v;
            img[static_cast<std::size_t>(at((p.y + kGridRows - 1) % kGridRows, p.x))] = -v;
            return img;
        };
        for (const float v : {kStep, 0x1p-140f}) {
            SCOPED_TRACE(testing::Message() << "value " << v);
            run(10, impulse(c, v), impulse(d, -v));
            expect_bits(div_rg(), pattern(c, v), "div_rg");
            expect_bits(div_bg(), pattern(d, -v), "div_bg");
            vexnar_deinit();
        }
    }
}

}  // namespace
}  // namespace vexnar
