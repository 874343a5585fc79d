// SPDX-License-Identifier: BSD-2-Clause
#include "bench_hooks.h"

#include <cstddef>

#include "core/q16_math.h"

namespace bench {

FallbackCount count_fallbacks(const std::vector<float> &log_args, const std::vector<int32_t> &exp_args) {
    // The exp kernel takes a single writable buffer, so it gets a copy and the caller's const
    // arguments stay intact. The values in logs are dropped; just the two returned counts are
    // kept.
    std::vector<int32_t> logs(log_args.size()), exps = exp_args;
    FallbackCount c{};
    c.log = vexnar::q16_log_many(reinterpret_cast<const std::byte *>(log_args.data()),
                                 reinterpret_cast<std::byte *>(logs.data()), static_cast<int32_t>(log_args.size()));
    c.exp = vexnar::q16_exp_gain_many(exps.data(), static_cast<int32_t>(exps.size()));
    return c;
}

}  // namespace bench
