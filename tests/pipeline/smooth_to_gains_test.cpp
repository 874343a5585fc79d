// SPDX-License-Identifier: BSD-2-Clause
// Shading -> Q16 in single precision, the 3 x 3 interior box mean, and the
// Q16 gains exp(-shading).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>

#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/dispatch.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;
using Q16Image = std::array<int32_t, kGridSize>;
using Image = std::array<float, kGridSize>;

int at(int y, int x) { return y * kGridCols + x; }
bool is_border(int y, int x) { return y < 2 || y > 13 || x < 2 || x > 29; }

class SmoothToGainsFixture : public test::Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        const vexnar_config_t cfg = test::config(640, 480, 10, 10, 8);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    }
    static void store(Slot s, const Image &img) { test::store_grid(s, img); }
    static void store(Slot s, const Q16Image &img) { test::store_grid(s, img); }
    static Q16Image load(Slot s) { return test::load_grid<int32_t>(s); }
    // box_smooth as the stage calls it: W7 into W1, sums in W3..W6.
    static Q16Image smooth(const Q16Image &src) {
        store(Slot::W7, src);
        Arena &a = test::arena();
        box_smooth(a, a.i32(Slot::W7), a.i32(Slot::W1));
        EXPECT_EQ(load(Slot::W7), src) << "the source is only read";
        return load(Slot::W1);
    }
};

class SmoothToGains : public SmoothToGainsFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(SmoothToGains);

Q16Image q16_image_of(const std::function<int32_t(int y, int x)> &f) {
    Q16Image img{};
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) img[static_cast<std::size_t>(at(y, x))] = f(y, x);
    }
    return img;
}

// ---- Q16 conversion of the shading --------------------------------------

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Q16Case {
    float v;
    int32_t q;
};

// Single precision: (v * 2^17 + 1) * 0.5, each step rounded to float, then
// truncated toward zero with saturation.
constexpr std::array<Q16Case, 20> kQ16Cases{{
    {0.0f, 0},
    {-0.0f, 0},
    {1.0f, 65536},
    {-1.0f, -65535},  // -65535.5 truncates toward zero
    {0.5f, 32768},
    {-0.5f, -32767},
    {7.62939453125e-06f, 1},   // 2^-17
    {-7.62939453125e-06f, 0},  // -2^-17
    // 2^24 + 3 rounds to 2^24 + 4 in float: 8388609 in double.
    {128.0000152587890625f, 8388610},
    // Largest float below 2^-17: 2 - 2^-24 rounds up to 2 in float: 0 in double.
    {std::bit_cast<float>(0x36FFFFFFu), 1},
    {kNaN, 0},
    {-kNaN, 0},
    {32767.998046875f, 2147483520},  // largest float below 2^15: 2^31 - 128
    {32768.0f, INT32_MAX},           // 2^31 saturates
    {1e30f, INT32_MAX},
    {kInf, INT32_MAX},
    {-32768.0f, INT32_MIN},  // -2^32 + 1 rounds to -2^32, halved: exactly the minimum
    {-65536.0f, INT32_MIN},  // saturates
    {-1e30f, INT32_MIN},
    {-kInf, INT32_MIN},
}};

// After the stage W7 and W8 hold the Q16 shading (the smoothing reads it,
// never writes it). W8 takes the cases in reverse, so both conversions show.
TEST_P(SmoothToGains, ConvertsShadingToQ16InSinglePrecision) {
    Image rg{};
    Image bg{};
    const std::size_t n = kQ16Cases.size();
    for (std::size_t k = 0; k < n; ++k) {
        rg[k] = kQ16Cases[k].v;
        bg[kGridSize - 1 - k] = kQ16Cases[k].v;
    }
    store(Slot::W7, rg);
    store(Slot::W8, bg);
    smooth_to_gains(test::state());
    const Q16Image q_rg = load(Slot::W7);
    const Q16Image q_bg = load(Slot::W8);
    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(testing::Message() << "v = " << kQ16Cases[k].v << " (bits 0x" << std::hex << bits(kQ16Cases[k].v)
                                        << ")");
        EXPECT_EQ(q_rg[k], kQ16Cases[k].q);
        EXPECT_EQ(q_bg[kGridSize - 1 - k], kQ16Cases[k].q);
    }
}

// ---- Box smoothing -------------------------------------------------------

// Interior: the 3 x 3 sum, formed directly in 64 bits, divided by 9 with
// truncation toward zero. Border: the value itself.
Q16Image direct_box_mean(const Q16Image &a) {
    return q16_image_of([&](int y, int x) {
        if (is_border(y, x)) return a[static_cast<std::size_t>(at(y, x))];
        int64_t sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) sum += a[static_cast<std::size_t>(at(y + dy, x + dx))];
        }
        return static_cast<int32_t>(sum / 9);
    });
}

struct Impulse {
    int y;
    int x;
    int32_t value;
    int32_t block;  // what the 3 x 3 interior cells around it become
};

