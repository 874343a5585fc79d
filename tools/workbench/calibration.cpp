// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/calibration.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace workbench {
namespace {

using nlohmann::json;

// A tuning data file of several sensors on two grids is a few hundred KB.
constexpr std::size_t kMaxCalibrationBytes = std::size_t{16} << 20;
// A cell grid larger than any sensor's calibration is a corrupt file.
constexpr int kMaxCells = 256;

// Being noreturn, it lets the callers use a value right after its check, with no return or else
// branch.
[[noreturn]] void fail(const fs::path &file, const std::string &what) { throw FileError(file.string() + ": " + what); }

// A missing width or height counts as 0 here, so a list of choices can still be printed for an
// incomplete entry; read_calibration does the real checking of the grid.
std::string grid_size(const json &grid) {
    return std::to_string(grid.value("width", 0)) + "x" + std::to_string(grid.value("height", 0));
}

// The gains of `j`: `cells` finite positive numbers.
std::vector<double> gains_of(const json &j, std::size_t cells, const fs::path &file, const std::string &what) {
    // The exact length matters: bilinear and mesh_at index the tables by cell without looking at
    // their size.
    if (!j.is_array() || j.size() != cells)
        fail(file, what + ": expected a list of " + std::to_string(cells) + " gains");
    std::vector<double> v;
    v.reserve(cells);
    for (const json &g : j) {
        // The type is tested first because get<double>() throws on a value that is not a number.
        // The gains accepted so far are those before the bad one, so v.size() in the message is
        // its index in the list.
        if (!g.is_number() || !(g.get<double>() > 0.0) || !std::isfinite(g.get<double>()))
            fail(file, what + ": gain " + std::to_string(v.size()) + " is not a finite positive number");
        v.push_back(g.get<double>());
    }
    return v;
}

std::vector<ColourTable> colour_tables(const json &entry, const char *key, std::size_t cells, const fs::path &file,
                                       const std::string &where) {
    const std::string what = where + "." + key;
    // contains() has to come first: on a const object, operator[] with a key that is not there is
    // undefined.
    if (!entry.contains(key) || !entry[key].is_array() || entry[key].empty())
        fail(file, what + ": expected a list of {\"ct\": K, \"table\": [...]}");
    std::vector<ColourTable> v;
    for (const json &c : entry[key]) {
        if (!c.is_object() || !c.contains("ct") || !c["ct"].is_number() || !(c["ct"].get<double>() > 0.0))
            fail(file, what + ": each entry needs a positive colour temperature \"ct\"");
        const double k = c["ct"].get<double>();
        if (!c.contains("table")) fail(file, what + ": the entry at " + std::to_string(k) + " K has no \"table\"");
        v.push_back({k, gains_of(c["table"], cells, file, what + " at " + std::to_string(int(k)) + " K")});
    }
    // The file may list the temperatures in any order; colour_at needs them rising, as it takes
    // the first and last table for the ends of the range.
    std::sort(v.begin(), v.end(), [](const ColourTable &a, const ColourTable &b) { return a.kelvin < b.kelvin; });
    // After the sort equal temperatures are neighbours, so one pass finds every duplicate. Each
    // temperature then stands for exactly one table.
    for (std::size_t k = 1; k < v.size(); ++k)
        if (v[k].kelvin == v[k - 1].kelvin) fail(file, what + ": two tables at " + std::to_string(v[k].kelvin) + " K");
    return v;
}

// The sensor's grid entry named (by key or by size) or its only one.
std::pair<std::string, const json *> grid_entry(const json &sensor, const std::string &name,
                                                const std::optional<std::string> &grid, const fs::path &file) {
    // Filled while searching, so that when no entry matches, the message below can list them all.
    // The returned pointer leads into the caller's document, which must outlive it.
    std::string choices;
    for (const auto &[key, e] : sensor.items()) {
        const std::string size = e.is_object() && e.contains("grid") ? grid_size(e["grid"]) : "?";
        choices += (choices.empty() ? "" : ", ") + key + " (" + size + ")";
        if (grid && (*grid == key || *grid == size)) return {key, &e};
    }
    // With no grid named, a single entry needs no choice. The caller has already turned down a
    // sensor without entries, so reaching the last message means there are at least two.
    if (!grid && sensor.size() == 1) return {sensor.begin().key(), &*sensor.begin()};
    if (grid) fail(file, "sensor '" + name + "' has no grid '" + *grid + "'; it has " + choices);
    fail(file, "sensor '" + name + "' holds several cell grids, " + choices + ": choose one with --grid");
}

// The cell table's value at (x, y) in cell units, the cell centres at i + 0.5.
double bilinear(const std::vector<double> &t, int w, int h, double x, double y) {
    // Positions less than half a cell from the border lie outside the outermost cell centres and
    // are clamped to them. In a table 16 cells wide, x = 0 gives u = 0 and x = 16 gives u = 15,
    // the last cell.
    const double u = std::clamp(x - 0.5, 0.0, w - 1.0);
    const double v = std::clamp(y - 0.5, 0.0, h - 1.0);
    // Capping i at w - 2 keeps the neighbour i + 1 inside the table. At u = 15 with w = 16, i is
    // 14 and fu is 1, so the result is wholly cell 15. This needs at least two cells each way,
    // which is why read_calibration refuses fewer.
    const int i = std::min(int(u), w - 2), j = std::min(int(v), h - 2);
    const double fu = u - i, fv = v - j;
    const auto q = [&](int a, int b) { return t[std::size_t(b) * std::size_t(w) + std::size_t(a)]; };
    return (1 - fv) * ((1 - fu) * q(i, j) + fu * q(i + 1, j)) + fv * ((1 - fu) * q(i, j + 1) + fu * q(i + 1, j + 1));
}

}  // namespace

