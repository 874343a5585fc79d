// SPDX-License-Identifier: BSD-2-Clause
// estimate: one estimation from files.
#include <CLI/CLI.hpp>
#include <iomanip>
#include <regex>

#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"

namespace workbench {
namespace {

struct EstimateOptions {
    Geometry geometry;
    unsigned thres = kDefaultThres;
    std::optional<uint32_t> mode;            // --mode; else the recorded one, else defined
    std::map<std::string, fs::path> inputs;  // by buffer name
    fs::path out;
    std::optional<CalibrationPrior> calibration;
    std::vector<fs::path> calibration_files;  // read, so never written
};

// A buffer recorded beside the statistics: the statistics grid --stats-r-cnt
// named bayer_stats_r_cnt_N.bin in a folder that also holds bayer_NAME_N.bin.
std::optional<fs::path> recorded_beside(const fs::path &stats_r_cnt, const char *name) {
    static const std::regex kDump(R"(bayer_stats_r_cnt_(-?[0-9]+)\.bin)");
    std::smatch m;
    const std::string fname = stats_r_cnt.filename().string();
    if (!std::regex_match(fname, m, kDump)) return std::nullopt;
    const fs::path p = stats_r_cnt.parent_path() / ("bayer_" + std::string(name) + "_" + m[1].str() + ".bin");
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    return p;
}

// What one estimation gave: the record the text and JSON forms are made of.
struct EstimateResult {
    Geometry geometry;
    unsigned thres = kDefaultThres;
    uint32_t mode = VEXNAR_MODE_DEFINED;
    std::string mode_from;  // "--mode", the recorded file, or "default"
    int32_t create_rc = VEXNAR_OK;
    std::vector<std::string> create_log;
    std::optional<Timed> call;             // absent when the instance could not be created
    std::optional<KelvinEstimate> kelvin;  // where the estimate placed the scene along the calibration
    std::vector<std::string> unusable;     // "FILE: why", for a refused table
    ChromaResidual before, after;
    fs::path written;  // empty when nothing was written
};

// No grey card here: the headline is these statistics' own residual (the scene's colours included).
Headline estimate_headline(const EstimateResult &r) {
    return headline_of("these statistics, scene colours included", r.before, r.after);
}

void render_text(const EstimateResult &r, std::ostream &out) {
    out << geometry_line(r.geometry, r.thres, r.mode) << "\n";
    out << "mode: " << mode_name(r.mode) << " ("
        << (r.mode_from == "--mode"    ? "--mode"
            : r.mode_from == "default" ? "the default; no bayer_mode_<n>.bin beside the statistics"
                                       : "as recorded in " + r.mode_from)
        << ")\n";
    for (const auto &l : r.create_log) out << "log: " << l << "\n";
    if (r.create_rc != VEXNAR_OK) {
        out << "vexnar_ctx_create: " << rc_name(r.create_rc) << " (" << r.create_rc << ")\n";
        return;
    }
    const Timed &t = *r.call;
    for (const auto &l : t.log) out << "log: " << l << "\n";
    out << "vexnar_ctx_estimate: " << rc_name(t.rc) << " (" << t.rc << ") in " << std::fixed << std::setprecision(1)
        << t.us << " us\n";
    if (t.rc != VEXNAR_OK) {
        for (const auto &u : r.unusable) out << u << "\n";
        out << "estimation failed; no table written\n";
        return;
    }
    out << headline_text(estimate_headline(r)) << "\n";
    if (r.kelvin) out << kelvin_text(r.kelvin) << "\n";
    print_residual_table(
        out, "residual colour shading of these statistics (lens alone only on a flat grey target):", r.before, r.after);
    out << "wrote " << r.written.string() << "\n";
}

json render_json(const EstimateResult &r) {
    json j;
    j["command"] = "estimate";
    j["geometry"] = {r.geometry.width, r.geometry.height, r.geometry.elem_width, r.geometry.elem_height};
    j["thres_level"] = r.thres;
    j["mode"] = mode_name(r.mode);
    j["mode_from"] = r.mode_from;
    j["create_rc"] = r.create_rc;
    j["log"] = r.create_log;
    if (r.call) {
        j["rc"] = r.call->rc;
        j["result"] = std::string(rc_name(r.call->rc));
        j["time_us"] = std::round(r.call->us * 10.0) / 10.0;
        for (const auto &l : r.call->log) j["log"].push_back(l);
        j["unusable"] = r.unusable;
        if (r.call->rc == VEXNAR_OK) {
            j["headline"] = headline_json(estimate_headline(r));
            j["residual_before"] = residual_json(r.before);
            j["residual_after"] = residual_json(r.after);
            j["out"] = r.written.string();
        }
        add_kelvin_json(j, r.kelvin);
    }
    return j;
}

int run_estimate(const EstimateOptions &o, RunContext &ctx) {
    const Geometry &g = o.geometry;
    const auto &in = o.inputs;
    // The frame's recorded mode, as replay takes it, unless --mode is given.
    const fs::path &stats_r_cnt = in.at(stats_name(kR, "cnt"));
    const std::optional<fs::path> mode_file = o.mode ? std::nullopt : recorded_beside(stats_r_cnt, kModeName);
    const uint32_t mode = o.mode ? *o.mode : mode_file ? read_recorded_mode(*mode_file) : uint32_t{VEXNAR_MODE_DEFINED};
    Session lib(g, o.thres, kDampingOff, mode, mode_file ? mode_file->string() + ": recorded mode" : "--mode");
    std::vector<fs::path> files;
    for (const auto &[n, p] : in)
        for (const fs::path &f : table_files(p)) files.push_back(f);
    if (mode_file) files.push_back(*mode_file);
    for (const fs::path &f : o.calibration_files) files.push_back(f);
    const ProtectedInputs inputs(files);
    lib.set_calibration(o.calibration);
    const auto [s, applied, base] = read_inputs(in);
    if (const auto why = geometry_mismatch(g, s)) throw UsageError(stats_r_cnt.string() + ": " + *why);
    if (const auto rec = recorded_beside(stats_r_cnt, "applied"); rec && !same_folder(*rec, in.at("applied"))) {
        // The statistics were gathered through the recorded table; estimating
        // with another one describes a different frame.
        if (!same_gains(read_table(*rec), applied)) {
            ctx.err << "vexnar-workbench: warning: " << in.at("applied").string() << " differs from " << rec->string()
                    << ", the table recorded with these statistics (they were gathered through it); the estimate "
                       "and the residuals assume the statistics were gathered through the table given\n";
        }
    }
    table_format_for(o.out);  // an unknown output format is bad input, found before any work

    EstimateResult r;
    r.geometry = g;
    r.thres = o.thres;
    r.mode = mode;
    r.mode_from = o.mode ? "--mode" : mode_file ? mode_file->string() : "default";
    r.create_rc = lib.rc;
    r.create_log = lib.log;
    if (lib.rc == VEXNAR_OK) {
        vexnar_mesh_t out{};
        out.host_word = applied.host_word;
        r.call = lib.estimate(s, applied, base, out);
        r.kelvin = lib.estimated_kelvin();
        if (r.call->rc != VEXNAR_OK) {
            for (const char *which : {"applied", "base"}) {
                if (const auto why = first_unusable_gain(std::string(which) == "applied" ? applied : base))
                    r.unusable.push_back(in.at(which).string() + ": " + *why);
            }
        } else {
            write_table(o.out, out);
            r.written = o.out;
            r.before = chroma_residual(g, s, applied);
            r.after = chroma_residual(g, s, applied, &out);
        }
    }
    render_text(r, ctx.text());
    if (ctx.json) ctx.out << json_text(render_json(r), 2);
    return r.call && r.call->rc == VEXNAR_OK ? kExitOk : kExitFailedEstimation;
}

// The estimate's options over the tuning file: each input a file of its own,
// or taken from a recording's frame (--from, --index).
struct EstimateCli {
    Settings set;
    std::map<std::string, fs::path> files;  // by buffer name
    fs::path from, out;
    int32_t index = 0;

