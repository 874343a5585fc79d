// SPDX-License-Identifier: BSD-2-Clause
// Why a call was refused, in words. The checks take an optional Reason: the
// global interface passes none and pays nothing; an instance asks again, with
// one, once a call has been refused.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace vexnar {

// Room for one reason, terminator included; longer reasons are cut.
inline constexpr std::size_t kReasonBytes = 160;

struct Reason {
    char text[kReasonBytes] = {};
};

// Formats the reason into why, when there is one to fill, and returns false:
// a failing check reads `return refuse(why, "...")`.
[[gnu::format(printf, 2, 3)]] inline bool refuse(Reason *why, const char *fmt, ...) {
    if (why == nullptr) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(why->text, sizeof why->text, fmt, ap);
    va_end(ap);
    if (n < 0) why->text[0] = '\0';
    return false;
}

}  // namespace vexnar
