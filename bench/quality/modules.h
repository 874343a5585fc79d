// SPDX-License-Identifier: BSD-2-Clause
// Real camera modules' calibrated shading tables (data/alsc_tables.json): the
// 16 x 12 colour tables at the lowest and the highest calibrated colour
// temperature, and the luminance table, of each module.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexnar::quality {

inline constexpr int kTableCols = 16;
inline constexpr int kTableRows = 12;
using CellTable = std::array<double, kTableCols * kTableRows>;  // row-major, row 0 at the top

struct Module {
    std::string name;
    uint32_t ct_true = 0;  // kelvin of the tables the lens is built from (the lowest)
    uint32_t ct_base = 0;  // kelvin of the tables the base table is built from (the highest)
    CellTable cr_true{}, cb_true{};
    CellTable cr_base{}, cb_base{};
    // At the colour temperature halfway in mired between ct_true and ct_base,
    // interpolated in mired between the two calibrations around it: a light
    // the module was not calibrated at.
    uint32_t ct_mid = 0;
    CellTable cr_mid{}, cb_mid{};
    CellTable luminance{};
    double luminance_strength = 1.0;
    // Every calibration of the module, by rising colour temperature: what a
    // host gives the library as its calibration (vexnar_ctx_set_calibration).
    struct Calibrated {
        uint32_t ct = 0;
        CellTable cr{}, cb{};
    };
    std::vector<Calibrated> calibrations;
};

// The five modules of the data file, in the order the benchmark reports them.
const std::vector<std::string> &module_names();

// Reads the vc4 (16 x 12) entries of the named modules from the data file.
// Throws std::runtime_error naming the file and what is missing or malformed.
std::vector<Module> load_modules(const std::string &path, const std::vector<std::string> &names);

// The module under the other illuminant: the lens from the highest colour
// temperature, the base table from the lowest.
Module swap_illuminants(Module m);

// A cell table's value at a frame position given as fractions of the frame
// (0 at the left or top edge, 1 at the right or bottom edge): each value sits
// at its cell's centre, bilinear between centres, the edge cells' values held
// out to the frame's edges.
double table_at(const CellTable &t, double fx, double fy);

// As table_at, but beyond the outer cells' centres the two outer cells' slope
// goes on to the frame's edges: a lens whose shading keeps steepening there.
double table_at_extended(const CellTable &t, double fx, double fy);

}  // namespace vexnar::quality
