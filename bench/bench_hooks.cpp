// SPDX-License-Identifier: BSD-2-Clause
#include "bench_hooks.h"

namespace bench {

FallbackCount count_fallbacks(const std::vector<float> &, const std::vector<int32_t> &) { return {-1, -1}; }

}  // namespace bench
