// SPDX-License-Identifier: BSD-2-Clause
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>

#if defined(VEXNAR_HAVE_LIBLOG)
#include <android/log.h>
#endif

namespace {
std::vector<vexnar::test::HostLine> g_host_lines;
bool g_capturing = false;
#if defined(VEXNAR_HAVE_LIBLOG)
std::vector<std::string> g_android;
std::vector<int> g_priorities;
void capture_logger(const __android_logger_data *data, const char *message) {
    if (!g_capturing) return;
    g_android.emplace_back(message);
    g_priorities.push_back(data->priority);
}
// Outside a capture the library's lines would only clutter the test output.
void drop_logger(const __android_logger_data *, const char *) {}
const bool g_quiet = [] {
    __android_log_set_logger(drop_logger);
    return true;
}();
#endif
}  // namespace

// The host camera stack's debug log, as a host would define it.
extern "C" {
uint32_t host_log_levels[8] = {0, 0, 0, 0, 0, 0, 0, 0};
void host_debug_log(int32_t module, int32_t level, const char *function, int32_t line, const char *fmt,
                    ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (g_capturing) g_host_lines.push_back({module, level, function, line, text});
}
}

namespace vexnar::test {

void set_host_debug_enabled(bool on) { host_log_levels[1] = on ? 1u : 0u; }

LogCapture::LogCapture() {
    g_host_lines.clear();
    g_capturing = true;
#if defined(VEXNAR_HAVE_LIBLOG)
    g_android.clear();
    g_priorities.clear();
    __android_log_set_logger(capture_logger);
#else
    testing::internal::CaptureStderr();
#endif
}

LogCapture::~LogCapture() {
    collect();
    g_capturing = false;
#if defined(VEXNAR_HAVE_LIBLOG)
    __android_log_set_logger(drop_logger);
#endif
}

void LogCapture::collect() {
    if (collected_) return;
    collected_ = true;
#if defined(VEXNAR_HAVE_LIBLOG)
    raw_ = g_android;
    priorities_ = g_priorities;
#else
    std::istringstream in(testing::internal::GetCapturedStderr());
    const std::string prefix = "E vexnar: ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) raw_.push_back(line.substr(prefix.size()) + "\n");
    }
#endif
}

std::vector<std::string> LogCapture::lines() {
    collect();
    std::vector<std::string> out;
    for (const std::string &r : raw_) {
        out.push_back(!r.empty() && r.back() == '\n' ? r.substr(0, r.size() - 1) : r);
    }
    return out;
}

std::vector<std::string> LogCapture::raw() {
    collect();
    return exact() ? raw_ : std::vector<std::string>{};
}

bool LogCapture::exact() {
#if defined(VEXNAR_HAVE_LIBLOG)
    return true;
#else
    return false;
#endif
}

std::vector<int> LogCapture::priorities() {
    collect();
    return priorities_;
}

std::vector<HostLine> LogCapture::host() const { return g_host_lines; }

}  // namespace vexnar::test
