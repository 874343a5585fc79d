// SPDX-License-Identifier: BSD-2-Clause
// demo: synthetic frames through a shading lens, estimated, reported, drawn.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iomanip>

#include "kit/synth.h"
#include "workbench/commands.h"
#include "workbench/demo_scene.h"
#include "workbench/figures.h"
#include "workbench/formats.h"
#include "workbench/lens.h"
#include "workbench/plot.h"
#include "workbench/report.h"
#include "workbench/text.h"

namespace workbench {
namespace {

using kit::Scene;

struct DemoOptions {
    fs::path out = "out/demo";
    int frames = 6;
    uint64_t seed = 1;
    Geometry geometry = kSensor13M;
    unsigned thres = kDefaultThres;
    // The tuner's own lens: the one this calibration table corrects (see
    // lens.h); empty for the built-in lens.
    fs::path lens;
    // Tables in effect and of the tuning; empty for the defaults of the lens.
    fs::path applied;
    fs::path base;
    // Each output table becomes the next frame's applied table: the frame's
    // statistics are rendered through it.
    bool closed_loop = false;
    // The instance's temporal damping, the Q16 speed a * 65536 (off by default).
    uint32_t damping_q16 = kDampingOff;
    uint32_t mode = VEXNAR_MODE_DEFINED;  // the instance's, recorded with every frame
    DemoSceneChoice scene;                // what the camera looks at, and its noise
    // The module's tables at its calibrated colour temperatures; with them
    // the same frames also go through an instance without, for comparison.
    std::optional<CalibrationPrior> calibration;
    std::vector<fs::path> calibration_files;  // read, so never written
};

// The demo's headline figures.
struct DemoReport {
    std::vector<int32_t> rc;      // per frame
    std::vector<double> time_us;  // per estimation
    ChromaResidual grey_before;   // grey card, applied table
    ChromaResidual grey_after;    // grey card re-rendered through the last output table
    ChromaResidual scene_before;  // last scene frame
    ChromaResidual scene_after;
    Stability stability;  // of the output tables over the sequence
};

// Heading, summary, HTML note and chart title take their wording from here, so the loop, damping
// and mode of a run read the same in all four.
std::string loop_text(const DemoOptions &o) {
    return std::string(o.closed_loop ? "closed loop" : "open loop") + ", " + damping_text(o.damping_q16) + ", mode " +
           mode_name(o.mode);
}

// One frame of the sequence, as measured.
struct DemoFrame {
    int index = 0;
    Timed call{};
    ChromaResidual scene_before, scene_after, grey_after;  // the last two for a frame that succeeded
    std::optional<Stability> step;                         // change from the previous output
    CentreGains centre;
    std::optional<KelvinEstimate> kelvin;  // where the estimate placed the scene along the calibration
    // With a calibration: the grey card through the output of an instance
    // without it, on the same frame; none where that frame failed there.
    std::optional<ChromaResidual> grey_after_without;
};

// What the demo gave: the record that the text, JSON and HTML forms are made of.
struct DemoResult {
    std::string lens, applied, base;  // what each is: built-in, made from the lens, or the file
    int32_t create_rc = VEXNAR_OK;
    std::vector<DemoFrame> frames;
    DemoReport report;
    ResidualSummary scene_before_all, scene_after_all, grey_after_all;
    int saturated_regions = 0;               // of the last frame
    std::optional<vexnar_mesh_t> last_out;   // of the last frame that succeeded
    bool last_ok = false;                    // the last frame succeeded
    vexnar_mesh_t result{};                  // its output, else the table in effect at it
    vexnar_ctx_stats_t fit{};                // the library's counts of the robust fits
    ResidualSummary grey_after_without_all;  // with a calibration: the instance without it
};

void render_heading(const DemoOptions &o, const DemoResult &r, std::ostream &out) {
    const Geometry &g = o.geometry;
    out << "vexnar demo: " << g.width << "x" << g.height << " frame, " << g.elem_width << "x" << g.elem_height
        << " regions, thres_level " << o.thres << ", " << o.frames << " frames, seed " << o.seed << "; " << loop_text(o)
        << "\n";
    out << "lens: " << r.lens << "; applied table: " << r.applied << "; base table: " << r.base << "\n";
    out << "vexnar_ctx_create: " << rc_name(r.create_rc) << " (" << r.create_rc << ")\n";
}

void render_frame(const DemoFrame &f, std::ostream &out) {
    out << "  frame " << f.index << ": " << rc_name(f.call.rc) << " (" << f.call.rc << ")  " << std::fixed
        << std::setprecision(1) << f.call.us << " us";
    if (f.call.rc == VEXNAR_OK) {
        const ChromaResidual &sb = f.scene_before, &sa = f.scene_after, &a = f.grey_after;
        out << "   scene R/G " << pct(sb.rg_worst) << " -> " << pct(sa.rg_worst) << " %  B/G " << pct(sb.bg_worst)
            << " -> " << pct(sa.bg_worst) << " %   change inner " << change_text(f.step, true) << " edge "
            << change_text(f.step, false) << "   centre R/G " << fixed(f.centre.rg, 4) << " B/G "
            << fixed(f.centre.bg, 4) << "   grey card after: R/G " << pct(a.rg_worst) << " %  B/G " << pct(a.bg_worst)
            << " %";
        if (f.grey_after_without)
            out << " (without the calibration " << pct(f.grey_after_without->rg_worst) << " / "
                << pct(f.grey_after_without->bg_worst) << " %)";
        if (f.kelvin) out << "   " << f.kelvin->kelvin << " K";
    }
    out << "\n";
}

// The table the "after" figures go through: the last frame's output where it
// succeeded, else the table in effect at it; none when no frame succeeded.
std::string result_table(const DemoResult &r) {
    if (r.last_ok) return "last output table";
    return r.last_out ? "the table in effect at the last frame, which failed"
                      : "no output table, every estimation failed";
}

// The demo's headline is the grey card: the lens alone, before and through the result table.
Headline demo_headline(const DemoResult &r) {
    return headline_of("grey card, " + result_table(r), r.report.grey_before, r.report.grey_after);
}

// The same frames through an instance without the calibration, against the
// line above (with it), and where the last frame placed the scene.
void render_without(const DemoResult &r, std::ostream &out) {
    const ResidualSummary &w = r.grey_after_without_all;
    out << "  the same, an instance without the calibration: R/G " << fixed(w.rg_mean(), 2) << " ("
        << fixed(w.rg_max(), 2) << ") %, B/G " << fixed(w.bg_mean(), 2) << " (" << fixed(w.bg_max(), 2) << ") %\n";
    if (!r.frames.empty() && r.frames.back().kelvin)
        out << "  last frame's " << kelvin_text(r.frames.back().kelvin) << "\n";
}

void render_summary(const DemoOptions &o, const DemoResult &r, std::ostream &out) {
    const DemoReport &rep = r.report;
    std::vector<double> times = rep.time_us;
    std::sort(times.begin(), times.end());
    double mean = 0;
    for (double t : times) mean += t / double(times.size());
    const int good = int(std::count(rep.rc.begin(), rep.rc.end(), VEXNAR_OK));
    out << "\nsummary (" << loop_text(o) << ")\n"
        << "  " << headline_text(demo_headline(r)) << "\n"
        << "  estimations: " << good << " of " << o.frames << " VEXNAR_OK; " << std::fixed << std::setprecision(1)
        << mean << " us per estimation (mean), " << times.front() << " us (fastest)\n";
    if (const std::string fit = robust_fit_line(o.mode, r.fit, std::size_t(o.frames)); !fit.empty())
        out << "  " << fit << "\n";
    print_stability(out, rep.stability);
    out << "  scene, every frame, |worst corner vs centre| mean (max): "
        << residual_means_text(r.scene_before_all, r.scene_after_all) << "\n"
        << "  grey card through every frame's output, |worst| mean (max): R/G " << fixed(r.grey_after_all.rg_mean(), 2)
        << " (" << fixed(r.grey_after_all.rg_max(), 2) << ") %, B/G " << fixed(r.grey_after_all.bg_mean(), 2) << " ("
        << fixed(r.grey_after_all.bg_max(), 2) << ") %\n";
    if (o.calibration) render_without(r, out);
    out << "  last frame: " << r.saturated_regions << " of " << VEXNAR_STATS_SIZE
        << " regions lost Gr pixels to saturation\n";
    print_residual_table(out,
                         ("residual colour shading on a grey card (the lens alone), " + result_table(r) + ":").c_str(),
                         rep.grey_before, rep.grey_after);
    print_residual_table(out, "on the last scene frame (includes the scene's colours):", rep.scene_before,
                         rep.scene_after);
    out << "  pictures: applied.png base.png out.png correction.png greycard_before_after.png scene_before_after.png "
           "frames.png\n"
        << "  report (pictures and figures, for a browser): report.html\n"
        << "  recorded frames for replay: " << (o.out / "frames").string() << "\n"
        << "pictures, tables and summary.json are in " << fs::absolute(o.out).lexically_normal().string() << "\n";
}

json frame_json(const DemoFrame &f) {
    json fj;
    fj["frame"] = f.index;
    fj["rc"] = f.call.rc;
    fj["time_us"] = std::round(f.call.us * 10.0) / 10.0;
    fj["scene_before"] = residual_json(f.scene_before);
    if (f.call.rc == VEXNAR_OK) {
        fj["scene_after"] = residual_json(f.scene_after);
        fj["grey_card_after"] = residual_json(f.grey_after);
        fj["change_from_previous"] = f.step ? stability_json(*f.step) : json(nullptr);
        fj["centre_gains"] = {{"rg", gain_json(f.centre.rg)}, {"bg", gain_json(f.centre.bg)}};
        add_kelvin_json(fj, f.kelvin);
    }
    if (f.grey_after_without) fj["grey_card_after_without_calibration"] = residual_json(*f.grey_after_without);
    return fj;
}

json render_json(const DemoOptions &o, const DemoResult &r) {
    const Geometry &g = o.geometry;
    const DemoReport &rep = r.report;
    json j;
    j["headline"] = headline_json(demo_headline(r));
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["thres_level"] = o.thres;
    j["seed"] = o.seed;
    j["scene"] = demo_scene_name(o.scene.scene);
    j["noise_pct"] = o.scene.noise_pct;
    j["closed_loop"] = o.closed_loop;
    j["damping_q16"] = o.damping_q16;
    j["mode"] = mode_name(o.mode);
    j["rc"] = rep.rc;
    j["time_us"] = rep.time_us;
    if (o.mode != VEXNAR_MODE_DEFINED) j["robust_fit"] = fit_json(r.fit);
    j["grey_card"] = {{"before", residual_json(rep.grey_before)}, {"after", residual_json(rep.grey_after)}};
    j["scene_last_frame"] = {{"before", residual_json(rep.scene_before)}, {"after", residual_json(rep.scene_after)}};
    j["scene_every_frame"] = {{"before", summary_json(r.scene_before_all)}, {"after", summary_json(r.scene_after_all)}};
    j["grey_card_every_frame_after"] = summary_json(r.grey_after_all);
    j["stability"] = stability_json(rep.stability);
    if (o.calibration)
        j["calibration"] = {{"source", o.calibration->source},
                            {"kelvin", o.calibration->kelvin},
                            {"grey_card_every_frame_after_without", summary_json(r.grey_after_without_all)}};
    j["frames"] = json::array();
    for (const DemoFrame &f : r.frames) j["frames"].push_back(frame_json(f));
    return j;
}

Report render_html(const DemoOptions &o, const DemoResult &r) {
    const Geometry &g = o.geometry;
    const DemoReport &rep = r.report;
    Report html("vexnar demo");
    const Headline head = demo_headline(r);
    html.set_headline(headline_text(head), head.worse());
    html.add_note(std::to_string(g.width) + " x " + std::to_string(g.height) + " frame, " +
                  std::to_string(g.elem_width) + " x " + std::to_string(g.elem_height) + " regions, thres_level " +
                  std::to_string(o.thres) + ", " + std::to_string(o.frames) + " frames, seed " +
                  std::to_string(o.seed) + "; " + loop_text(o) + ".");
    ReportTable per_frame{
        "per frame: the scene frame's estimation, its residual, the change of the output table "
        "from the previous one (mean / max over the nodes), and the grey card through the output",
        {"frame", "result", "time (us)", "scene R/G before → after (%)", "scene B/G before → after (%)",
         "change inner (%)", "change edge (%)", "centre R/G", "centre B/G", "grey card after R/G (%)",
         "grey card after B/G (%)"},
        {}};
    for (const DemoFrame &f : r.frames) {
        const ChromaResidual &sb = f.scene_before, &sa = f.scene_after, &a = f.grey_after;
        std::vector<std::string> row{std::to_string(f.index), std::string(rc_name(f.call.rc)), fixed(f.call.us, 1)};
        if (f.call.rc == VEXNAR_OK) {
            for (const std::string &v :
                 {pct(sb.rg_worst) + " → " + pct(sa.rg_worst), pct(sb.bg_worst) + " → " + pct(sa.bg_worst),
                  change_text(f.step, true), change_text(f.step, false), fixed(f.centre.rg, 4), fixed(f.centre.bg, 4),
                  pct(a.rg_worst), pct(a.bg_worst)})
                row.push_back(v);
        } else {
            row.push_back(pct(sb.rg_worst) + " → ");
            row.push_back(pct(sb.bg_worst) + " → ");
            for (int e = 0; e < 6; ++e) row.emplace_back();
        }
        per_frame.rows.push_back(std::move(row));
    }
    html.add_table(per_frame);
    const Stability &s = rep.stability;
    html.add_table({"over the sequence: frame-to-frame change of the output table (" + std::to_string(s.pairs) +
                        " frame pairs) and the centre's colour gains (" + std::to_string(s.tables) + " tables)",
                    {"", "mean (%)", "max (%)"},
                    {{"inner nodes", fixed(s.inner.mean_pct, 2), fixed(s.inner.max_pct, 2)},
                     {"edge nodes", fixed(s.edge.mean_pct, 2), fixed(s.edge.max_pct, 2)},
                     {"centre R/G drift " + fixed(s.centre.lo.rg, 4) + " to " + fixed(s.centre.hi.rg, 4),
                      fixed(s.centre.rg_pct, 2), ""},
                     {"centre B/G drift " + fixed(s.centre.lo.bg, 4) + " to " + fixed(s.centre.hi.bg, 4),
                      fixed(s.centre.bg_pct, 2), ""}}});
    const ResidualSummary &b = r.scene_before_all, &a = r.scene_after_all;
    html.add_table({"residual colour shading, worst corner vs centre (%)",
                    {"", "R/G before", "R/G after", "B/G before", "B/G after"},
                    {{"grey card (the lens alone), last output", pct(rep.grey_before.rg_worst),
                      pct(rep.grey_after.rg_worst), pct(rep.grey_before.bg_worst), pct(rep.grey_after.bg_worst)},
                     {"last scene frame", pct(rep.scene_before.rg_worst), pct(rep.scene_after.rg_worst),
                      pct(rep.scene_before.bg_worst), pct(rep.scene_after.bg_worst)},
                     {"every scene frame, |worst| mean", fixed(b.rg_mean(), 2), fixed(a.rg_mean(), 2),
                      fixed(b.bg_mean(), 2), fixed(a.bg_mean(), 2)},
                     {"every scene frame, |worst| max", fixed(b.rg_max(), 2), fixed(a.rg_max(), 2),
                      fixed(b.bg_max(), 2), fixed(a.bg_max(), 2)}}});
    if (o.calibration) {
        const ResidualSummary &with = r.grey_after_all, &without = r.grey_after_without_all;
        const auto row = [](const std::string &what, const ResidualSummary &s) {
            return std::vector<std::string>{what, fixed(s.rg_mean(), 2), fixed(s.rg_max(), 2), fixed(s.bg_mean(), 2),
                                            fixed(s.bg_max(), 2)};
        };
        html.add_table({"the grey card through every frame's output, |worst corner| (%): with the calibration " +
                            o.calibration->source + ", and through an instance without it on the same frames",
                        {"", "R/G mean", "R/G max", "B/G mean", "B/G max"},
                        {row("with the calibration", with), row("without", without)}});
    }
    return html;
}

// The tables the demo runs with: the lens's fall-off (none for the built-in
// lens) and the applied and base tables, read and checked before anything
// is written.
struct DemoTables {
    std::optional<vexnar_mesh_t> falloff;
    vexnar_mesh_t applied{}, base{};
    const vexnar_mesh_t *lens() const { return falloff ? &*falloff : nullptr; }
};

std::vector<fs::path> table_inputs(const DemoOptions &o) {
    std::vector<fs::path> files;
    for (const fs::path *p : {&o.lens, &o.applied, &o.base})
        if (!p->empty())
            for (const fs::path &f : table_files(*p)) files.push_back(f);
    return files;
}

DemoTables read_tables(const DemoOptions &o) {
    DemoTables t;
    if (!o.lens.empty()) {
        const vexnar_mesh_t cal = read_table(o.lens);
        t.falloff = lens_falloff(cal, o.lens.string());
        t.applied = lens_applied_table(cal, o.lens.string());
        t.base = lens_base_table(cal, o.lens.string());
    } else {
        t.applied = partial_applied_table(o.geometry);
        t.base = base_table(o.geometry);
    }
    if (!o.applied.empty()) t.applied = read_table(o.applied);
    if (!o.base.empty()) t.base = read_table(o.base);
    const auto check = [](const char *opt, const fs::path &path, const vexnar_mesh_t &table) {
        if (const auto why = first_unusable_gain(table))
            throw UsageError(std::string(opt) + " " + path.string() + ": " + *why);
    };
    // The built-in tables and those made from a lens are checked where they are made.
    if (!o.applied.empty()) check("--applied", o.applied, t.applied);
    if (!o.base.empty()) check("--base", o.base, t.base);
    return t;
}

// The sequence's statistics, the table each was gathered through, and the
// estimations.
struct DemoSequence {
    std::vector<FrameStats> stats;
    std::vector<vexnar_mesh_t> applied_of, outs;
    std::vector<Timed> timed;
    std::vector<std::optional<KelvinEstimate>> kelvin;
};

// Open loop, every frame is rendered through the same applied table before
// the first estimation, and the estimations run back to back: the time per
// estimation is then the library's own, not that of caches the
// multi-threaded renderer has just emptied. Closed loop, frame f + 1 is
// rendered through frame f's output (a failed frame leaves the table in
// effect as it was), so rendering and estimation alternate.
DemoSequence run_sequence(const DemoOptions &o, const DemoTables &t, Session &lib) {
    const std::size_t n = std::size_t(o.frames);
    DemoSequence q{
        std::vector<FrameStats>(n), std::vector<vexnar_mesh_t>(n, t.applied), std::vector<vexnar_mesh_t>(n), {}, {}};
    if (!o.closed_loop) {
        for (std::size_t k = 0; k < n; ++k)
            q.stats[k] = demo_statistics(o.geometry, o.scene, int(k), o.seed, t.applied, t.lens());
        for (std::size_t k = 0; k < n; ++k) {
            q.timed.push_back(lib.estimate(q.stats[k], t.applied, t.base, q.outs[k]));
            q.kelvin.push_back(lib.estimated_kelvin());
        }
        return q;
    }
    vexnar_mesh_t in_effect = t.applied;
    for (std::size_t k = 0; k < n; ++k) {
        q.applied_of[k] = in_effect;
        q.stats[k] = demo_statistics(o.geometry, o.scene, int(k), o.seed, in_effect, t.lens());
        q.outs[k].host_word = in_effect.host_word;
        q.timed.push_back(lib.estimate(q.stats[k], in_effect, t.base, q.outs[k]));
        q.kelvin.push_back(lib.estimated_kelvin());
        if (q.timed.back().rc == VEXNAR_OK) in_effect = q.outs[k];
    }
    return q;
}

// With a calibration, each frame's grey card through the output of an
// instance without it, given the same statistics through the same tables:
// what the calibration changes, frame by frame.
std::vector<std::optional<ChromaResidual>> grey_without_calibration(const DemoOptions &o, const DemoTables &t,
                                                                    const DemoSequence &q, const FrameStats &grey) {
    std::vector<std::optional<ChromaResidual>> v(q.stats.size());
    if (!o.calibration) return v;
    Session without(o.geometry, o.thres, o.damping_q16, o.mode);
    for (std::size_t k = 0; k < q.stats.size(); ++k) {
        vexnar_mesh_t out{};
        out.host_word = q.applied_of[k].host_word;
        if (without.estimate(q.stats[k], q.applied_of[k], t.base, out).rc == VEXNAR_OK)
            v[k] = chroma_residual(o.geometry, grey, t.applied, &out);
    }
    return v;
}

// Each frame written for replay and measured, its line shown as it comes;
// then the figures of the last frame and of the sequence.
void measure_frames(const DemoOptions &o, const DemoTables &t, const DemoSequence &q, const FrameStats &grey,
                    DemoResult &r, std::ostream &text) {
    const Geometry &g = o.geometry;
    const std::vector<std::optional<ChromaResidual>> without = grey_without_calibration(o, t, q, grey);
    DemoReport &rep = r.report;
    StabilityMeter stability;
    for (int f = 0; f < o.frames; ++f) {
        const std::size_t k = std::size_t(f);
        const FrameStats &s = q.stats[k];
        const vexnar_mesh_t &in_effect = q.applied_of[k], &out = q.outs[k];
        DemoFrame fr;
        fr.index = f;
        fr.call = q.timed[k];
        fr.kelvin = q.kelvin[k];
        fr.grey_after_without = without[k];
        if (fr.grey_after_without) r.grey_after_without_all.add(*fr.grey_after_without);
        rep.rc.push_back(fr.call.rc);
        rep.time_us.push_back(fr.call.us);
        write_recorded_frame(o.out / "frames", f, s, in_effect, t.base, o.mode, o.damping_q16);
        fr.scene_before = chroma_residual(g, s, in_effect);
        r.scene_before_all.add(fr.scene_before);
        if (fr.call.rc == VEXNAR_OK) {
            write_file_atomic(o.out / "frames" / dump_file_name(kOutName, f), encode_table_raw(out));
            fr.scene_after = chroma_residual(g, s, in_effect, &out);
            fr.grey_after = chroma_residual(g, grey, t.applied, &out);
            r.scene_after_all.add(fr.scene_after);
            r.grey_after_all.add(fr.grey_after);
            if (r.last_out) fr.step = StabilityMeter::between(*r.last_out, out);
            stability.add(out);
            fr.centre = centre_gains(out);
            r.last_out = out;
        }
        render_frame(fr, text);
        r.frames.push_back(std::move(fr));
    }
    const FrameStats &last = q.stats.back();
    for (int n = 0; n < VEXNAR_STATS_SIZE; ++n) r.saturated_regions += last.ch[kGr].cnt[n] < g.channel_sites() ? 1 : 0;
    const vexnar_mesh_t &last_applied = q.applied_of.back();
    r.last_ok = rep.rc.back() == VEXNAR_OK;
    r.result = r.last_ok ? *r.last_out : last_applied;
    rep.scene_before = chroma_residual(g, last, last_applied);
    if (r.last_out) {
        rep.grey_after = chroma_residual(g, grey, t.applied, &r.result);
        rep.scene_after = chroma_residual(g, last, last_applied, &r.result);
    } else {
        rep.grey_after = rep.scene_after = no_residual();  // nothing was corrected: "after" is n/a
    }
    rep.stability = stability.result();
}

// The tables, the pictures and the report.
void write_pictures(const DemoOptions &o, const DemoTables &t, const DemoSequence &q, const FrameStats &grey,
                    const DemoResult &r) {
    const Geometry &g = o.geometry;
    const DemoReport &rep = r.report;
    write_table(o.out / "applied.csv", t.applied);
    write_table(o.out / "base.csv", t.base);
    if (r.last_ok) write_table(o.out / "out.csv", r.result);
    Report html = render_html(o, r);
    const auto picture = [&](const Picture &p, const std::string &file, const std::string &caption) {
        p.write_png(o.out / file);
        html.add_picture(p, caption, file);
    };
    // The three tables' colour gains on one scale per ratio, so that the
    // pictures compare: R/G over the three tables' R/G, B/G likewise.
    const TableView colour{{}, true};
    std::vector<Range> gains;
    for (std::size_t ratio = 0; ratio < 2; ++ratio) {
        std::vector<MeshField> same;
        for (const vexnar_mesh_t *table : {&t.applied, &t.base, &r.result})
            same.push_back(table_fields(*table, colour)[ratio]);
        gains.push_back(shared_range(same, ColourMap::kSequential));
    }
    picture(
        draw_table(t.applied, colour, "applied table (in effect for the statistics): colour gains", nullptr, {}, gains),
        "applied.png", "applied table, R/G and B/G, each ratio on its own scale");
    picture(draw_table(t.base, colour, "base table: colour gains", nullptr, {}, gains), "base.png",
            "base table, R/G and B/G, on the applied table's scales");
    if (r.last_ok) {
        picture(draw_table(r.result, colour, "output table of the last frame: colour gains", nullptr, {}, gains),
                "out.png", "output table of the last frame, R/G and B/G, on the applied table's scales");
        picture(draw_table(r.result, colour, "correction: output / applied colour gains", &t.applied), "correction.png",
                "how the output changes the applied table's colour gains (1 = unchanged)");
    }
    picture(
        draw_before_after(region_colours(g, grey, t.applied, nullptr), region_colours(g, grey, t.applied, &r.result),
                          rep.grey_before, rep.grey_after, "grey card through the same lens"),
        "greycard_before_after.png", "grey card, before and after");
    const FrameStats &last = q.stats.back();
    const vexnar_mesh_t &last_applied = q.applied_of.back();
    picture(draw_before_after(region_colours(g, last, last_applied, nullptr),
                              region_colours(g, last, last_applied, &r.result), rep.scene_before, rep.scene_after,
                              "scene, frame " + std::to_string(o.frames - 1)),
            "scene_before_after.png", "last scene frame, before and after");
    FrameSeries series;
    for (const DemoFrame &f : r.frames) {
        const bool good = f.call.rc == VEXNAR_OK;
        series.add(f.index, f.scene_before, good ? &f.scene_after : nullptr, f.step,
                   good ? std::optional(f.centre) : std::nullopt, good ? &f.grey_after : nullptr);
    }
    picture(frames_chart("the demo's " + std::to_string(o.frames) + " frames, " + loop_text(o), series), "frames.png",
            "the figures against the frame number");
    html.write(o.out / "report.html");
}

int run_demo(const DemoOptions &o, RunContext &ctx) {
    Session lib(o.geometry, o.thres, o.damping_q16, o.mode);
    if (lib.rc != VEXNAR_OK) throw UsageError(std::string("demo: vexnar_ctx_create: ") + std::string(rc_name(lib.rc)));
    std::vector<fs::path> inputs_read = table_inputs(o);
    for (const fs::path &f : o.calibration_files) inputs_read.push_back(f);
    const ProtectedInputs inputs(inputs_read);
    lib.set_calibration(o.calibration);
    const DemoTables t = read_tables(o);
    DemoResult r;
    // Tables not given are the built-in ones, or with --lens made from the lens.
    const std::string made = o.lens.empty() ? std::string("built-in") : "made from the lens";
    r.lens = o.lens.empty() ? std::string("built-in") : "the one " + o.lens.string() + " corrects";
    r.applied = o.applied.empty() ? made : o.applied.string();
    r.base = o.base.empty() ? made : o.base.string();
    r.create_rc = lib.rc;
    std::ostream &text = ctx.text();
    render_heading(o, r, text);
    make_folder(o.out);
    make_folder(o.out / "frames");
    const FrameStats grey = render_statistics(o.geometry, Scene::kGreyCard, 0, o.seed, t.applied, t.lens());
    r.report.grey_before = chroma_residual(o.geometry, grey, t.applied);
    const DemoSequence q = run_sequence(o, t, lib);
    r.fit = lib.fit_stats();
    const PartialSummary partial([&] {
        json j;
        j["incomplete"] = true;
        j["frames_done"] = r.frames.size();
        j["frames"] = json::array();
        for (const DemoFrame &f : r.frames) j["frames"].push_back(frame_json(f));
        write_file_atomic(o.out / "summary.json", json_text(j, 2));
    });
    measure_frames(o, t, q, grey, r, text);
    write_pictures(o, t, q, grey, r);
    const json summary = render_json(o, r);
    write_file_atomic(o.out / "summary.json", json_text(summary, 2));
    render_summary(o, r, text);
    if (ctx.json) {
        json j = summary;
        j["command"] = "demo";
        j["out"] = o.out.string();
        ctx.out << json_text(j, 2);
    }
    const auto &rc = r.report.rc;
    return std::all_of(rc.begin(), rc.end(), [](int32_t c) { return c == VEXNAR_OK; }) ? kExitOk
                                                                                       : kExitFailedEstimation;
}

// The demo's options over the tuning file; its geometry defaults to a 13 MP sensor's.
struct DemoCli {
    DemoOptions o;
    Settings set;
    std::string scene = "pan";

