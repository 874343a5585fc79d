// SPDX-License-Identifier: BSD-2-Clause
// The tests' view of the kit's log capture, and the host debug log that the
// test binary defines as a host would.
#pragma once

#include "kit/log_capture.h"

namespace vexnar::test {

using kit::HostLine;
using kit::LogCapture;

// The host's enable word for module 0, level 1.
void set_host_debug_enabled(bool on);

}  // namespace vexnar::test
