// SPDX-License-Identifier: BSD-2-Clause
// mesh: a module's lens-shading calibration (the format of
// data/alsc_tables.json) into the workbench's 17 x 13 table at a colour
// temperature, or into the calibration file of every calibrated one.
#include <CLI/CLI.hpp>
#include <cmath>

#include "workbench/calibration.h"
#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"

namespace workbench {
namespace {

// A lens table is the whole shading, the luminance at full strength; a base
// table keeps the strength the module's tuning gives it.
constexpr double kLensStrength = 1.0;
// Colour temperatures of real illuminants, with room on both sides.
constexpr double kLowestKelvin = 1000.0, kHighestKelvin = 100000.0;

struct MeshOptions {
    fs::path calibration, out;
    std::string sensor;
    std::optional<std::string> grid;
    std::optional<double> kelvin, strength;
    bool as_base = false, all = false;
};

std::string kelvin_text(double k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", k);
    return buf;
}

// The file a calibration prior takes: [{"kelvin": K, "table": TABLE}, ...]
// with each TABLE in the workbench's JSON table form.
std::string calibration_file_text(const std::vector<double> &kelvins, const std::vector<vexnar_mesh_t> &tables) {
    std::string s = "[";
    for (std::size_t k = 0; k < kelvins.size(); ++k) {
        s += k == 0 ? "\n" : ",\n";
        s += "{\"kelvin\": " + kelvin_text(kelvins[k]) + ", \"table\": " + table_to_json(tables[k]) + "}";
    }
    return s + "\n]\n";
}

int run_mesh(const MeshOptions &o, RunContext &ctx) {
    if (o.all == o.kelvin.has_value())
        throw UsageError("mesh: give --kelvin K for one table, or --all for every calibrated one");
    if (o.all && o.out.extension() != ".json")
        throw UsageError(o.out.string() + ": --all writes a calibration file, which must be a .json file");
    if (!o.all) table_format_for(o.out);  // an unknown extension is refused before the work
    const ProtectedInputs inputs({o.calibration});
    const Calibration c = read_calibration(o.calibration, o.sensor, o.grid);
    const double strength = o.strength ? *o.strength : o.as_base ? c.luminance_strength : kLensStrength;
    const std::vector<double> kelvins = o.all ? calibrated_kelvins(c) : std::vector<double>{*o.kelvin};
    std::vector<vexnar_mesh_t> tables;
    bool outside = false;
    for (const double k : kelvins) tables.push_back(mesh_at(c, k, strength, outside));
    const std::vector<double> range = calibrated_kelvins(c);
    if (outside)
        ctx.err << "vexnar-workbench: warning: " << kelvin_text(kelvins.front()) << " K is outside the calibrated "
                << kelvin_text(range.front()) << "-" << kelvin_text(range.back()) << " K of " << c.sensor << " ("
                << c.grid << "): the nearest calibrated table is taken\n";
    if (o.all) {
        write_file_atomic(o.out, calibration_file_text(kelvins, tables));
    } else {
        write_table(o.out, tables.front());
    }
    json k = json::array();
    for (const double v : kelvins) k.push_back(v);
    ctx.text() << "wrote " << o.out.string() << ": " << c.sensor << " (" << c.grid << ", " << c.width << "x" << c.height
               << " cells) at " << (o.all ? "every calibrated colour temperature" : kelvin_text(kelvins[0]) + " K")
               << ", luminance strength " << kelvin_text(strength) << "\n";
    if (ctx.json)
        ctx.out << json_text({{"command", "mesh"},
                              {"out", o.out.string()},
                              {"sensor", c.sensor},
                              {"grid", c.grid},
                              {"kelvin", k},
                              {"luminance_strength", strength},
                              {"outside_calibration", outside}},
                             2);
    return kExitOk;
}

// A mesh takes no tuning: its options are its own.
struct MeshCli {
    MeshOptions o;

    void declare(CLI::App &c) {
        c.add_option("calibration", o.calibration, "Calibration file, in the format of data/alsc_tables.json")
            ->required();
        c.add_option("--sensor", o.sensor, "The sensor's name in the file (imx219, ...)")->required();
        c.add_option(
            "--grid", o.grid,
            "The cell grid, by the file's name for it or its size (vc4 or 16x12), where the sensor has several");
        c.add_option("--kelvin", o.kelvin,
                     "Colour temperature: each gain linear in mired between the two nearest calibrated ones")
            ->check(CLI::Range(kLowestKelvin, kHighestKelvin));
        c.add_flag("--all", o.all,
                   "Every calibrated colour temperature, as the calibration file: [{\"kelvin\": K, \"table\": ...}]");
        c.add_option("--luminance-strength", o.strength,
                     "Luminance applied as (lut - 1) x S + 1 (default 1 for a lens; the file's own with --as-base)")
            ->check(CLI::NonNegativeNumber);
        c.add_flag("--as-base", o.as_base, "A base table: the luminance at the file's own strength");
        c.add_option("--out", o.out, "Output: a table (.bin, .csv or .json), a .json file with --all")->required();
    }

    int run(const Settings &, RunContext &ctx) { return run_mesh(o, ctx); }
};

}  // namespace

Command mesh_command() {
    return command_of<MeshCli>("mesh", "Turn a lens-shading calibration into a table at a colour temperature");
}

}  // namespace workbench
