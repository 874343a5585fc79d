// SPDX-License-Identifier: BSD-2-Clause
// Captures what the library logs: Android log records and the host debug log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexnar::test {

struct HostLine {
    int32_t module;
    int32_t level;
    std::string function;
    int32_t line;
    std::string text;  // the formatted message
};

// Captures from construction to destruction. Only one at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Android log records with one trailing newline removed, in order.
    std::vector<std::string> lines();
    // Exact records, trailing newlines included; empty unless liblog is used.
    std::vector<std::string> raw();
    static bool exact();  // raw() is available
    // Priorities of the Android records, when known (liblog), else empty.
    std::vector<int> priorities();
    std::vector<HostLine> host() const;

  private:
    void collect();
    std::vector<std::string> raw_;
    std::vector<int> priorities_;
    bool collected_ = false;
};

// The host's enable word for module 0, level 1.
void set_host_debug_enabled(bool on);

}  // namespace vexnar::test
