// SPDX-License-Identifier: BSD-2-Clause
// get_twiddle.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vexnar.h"

namespace {

constexpr uint32_t kGuard = 0x7FA5A5A5u;  // a signalling NaN nobody computes

uint32_t word(const float *p, std::size_t i) {
    uint32_t w;
    std::memcpy(&w, p + i, sizeof w);
    return w;
}

std::vector<float> guarded(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&v[i], &kGuard, sizeof kGuard);
    return v;
}

// Number of leading floats that get_twiddle(n) changed in a guarded buffer,
// after checking that nothing beyond them changed.
std::size_t written_prefix(const std::vector<float> &v) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (word(v.data(), i) != kGuard) last = i + 1;
    }
    return last;
}

float nextf(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }
float prevf(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }

// The reference angle: (2 pi / n) * k in single precision.
float reference_angle(int32_t n, int32_t k) {
    const float step = std::bit_cast<float>(0x40C90FDBu) / static_cast<float>(n);
    return step * static_cast<float>(k);
}

TEST(Twiddle, TwoPiConstantIsTheNearestFloat) {
    // The constant is 6.2831855 (0x40C90FDB); pin the reading of that decimal.
    EXPECT_EQ(std::bit_cast<uint32_t>(6.2831855f), 0x40C90FDBu);
}

TEST(Twiddle, WritesExactlyNFloatsFor32And16) {
    for (int32_t n : {32, 16, 2, 4, 8, 64, 1024}) {
        std::vector<float> t = guarded(static_cast<std::size_t>(n) + 64);
        get_twiddle(n, t.data());
        EXPECT_EQ(written_prefix(t), static_cast<std::size_t>(n)) << "n = " << n;
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_NE(word(t.data(), static_cast<std::size_t>(i)), kGuard) << "n = " << n << " float " << i;
        }
    }
}

TEST(Twiddle, BelowTwoWritesNothing) {
    for (int32_t n : {1, 0, -1, -2, -3, -32, std::numeric_limits<int32_t>::min()}) {
        std::vector<float> t = guarded(64);
        get_twiddle(n, t.data());
        EXPECT_EQ(written_prefix(t), 0u) << "n = " << n;
    }
}

TEST(Twiddle, LengthTwoIsOneAndNegativeZero) {
    std::vector<float> t = guarded(8);
    get_twiddle(2, t.data());
    EXPECT_EQ(word(t.data(), 0), 0x3F800000u);  // 1.0
    EXPECT_EQ(word(t.data(), 1), 0x80000000u);  // -0.0
    EXPECT_EQ(written_prefix(t), 2u);
}

TEST(Twiddle, EntryZeroIsOneAndNegativeZero) {
    for (int32_t n : {4, 16, 32, 256}) {
        std::vector<float> t(static_cast<std::size_t>(n));
        get_twiddle(n, t.data());
        EXPECT_EQ(std::bit_cast<uint32_t>(t[0]), 0x3F800000u) << n;
        EXPECT_EQ(std::bit_cast<uint32_t>(t[1]), 0x80000000u) << n;
    }
}

TEST(Twiddle, QuarterEntryIsNotExactlyMinusI) {
    for (int32_t n : {32, 16}) {
        std::vector<float> t(static_cast<std::size_t>(n));
        get_twiddle(n, t.data());
        const std::size_t q = static_cast<std::size_t>(n / 4);
        // The angle is the float just above pi / 2, the same for both lengths.
        EXPECT_EQ(std::bit_cast<uint32_t>(reference_angle(n, n / 4)), 0x3FC90FDBu);
        EXPECT_NE(t[2 * q], 0.0f) << n;
        EXPECT_NEAR(t[2 * q], -4.3711388e-8f, 1e-14f) << n;
        EXPECT_EQ(std::bit_cast<uint32_t>(t[2 * q]), 0xB33BBD2Eu) << n;      // -4.37113883e-08
        EXPECT_EQ(std::bit_cast<uint32_t>(t[2 * q + 1]), 0xBF800000u) << n;  // -1.0
    }
}

