// SPDX-License-Identifier: BSD-2-Clause
// The calibration prior: a module's lens-shading tables at its calibrated
// colour temperatures, which the robust modes use to tell a frame-filling
// colour gradient of the scene from lens shading. The calibration file that
// `mesh --all` writes holds them ([{"kelvin": K, "table": TABLE}, ...], each
// TABLE in the JSON table form), and a tuning file's "calibration" holds the
// same list inline. Only the file's form is checked here: whether the tables
// make a calibration (their number, their order, their gains) is the
// library's to say, with its reason (Session::set_calibration).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "workbench/frame.h"

namespace workbench {

struct CalibrationPrior {
    std::string source;  // the file, or the tuning file's key, for messages
    std::vector<uint32_t> kelvin;
    std::vector<vexnar_mesh_t> tables;  // tables[k] calibrated at kelvin[k]
};

// Where an estimation placed the scene along the calibration: its colour
// temperature and the library's confidence in it, 0 (no support: the
// fallback was taken) to 1 (a fit as consistent as on a grey card).
struct KelvinEstimate {
    uint32_t kelvin = 0;
    float confidence = 0.0f;
};

// The list in `list`, `source` naming it in messages; FileError for a value
// that is not such a list, naming the entry and the problem.
CalibrationPrior calibration_prior_of(const nlohmann::json &list, const std::string &source);
// The calibration file `file`, read through the safe reader.
CalibrationPrior read_calibration_prior(const std::filesystem::path &file);

}  // namespace workbench
