// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <cstdint>

namespace vexnar {

// The dump behind vexnar_dump_data2file, with the directory as a parameter so
// that tests and desktop tools can point it elsewhere.
void dump_data_to(const char *dir, const void *buf, uint32_t count, const char *name, int32_t index);

}  // namespace vexnar
