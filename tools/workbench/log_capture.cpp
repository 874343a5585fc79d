// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/log_capture.h"

#include <unistd.h>

namespace workbench {

// Swaps the process's standard error for a temporary file and later reads it back as lines, with a
// non-null file_ marking an open capture that finish() or the destructor ends.
LogCapture::LogCapture() {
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

LogCapture::~LogCapture() { finish(); }

std::vector<std::string> LogCapture::finish() {
    std::vector<std::string> lines;
    // Makes a second call harmless, such as the destructor's after an explicit finish().
    if (file_ == nullptr) return lines;
    // Must precede the restore, or text still buffered would miss the file.
    std::fflush(stderr);
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    // The redirected descriptor shares its offset with file_, so writing left it at the end.
    std::rewind(file_);
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
        if (c == '\n') {
            if (!line.empty()) lines.push_back(line);  // a message's own newline ends it twice
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(file_);
    file_ = nullptr;
    return lines;
}

}  // namespace workbench
