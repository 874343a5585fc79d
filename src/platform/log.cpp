// SPDX-License-Identifier: BSD-2-Clause
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>

#if defined(VEXNAR_HAVE_LIBLOG)
#include <android/log.h>
#endif

// Weak references to the host camera stack's debug log: resolved when the
// host program defines them, null otherwise.
extern "C" {
[[gnu::weak]] void host_debug_log(int32_t module, int32_t level, const char *function, int32_t line, const char *fmt,
                                  ...);
[[gnu::weak]] extern uint32_t host_log_levels[];
}

namespace vexnar::platform {

namespace {
constexpr int kHostLevelWord = 1;  // module 0, level 1
}  // namespace

namespace {
constexpr std::size_t kSinkLineBytes = 256;

// One stderr line, tagged with the priority's letter as logcat shows it.
void vlog_stderr(char letter, const char *fmt, va_list ap) {
    char line[256];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    if (n >= 0) {
        // vsnprintf returns the full length the text needed, not what it stored, so n must be
        // below 256 before it can index line. A 300-character message is cut to 255 and ends
        // without its own newline, so one is added below.
        const bool has_newline = n > 0 && static_cast<std::size_t>(n) < sizeof line && line[n - 1] == '\n';
        std::fprintf(stderr, "%c vexnar: %s%s", letter, line, has_newline ? "" : "\n");
    }
}

// The Android log with a null tag; without liblog each record becomes one stderr line.
void vlog_android(int32_t priority, char letter, const char *fmt, va_list ap) {
#if defined(VEXNAR_HAVE_LIBLOG)
    (void)letter;
    __android_log_vprint(priority, nullptr, fmt, ap);
#else
    (void)priority;
    vlog_stderr(letter, fmt, ap);
#endif
}

void vlog_error(const char *fmt, va_list ap) { vlog_android(kPriorityError, 'E', fmt, ap); }

// Calls sink.fn without a null test: log_failure and log_warning check it first, while log_to_sink
// leaves that to its caller.
void vlog_to_sink(const LogSink &sink, int32_t priority, const char *fmt, va_list ap) {
    char line[kSinkLineBytes];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    // A formatting error drops the record, and the sink is not called.
    if (n < 0) return;
    // Length actually stored: n = 300 gives 255, the index of the terminating null, while n = 40
    // stays 40.
    const std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
    // line lives on this stack frame, so a sink that keeps the text must copy it before returning.
    sink.fn(sink.user, priority, line);
}
}  // namespace

void log_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog_error(fmt, ap);
    va_end(ap);
}

void log_to_sink(const LogSink &sink, int32_t priority, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog_to_sink(sink, priority, fmt, ap);
    va_end(ap);
}

void log_failure(const LogSink &sink, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (sink.fn != nullptr) {
        vlog_to_sink(sink, kPriorityError, fmt, ap);
    } else {
        vlog_error(fmt, ap);
    }
    va_end(ap);
}

void log_warning(const LogSink &sink, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (sink.fn != nullptr) {
        vlog_to_sink(sink, kPriorityWarning, fmt, ap);
    } else {
        vlog_android(kPriorityWarning, 'W', fmt, ap);
    }
    va_end(ap);
}

void log_fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
#if defined(VEXNAR_HAVE_LIBLOG)
    va_list again;
    // Formatting uses up a va_list, so liblog gets a copy and ap stays fresh for the stderr line
    // below.
    va_copy(again, ap);
    __android_log_vprint(kPriorityFatal, nullptr, fmt, again);
    va_end(again);
#endif
    vlog_stderr('F', fmt, ap);
    va_end(ap);
}

HostDebugLog host_debug_sink() { return host_debug_log; }

bool host_debug_enabled() {
    // Tests the addresses of the weak symbols, not their contents. log_debug calls
    // host_debug_sink() unchecked after a true result, so the logger's test must stay here.
    if (host_debug_log == nullptr || host_log_levels == nullptr) return false;
    // volatile forces a real load on each call, so a level the host changes meanwhile is noticed.
    const volatile uint32_t *levels = host_log_levels;
    return levels[kHostLevelWord] != 0;
}

}  // namespace vexnar::platform
