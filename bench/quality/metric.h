// SPDX-License-Identifier: BSD-2-Clause
// Residual colour shading of an output table: at each of the 64 x 48 region
// centres r = S_R R / (S_G G) and b = S_B B / (S_G G), S the lens's true
// shading, R, G, B the table's gains there (bilinear, G the mean of the two
// greens), each divided by its value at the frame centre. A table that
// corrects the lens exactly gives r = b = 1 everywhere.
#pragma once

#include "camera.h"

namespace vexnar::quality {

struct Residual {
    double max_pct = 0.0;  // largest |r - 1| or |b - 1|, in %
    double rms_pct = 0.0;  // root mean square of all 2 x 3072 deviations, in %
};

Residual residual_shading(const Camera &s, const vexnar_mesh_t &table);

}  // namespace vexnar::quality
