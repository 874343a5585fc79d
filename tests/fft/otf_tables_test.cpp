// SPDX-License-Identifier: BSD-2-Clause
// The four exported difference-operator spectra, every entry's bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "vexnar.h"

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Entries 0..16 of l0_otfFx_r and l0_otfFx_i, as the defining table lists them.
constexpr uint32_t kFxR[17] = {0x00000000u, 0xBC9D6826u, 0xBD9BE511u, 0xBE2C933Cu, 0xBE95F619u, 0xBEE38C4Eu,
                               0xBF1E0874u, 0xBF4E0E90u, 0xBF800000u, 0xBF98F8B8u, 0xBFB0FBC5u, 0xBFC71CEDu,
                               0xBFDA827Au, 0xBFEA6D99u, 0xBFF641AFu, 0xBFFD8A5Fu, 0xC0000000u};
constexpr uint32_t kFxI[17] = {0x00000000u, 0x3E47C5C0u, 0x3EC3EF14u, 0x3F0E39D9u, 0x3F3504F4u, 0x3F54DB31u,
                               0x3F6C835Eu, 0x3F7B14BFu, 0x3F800000u, 0x3F7B14BFu, 0x3F6C835Eu, 0x3F54DB31u,
                               0x3F3504F4u, 0x3F0E39D9u, 0x3EC3EF14u, 0x3E47C5C0u, 0x00000000u};

// The full 32-entry tables: 17..31 mirror 15..1, the imaginary part negated.
uint32_t fx_r(int k) { return k <= 16 ? kFxR[k] : kFxR[32 - k]; }
uint32_t fx_i(int k) { return k <= 16 ? kFxI[k] : (kFxI[32 - k] | 0x80000000u); }

TEST(OtfTables, FxRealEveryEntry) {
    for (int k = 0; k < 32; ++k) EXPECT_EQ(bits(l0_otfFx_r[k]), fx_r(k)) << "k = " << k;
}

TEST(OtfTables, FxImagEveryEntry) {
    for (int k = 0; k < 32; ++k) EXPECT_EQ(bits(l0_otfFx_i[k]), fx_i(k)) << "k = " << k;
}

TEST(OtfTables, FyAreEverySecondFxEntry) {
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(bits(l0_otfFy_r[k]), fx_r(2 * k)) << "k = " << k;
        EXPECT_EQ(bits(l0_otfFy_i[k]), fx_i(2 * k)) << "k = " << k;
    }
}

TEST(OtfTables, ExamplesOfThePart) {
    EXPECT_EQ(bits(l0_otfFx_i[17]), 0xBE47C5C0u);  // -0.1950903
    EXPECT_EQ(bits(l0_otfFx_r[31]), 0xBC9D6826u);  // -0.0192147
    EXPECT_EQ(l0_otfFy_r[3], -0.6173165f);
    EXPECT_EQ(bits(l0_otfFy_r[3]), 0xBF1E0874u);
    EXPECT_EQ(l0_otfFy_i[9], -0.3826834f);
}

TEST(OtfTables, EveryZeroIsPositive) {
    EXPECT_EQ(bits(l0_otfFx_r[0]), 0u);
    EXPECT_EQ(bits(l0_otfFx_i[0]), 0u);
    EXPECT_EQ(bits(l0_otfFx_i[16]), 0u);
    EXPECT_EQ(bits(l0_otfFy_r[0]), 0u);
    EXPECT_EQ(bits(l0_otfFy_i[0]), 0u);
    EXPECT_EQ(bits(l0_otfFy_i[8]), 0u);
}

// The entries are the floats of seven-decimal values: within 1e-7 of the
// formula e^(2 pi i k / n) - 1, though not its correctly rounded floats.
TEST(OtfTables, WithinTenMillionthOfTheFormula) {
    for (int k = 0; k < 32; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 32.0;
        EXPECT_NEAR(l0_otfFx_r[k], std::cos(a) - 1.0, 1e-7) << k;
        EXPECT_NEAR(l0_otfFx_i[k], std::sin(a), 1e-7) << k;
    }
    for (int k = 0; k < 16; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 16.0;
        EXPECT_NEAR(l0_otfFy_r[k], std::cos(a) - 1.0, 1e-7) << k;
        EXPECT_NEAR(l0_otfFy_i[k], std::sin(a), 1e-7) << k;
    }
}

}  // namespace
