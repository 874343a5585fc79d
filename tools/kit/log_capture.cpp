// SPDX-License-Identifier: BSD-2-Clause
#include "kit/log_capture.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#if defined(VEXNAR_HAVE_LIBLOG)
#include <android/log.h>
#endif

namespace vexnar::kit {
namespace {

bool g_capturing = false;
std::vector<HostLine> g_host_lines;

#if defined(VEXNAR_HAVE_LIBLOG)
std::vector<std::string> g_records;
std::vector<int> g_priorities;
bool g_drop_outside = false;

// liblog's stderr logger ends every record with a newline of its own, so a
// record that ends in one (as the library's texts do) would print a blank
// line after it: print the record without its last newline. The record
// itself is kept as it is.
void stderr_one_line(const __android_logger_data *data, const char *message) {
    const std::string_view m(message);
    if (m.empty() || m.back() != '\n') return __android_log_stderr_logger(data, message);
    const std::string line(m.substr(0, m.size() - 1));
    __android_log_stderr_logger(data, line.c_str());
}

// Records, then prints as liblog would on a host: the print lands in the
// redirected standard error, so finish() sees the same lines as without a hook.
void capture_logger(const __android_logger_data *data, const char *message) {
    g_records.emplace_back(message);
    g_priorities.push_back(data->priority);
    stderr_one_line(data, message);
}
void drop_logger(const __android_logger_data *, const char *) {}
void idle_logger() { __android_log_set_logger(g_drop_outside ? drop_logger : stderr_one_line); }
#endif

}  // namespace

LogCapture::LogCapture() {
    g_host_lines.clear();
    g_capturing = true;
#if defined(VEXNAR_HAVE_LIBLOG)
    g_records.clear();
    g_priorities.clear();
    __android_log_set_logger(capture_logger);
#endif
    std::fflush(stderr);
    file_ = std::tmpfile();
    if (file_ == nullptr) return;  // the lines then simply reach the terminal
    saved_fd_ = ::dup(STDERR_FILENO);
    if (saved_fd_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) {
        if (saved_fd_ >= 0) ::close(saved_fd_);
        saved_fd_ = -1;
        std::fclose(file_);
        file_ = nullptr;
    }
}

LogCapture::~LogCapture() { collect(); }

void LogCapture::collect() {
    if (collected_) return;
    collected_ = true;
    g_capturing = false;
#if defined(VEXNAR_HAVE_LIBLOG)
    idle_logger();
    raw_ = std::move(g_records);
    priorities_ = std::move(g_priorities);
#endif
    if (file_ == nullptr) return;
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
        if (c == '\n') {
            stderr_lines_.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty()) stderr_lines_.push_back(line);
    std::fclose(file_);
    file_ = nullptr;
#if !defined(VEXNAR_HAVE_LIBLOG)
    // The stderr writer prints each record as one "E vexnar: " line.
    const std::string prefix = "E vexnar: ";
    for (const std::string &l : stderr_lines_) {
        if (l.rfind(prefix, 0) == 0) raw_.push_back(l.substr(prefix.size()) + "\n");
    }
#endif
}

std::vector<std::string> LogCapture::finish() {
    collect();
    return stderr_lines_;
}

std::vector<std::string> LogCapture::lines() {
    collect();
    std::vector<std::string> out;
    for (const std::string &r : raw_) out.push_back(!r.empty() && r.back() == '\n' ? r.substr(0, r.size() - 1) : r);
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

void LogCapture::note_host_line(HostLine line) {
    if (g_capturing) g_host_lines.push_back(std::move(line));
}

void LogCapture::drop_records_outside_captures() {
#if defined(VEXNAR_HAVE_LIBLOG)
    g_drop_outside = true;
    if (!g_capturing) idle_logger();
#endif
}

}  // namespace vexnar::kit
