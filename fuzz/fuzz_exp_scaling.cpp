// SPDX-License-Identifier: BSD-2-Clause
// vexnar_arr_exp_scaling on arbitrary Q16 log values. The result is checked
// against long-double exp: within one Q16 step plus what the float
// conversion of a large input loses, saturated at INT32_MAX, never negative,
// and never increasing with the input.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "vexnar.h"

namespace {

constexpr std::size_t kCount = VEXNAR_GRID_SIZE;

int32_t interesting(uint8_t k) {
    static constexpr int32_t kValues[] = {
        0,        1,        -1,        32768,     -32768,  65536,         -65536,         1362000, -1362000, -1362590,
        -1362591, -1363000, INT32_MAX, INT32_MIN, 1 << 24, (1 << 24) + 1, -(1 << 24) - 1, 727000,  7270000,  -45426};
    return kValues[k % std::size(kValues)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::array<int32_t, kCount> v{};
    fuzz::Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
    const int mode = in.ConsumeIntegralInRange<int>(0, 3);
    const int shift = in.ConsumeIntegralInRange<int>(0, 31);
    for (std::size_t i = 0; i < kCount; ++i) {
        if (mode == 0)
            v[i] = static_cast<int32_t>(rng.next()) >> shift;
        else if (mode == 1)
            v[i] = interesting(static_cast<uint8_t>(rng.next()));
        else if (mode == 2)
            v[i] = in.ConsumeIntegral<int32_t>();
        else
            v[i] = static_cast<int32_t>(i * 5000) - 1400000;
    }
    std::array<int32_t, kCount> out = v;
    vexnar_arr_exp_scaling(out.data());

    std::array<std::size_t, kCount> order{};
    for (std::size_t i = 0; i < kCount; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    for (std::size_t k = 0; k < kCount; ++k) {
        const std::size_t i = order[k];
        FUZZ_CHECK(out[i] >= 0, "exp of %d gave %d", v[i], out[i]);
        if (k > 0) FUZZ_CHECK(out[i] <= out[order[k - 1]], "exp of %d rose above exp of %d", v[i], v[order[k - 1]]);
        const long double exact = std::exp(-static_cast<long double>(v[i]) / 65536.0L) * 65536.0L;
        // The input becomes a float first: above 2^24 in magnitude it moves by up to half a float step.
        const long double lost = std::fabs(static_cast<long double>(static_cast<float>(v[i])) - v[i]) / 65536.0L;
        const long double tol = 1.0L + exact * (std::expm1(lost) + 1e-12L);
        if (exact >= 2147483648.0L * (1.0L + std::expm1(lost))) {
            FUZZ_CHECK(out[i] == INT32_MAX, "exp of %d should saturate, gave %d", v[i], out[i]);
        } else if (exact < 2147483000.0L) {
            FUZZ_CHECK(std::fabs(static_cast<long double>(out[i]) - exact) <= tol, "exp of %d gave %d, exact %Lf", v[i],
                       out[i], exact);
        }
        if (v[i] == 0) FUZZ_CHECK(out[i] == 65536, "exp of 0 gave %d", out[i]);
    }
    return 0;
}
