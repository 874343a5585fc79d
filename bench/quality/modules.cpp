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

// Takes exactly 16 x 12 = 192 values in the file's order and throws at the first that is not a
// finite number above zero; what opens the message and says which table it was.
CellTable read_table(const json &values, const std::string &what) {
    if (!values.is_array() || values.size() != CellTable().size())
        throw std::runtime_error(what + ": expected " + std::to_string(CellTable().size()) + " values");
    CellTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!values[i].is_number())
            throw std::runtime_error(what + ": value " + std::to_string(i) + " is not a number");
        t[i] = values[i].get<double>();
        // The finiteness test is needed beside the sign test, because every ordered comparison
        // with NaN is false.
        if (!std::isfinite(t[i]) || t[i] <= 0.0)
            throw std::runtime_error(what + ": value " + std::to_string(i) + " is not a positive gain");
    }
    return t;
}

// One colour's list, with its two ends and the halfway table copied out of it; load_modules reads
// one for Cr and one for Cb and pairs them.
struct Calibrations {
    uint32_t ct_lo = 0, ct_hi = 0, ct_mid = 0;
    CellTable lo{}, hi{}, mid{};
    std::vector<std::pair<uint32_t, CellTable>> all;
};

// The first and last calibration of a list sorted by rising colour
// temperature, and the table halfway between them in mired (1e6 / kelvin),
// interpolated in mired between the two calibrations around that point.
Calibrations read_calibrations(const json &cals, const std::string &what) {
    if (!cals.is_array() || cals.empty()) throw std::runtime_error(what + ": no calibrations");
    std::vector<std::pair<uint32_t, CellTable>> all;
    for (const json &c : cals) {
        const auto ct = c.at("ct").get<uint32_t>();
        // Zero would divide by zero in mired, and two equal temperatures would make the m0 - m1
        // below zero.
        if (ct == 0 || (!all.empty() && ct <= all.back().first))
            throw std::runtime_error(what + ": colour temperatures not rising");
        all.emplace_back(ct, read_table(c.at("table"), what + " at " + std::to_string(ct) + " K"));
    }
    Calibrations out;
    out.all = all;
    out.ct_lo = all.front().first;
    out.ct_hi = all.back().first;
    out.lo = all.front().second;
    out.hi = all.back().second;
    const auto mired = [](double kelvin) { return 1e6 / kelvin; };
    // For 3000 K and 6000 K this is halfway between 333.3 and 166.7 mired, 250 mired, which is
    // 4000 K and not 4500 K.
    const double target = 0.5 * (mired(out.ct_lo) + mired(out.ct_hi));
    out.ct_mid = uint32_t(std::lround(1e6 / target));
    // Mired falls as kelvin rises, so the search stops at the first calibration at or below the
    // target, or at the last one. Starting at 1 keeps k - 1 valid.
    std::size_t k = 1;
    while (k + 1 < all.size() && mired(all[k].first) > target) ++k;
    // With a single calibration there is no pair to interpolate between and all[k] would be past
    // the end, so this return has to come first.
    if (all.size() == 1) {
        out.mid = out.lo;
        return out;
    }
    const double m0 = mired(all[k - 1].first), m1 = mired(all[k].first);
    // With calibrations at 3000, 5000 and 6000 K the pair is 3000 and 5000 K, and w = (333.3 -
    // 250) / (333.3 - 200) = 0.625.
    const double w = (m0 - target) / (m0 - m1);
    for (std::size_t i = 0; i < out.mid.size(); ++i)
        out.mid[i] = (1.0 - w) * all[k - 1].second[i] + w * all[k].second[i];
    return out;
}

}  // namespace

const std::vector<std::string> &module_names() {
    static const std::vector<std::string> names{"imx219", "imx708", "imx477", "ov5647", "imx296"};
    return names;
}

