// SPDX-License-Identifier: BSD-2-Clause
// The checks of a calibration (vexnar_ctx_set_calibration) that need nothing
// of the instance.
#pragma once

#include <cstdint>

#include "api/reason.h"
#include "vexnar.h"

namespace vexnar {

// n = 0 (removal), or 2..VEXNAR_CALIBRATION_MAX tables of finite, positive
// gains with colour temperatures in range and strictly increasing; a
// refusal's reason goes to why.
bool calibration_is_usable(const vexnar_mesh_t *tables, const uint32_t *kelvin, uint32_t n, Reason *why);

}  // namespace vexnar
