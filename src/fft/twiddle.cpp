// SPDX-License-Identifier: BSD-2-Clause
#include <cmath>

#include "fft/fft_internal.h"

namespace vexnar {
namespace {
// The single-precision number nearest to 2 pi (bits 0x40C90FDB).
constexpr float kTwoPi = 6.2831855f;

// The pipeline's lengths, 32 and 16, are answered from the library's own
// data, so that no platform's cosf and sinf can move a bit of an estimation:
// cos and -sin of (2 pi / 32) k for k < 16 as the reference platform's
// (x86-64, Debian's glibc 2.36) cosf and sinf give them, printed by
// scripts/make-q16-table.sh. The 16-point angles (2 pi / 16) k are the same
// floats as (2 pi / 32) 2k, so that table is every second pair.
// tests/libm/correct_rounding.cpp checks each against the correctly rounded
// value.
constexpr int32_t kTableLength = 32;
constexpr float kTwiddles32[kTableLength] = {
    0x1p+0f,         -0x0p+0f,        0x1.f6297cp-1f,  -0x1.8f8b84p-3f, 0x1.d906bcp-1f,   -0x1.87de2cp-2f,
    0x1.a9b662p-1f,  -0x1.1c73b4p-1f, 0x1.6a09e6p-1f,  -0x1.6a09e6p-1f, 0x1.1c73b2p-1f,   -0x1.a9b664p-1f,
    0x1.87de2ap-2f,  -0x1.d906bcp-1f, 0x1.8f8b78p-3f,  -0x1.f6297ep-1f, -0x1.777a5cp-25f, -0x1p+0f,
    -0x1.8f8b84p-3f, -0x1.f6297cp-1f, -0x1.87de3p-2f,  -0x1.d906bcp-1f, -0x1.1c73b8p-1f,  -0x1.a9b66p-1f,
    -0x1.6a09e6p-1f, -0x1.6a09e6p-1f, -0x1.a9b664p-1f, -0x1.1c73b2p-1f, -0x1.d906cp-1f,   -0x1.87de2p-2f,
    -0x1.f6297ep-1f, -0x1.8f8b82p-3f,
};
}  // namespace

// The angle is (2 pi / n) * k, not 2 pi k / n: for lengths like 12 or 24 the
// two orders round differently, and the tables are defined by this one.
// Lengths other than 32 and 16 take the platform's cosf and sinf.
void make_twiddles(int32_t n, float *table) {
    const int32_t half = n >> 1;
    if (n == kTableLength || n == kTableLength / 2) {
        const int32_t stride = kTableLength / n;
        for (int32_t k = 0; k < half; ++k) {
            table[2 * k] = kTwiddles32[2 * k * stride];
            table[2 * k + 1] = kTwiddles32[2 * k * stride + 1];
        }
        return;
    }
    const float step = kTwoPi / static_cast<float>(n);
    for (int32_t k = 0; k < half; ++k) {
        const float theta = step * static_cast<float>(k);
        table[2 * k] = std::cos(theta);
        table[2 * k + 1] = -std::sin(theta);
    }
}

}  // namespace vexnar
