// SPDX-License-Identifier: BSD-2-Clause
// The file I/O of the debug dump.
#pragma once

#include <cstdint>

namespace vexnar {

// The dump behind vexnar_dump_data2file, with the directory as a parameter so
// that tests and desktop tools can point it elsewhere.
void dump_data_to(const char *dir, const void *buf, uint32_t count, const char *name, int32_t index);

// The directory vexnar_dump_data2file writes into: the build setting
// VEXNAR_DUMP_DIR, "/data/misc/camera" by default.
const char *dump_dir();

}  // namespace vexnar
