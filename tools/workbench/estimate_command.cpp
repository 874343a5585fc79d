// SPDX-License-Identifier: BSD-2-Clause
// estimate: one estimation from files.
#include <iomanip>
#include <regex>

#include "workbench/command_support.h"

namespace workbench {
namespace {

// The applied table recorded beside the statistics: the statistics grid
// --stats-r-cnt named bayer_stats_r_cnt_N.bin in a folder that also holds
// bayer_applied_N.bin.
std::optional<fs::path> recorded_applied(const fs::path &stats_r_cnt) {
    static const std::regex kDump(R"(bayer_stats_r_cnt_(-?[0-9]+)\.bin)");
    std::smatch m;
    const std::string fname = stats_r_cnt.filename().string();
    if (!std::regex_match(fname, m, kDump)) return std::nullopt;
    const fs::path p = stats_r_cnt.parent_path() / ("bayer_applied_" + m[1].str() + ".bin");
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

// What one estimation gave: the record the text and JSON forms are made of.
struct EstimateResult {
    Geometry geometry;
    unsigned thres = 8;
    uint32_t mode = VEXNAR_MODE_DEFINED;
    int32_t create_rc = VEXNAR_OK;
    std::vector<std::string> create_log;
    std::optional<Timed> call;           // absent when the instance could not be created
    std::vector<std::string> unusable;   // "FILE: why", for a refused table
    ChromaResidual before, after;
    fs::path written;                    // empty when nothing was written
};

// No grey card here: the headline is these statistics' own residual (the scene's colours included).
Headline estimate_headline(const EstimateResult &r) {
    return headline_of("these statistics, scene colours included", r.before, r.after);
}

void render_text(const EstimateResult &r, std::ostream &out) {
    out << geometry_line(r.geometry, r.thres, r.mode) << "\n";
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
    print_residual_table(out, "residual colour shading of these statistics (lens alone only on a flat grey target):",
                         r.before, r.after);
    out << "wrote " << r.written.string() << "\n";
}

json render_json(const EstimateResult &r) {
    json j;
    j["command"] = "estimate";
    j["geometry"] = {r.geometry.width, r.geometry.height, r.geometry.elem_width, r.geometry.elem_height};
    j["thres_level"] = r.thres;
    j["mode"] = mode_name(r.mode);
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
    }
    return j;
}

}  // namespace

int estimate_command(const EstimateOptions &o, RunContext &ctx) {
    const Geometry &g = o.geometry;
    const auto &in = o.inputs;
    Session lib(g, o.thres, VEXNAR_DAMPING_OFF, o.mode);
    std::vector<fs::path> files;
    for (const auto &[n, p] : in)
        for (const fs::path &f : table_files(p)) files.push_back(f);
    const ProtectedInputs inputs(files);
    const auto [s, applied, base] = read_inputs(in);
    if (const auto rec = recorded_applied(in.at(stats_name(kR, "cnt"))); rec && !same_folder(*rec, in.at("applied"))) {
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
    r.mode = o.mode;
    r.create_rc = lib.rc;
    r.create_log = lib.log;
    if (lib.rc == VEXNAR_OK) {
        vexnar_mesh_t out{};
        out.host_word = applied.host_word;
        r.call = lib.estimate(s, applied, base, out);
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

}  // namespace workbench
