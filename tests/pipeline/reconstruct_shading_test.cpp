// SPDX-License-Identifier: BSD-2-Clause
// Poisson reconstruction: the two spectral solves and the mean removal.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/dispatch.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;
using Image = std::array<float, kGridSize>;

Image random_image(uint32_t seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    Image img{};
    for (float &v : img) v = d(rng);
    return img;
}

// A divergence as the gradient stage makes them: the periodic five-point
// pattern of a random image of Q16 steps. All of it is exact, so the values
// add up to exactly zero and nothing lands on the zero frequency, where the
// tiny denominator would turn a residue into an offset large enough to round
// away every detail of the solution.
Image random_divergence(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> q16(-4096, 4096);
    Image f{};
    for (float &v : f) v = static_cast<float>(q16(rng)) * 1.52587890625e-05f;
    const auto at = [&](int y, int x) {
        return f[static_cast<std::size_t>(((y + kGridRows) % kGridRows) * kGridCols + (x + kGridCols) % kGridCols)];
    };
    Image div{};
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            div[static_cast<std::size_t>(y * kGridCols + x)] =
                4.0f * at(y, x) - at(y, x - 1) - at(y, x + 1) - at(y - 1, x) - at(y + 1, x);
        }
    }
    return div;
}

class ReconstructShadingFixture : public test::Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        const vexnar_config_t cfg = test::config(640, 480, 10, 10, 8);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    }
    static void store(Slot s, const Image &img) { test::store_grid(s, img); }
    static Image load(Slot s) { return test::load_grid<float>(s); }
    // Runs the stage on two divergences, with whatever the earlier stages
    // left in W1 and the scratch slots standing in as non-zero garbage.
    static void run(const Image &div_rg, const Image &div_bg, uint32_t garbage_seed = 1) {
        for (const Slot s : {Slot::W1, Slot::W3, Slot::W4, Slot::W5, Slot::W6}) {
            store(s, random_image(garbage_seed++, 100.0f));
        }
        store(Slot::W7, div_rg);
        store(Slot::W8, div_bg);
        reconstruct_shading(test::state());
    }
};

class ReconstructShading : public ReconstructShadingFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(ReconstructShading);

void expect_same_bits(const Image &got, const Image &want, const char *what) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(bits(got[i]), bits(want[i])) << what << " element " << i << ": " << got[i] << " want " << want[i];
    }
}

// Compared by value: which zeros come out of the transforms as -0.0 is not
// part of the result.
TEST_P(ReconstructShading, ZeroDivergenceGivesZeroShading) {
    run(Image{}, Image{});
    for (const Slot s : {Slot::W7, Slot::W8}) {
        const Image out = load(s);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "element " << i;
    }
}

// Each solve zeroes the shared imaginary slot first, so neither result
// depends on the other divergence nor on what W1 held before the stage.
TEST_P(ReconstructShading, TheTwoSolvesAreIndependent) {
    const Image a = random_divergence(11);
    const Image b = random_divergence(12);
    const Image c = random_divergence(13);
    run(a, b, 100);
    const Image rg_ab = load(Slot::W7);
    const Image bg_ab = load(Slot::W8);

    run(a, c, 200);
    expect_same_bits(load(Slot::W7), rg_ab, "shade_rg with another div_bg");
    run(c, b, 300);
    expect_same_bits(load(Slot::W8), bg_ab, "shade_bg with another div_rg");
    // And each channel solves like the other: swapping the inputs swaps the outputs.
    run(b, a, 400);
    expect_same_bits(load(Slot::W7), bg_ab, "shade_rg of div_bg");
    expect_same_bits(load(Slot::W8), rg_ab, "shade_bg of div_rg");
}

