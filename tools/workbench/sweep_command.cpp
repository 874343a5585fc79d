// SPDX-License-Identifier: BSD-2-Clause
// sweep: a recording replayed at every thres_level, figures, pictures and a
// recommendation. The frames are read once, one at a time, and every level's
// instance estimates each in turn, so memory does not grow with the
// recording's length.
#include <algorithm>
#include <iomanip>
#include <sstream>

#include "workbench/command_support.h"
#include "workbench/plot.h"
#include "workbench/report.h"
#include "workbench/text.h"

namespace workbench {
namespace {

// The figures of one level over the recording.
struct LevelFigures {
    unsigned level = 0;
    int frames = 0, failed = 0;
    ResidualSummary before, after;  // after: of the frames that succeeded
    Stability stability;
    double time_us = 0;  // mean per estimation
};

// The recommendation rule. A level's correction is the residual it removes:
// (R/G before - R/G after) + (B/G before - B/G after), each the mean |worst
// corner vs centre| over the frames, in points. On a scene the residual left
// includes the scene's own colours, the same at every level, so the removed
// part is what tells the levels apart. Among the levels whose estimations all
// succeeded, those that remove at least kSweepShare of the largest correction
// correct about as well; of them the one whose output table moves least from
// frame to frame (inner nodes, mean) is recommended, a tie going to the lower
// level.
constexpr double kSweepShare = 0.9;

double sweep_correction(const LevelFigures &l) {
    return (l.before.rg_mean() - l.after.rg_mean()) + (l.before.bg_mean() - l.after.bg_mean());
}

struct Recommendation {
    std::optional<std::size_t> index;  // into the levels
    std::string reason;
};

Recommendation recommend(const std::vector<LevelFigures> &levels) {
    const auto usable = [](const LevelFigures &l) { return l.failed == 0 && sweep_correction(l) > 0; };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (usable(levels[i]) && (!best || sweep_correction(levels[i]) > sweep_correction(levels[*best]))) best = i;
    if (!best)
        return {std::nullopt, "no level estimated every frame of the recording and reduced its residual, so none is "
                              "recommended"};
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!usable(levels[i]) || sweep_correction(levels[i]) < kSweepShare * sweep_correction(levels[*best])) continue;
        if (!pick || levels[i].stability.inner.mean_pct < levels[*pick].stability.inner.mean_pct) pick = i;
    }
    const LevelFigures &b = levels[*best], &p = levels[*pick];
    std::ostringstream r;
    r << "rule: of the levels whose estimations all succeeded, those removing at least "
      << int(std::lround(kSweepShare * 100)) << " % of the largest correction (residual removed, R/G plus B/G, "
         "mean |worst corner vs centre| over the frames), the one whose output table changes least from frame to "
         "frame (inner nodes, mean). The largest correction is "
      << fixed(sweep_correction(b), 2) << " points at level " << b.level << " (inner change "
      << fixed(b.stability.inner.mean_pct, 2) << " %); level " << p.level << " removes "
      << fixed(sweep_correction(p), 2) << " points with inner change " << fixed(p.stability.inner.mean_pct, 2)
      << " % (edge " << fixed(p.stability.edge.mean_pct, 2) << " %)";
    if (p.stability.pairs == 0) r << "; the recording has one frame, so the change is not measured";
    r << ".";
    return {pick, r.str()};
}

// What a sweep gave: the record every form below is made of.
struct SweepResult {
    std::size_t frames = 0;
    std::vector<LevelFigures> levels;
    Recommendation rec;
};

const std::vector<std::string> kColumns{
    "thres_level",          "frames",               "failed",              "rg_before_pct",
    "rg_after_pct",         "bg_before_pct",        "bg_after_pct",        "correction_pts",
    "inner_change_mean_pct", "inner_change_max_pct", "edge_change_mean_pct", "edge_change_max_pct",
    "centre_rg_drift_pct",  "centre_bg_drift_pct",  "time_us"};

std::vector<std::string> cells(const LevelFigures &l) {
    return {std::to_string(l.level),
            std::to_string(l.frames),
            std::to_string(l.failed),
            fixed(l.before.rg_mean(), 2),
            fixed(l.after.rg_mean(), 2),
            fixed(l.before.bg_mean(), 2),
            fixed(l.after.bg_mean(), 2),
            fixed(sweep_correction(l), 2),
            fixed(l.stability.inner.mean_pct, 2),
            fixed(l.stability.inner.max_pct, 2),
            fixed(l.stability.edge.mean_pct, 2),
            fixed(l.stability.edge.max_pct, 2),
            fixed(l.stability.centre.rg_pct, 2),
            fixed(l.stability.centre.bg_pct, 2),
            fixed(l.time_us, 1)};
}

