// SPDX-License-Identifier: BSD-2-Clause
// The exported debug dump, into the build's dump directory.
#include "platform/dump.h"
#include "vexnar.h"

extern "C" VEXNAR_API void vexnar_dump_data2file(const void *buf, uint32_t count, const char *name, int32_t index) {
    vexnar::dump_data_to(vexnar::dump_dir(), buf, count, name, index);
}
