// SPDX-License-Identifier: BSD-2-Clause
// The library's two log channels.
#pragma once

#include <cstdint>

namespace vexnar::platform {

// One line to the Android log at error priority with a null tag. Routed to
// liblog where it exists, else to stderr.
[[gnu::format(printf, 1, 2)]] void log_error(const char *fmt, ...);

// Where an instance sends its lines instead of the two channels: a function
// of the host's that receives each finished line (no trailing newline) with
// an Android priority. A null fn means the channels above and below.
struct LogSink {
    void (*fn)(void *user, int32_t priority, const char *line);
    void *user;
};
inline constexpr int32_t kPriorityDebug = 3;    // ANDROID_LOG_DEBUG: configuration lines
inline constexpr int32_t kPriorityWarning = 5;  // ANDROID_LOG_WARN: an instance's refusal reasons
inline constexpr int32_t kPriorityError = 6;    // ANDROID_LOG_ERROR: failure lines
inline constexpr int32_t kPriorityFatal = 7;    // ANDROID_LOG_FATAL: the line before an abort

// Formats one line into a bounded buffer (longer lines are cut), drops one
// trailing newline and hands it to sink.fn, which must be set.
[[gnu::format(printf, 3, 4)]] void log_to_sink(const LogSink &sink, int32_t priority, const char *fmt, ...);

// A failure line: to sink.fn at error priority when set, else to log_error.
[[gnu::format(printf, 2, 3)]] void log_failure(const LogSink &sink, const char *fmt, ...);

// A refusal's reason: to sink.fn at warning priority when set, else to the
// Android log at warning priority (stderr: a "W vexnar: " line).
[[gnu::format(printf, 2, 3)]] void log_warning(const LogSink &sink, const char *fmt, ...);

// The last line before the library aborts on a misuse it cannot survive: to
// the Android log at fatal priority and, where liblog is used, to stderr too
// (a host's liblog may drop records; the reason must reach someone).
[[gnu::format(printf, 1, 2)]] void log_fatal(const char *fmt, ...);

// The host camera stack's debug log. Both symbols belong to the host; a
// program that defines neither still links and the lines are dropped.
using HostDebugLog = void (*)(int32_t module, int32_t level, const char *function, int32_t line, const char *fmt, ...);

// The host's logger, or null when the host does not define one.
HostDebugLog host_debug_sink();

// True when the host defines its logger and enable table and the enable word
// of module 0, level 1 (the table's second word) is non-zero. Reads the word
// afresh on every call: the host may change it at any time.
bool host_debug_enabled();

// A debug line (configuration, the robust fit's guard): to the instance's
// sink at debug priority when it has one, else to the host's debug log as
// `function` at `line` when that log is enabled. A template, as the host's
// logger takes the arguments themselves, not a va_list.
template <class... Args>
void log_debug(const LogSink &sink, const char *function, int32_t line, const char *fmt, Args... args) {
    if (sink.fn != nullptr) {
        log_to_sink(sink, kPriorityDebug, fmt, args...);
    } else if (host_debug_enabled()) {
        host_debug_sink()(0, 1, function, line, fmt, args...);
    }
}

}  // namespace vexnar::platform