std::string render_csv(const SweepResult &r) {
    std::string csv;
    for (std::size_t c = 0; c < kColumns.size(); ++c) csv += (c ? "," : "") + kColumns[c];
    csv += "\n";
    for (const LevelFigures &l : r.levels) {
        const auto row = cells(l);
        for (std::size_t c = 0; c < row.size(); ++c) csv += (c ? "," : "") + (row[c] == "n/a" ? std::string() : row[c]);
        csv += "\n";
    }
    return csv;
}

json render_json(const SweepOptions &o, const SweepResult &r) {
    json jl = json::array();
    for (const LevelFigures &l : r.levels) {
        json j;
        j["thres_level"] = l.level;
        j["frames"] = l.frames;
        j["failed"] = l.failed;
        j["residual_before"] = summary_json(l.before);
        j["residual_after"] = summary_json(l.after);
        j["correction_pts"] = pct_json(sweep_correction(l));
        j["stability"] = stability_json(l.stability);
        j["time_us"] = std::round(l.time_us * 10.0) / 10.0;
        jl.push_back(std::move(j));
    }
    const Geometry &g = o.geometry;
    json j;
    j["recording"] = fs::absolute(o.in).lexically_normal().string();
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["damping_q16"] = o.damping_q16;
    j["frames"] = r.frames;
    j["rule_share_of_best_correction"] = kSweepShare;
    j["recommended_thres_level"] = r.rec.index ? json(r.levels[*r.rec.index].level) : json(nullptr);
    j["reason"] = r.rec.reason;
    j["levels"] = std::move(jl);
    return j;
}

// sweep.png: the figures against the level.
Picture render_chart(const SweepOptions &o, const SweepResult &r) {
    LineChart chart;
    chart.title = "threshold sweep over " + std::to_string(r.frames) + " frames of " +
                  valid_utf8(o.in.lexically_normal().string());
    chart.x_label = "thres_level";
    for (const LevelFigures &l : r.levels) chart.x.push_back(double(l.level));
    const auto series = [&](std::string name, auto get) {
        Series s{std::move(name), {}};
        for (const LevelFigures &l : r.levels) s.y.push_back(get(l));
        return s;
    };
    chart.panels.push_back({"residual, mean |worst corner vs centre| (%)",
                            {series("R/G after", [](const LevelFigures &l) { return l.after.rg_mean(); }),
                             series("B/G after", [](const LevelFigures &l) { return l.after.bg_mean(); }),
                             series("R/G before", [](const LevelFigures &l) { return l.before.rg_mean(); }),
                             series("B/G before", [](const LevelFigures &l) { return l.before.bg_mean(); })}});
    chart.panels.push_back({"frame-to-frame change of the output table, mean (%)",
                            {series("inner nodes", [](const LevelFigures &l) { return l.stability.inner.mean_pct; }),
                             series("edge nodes", [](const LevelFigures &l) { return l.stability.edge.mean_pct; })}});
    chart.panels.push_back({"frame-to-frame change of the output table, max (%)",
                            {series("inner nodes", [](const LevelFigures &l) { return l.stability.inner.max_pct; }),
                             series("edge nodes", [](const LevelFigures &l) { return l.stability.edge.max_pct; })}});
    chart.panels.push_back({"centre colour gain drift over the frames (%)",
                            {series("R/G", [](const LevelFigures &l) { return l.stability.centre.rg_pct; }),
                             series("B/G", [](const LevelFigures &l) { return l.stability.centre.bg_pct; })}});
    if (r.rec.index) {
        chart.marked_x = double(r.levels[*r.rec.index].level);
        chart.marked_label = "recommended";
    }
    return draw_line_charts(chart);
}

Report render_html(const SweepOptions &o, const SweepResult &r, const Picture &png) {
    const Geometry &g = o.geometry;
    Report html("vexnar threshold sweep");
    html.add_note("Recording " + o.in.string() + ": " + std::to_string(r.frames) + " frames, " +
                  std::to_string(g.width) + " x " + std::to_string(g.height) + " frame, " +
                  std::to_string(g.elem_width) + " x " + std::to_string(g.elem_height) + " regions, " +
                  damping_text(o.damping_q16) + "; one library instance per level.");
    if (r.rec.index)
        html.set_recommendation("thres_level " + std::to_string(r.levels[*r.rec.index].level), r.rec.reason);
    else
        html.set_recommendation("none", r.rec.reason);
    ReportTable table{"one row per thres_level: residual = mean |worst corner vs centre| over the frames (%), change "
                      "= frame-to-frame change of the output table (%), drift = centre colour gain spread (%)",
                      kColumns,
                      {}};
    for (const LevelFigures &l : r.levels) table.rows.push_back(cells(l));
    html.add_sweep(table);
    html.add_picture(png, "the sweep's figures against thres_level", "sweep.png");
    return html;
}

