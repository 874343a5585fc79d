// SPDX-License-Identifier: BSD-2-Clause
// vexnar-workbench: see docs/workbench.md.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "workbench/commands.h"

// The host debug log the library writes its configuration lines to; the
// workbench enables module 0, level 1 and prints them like the other lines.
extern "C" {
uint32_t host_log_levels[2] = {0, 1};

void host_debug_log(int32_t module, int32_t level, const char *function, int32_t line, const char *fmt, ...) {
    (void)module;
    (void)level;
    (void)function;
    (void)line;
    va_list ap;
    va_start(ap, fmt);
    std::fputs("D vexnar: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}
}

int main(int argc, char **argv) { return workbench::run_cli(argc, argv, std::cout, std::cerr); }
