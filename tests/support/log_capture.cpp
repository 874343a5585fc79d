// SPDX-License-Identifier: BSD-2-Clause
#include "support/log_capture.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {
// Outside a capture the library's lines would only clutter the test output.
const bool g_quiet = [] {
    vexnar::kit::LogCapture::drop_records_outside_captures();
    return true;
}();
}  // namespace

// The host camera stack's debug log, as a host would define it.
extern "C" {
uint32_t host_log_levels[8] = {0, 0, 0, 0, 0, 0, 0, 0};
void host_debug_log(int32_t module, int32_t level, const char *function, int32_t line, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    vexnar::kit::LogCapture::note_host_line({module, level, function, line, text});
}
}

namespace vexnar::test {

void set_host_debug_enabled(bool on) { host_log_levels[1] = on ? 1u : 0u; }

}  // namespace vexnar::test