    void declare(CLI::App &c) {
        add_out_folder(c, o.out, "Output folder");
        add_frames(c, o.frames, 1);
        add_seed(c, o.seed);
        add_geometry(c, set, &kSensor13M);
        add_thres(c, set);
        add_lens(c, set, "Your own lens: the one this calibration table corrects",
                 "; its fall-off is the table's inverse, 1 at the centre");
        c.add_option("--applied", set.applied,
                     "Table in effect for the statistics (default: built-in, or with --lens 90 % of its vignetting "
                     "and 45 % of its colour shading corrected)");
        c.add_option("--base", set.base,
                     "Base table of the tuning (default: built-in, or with --lens all of its vignetting and 70 % of "
                     "its colour shading)");
        c.add_flag("--closed-loop", o.closed_loop,
                   "Each output table becomes the next frame's applied table (its statistics rendered through it)");
        add_damping(c, set);
        add_mode(c, set);
        add_calibration(c, set);
        c.add_option("--scene", scene,
                     "What the camera looks at: pan (the textured scene, panning a little each frame), still (the "
                     "same, held still: the frame-to-frame change is then the estimation's own flicker) or patches "
                     "(coloured patches on a grey card, still) or sky (a clear sky filling the frame, bluer at the "
                     "top: a colour "
                     "gradient that only --calibration tells from shading)")
            ->capture_default_str()
            ->check(CLI::IsMember({"pan", "still", "patches", "sky"}));
        c.add_option("--noise", o.scene.noise_pct,
                     "Noise per region: each channel's sum times 1 + N(0, PCT %), a stream per frame, as the quality "
                     "benchmark adds it")
            ->capture_default_str()
            ->check(CLI::Range(0.0, kMaxDemoNoisePct));
    }

    int run(const Settings &file, RunContext &ctx) {
        const Settings s = merged(set, file);
        o.scene.scene = parse_demo_scene(scene);
        o.geometry = geometry_of(s, &kSensor13M);
        o.thres = thres_of(s, ctx.err);
        o.damping_q16 = damping_of(s);
        o.lens = s.lens.value_or(fs::path());
        o.applied = s.applied.value_or(fs::path());
        o.base = s.base.value_or(fs::path());
        o.mode = mode_of(s);
        o.calibration = calibration_of(s);
        o.calibration_files = calibration_files(s);
        return run_demo(o, ctx);
    }
};

}  // namespace

Command demo_command() {
    return command_of<DemoCli>("demo", "Synthetic frames through a shading lens: estimate, report, draw (default)");
}

}  // namespace workbench