// The stage against the same solve done by hand with the exported transforms:
// the spectrum is divided by denom (not multiplied by a reciprocal), the row
// transforms use tw32 and the column transforms tw16, and the mean is summed
// backwards. Equal bits, because both sides round the same operations.
TEST_P(ReconstructShading, MatchesTheSolveDoneWithTheToolkit) {
    const Image div = random_divergence(21);
    run(div, div);

    Arena &a = test::arena();
    Image re = div;
    Image im{};
    Image tre{};
    Image tim{};
    const float *tw32 = a.floats(Slot::tw32, 32);
    const float *tw16 = a.floats(Slot::tw16, 16);
    const CF32 denom(a.at(Slot::denom));
    fft2d(kGridRows, kGridCols, re.data(), im.data(), tre.data(), tim.data(), tw32, tw16);
    for (int i = 0; i < kGridSize; ++i) {
        const auto k = static_cast<std::size_t>(i);
        re[k] = re[k] / denom[i];
        im[k] = im[k] / denom[i];
    }
    ifft2d(kGridRows, kGridCols, re.data(), im.data(), tre.data(), tim.data(), tw32, tw16);
    float sum = 0.0f;
    for (int i = kGridSize - 1; i >= 0; --i) sum = sum + re[static_cast<std::size_t>(i)];
    const float mean = sum * 0.001953125f;
    for (float &v : re) v = v - mean;

    expect_same_bits(load(Slot::W7), re, "shade_rg");
    expect_same_bits(load(Slot::W8), re, "shade_bg");
}

// An unedited field comes back as the image minus its mean. Not exactly: the
// small constant in denom damps each frequency by eps / (lambda + eps), about
// 3e-5 relative at the lowest one, which on this ramp (a sawtooth of 0.031 peak
// to peak) is a few 1e-7; single-precision rounding through two transforms
// adds about 1e-8. 1e-6 leaves room for both and is still a thousandth of one
// step of the ramp, far below what any editing of the field would change.
TEST_P(ReconstructShading, UneditedRampReconstructsAsTheRampMinusItsMean) {
    Image ramp{};
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            ramp[static_cast<std::size_t>(y * kGridCols + x)] = 0.001f * static_cast<float>(x);
        }
    }
    double mean = 0.0;
    for (const float v : ramp) mean += v;
    mean /= kGridSize;

    for (const uint8_t level : {uint8_t{1}, uint8_t{10}}) {
        SCOPED_TRACE(static_cast<int>(level));
        const vexnar_config_t cfg = test::config(640, 480, 10, 10, level);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        store(Slot::W1, ramp);
        store(Slot::W2, Image{});
        edit_gradients(test::state());
        reconstruct_shading(test::state());

        const Image rg = load(Slot::W7);
        const Image bg = load(Slot::W8);
        double worst = 0.0;
        for (std::size_t i = 0; i < rg.size(); ++i) {
            worst = std::fmax(worst, std::fabs(static_cast<double>(rg[i]) - (static_cast<double>(ramp[i]) - mean)));
            EXPECT_EQ(bg[i], 0.0f) << "shade_bg element " << i;
        }
        EXPECT_LE(worst, 1e-6);
    }
}

// Mean removal alone. The sum runs from element 511 back to element 0.
struct MeanCase {
    const char *name;
    float rest;  // elements 0..510
    float last;  // element 511
    float first_out;
    float last_out;
};

void PrintTo(const MeanCase &c, std::ostream *os) {
    *os << c.name << ": elements 0..510 " << c.rest << ", element 511 " << c.last;
}

class RemoveMean : public ReconstructShadingFixture, public ::testing::WithParamInterface<MeanCase> {};

TEST_P(RemoveMean, SumsFromTheLastElement) {
    const MeanCase c = GetParam();
    Image v{};
    v.fill(c.rest);
    v[kGridSize - 1] = c.last;
    store(Slot::W7, v);
    remove_mean(test::arena().f32(Slot::W7));
    const Image out = load(Slot::W7);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) ASSERT_EQ(bits(out[i]), bits(c.first_out)) << "element " << i;
    EXPECT_EQ(bits(out[kGridSize - 1]), bits(c.last_out));
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveMean,
                         ::testing::Values(
                             // Each 1.0 added to 2^24 is lost, so sum = 2^24 and mean = 32768;
                             // summed from element 0 the ones would count and the mean be 32769.
                             MeanCase{"order", 1.0f, 16777216.0f, -32767.0f, 16744448.0f},
                             // An exact mean cancels exactly, to +0.0.
                             MeanCase{"quarter", 0.25f, 0.25f, 0.0f, 0.0f}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexnar
