// SPDX-License-Identifier: BSD-2-Clause
// Captures what the library logs while a LogCapture is open: the Android log
// records (through liblog's logger hook where liblog is used, else from the
// stderr writer's lines), the host debug log lines a host hands in, and
// everything written to standard error, which is redirected into a
// temporary file for the capture's lifetime.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vexnar::kit {

struct HostLine {
    int32_t module;
    int32_t level;
    std::string function;
    int32_t line;
    std::string text;  // the formatted message
};

// Captures from construction to destruction or finish(). Only one at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Ends the capture and returns what reached standard error, one line per
    // entry without its line end (a record's own trailing newline is not
    // printed twice, so an empty entry is a blank line that was printed).
    std::vector<std::string> finish();

    // Android log records with one trailing newline removed, in order.
    std::vector<std::string> lines();
    // Exact records, trailing newlines included; empty unless liblog is used.
    std::vector<std::string> raw();
    static bool exact();  // raw() is available
    // Priorities of the Android records, when known (liblog), else empty.
    std::vector<int> priorities();
    // The host debug lines handed to note_host_line during the capture.
    std::vector<HostLine> host() const;

    // A host debug log stand-in calls this; kept only while a capture is open.
    static void note_host_line(HostLine line);
    // Outside captures, drop the library's Android log records instead of
    // letting liblog print them (for test output).
    static void drop_records_outside_captures();

  private:
    void collect();
    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
    bool collected_ = false;
    std::vector<std::string> stderr_lines_;
    std::vector<std::string> raw_;
    std::vector<int> priorities_;
};

}  // namespace vexnar::kit