Calibration read_calibration(const fs::path &file, const std::string &sensor, const std::optional<std::string> &grid) {
    json doc;
    try {
        doc = json::parse(read_file(file, kMaxCalibrationBytes));
    } catch (const json::exception &e) {
        fail(file, std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("sensors") || !doc["sensors"].is_object())
        fail(file, "expected an object with \"sensors\"");
    const json &sensors = doc["sensors"];
    if (!sensors.contains(sensor) || !sensors[sensor].is_object() || sensors[sensor].empty()) {
        std::string names;
        for (const auto &[key, e] : sensors.items()) names += (names.empty() ? "" : ", ") + key;
        fail(file, "no sensor '" + sensor + "'; it has " + names);
    }
    // `entry` points into `doc`, so it holds only within this function; the Calibration returned
    // has its own copies.
    const auto [key, entry] = grid_entry(sensors[sensor], sensor, grid, file);
    const std::string where = sensor + "." + key;
    const json &e = *entry;
    Calibration c;
    c.sensor = sensor;
    c.grid = key;
    if (!e.is_object() || !e.contains("grid") || !e["grid"].is_object()) fail(file, where + ": no \"grid\"");
    const json &g = e["grid"];
    // The number is compared as 64 bits before it is narrowed to int. Otherwise 4294967298 could
    // wrap to 2 and pass as a valid size.
    const auto cells_of = [&](const char *k) {
        if (!g.contains(k) || !g[k].is_number_integer() || g[k].get<int64_t>() < 2 || g[k].get<int64_t>() > kMaxCells)
            fail(file,
                 where + ".grid." + k + ": expected a whole number of cells from 2 to " + std::to_string(kMaxCells));
        return int(g[k].get<int64_t>());
    };
    c.width = cells_of("width");
    c.height = cells_of("height");
    const std::size_t cells = std::size_t(c.width) * std::size_t(c.height);
    if (!e.contains("luminance_lut")) fail(file, where + ": no \"luminance_lut\"");
    c.luminance = gains_of(e["luminance_lut"], cells, file, where + ".luminance_lut");
    // The strength is optional: without it the Calibration keeps its default of 1. Zero is
    // accepted and means no luminance correction, as mesh_at then turns every luminance gain into
    // 1.
    if (e.contains("alsc_parameters") && e["alsc_parameters"].is_object() &&
        e["alsc_parameters"].contains("luminance_strength")) {
        const json &s = e["alsc_parameters"]["luminance_strength"];
        if (!s.is_number() || !(s.get<double>() >= 0.0) || !std::isfinite(s.get<double>()))
            fail(file, where + ".alsc_parameters.luminance_strength: expected a finite number from 0");
        c.luminance_strength = s.get<double>();
    }
    c.cr = colour_tables(e, "calibrations_Cr", cells, file, where);
    c.cb = colour_tables(e, "calibrations_Cb", cells, file, where);
    return c;
}

// The union of the two lists: Cr tables at 3000 and 5000 K with Cb tables at 3000 and 4000 K give
// 3000, 4000, 5000. The sort is needed because std::unique drops only neighbouring duplicates.
std::vector<double> calibrated_kelvins(const Calibration &c) {
    std::vector<double> v;
    for (const ColourTable &t : c.cr) v.push_back(t.kelvin);
    for (const ColourTable &t : c.cb) v.push_back(t.kelvin);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// `tables` must hold at least one table and be sorted by rising temperature, as colour_tables
// leaves it.
std::vector<double> colour_at(const std::vector<ColourTable> &tables, double kelvin, bool &outside) {
    if (kelvin <= tables.front().kelvin || kelvin >= tables.back().kelvin) {
        const ColourTable &nearest = kelvin <= tables.front().kelvin ? tables.front() : tables.back();
        // The flag is only ever raised, never cleared, so one variable can gather the answer of
        // several calls; the caller has to start it at false. A temperature exactly at an end of
        // the range does not raise it.
        outside = outside || kelvin != nearest.kelvin;
        return nearest.gains;
    }
    // The loop needs no bound: `kelvin` is below the last table's temperature here, so it stops
    // there at the latest. A single table has already been returned above.
    std::size_t hi = 1;
    while (tables[hi].kelvin < kelvin) ++hi;
    const ColourTable &a = tables[hi - 1], &b = tables[hi];
    // An exact hit returns the calibrated gains themselves, free of interpolation rounding.
    if (b.kelvin == kelvin) return b.gains;
    // Shading changes with the illuminant about evenly in mired, not in kelvin.
    const double ma = 1e6 / a.kelvin, mb = 1e6 / b.kelvin, m = 1e6 / kelvin;
    // Between 2500 K (400 mired) and 5000 K (200 mired), 4000 K is 250 mired, so f = -150 / -200 =
    // 0.75; interpolating in kelvin would give 0.6. Both differences are negative, as mired falls
    // while kelvin rises.
    const double f = (m - ma) / (mb - ma);
    std::vector<double> v(a.gains.size());
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = a.gains[n] + f * (b.gains[n] - a.gains[n]);
    return v;
}

// `strength` comes from the caller alone; the calibration's own luminance_strength is not looked
// at here. Both colour lookups share `outside`, so it is set when either Cr or Cb lacks the
// temperature.
vexnar_mesh_t mesh_at(const Calibration &c, double kelvin, double strength, bool &outside) {
    const std::vector<double> cr = colour_at(c.cr, kelvin, outside), cb = colour_at(c.cb, kelvin, outside);
    std::vector<double> lum(c.luminance.size());
    // Scales the distance from 1, not the gain: a gain of 3 at strength 0.5 becomes 2, and a gain
    // of 1 stays 1 at every strength.
    for (std::size_t n = 0; n < lum.size(); ++n) lum[n] = (c.luminance[n] - 1.0) * strength + 1.0;
    vexnar_mesh_t t{};
    for (int r = 0; r < VEXNAR_MESH_ROWS; ++r) {
        // The nodes span the grid from edge to edge, while the cell values sit at cell centres.
        // With 17 columns over 16 cells, column 1 lies at x = 1, on the border of cells 0 and 1,
        // and gets their mean; column 16 lies at x = 16 and gets cell 15.
        const double y = r * double(c.height) / (VEXNAR_MESH_ROWS - 1);
        for (int col = 0; col < VEXNAR_MESH_COLS; ++col) {
            const double x = col * double(c.width) / (VEXNAR_MESH_COLS - 1);
            const double g = bilinear(lum, c.width, c.height, x, y);
            const int n = r * VEXNAR_MESH_COLS + col;
            // Luminance and colour are interpolated separately and then multiplied. Dividing R or
            // B by green at a node therefore gives back the interpolated colour gain, whatever the
            // strength.
            mesh_plane(t, kR)[n] = float(g * bilinear(cr, c.width, c.height, x, y));
            mesh_plane(t, kGr)[n] = float(g);
            mesh_plane(t, kGb)[n] = float(g);
            mesh_plane(t, kB)[n] = float(g * bilinear(cb, c.width, c.height, x, y));
        }
    }
    return t;
}

}  // namespace workbench
