// SPDX-License-Identifier: BSD-2-Clause
// Numbers as the workbench prints them in summaries, tables and pictures.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace workbench {

// v with a fixed number of decimals; a missing figure (NaN) reads "n/a".
inline std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace workbench
