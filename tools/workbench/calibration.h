// SPDX-License-Identifier: BSD-2-Clause
// A lens-shading calibration as a module's tuning data holds it (the format
// of data/alsc_tables.json: per sensor, per cell grid, a luminance table and
// Cr/Cb colour tables at calibrated colour temperatures), and its turn into
// the workbench's 17 x 13 mesh table at a given colour temperature.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "workbench/files.h"
#include "workbench/frame.h"

namespace workbench {

// One colour table at one calibrated colour temperature.
struct ColourTable {
    double kelvin = 0.0;
    std::vector<double> gains;  // row-major, cells wide x high
};

// One sensor's calibration on one cell grid.
struct Calibration {
    std::string sensor, grid;  // grid: the file's name for it ("vc4")
    int width = 0, height = 0;
    std::vector<double> luminance;
    double luminance_strength = 1.0;  // the file's own, for a base table
    std::vector<ColourTable> cr, cb;  // by rising colour temperature
};

// The calibration of `sensor` in `file`; `grid` names the cell grid by the
// file's key ("vc4") or its size ("16x12"), and may be left out when the
// sensor has one. Every problem is a FileError naming the file and the key.
Calibration read_calibration(const fs::path &file, const std::string &sensor, const std::optional<std::string> &grid);

// The colour temperatures both colour tables are calibrated at.
std::vector<double> calibrated_kelvins(const Calibration &c);

// The colour table at `kelvin`: each gain linear in mired (1e6 / K) between
// the two nearest calibrated tables; outside the calibrated range, the
// nearest one, and `outside` is set.
std::vector<double> colour_at(const std::vector<ColourTable> &tables, double kelvin, bool &outside);

// The mesh table at `kelvin`: R = luminance x Cr, Gr = Gb = luminance,
// B = luminance x Cb, the luminance applied at `strength` ((lut - 1) x S + 1),
// each resampled bilinearly from the cell centres to the mesh nodes (the
// outermost nodes take the nearest cells' values). `outside` as above.
vexnar_mesh_t mesh_at(const Calibration &c, double kelvin, double strength, bool &outside);

}  // namespace workbench
