// SPDX-License-Identifier: BSD-2-Clause
// vexnar-workbench: see docs/workbench.md.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
    // One line each: a text's own trailing newline is not doubled.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    std::size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
    std::fprintf(stderr, "D vexnar: %s\n", text);
}
}

int main(int argc, char **argv) { return workbench::run_cli(argc, argv, std::cout, std::cerr); }
