// SPDX-License-Identifier: BSD-2-Clause
// The four-lane kernels against their scalar twins, element for element, at
// the edges where a vector rewrite is likely to differ.
#include "core/simd.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/fixed_point.h"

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
            ASSERT_EQ(q[l], q16_from_float(in[l])) << "v = " << in[l] << " (bits " << std::hex
                                                   << std::bit_cast<uint32_t>(in[l]) << ")";
        }
    }
}

TEST(Q16FromFloat4, EdgesMatchTheScalarConversion) {
    const float just_below_top = std::nextafter(16384.0f, 0.0f);  // 16384 * 2^17 = 2^31
    expect_lanes_match({0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 7.62939453125e-06f, -7.62939453125e-06f,
                        128.0000152587890625f, std::bit_cast<float>(0x36FFFFFFu), 16384.0f, -16384.0f,
                        just_below_top, -just_below_top, std::nextafter(-16384.0f, -kInf),
                        std::nextafter(16384.0f, kInf), kInf, -kInf, kNaN, -kNaN,
                        std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min()});
}

// Every 4099th bit pattern: all signs, exponents, NaN payloads.
TEST(Q16FromFloat4, StrideOfAllFloatsMatchesTheScalarConversion) {
    std::vector<float> values;
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 4099) values.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
    expect_lanes_match(values);
}

}  // namespace
}  // namespace vexnar