TEST(Twiddle, Tw16EntryKIsTw32Entry2KBitwise) {
    float t32[32];
    float t16[16];
    get_twiddle(32, t32);
    get_twiddle(16, t16);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(std::bit_cast<uint32_t>(t16[2 * k]), std::bit_cast<uint32_t>(t32[4 * k])) << k;
        EXPECT_EQ(std::bit_cast<uint32_t>(t16[2 * k + 1]), std::bit_cast<uint32_t>(t32[4 * k + 1])) << k;
    }
}

// Every entry is the cosine and the negated sine of the single-precision angle
// to within one unit in the last place (the platform's cosf/sinf own the last bit).
TEST(Twiddle, EntriesAreCosAndNegSinOfTheFloatAngleWithinOneUlp) {
    for (int32_t n : {2, 4, 8, 16, 32, 64, 1024, 12, 24, 48, 3, 7}) {
        std::vector<float> t(static_cast<std::size_t>(n));
        get_twiddle(n, t.data());
        for (int32_t k = 0; k < n / 2; ++k) {
            const double theta = static_cast<double>(reference_angle(n, k));
            const float c = static_cast<float>(std::cos(theta));
            const float s = static_cast<float>(-std::sin(theta));
            const float tc = t[static_cast<std::size_t>(2 * k)];
            const float ts = t[static_cast<std::size_t>(2 * k + 1)];
            EXPECT_TRUE(tc == c || tc == nextf(c) || tc == prevf(c)) << "n " << n << " k " << k;
            EXPECT_TRUE(ts == s || ts == nextf(s) || ts == prevf(s)) << "n " << n << " k " << k;
        }
    }
}

// The angle is the quotient 2 pi / n times k, not 2 pi k divided by n. For
// 12, 24 and 48 the two orders give different floats, and the table follows
// the first, bit for bit with the platform's cosf and sinf.
TEST(Twiddle, AngleIsStepTimesK) {
    for (int32_t n : {12, 24, 48, 16, 32}) {
        std::vector<float> t(static_cast<std::size_t>(n));
        get_twiddle(n, t.data());
        int differing = 0;
        for (int32_t k = 0; k < n / 2; ++k) {
            const float theta = reference_angle(n, k);
            const float other = (std::bit_cast<float>(0x40C90FDBu) * static_cast<float>(k)) / static_cast<float>(n);
            if (theta != other) ++differing;
            EXPECT_EQ(std::bit_cast<uint32_t>(t[static_cast<std::size_t>(2 * k)]),
                      std::bit_cast<uint32_t>(std::cos(theta)))
                << "n " << n << " k " << k;
            EXPECT_EQ(std::bit_cast<uint32_t>(t[static_cast<std::size_t>(2 * k + 1)]),
                      std::bit_cast<uint32_t>(-std::sin(theta)))
                << "n " << n << " k " << k;
        }
        if (n == 16 || n == 32) {
            EXPECT_EQ(differing, 0) << n;
        } else {
            EXPECT_GT(differing, 0) << n;
        }
    }
}

// Outside the transforms' contract get_twiddle keeps its defined behaviour:
// n / 2 (arithmetic shift) entries for any n >= 2.
TEST(Twiddle, AnyLengthWritesHalfEntries) {
    for (int32_t n : {3, 5, 7, 12, 33}) {
        std::vector<float> t = guarded(static_cast<std::size_t>(n) + 16);
        get_twiddle(n, t.data());
        EXPECT_EQ(written_prefix(t), static_cast<std::size_t>(2 * (n >> 1))) << n;
        EXPECT_EQ(word(t.data(), 0), 0x3F800000u) << n;
        EXPECT_EQ(word(t.data(), 1), 0x80000000u) << n;
    }
}

}  // namespace
