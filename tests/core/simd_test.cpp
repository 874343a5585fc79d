// SPDX-License-Identifier: BSD-2-Clause
// The four-lane kernels against their scalar twins, element for element, at
// the edges where a vector rewrite is likely to differ.
#include "core/simd.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/divide.h"
#include "core/fixed_point.h"
#include "support/dispatch.h"

namespace vexnar {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void expect_lanes_match(const std::vector<float> &values) {
    for (std::size_t i = 0; i < values.size(); i += simd::kLanes) {
        float in[simd::kLanes];
        for (int l = 0; l < simd::kLanes; ++l) in[l] = values[(i + static_cast<std::size_t>(l)) % values.size()];
        const simd::i32x4 q = simd::q16_from_float4(simd::load(in));
        for (int l = 0; l < simd::kLanes; ++l) {
            ASSERT_EQ(q[l], q16_from_float(in[l]))
                << "v = " << in[l] << " (bits " << std::hex << std::bit_cast<uint32_t>(in[l]) << ")";
        }
    }
}

TEST(Q16FromFloat4, EdgesMatchTheScalarConversion) {
    const float just_below_top = std::nextafter(16384.0f, 0.0f);  // 16384 * 2^17 = 2^31
    expect_lanes_match({0.0f,
                        -0.0f,
                        1.0f,
                        -1.0f,
                        0.5f,
                        -0.5f,
                        7.62939453125e-06f,
                        -7.62939453125e-06f,
                        128.0000152587890625f,
                        std::bit_cast<float>(0x36FFFFFFu),
                        16384.0f,
                        -16384.0f,
                        just_below_top,
                        -just_below_top,
                        std::nextafter(-16384.0f, -kInf),
                        std::nextafter(16384.0f, kInf),
                        kInf,
                        -kInf,
                        kNaN,
                        -kNaN,
                        std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::denorm_min(),
                        -std::numeric_limits<float>::min()});
}

// Every 4099th bit pattern: all signs, exponents, NaN payloads.
TEST(Q16FromFloat4, StrideOfAllFloatsMatchesTheScalarConversion) {
    std::vector<float> values;
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4099) values.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
    expect_lanes_match(values);
}

// The divisions on both widths, for every count up to 40 (whole vectors of
// eight and four and a scalar tail), in place and out of place, with zeros,
// infinities and subnormals among the operands. The vectors divide by the
// divisor broadcast as 0 + d, which a -0 divisor shows (+0: the quotients'
// infinities take the numerators' signs); the scalar tail divides by d
// itself, so that divisor on whole vectors only (the library's divisors are
// element counts, never -0).
TEST(Divide, EveryWidthAndCountMatchesTheScalarDivision) {
    std::vector<float> num, den;
    for (int i = 0; i < 40; ++i) {
        num.push_back(static_cast<float>(i * 37 % 11) - 4.5f);
        den.push_back(0.25f + static_cast<float>(i % 7) * 1.75f);
    }
    num[3] = 0.0f, den[3] = 0.0f, num[9] = kInf, den[17] = -0.0f, num[22] = 1e-40f, den[30] = 3e-39f, den[31] = kInf;
    const auto bytes = [](std::vector<float> &v) { return reinterpret_cast<std::byte *>(v.data()); };
    for (const test::KernelPath &path : test::kernel_paths()) {
        const test::ScopedKernels kernels(path.mask);
        for (int32_t n = 0; n <= 40; ++n) {
            for (const bool negate : {false, true}) {
                std::vector<float> out(40, 7.0f);
                divide_elements(bytes(out), bytes(num), bytes(den), n);
                for (int32_t i = 0; i < 40; ++i) {
                    const auto k = static_cast<std::size_t>(i);
                    const float q = i < n ? num[k] / den[k] : 7.0f;
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), std::bit_cast<uint32_t>(q)) << n << " " << i;
                }
                for (const float d : {3.0f, -0.0f}) {
                    if (d == 0.0f && n % simd::kLanes != 0) continue;
                    std::vector<float> by = num;
                    divide_by(bytes(by), bytes(by), d, n, negate);
                    for (int32_t i = 0; i < 40; ++i) {
                        const auto k = static_cast<std::size_t>(i);
                        const float b = i < n ? (negate ? -num[k] : num[k]) / (0.0f + d) : num[k];
                        ASSERT_EQ(std::bit_cast<uint32_t>(by[k]), std::bit_cast<uint32_t>(b))
                            << path.name << ", by " << d << ": " << n << " " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vexnar