void render_text(const SweepOptions &o, const SweepResult &r, std::ostream &out) {
    out << "swept thres_level " << o.levels.first << "-" << o.levels.second << " over " << r.frames << " frames of "
        << o.in.string() << " (" << damping_text(o.damping_q16) << ")\n";
    static const char *kHead[] = {"level", "failed", "R/G bef", "R/G aft", "B/G bef", "B/G aft", "removed", "in mean",
                                  "in max", "edge mean", "edge max", "ctr R/G", "ctr B/G", "us"};
    for (const char *h : kHead) out << std::setw(10) << h;
    out << "\n";
    for (const LevelFigures &l : r.levels) {
        const auto row = cells(l);
        out << std::setw(10) << row[0];
        for (std::size_t c = 2; c < row.size(); ++c) out << std::setw(10) << row[c];
        out << "\n";
    }
    out << "(residuals: mean |worst corner vs centre| over the frames, %; change: frame-to-frame change of the "
           "output table, %; ctr: centre colour gain drift, %)\n";
    if (r.rec.index)
        out << "recommended: thres_level " << r.levels[*r.rec.index].level << "\n";
    else
        out << "recommended: none\n";
    out << "  " << r.rec.reason << "\n"
        << "sweep.csv, sweep.json, sweep.png and report.html: " << o.out.string() << "\n";
}

// One level's instance and what it has measured so far.
struct LevelRun {
    explicit LevelRun(const SweepOptions &o, unsigned level) : lib(o.geometry, level, o.damping_q16) {
        figures.level = level;
    }
    Session lib;
    LevelFigures figures;
    StabilityMeter meter;
    double total_us = 0;
};

}  // namespace

int sweep_command(const SweepOptions &o, RunContext &ctx) {
    const Geometry &g = o.geometry;
    { const Session check(g, o.levels.first, o.damping_q16); }  // the geometry, before any reading
    const auto recorded = scan_recording(o.in);
    check_output_folder(o.in, o.out, "sweep");
    const ProtectedInputs inputs(recording_files(recorded));
    make_folder(o.out);
    check_output_folder(o.in, o.out, "sweep");

    std::vector<std::unique_ptr<LevelRun>> runs;  // one instance per level, side by side
    for (unsigned level = o.levels.first; level <= o.levels.second; ++level) {
        runs.push_back(std::make_unique<LevelRun>(o, level));
        if (const int32_t rc = runs.back()->lib.rc; rc != VEXNAR_OK) {
            ctx.text() << "thres_level " << level << ": vexnar_ctx_create: " << rc_name(rc) << " (" << rc << ")\n";
            return kExitFailedEstimation;
        }
    }
    {
        // Stopped while reading the frames, the sweep leaves sweep.json saying how far it came.
        std::size_t done = 0;
        const PartialSummary partial([&] {
            write_file_atomic(o.out / "sweep.json",
                              json_text({{"incomplete", true}, {"frames_done", done}, {"frames", recorded.size()}}, 2));
        });
        Progress progress(ctx, "sweep: frame", recorded.size());
        for (std::size_t k = 0; k < recorded.size(); ++k, done = k) {
            progress.step(k + 1);
            const FrameInputs f = read_inputs(recorded[k].files);
            const ChromaResidual before = chroma_residual(g, f.stats, f.applied);
            for (auto &run : runs) {
                LevelFigures &l = run->figures;
                vexnar_mesh_t out{};
                out.host_word = f.applied.host_word;
                const Timed t = run->lib.estimate(f.stats, f.applied, f.base, out);
                run->total_us += t.us;
                ++l.frames;
                l.before.add(before);
                if (t.rc != VEXNAR_OK) {
                    ++l.failed;
                    continue;
                }
                l.after.add(chroma_residual(g, f.stats, f.applied, &out));
                run->meter.add(out);
            }
        }
    }
    SweepResult r;
    r.frames = recorded.size();
    for (auto &run : runs) {
        run->figures.stability = run->meter.result();
        run->figures.time_us = run->total_us / double(std::max(1, run->figures.frames));
        r.levels.push_back(run->figures);
    }
    r.rec = recommend(r.levels);

    write_file_atomic(o.out / "sweep.csv", render_csv(r));
    write_file_atomic(o.out / "sweep.json", json_text(render_json(o, r), 2));
    const Picture png = render_chart(o, r);
    png.write_png(o.out / "sweep.png");
    render_html(o, r, png).write(o.out / "report.html");
    render_text(o, r, ctx.text());
    if (ctx.json) {
        json j = render_json(o, r);
        j["command"] = "sweep";
        j["out"] = o.out.string();
        ctx.out << json_text(j, 2);
    }
    return std::all_of(r.levels.begin(), r.levels.end(), [](const LevelFigures &l) { return l.failed == 0; })
               ? kExitOk
               : kExitFailedEstimation;
}

}  // namespace workbench
