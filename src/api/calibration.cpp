// SPDX-License-Identifier: BSD-2-Clause
// The checks of a calibration: what the prior's path needs of its tables.
#include "api/calibration.h"

#include <cstdio>

#include "api/driver.h"

namespace vexnar {
namespace {

// A path needs two points; more than the instance keeps is refused, not cut.
bool count_is_usable(uint32_t n, Reason *why) {
    if (n == 0 || (n >= 2 && n <= VEXNAR_CALIBRATION_MAX)) return true;
    return refuse(why, "n: %u is outside 2..%u", n, VEXNAR_CALIBRATION_MAX);
}

// The path is ordered by colour temperature, and the estimate interpolates
// between neighbours: two tables at one temperature would make that
// interpolation divide by zero, and an order given backwards would fold it.
bool temperatures_are_usable(const uint32_t *kelvin, uint32_t n, Reason *why) {
    for (uint32_t i = 0; i < n; ++i) {
        if (kelvin[i] < VEXNAR_KELVIN_MIN || kelvin[i] > VEXNAR_KELVIN_MAX) {
            return refuse(why, "kelvin: %u at %u is outside %u..%u", kelvin[i], i, VEXNAR_KELVIN_MIN,
                          VEXNAR_KELVIN_MAX);
        }
        if (i > 0 && kelvin[i] <= kelvin[i - 1]) {
            return refuse(why, "kelvin: %u at %u does not exceed %u at %u", kelvin[i], i, kelvin[i - 1], i - 1);
        }
    }
    return true;
}

// A table's chroma enters the path as a log: each gain must be as a base
// table's is.
bool tables_are_usable(const vexnar_mesh_t *tables, uint32_t n, Reason *why) {
    for (uint32_t i = 0; i < n; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "tables[%u]", i);
        if (!table_gains_are_positive(tables[i], name, why)) return false;
    }
    return true;
}

}  // namespace

bool calibration_is_usable(const vexnar_mesh_t *tables, const uint32_t *kelvin, uint32_t n, Reason *why) {
    if (!count_is_usable(n, why)) return false;
    if (n == 0) return true;
    if (tables == nullptr) return refuse(why, "tables: null");
    if (kelvin == nullptr) return refuse(why, "kelvin: null");
    return temperatures_are_usable(kelvin, n, why) && tables_are_usable(tables, n, why);
}

}  // namespace vexnar