    void declare(CLI::App &c) {
        add_geometry(c, set);
        add_thres(c, set);
        add_mode(c, set);
        add_calibration(c, set);
        c.add_option("--from", from, "Folder of a recording: take the inputs of frame --index from it");
        c.add_option("--index", index, "Frame index within --from")->capture_default_str();
        for (const auto &n : frame_buffer_names()) {
            const bool is_stats = n.rfind("stats_", 0) == 0;
            c.add_option(
                option_name(n), files[n],
                is_stats ? "Statistics grid, raw (12288 bytes)" : "Table: .bin raw (3540 bytes), .csv or .json");
        }
        c.add_option("--out", out, "Output table: .bin, .csv or .json")->required();
    }

    int run(const Settings &file, RunContext &ctx) {
        const Settings s = merged(set, file);
        // Tables from the tuning file stand where --applied and --base are not given.
        if (files["applied"].empty() && file.applied) files["applied"] = *file.applied;
        if (files["base"].empty() && file.base) files["base"] = *file.base;
        EstimateOptions o;
        o.geometry = geometry_of(s);
        o.thres = thres_of(s, ctx.err);
        if (s.mode) o.mode = mode_of(s);
        o.calibration = calibration_of(s);
        o.calibration_files = calibration_files(s);
        for (const auto &n : frame_buffer_names()) {
            fs::path p = files[n];
            if (p.empty() && !from.empty()) p = from / dump_file_name(n, index);
            if (p.empty()) throw UsageError(option_name(n) + ": missing (give the file, or --from FOLDER --index N)");
            o.inputs[n] = p;
        }
        o.out = out;
        return run_estimate(o, ctx);
    }
};

}  // namespace

Command estimate_command() { return command_of<EstimateCli>("estimate", "One estimation from files"); }

}  // namespace workbench
