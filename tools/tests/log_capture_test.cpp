// SPDX-License-Identifier: BSD-2-Clause
// The test kit's log capture: what the global calls print, as a user sees it.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/log_capture.h"
#include "workbench/frame.h"

namespace workbench {
namespace {

// Each global call's line is one line on standard error, not followed by a
// blank one, although the library's text ends in a newline.
TEST(LogCapture, AGlobalCallsLineIsPrintedOnceWithoutABlankLine) {
    vexnar::kit::LogCapture capture;
    const vexnar_config_t cfg{kSensor1080p.width, kSensor1080p.height, kSensor1080p.elem_width,
                              kSensor1080p.elem_height, 8};
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    vexnar_deinit();
    const std::vector<std::string> lines = capture.finish();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("vexnar_init"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("vexnar_deinit"), std::string::npos) << lines[1];
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string()), 0);
    for (const std::string &r : capture.raw()) EXPECT_EQ(r.back(), '\n') << "the record keeps its newline";
}

}  // namespace
}  // namespace workbench
