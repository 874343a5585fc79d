// SPDX-License-Identifier: BSD-2-Clause
// Collects the library's log lines. On a desktop they go to standard error;
// while a capture is open, standard error is redirected into a temporary
// file so that the workbench can show the lines with the call they belong to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace workbench {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Ends the capture and returns the lines, without their line ends and without empty lines.
    std::vector<std::string> finish();

private:
    std::FILE *file_ = nullptr;
    int saved_fd_ = -1;
};

}  // namespace workbench