// 9000 on the border at (1, 5) stays; it reaches the interior cells
// (2, 4..6) as 1000. 9 and -10 in the interior give 1 and -1 around them;
// -8 gives 0 (a floor division would give -1).
TEST_P(SmoothToGains, BoxSmoothOfOneValue) {
    for (const Impulse c :
         {Impulse{1, 5, 9000, 1000}, Impulse{7, 15, 9, 1}, Impulse{7, 15, -10, -1}, Impulse{7, 15, -8, 0}}) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.y << "," << c.x);
        const Q16Image src = q16_image_of([&](int y, int x) { return y == c.y && x == c.x ? c.value : 0; });
        const Q16Image want = q16_image_of([&](int y, int x) {
            if (y == c.y && x == c.x && is_border(y, x)) return c.value;
            const bool near = std::abs(y - c.y) <= 1 && std::abs(x - c.x) <= 1;
            return near && !is_border(y, x) ? c.block : 0;
        });
        EXPECT_EQ(smooth(src), want);
    }
}

// Random images against the direct sum: the full 32-bit range (a 32-bit
// running sum would overflow), small signed values (truncation toward zero),
// and images at the limits. Border cells come back unchanged in every one.
TEST_P(SmoothToGains, BoxSmoothMatchesTheDirectSum) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> full(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-20, 20);
    std::bernoulli_distribution coin(0.5);
    const std::array<std::function<int32_t()>, 5> sources{
        [&] { return full(rng); }, [&] { return small(rng); }, [&] { return coin(rng) ? INT32_MAX : INT32_MIN; },
        [] { return INT32_MAX; },  [] { return INT32_MIN; },
    };
    // Both paths of the sums: four double lanes where the CPU has AVX2, int64
    // row sums on aarch64, the portable two double lanes.
    for (const test::KernelPath &path : test::kernel_paths()) {
        const test::ScopedKernels kernels(path.mask);
        for (std::size_t s = 0; s < sources.size(); ++s) {
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(testing::Message() << path.name << " source " << s << " round " << round);
                const Q16Image src = q16_image_of([&](int, int) { return sources[s](); });
                const Q16Image out = smooth(src);
                ASSERT_EQ(out, direct_box_mean(src));
                for (int y = 0; y < kGridRows; ++y) {
                    for (int x = 0; x < kGridCols; ++x) {
                        const auto i = static_cast<std::size_t>(at(y, x));
                        if (is_border(y, x)) {
                            ASSERT_EQ(out[i], src[i]);
                        }
                    }
                }
            }
        }
    }
}

// ---- Gain conversion through the stage -----------------------------------

struct GainCase {
    int32_t q;     // Q16 shading
    int32_t gain;  // Q16 exp(-q / 65536)
};

constexpr std::array<GainCase, 10> kGainCases{{
    {0, 65536},
    {1, 65535},
    {-1, 65537},
    {65536, 24109},  // shading 1.0
    {-65536, 178145},
    {45426, 32768},
    {772243, 1},
    {772244, 0},
    {-681391, 2147470397},
    {-681392, INT32_MAX},
}};

// The float shading whose single-precision Q16 is q (exact for these q).
float shading_for(int32_t q) {
    const double v = q < 0 ? (q - 0.5) / 65536.0 : q / 65536.0;
    return static_cast<float>(v);
}

// The cases sit on border cells, which the smoothing passes through, of both
// images; the rest is 0 and gives 65536.
TEST_P(SmoothToGains, GainsThroughTheStage) {
    Image rg{};
    Image bg{};
    for (std::size_t k = 0; k < kGainCases.size(); ++k) {
        rg[k] = shading_for(kGainCases[k].q);                  // row 0
        bg[kGridSize - 1 - k] = shading_for(kGainCases[k].q);  // row 15
    }
    store(Slot::W7, rg);
    store(Slot::W8, bg);
    smooth_to_gains(test::state());
    const Q16Image g_rg = load(Slot::W1);
    const Q16Image g_bg = load(Slot::W2);
    for (std::size_t i = 0; i < kGridSize; ++i) {
        const std::size_t j = kGridSize - 1 - i;
        const int32_t want_rg = i < kGainCases.size() ? kGainCases[i].gain : 65536;
        const int32_t want_bg = j < kGainCases.size() ? kGainCases[j].gain : 65536;
        EXPECT_EQ(g_rg[i], want_rg) << "gain_rg element " << i;
        EXPECT_EQ(g_bg[i], want_bg) << "gain_bg element " << i;
    }
}

// Whole images: zero shading gives unit gains, a uniform shading of 1.0 the
// gain 24109 everywhere, smoothed interior included, and each image goes to
// its own gain slot.
TEST_P(SmoothToGains, UniformShadingGivesUniformGains) {
    Image one{};
    one.fill(1.0f);
    store(Slot::W7, Image{});
    store(Slot::W8, one);
    smooth_to_gains(test::state());
    Q16Image unit{};
    unit.fill(65536);
    Q16Image g1{};
    g1.fill(24109);
    EXPECT_EQ(load(Slot::W1), unit);
    EXPECT_EQ(load(Slot::W2), g1);
}

// The interior of a real gain image is smoothed before the exponential: one
// interior cell of Q16 shading 9 becomes 1 over its block, so gain 65535.
TEST_P(SmoothToGains, SmoothingComesBeforeTheExponential) {
    Image rg{};
    rg[static_cast<std::size_t>(at(7, 15))] = shading_for(9);
    store(Slot::W7, rg);
    store(Slot::W8, Image{});
    smooth_to_gains(test::state());
    const Q16Image g = load(Slot::W1);
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            const bool block = std::abs(y - 7) <= 1 && std::abs(x - 15) <= 1;
            EXPECT_EQ(g[static_cast<std::size_t>(at(y, x))], block ? 65535 : 65536) << y << "," << x;
        }
    }
}

}  // namespace
}  // namespace vexnar
