// SPDX-License-Identifier: BSD-2-Clause
// Access to the library's internal kernels for the fallback-rate report.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct FallbackCount {
    int32_t log;  // of the 1,536 logs of an estimation
    int32_t exp;  // of the 1,024 exps
};

FallbackCount count_fallbacks(const std::vector<float> &log_args, const std::vector<int32_t> &exp_args);

}  // namespace bench
