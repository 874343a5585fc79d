// SPDX-License-Identifier: BSD-2-Clause
// The library's two log channels.
#pragma once

#include <cstdint>

namespace vexnar::platform {

// One line to the Android log at error priority with a null tag. Routed to
// liblog where it exists, else to stderr.
[[gnu::format(printf, 1, 2)]] void log_error(const char *fmt, ...);

// The host camera stack's debug log. Both symbols belong to the host; a
// program that defines neither still links and the lines are dropped.
using HostDebugLog = void (*)(int32_t module, int32_t level, const char *function, int32_t line,
                              const char *fmt, ...);

// The host's logger, or null when the host does not define one.
HostDebugLog host_debug_sink();

// True when the host defines its logger and enable table and the enable word
// of module 0, level 1 (the table's second word) is non-zero. Reads the word
// afresh on every call: the host may change it at any time.
bool host_debug_enabled();

}  // namespace vexnar::platform