// The modules come back in the order of names. One bad module throws, so the caller gets all of
// them or none.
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
        // A missing key or a wrong type raises a json exception, which is rethrown below with the
        // file and module; the runtime_errors thrown inside already carry them and pass through.
        try {
            const json &e = doc.at("sensors").at(name).at("vc4");
            const json &grid = e.at("grid");
            if (grid.at("width").get<int>() != kTableCols || grid.at("height").get<int>() != kTableRows)
                throw std::runtime_error(where + ": the vc4 grid is not 16 x 12");
            Module m;
            m.name = name;
            const Calibrations cr = read_calibrations(e.at("calibrations_Cr"), where + " Cr");
            const Calibrations cb = read_calibrations(e.at("calibrations_Cb"), where + " Cb");
            if (cr.ct_lo != cb.ct_lo || cr.ct_hi != cb.ct_hi)
                throw std::runtime_error(where + ": Cr and Cb are calibrated at different colour temperatures");
            m.ct_true = cr.ct_lo;
            m.ct_base = cr.ct_hi;
            m.ct_mid = cr.ct_mid;
            m.cr_true = cr.lo;
            m.cb_true = cb.lo;
            m.cr_base = cr.hi;
            m.cb_base = cb.hi;
            m.cr_mid = cr.mid;
            m.cb_mid = cb.mid;
            for (std::size_t k = 0; k < cr.all.size(); ++k) {
                // A longer Cb list cannot slip through either: both lists rise strictly and were
                // found above to end at the same temperature.
                if (k >= cb.all.size() || cb.all[k].first != cr.all[k].first)
                    throw std::runtime_error(where + ": Cr and Cb are calibrated at different colour temperatures");
                m.calibrations.push_back({cr.all[k].first, cr.all[k].second, cb.all[k].second});
            }
            m.luminance = read_table(e.at("luminance_lut"), where + " luminance_lut");
            m.luminance_strength = e.at("alsc_parameters").at("luminance_strength").get<double>();
            // Written as a negation so that NaN would fail too.
            if (!(m.luminance_strength >= 0.0 && m.luminance_strength <= 1.0))
                throw std::runtime_error(where + ": luminance_strength outside [0, 1]");
            out.push_back(std::move(m));
        } catch (const json::exception &e) {
            throw std::runtime_error(where + ": " + e.what());
        }
    }
    return out;
}

// The halfway tables stay, since the middle in mired is the same from either end, and so do the
// luminance and the list of calibrations. Swapping twice restores the module.
Module swap_illuminants(Module m) {
    std::swap(m.ct_true, m.ct_base);
    std::swap(m.cr_true, m.cr_base);
    std::swap(m.cb_true, m.cb_base);
    return m;
}

namespace {

// Bilinear between the cells around (x, y), in cell units from the first
// cell's centre; outside [0, cols - 1] x [0, rows - 1] the outer cells extrapolate.
double bilinear_cells(const CellTable &t, double x, double y) {
    // Stopping at the last cell but one keeps u + 1 inside the table: x = 15 gives u = 14 and wx =
    // 1, the last cell's value. The weight is not clamped, which is what makes the outer cells
    // extrapolate.
    const int u = std::clamp(int(std::floor(x)), 0, kTableCols - 2);
    const int v = std::clamp(int(std::floor(y)), 0, kTableRows - 2);
    const double wx = x - u;
    const double wy = y - v;
    const auto at = [&](int vv, int uu) { return t[std::size_t(vv * kTableCols + uu)]; };
    return (1 - wy) * ((1 - wx) * at(v, u) + wx * at(v, u + 1)) +
           wy * ((1 - wx) * at(v + 1, u) + wx * at(v + 1, u + 1));
}

}  // namespace

// The half cell moves from edges to centres: fx = 0.5 gives x = 7.5, midway between columns 7 and
// 8, while fx = 0 gives -0.5, clamped to the first column.
double table_at(const CellTable &t, double fx, double fy) {
    return bilinear_cells(t, std::clamp(fx * kTableCols - 0.5, 0.0, double(kTableCols - 1)),
                          std::clamp(fy * kTableRows - 0.5, 0.0, double(kTableRows - 1)));
}

// Without the clamp fx = 1 gives x = 15.5, thus wx = 1.5 and a value of 1.5 times the last column
// minus 0.5 times the one before.
double table_at_extended(const CellTable &t, double fx, double fy) {
    return bilinear_cells(t, fx * kTableCols - 0.5, fy * kTableRows - 0.5);
}

}  // namespace vexnar::quality
