// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/prior.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "workbench/files.h"
#include "workbench/formats.h"

namespace workbench {

namespace {

using nlohmann::json;

constexpr const char *kPriorForm = "a list of {\"kelvin\": K, \"table\": TABLE}, as mesh --all writes it";

// A colour temperature as the library takes it: a whole number of kelvin
// (2960 or 2960.0), above 0 and within 32 bits.
uint32_t kelvin_of(const json &v, const std::string &where) {
    const double k = v.is_number() ? v.get<double>() : std::nan("");
    if (!(k >= 1.0 && k <= double(UINT32_MAX)) || std::floor(k) != k)
        throw FileError(where + ": \"kelvin\" must be a whole number of kelvin, 1 to 4294967295");
    return uint32_t(k);
}

}  // namespace

CalibrationPrior calibration_prior_of(const json &list, const std::string &source) {
    if (!list.is_array()) throw FileError(source + ": a calibration is " + kPriorForm);
    // No tables is no calibration: a file that holds none is a mistake, not a request to go without.
    if (list.empty()) throw FileError(source + ": the list is empty; a calibration is " + kPriorForm);
    CalibrationPrior p;
    p.source = source;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const json &e = list[k];
        const std::string where = source + ": entry " + std::to_string(k + 1);
        if (!e.is_object() || e.size() != 2 || !e.contains("kelvin") || !e.contains("table"))
            throw FileError(where + ": expected {\"kelvin\": K, \"table\": TABLE} and nothing else");
        p.kelvin.push_back(kelvin_of(e["kelvin"], where));
        p.tables.push_back(table_of_json(e["table"], where + " \"table\""));
    }
    return p;
}

CalibrationPrior read_calibration_prior(const std::filesystem::path &file) {
    return calibration_prior_of(parse_json_document(read_file(file), file.string()), file.string());
}

}  // namespace workbench
