// SPDX-License-Identifier: BSD-2-Clause
#include <cmath>

#include "fft/fft_internal.h"

namespace vexnar {
namespace {
// The single-precision number nearest to 2 pi (bits 0x40C90FDB).
constexpr float kTwoPi = 6.2831855f;
}  // namespace

// The angle is (2 pi / n) * k, not 2 pi k / n: for lengths like 12 or 24 the
// two orders round differently, and the tables are defined by this one.
void make_twiddles(int32_t n, float *table) {
    const int32_t half = n >> 1;
    const float step = kTwoPi / static_cast<float>(n);
    for (int32_t k = 0; k < half; ++k) {
        const float theta = step * static_cast<float>(k);
        table[2 * k] = std::cos(theta);
        table[2 * k + 1] = -std::sin(theta);
    }
}

}  // namespace vexnar
