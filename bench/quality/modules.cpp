// SPDX-License-Identifier: BSD-2-Clause
#include "modules.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace vexnar::quality {

namespace {

using nlohmann::json;

// Loads camera modules' colour shading tables from a JSON file and samples them at fractional
// frame positions. load_modules parses the document once, then for each requested name has
// read_extremes pick the two end calibrations of the Cr and Cb lists. read_table checks each
// table's size and values before it is stored. A malformed entry ends the load with an exception,
// so no partial list is returned. swap_illuminants and table_at work on the loaded values without
// checking them again.
CellTable read_table(const json &values, const std::string &what) {
    if (!values.is_array() || values.size() != CellTable().size())
        throw std::runtime_error(what + ": expected " + std::to_string(CellTable().size()) + " values");
    CellTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!values[i].is_number())
            throw std::runtime_error(what + ": value " + std::to_string(i) + " is not a number");
        t[i] = values[i].get<double>();
        if (!std::isfinite(t[i]) || t[i] <= 0.0)
            throw std::runtime_error(what + ": value " + std::to_string(i) + " is not a positive gain");
    }
    return t;
}

// The first and last calibration of a list sorted by rising colour temperature.
void read_extremes(const json &cals, const std::string &what, uint32_t &ct_lo, CellTable &lo, uint32_t &ct_hi,
                   CellTable &hi) {
    if (!cals.is_array() || cals.empty()) throw std::runtime_error(what + ": no calibrations");
    // The ends are picked by position and their ct values are not compared, so the list must
    // already be sorted. A list of one entry gives the same table as both lo and hi.
    const json &first = cals.front();
    const json &last = cals.back();
    ct_lo = first.at("ct").get<uint32_t>();
    ct_hi = last.at("ct").get<uint32_t>();
    lo = read_table(first.at("table"), what + " at " + std::to_string(ct_lo) + " K");
    hi = read_table(last.at("table"), what + " at " + std::to_string(ct_hi) + " K");
}

}  // namespace

const std::vector<std::string> &module_names() {
    static const std::vector<std::string> names{"imx219", "imx708", "imx477", "ov5647", "imx296"};
    return names;
}

std::vector<Module> load_modules(const std::string &path, const std::vector<std::string> &names) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open the data file");
    json doc;
    try {
        doc = json::parse(in);
    } catch (const json::exception &e) {
        throw std::runtime_error(path + ": not JSON (" + e.what() + ")");
    }
    std::vector<Module> out;
    for (const std::string &name : names) {
        const std::string where = path + ": " + name;
        try {
            // at() throws a json::exception for a missing key, which the catch below rethrows with
            // the file and module name. The runtime_errors thrown in this block are not json
            // exceptions and pass through with their own message.
            const json &e = doc.at("sensors").at(name).at("vc4");
            const json &grid = e.at("grid");
            if (grid.at("width").get<int>() != kTableCols || grid.at("height").get<int>() != kTableRows)
                throw std::runtime_error(where + ": the vc4 grid is not 16 x 12");
            Module m;
            m.name = name;
            uint32_t ct_lo = 0, ct_hi = 0;
            read_extremes(e.at("calibrations_Cr"), where + " Cr", m.ct_true, m.cr_true, m.ct_base, m.cr_base);
            read_extremes(e.at("calibrations_Cb"), where + " Cb", ct_lo, m.cb_true, ct_hi, m.cb_base);
            // Module holds one pair of temperatures for both colours, so the Cb pair is read only
            // to be compared with the Cr pair.
            if (ct_lo != m.ct_true || ct_hi != m.ct_base)
                throw std::runtime_error(where + ": Cr and Cb are calibrated at different colour temperatures");
            m.luminance = read_table(e.at("luminance_lut"), where + " luminance_lut");
            m.luminance_strength = e.at("alsc_parameters").at("luminance_strength").get<double>();
            if (!(m.luminance_strength >= 0.0 && m.luminance_strength <= 1.0))
                throw std::runtime_error(where + ": luminance_strength outside [0, 1]");
            out.push_back(std::move(m));
        } catch (const json::exception &e) {
            throw std::runtime_error(where + ": " + e.what());
        }
    }
    return out;
}

Module swap_illuminants(Module m) {
    std::swap(m.ct_true, m.ct_base);
    std::swap(m.cr_true, m.cr_base);
    std::swap(m.cb_true, m.cb_base);
    return m;
}

double table_at(const CellTable &t, double fx, double fy) {
    // With fx = 0.5, x is 0.5 * 16 - 0.5 = 7.5, halfway between columns 7 and 8. With fx = 0 it
    // would be -0.5, and the clamp holds column 0's value.
    const double x = std::clamp(fx * kTableCols - 0.5, 0.0, double(kTableCols - 1));
    const double y = std::clamp(fy * kTableRows - 0.5, 0.0, double(kTableRows - 1));
    // At the right edge x is 15, so u stops at 14 and wx becomes 1: column u + 1 then stays inside
    // the table.
    const int u = std::min(int(x), kTableCols - 2);
    const int v = std::min(int(y), kTableRows - 2);
    const double wx = x - u;
    const double wy = y - v;
    const auto at = [&](int vv, int uu) { return t[std::size_t(vv * kTableCols + uu)]; };
    return (1 - wy) * ((1 - wx) * at(v, u) + wx * at(v, u + 1)) +
           wy * ((1 - wx) * at(v + 1, u) + wx * at(v + 1, u + 1));
}

}  // namespace vexnar::quality
