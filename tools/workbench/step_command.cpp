// SPDX-License-Identifier: BSD-2-Clause
// step: a closed-loop sequence whose illuminant changes at a chosen frame,
// run once per damping speed: how fast each speed follows the new light and
// how steady it is on the way.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iomanip>

#include "kit/synth.h"
#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"
#include "workbench/lens.h"
#include "workbench/chart.h"
#include "workbench/plot.h"
#include "workbench/report.h"
#include "workbench/text.h"

namespace workbench {
namespace {

using kit::Scene;

struct StepOptions {
    fs::path out = "out/step";
    Geometry geometry = kSensor1080p;
    unsigned thres = kDefaultThres;
    uint32_t mode = VEXNAR_MODE_DEFINED;
    int frames = 40;
    int step_at = 10;  // the first frame under the new light
    uint64_t seed = 1;
    bool scene_grey = true;  // the library sees a grey card (else the textured scene)
    // The module's calibration tables before and after the step; both empty
    // for the built-in lens and its second light.
    fs::path lens, lens_after;
    std::vector<uint32_t> dampings;  // one closed-loop run each
};

// A sequence has settled from the first frame after the step from which
// every later output has every gain within kSettleNodePct of the last
// output's, and the grey card's residual within kSettleGreyPts of its last
// value.
constexpr double kSettleNodePct = 0.5;
constexpr double kSettleGreyPts = 0.5;

// The built-in lens's second state: the same vignetting under a light whose
// colour shading differs, R's half as strong and B's one and a half times,
// as a cooler light shifts the lens's colour fall-off.
constexpr double kBuiltinAfterRedShare = 0.5;
constexpr double kBuiltinAfterBlueShare = 1.5;

// The built-in lens's fall-off on the mesh nodes, with its colour shading
// (each plane relative to the mean green) raised to `red` and `blue`.
vexnar_mesh_t builtin_falloff(const Geometry &g, double red, double blue) {
    vexnar_mesh_t t{};
    float *planes[4] = {t.r, t.gr, t.gb, t.b};
    for (int row = 0; row < VEXNAR_MESH_ROWS; ++row)
        for (int col = 0; col < VEXNAR_MESH_COLS; ++col) {
            const double px = double(col) * g.width / (VEXNAR_MESH_COLS - 1);
            const double py = double(row) * g.height / (VEXNAR_MESH_ROWS - 1);
            double v[4];
            for (int c = 0; c < 4; ++c) v[c] = kit::lens_response(g, c, px, py);
            const double green = (v[1] + v[2]) / 2;
            const int n = row * VEXNAR_MESH_COLS + col;
            planes[0][n] = float(green * std::pow(v[0] / green, red));
            planes[1][n] = float(v[1]);
            planes[2][n] = float(v[2]);
            planes[3][n] = float(green * std::pow(v[3] / green, blue));
        }
    return t;
}

struct StepFrame {
    int index = 0;
    int32_t rc = VEXNAR_OK;
    ChromaResidual grey;            // the grey card under this frame's light, through its output
    std::optional<Stability> step;  // change from the previous output
};

struct SpeedRun {
    uint32_t damping_q16 = kDampingOff;
    std::vector<StepFrame> frames;
    std::optional<int> settle_frames;  // counted from the step frame (1: settled at once)
    int failed = 0;
};

struct StepResult {
    std::string lens, lens_after;
    ChromaResidual grey_before_step;  // the new light through the table in effect at the step, no damping
    std::vector<SpeedRun> runs;
};

double max_gain_change_pct(const vexnar_mesh_t &a, const vexnar_mesh_t &final_table) {
    double worst = 0;
    const float *pa[4] = {a.r, a.gr, a.gb, a.b};
    const float *pf[4] = {final_table.r, final_table.gr, final_table.gb, final_table.b};
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            worst = std::max(worst, std::fabs(double(pa[p][n]) / double(pf[p][n]) - 1.0) * 100.0);
    return worst;
}

// Frames to settle, counted so that a sequence settled at the step frame
// itself takes 1; none when the last frame is the first settled one (the
// sequence ended before it could be seen to stay).
std::optional<int> frames_to_settle(const StepOptions &o, const std::vector<vexnar_mesh_t> &outs,
                                    const std::vector<StepFrame> &frames) {
    const std::size_t last = outs.size() - 1;
    const ChromaResidual &fin = frames[last].grey;
    std::size_t first = last;
    for (std::size_t k = last + 1; k-- > std::size_t(o.step_at);) {
        const bool near = frames[k].rc == VEXNAR_OK && max_gain_change_pct(outs[k], outs[last]) <= kSettleNodePct &&
                          std::fabs(frames[k].grey.rg_worst - fin.rg_worst) <= kSettleGreyPts &&
                          std::fabs(frames[k].grey.bg_worst - fin.bg_worst) <= kSettleGreyPts;
        if (!near) break;
        first = k;
    }
    if (first == last && last > std::size_t(o.step_at)) return std::nullopt;
    return int(first) - o.step_at + 1;
}

std::string settle_text(const SpeedRun &s) {
    return s.settle_frames ? std::to_string(*s.settle_frames) + " frame" + (*s.settle_frames == 1 ? "" : "s")
                           : std::string("not settled within the sequence");
}

Headline step_headline(const StepResult &r) {
    const SpeedRun &s = r.runs.front();
    return headline_of("grey card under the new light, table in effect at the step -> last output, " +
                           damping_text(s.damping_q16),
                       r.grey_before_step, s.frames.back().grey);
}

std::string heading_text(const StepOptions &o, const StepResult &r) {
    const Geometry &g = o.geometry;
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " frame, " + std::to_string(g.elem_width) + "x" +
           std::to_string(g.elem_height) + " regions, thres_level " + std::to_string(o.thres) + ", mode " +
           mode_name(o.mode) + ", " +
           std::to_string(o.frames) + " frames, the light changes at frame " + std::to_string(o.step_at) + ", " +
           (o.scene_grey ? "grey card" : "textured scene") + ", closed loop; lens " + r.lens + ", after the step " +
           r.lens_after;
}

void render_text(const StepOptions &o, const StepResult &r, std::ostream &out) {
    out << "vexnar illuminant step: " << heading_text(o, r) << "\n";
    for (const SpeedRun &s : r.runs) {
        out << damping_text(s.damping_q16) << "\n";
        for (const StepFrame &f : s.frames) {
            out << "  frame " << std::setw(3) << f.index << (f.index == o.step_at ? " (step)" : "       ") << ": "
                << rc_name(f.rc);
            if (f.rc == VEXNAR_OK)
                out << "   grey card R/G " << pct(f.grey.rg_worst) << " %  B/G " << pct(f.grey.bg_worst)
                    << " %   change inner " << change_text(f.step, true) << " edge " << change_text(f.step, false);
            out << "\n";
        }
    }
    out << "\nsummary\n  " << headline_text(step_headline(r)) << "\n"
        << "  frames to settle after the step (every gain within " << fixed(kSettleNodePct, 1)
        << " % of its final value, the grey card within " << fixed(kSettleGreyPts, 1) << " points):\n";
    for (const SpeedRun &s : r.runs)
        out << "    damping " << s.damping_q16 << ": " << settle_text(s) << "; grey card at the end R/G "
            << pct(s.frames.back().grey.rg_worst) << " %  B/G " << pct(s.frames.back().grey.bg_worst) << " %\n";
    out << "step.json, step.png and report.html: " << o.out.string() << "\n";
}

json render_json(const StepOptions &o, const StepResult &r) {
    const Geometry &g = o.geometry;
    json j;
    j["headline"] = headline_json(step_headline(r));
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["thres_level"] = o.thres;
    j["mode"] = mode_name(o.mode);
    j["frames"] = o.frames;
    j["step_at"] = o.step_at;
    j["seed"] = o.seed;
    j["scene"] = o.scene_grey ? "grey_card" : "scene";
    j["lens"] = r.lens;
    j["lens_after"] = r.lens_after;
    j["settle_node_pct"] = kSettleNodePct;
    j["settle_grey_card_pts"] = kSettleGreyPts;
    j["grey_card_at_step"] = residual_json(r.grey_before_step);
    j["speeds"] = json::array();
    for (const SpeedRun &s : r.runs) {
        json js;
        js["damping_q16"] = s.damping_q16;
        js["settle_frames"] = s.settle_frames ? json(*s.settle_frames) : json(nullptr);
        js["failed"] = s.failed;
        js["per_frame"] = json::array();
        for (const StepFrame &f : s.frames) {
            json jf{{"frame", f.index}, {"rc", f.rc}};
            if (f.rc == VEXNAR_OK) {
                jf["grey_card"] = residual_json(f.grey);
                jf["change_from_previous"] = f.step ? stability_json(*f.step) : json(nullptr);
            }
            js["per_frame"].push_back(std::move(jf));
        }
        j["speeds"].push_back(std::move(js));
    }
    return j;
}

Picture render_chart(const StepOptions &o, const StepResult &r) {
    LineChart chart;
    chart.title = "illuminant step at frame " + std::to_string(o.step_at) + ", closed loop, per damping speed";
    chart.x_label = "frame";
    for (int f = 0; f < o.frames; ++f) chart.x.push_back(double(f));
    const auto series = [&](auto get) {
        std::vector<Series> v;
        for (const SpeedRun &s : r.runs) {
            Series line{"damping " + std::to_string(s.damping_q16), {}};
            for (const StepFrame &f : s.frames) line.y.push_back(f.rc == VEXNAR_OK ? get(f) : std::nan(""));
            v.push_back(std::move(line));
        }
        return v;
    };
    chart.panels.push_back({"grey card R/G, |worst corner vs centre| (%)",
                            series([](const StepFrame &f) { return std::fabs(f.grey.rg_worst); })});
    chart.panels.push_back({"grey card B/G, |worst corner vs centre| (%)",
                            series([](const StepFrame &f) { return std::fabs(f.grey.bg_worst); })});
    chart.panels.push_back({"change of the output table from the previous, inner nodes, mean (%)",
                            series([](const StepFrame &f) { return f.step ? f.step->inner.mean_pct : std::nan(""); })});
    chart.marked_x = double(o.step_at);
    chart.marked_label = "light changes";
    return draw_line_charts(chart);
}

Report render_html(const StepOptions &o, const StepResult &r, const Picture &png) {
    Report html("vexnar illuminant step");
    const Headline head = step_headline(r);
    html.set_headline(headline_text(head), head.worse());
    html.add_note(heading_text(o, r) + ".");
    ReportTable settle{"frames to settle after the step: every gain within " + fixed(kSettleNodePct, 1) +
                           " % of its final value and the grey card within " + fixed(kSettleGreyPts, 1) + " points",
                       {"damping (Q16)", "frames to settle", "grey card R/G at the end (%)",
                        "grey card B/G at the end (%)"},
                       {}};
    for (const SpeedRun &s : r.runs)
        settle.rows.push_back({std::to_string(s.damping_q16), settle_text(s), pct(s.frames.back().grey.rg_worst),
                               pct(s.frames.back().grey.bg_worst)});
    html.add_table(settle);
    // One table for every speed, a row a frame, so that the speeds compare side by side.
    ReportTable t{"per frame and damping speed: the grey card under that frame's light through its output (worst "
                  "corner, %) and the change of the output from the previous one (inner nodes, mean / max, %)",
                  {"frame"},
                  {}};
    for (const SpeedRun &s : r.runs)
        for (const char *h : {"R/G", "B/G", "change"})
            t.header.push_back(std::string(h) + " at " + std::to_string(s.damping_q16));
    for (int f = 0; f < o.frames; ++f) {
        std::vector<std::string> row{std::to_string(f) + (f == o.step_at ? " (step)" : "")};
        for (const SpeedRun &s : r.runs) {
            const StepFrame &fr = s.frames[std::size_t(f)];
            if (fr.rc == VEXNAR_OK) {
                row.push_back(pct(fr.grey.rg_worst));
                row.push_back(pct(fr.grey.bg_worst));
                row.push_back(change_text(fr.step, true));
            } else {
                row.push_back(std::string(rc_name(fr.rc)));
                row.emplace_back();
                row.emplace_back();
            }
        }
        t.rows.push_back(std::move(row));
    }
    html.add_table(std::move(t));
    html.add_picture(png, "grey card and table change against the frame number, per damping speed", "step.png");
    return html;
}

// The lights before and after the step and the tables the sequence starts
// from: the module's, read from --lens and --lens-after, or the built-in
// lens's.
struct StepLenses {
    vexnar_mesh_t before{}, after{}, applied{}, base{};
};

StepLenses step_lenses(const StepOptions &o, StepResult &r) {
    StepLenses l;
    if (!o.lens.empty()) {
        const vexnar_mesh_t cal = read_table(o.lens), cal_after = read_table(o.lens_after);
        l.before = lens_falloff(cal, o.lens.string());
        l.after = lens_falloff(cal_after, o.lens_after.string());
        l.applied = lens_applied_table(cal, o.lens.string());
        l.base = lens_base_table(cal, o.lens.string());
        r.lens = "the one " + o.lens.string() + " corrects";
        r.lens_after = "the one " + o.lens_after.string() + " corrects";
        return l;
    }
    const Geometry &g = o.geometry;
    l.before = builtin_falloff(g, 1.0, 1.0);
    l.after = builtin_falloff(g, kBuiltinAfterRedShare, kBuiltinAfterBlueShare);
    l.applied = kit::partial_applied_table(g);
    l.base = kit::base_table(g);
    r.lens = "built-in";
    r.lens_after = "built-in, second light (R/G shading x " + fixed(kBuiltinAfterRedShare, 1) + ", B/G x " +
                   fixed(kBuiltinAfterBlueShare, 1) + ")";
    return l;
}

// The grey card under each light, gathered through the first applied
// table; through any output it is re-rendered as out / applied.
struct GreyCards {
    FrameStats before, after;
};

// The closed-loop sequence at one damping speed; the first speed's run also
// measures the grey card through the table in effect at the step.
SpeedRun run_speed(const StepOptions &o, const StepLenses &l, const GreyCards &grey, uint32_t damping,
                   ChromaResidual *at_step) {
    const Geometry &g = o.geometry;
    const Scene scene = o.scene_grey ? Scene::kGreyCard : Scene::kTextured;
    SpeedRun run;
    run.damping_q16 = damping;
    Session lib(g, o.thres, run.damping_q16, o.mode);
    if (lib.rc != VEXNAR_OK) throw UsageError(std::string("step: vexnar_ctx_create: ") + std::string(rc_name(lib.rc)));
    vexnar_mesh_t in_effect = l.applied;
    std::vector<vexnar_mesh_t> outs(std::size_t(o.frames));
    for (int f = 0; f < o.frames; ++f) {
        const bool new_light = f >= o.step_at;
        // A still grey card is the same card every frame, so what moves is the loop alone; the scene pans.
        const int32_t shot = o.scene_grey ? 0 : f;
        const FrameStats s = render_statistics(g, scene, shot, o.seed, in_effect, new_light ? &l.after : &l.before);
        if (f == o.step_at && at_step != nullptr) *at_step = chroma_residual(g, grey.after, l.applied, &in_effect);
        vexnar_mesh_t &out = outs[std::size_t(f)];
        out.host_word = in_effect.host_word;
        StepFrame fr;
        fr.index = f;
        fr.rc = lib.estimate(s, in_effect, l.base, out).rc;
        if (fr.rc == VEXNAR_OK) {
            fr.grey = chroma_residual(g, new_light ? grey.after : grey.before, l.applied, &out);
            if (f > 0 && run.frames.back().rc == VEXNAR_OK) fr.step = StabilityMeter::between(in_effect, out);
            in_effect = out;
        } else {
            ++run.failed;
            out = in_effect;  // the table stays in effect
        }
        run.frames.push_back(fr);
    }
    run.settle_frames = frames_to_settle(o, outs, run.frames);
    return run;
}

int run_step(const StepOptions &o, RunContext &ctx) {
    const Geometry &g = o.geometry;
    if (o.step_at < 1 || o.step_at >= o.frames)
        throw UsageError("--step-at: the frame the light changes at, 1 to --frames - 1 (" + std::to_string(o.frames - 1) +
                         ")");
    if (o.lens.empty() != o.lens_after.empty())
        throw UsageError("--lens and --lens-after go together: the module's tables before and after the step");
    if (o.dampings.empty()) throw UsageError("--damping: at least one speed");
    { const Session check(g, o.thres, o.dampings.front(), o.mode); }  // the geometry, before any reading
    std::vector<fs::path> input_files;
    for (const fs::path *p : {&o.lens, &o.lens_after})
        if (!p->empty())
            for (const fs::path &f : table_files(*p)) input_files.push_back(f);
    const ProtectedInputs inputs(input_files);

    StepResult r;
    const StepLenses l = step_lenses(o, r);
    make_folder(o.out);
    const GreyCards grey{render_statistics(g, Scene::kGreyCard, 0, o.seed, l.applied, &l.before),
                         render_statistics(g, Scene::kGreyCard, 0, o.seed, l.applied, &l.after)};
    Progress progress(ctx, "step: speed", o.dampings.size());
    for (std::size_t k = 0; k < o.dampings.size(); ++k) {
        progress.step(k + 1);
        r.runs.push_back(run_speed(o, l, grey, o.dampings[k], k == 0 ? &r.grey_before_step : nullptr));
    }
    const Picture png = render_chart(o, r);
    png.write_png(o.out / "step.png");
    const json summary = render_json(o, r);
    write_file_atomic(o.out / "step.json", json_text(summary, 2));
    render_html(o, r, png).write(o.out / "report.html");
    render_text(o, r, ctx.text());
    if (ctx.json) {
        json j = summary;
        j["command"] = "step";
        j["out"] = o.out.string();
        ctx.out << json_text(j, 2);
    }
    return std::all_of(r.runs.begin(), r.runs.end(), [](const SpeedRun &s) { return s.failed == 0; })
               ? kExitOk
               : kExitFailedEstimation;
}

// The step's options over the tuning file; its geometry defaults to a
// 1080p sensor's, and its damping list to four speeds from off to 1/8.
struct StepCli {
    StepOptions o;
    Settings set;
    ListOption dampings{"65536,32768,16384,8192"};
    std::string scene = "grey-card";

    void declare(CLI::App &c) {
        add_out_folder(c, o.out, "Output folder");
        add_frames(c, o.frames, 2);
        c.add_option("--step-at", o.step_at, "The first frame under the new light")->capture_default_str();
        add_seed(c, o.seed);
        add_geometry(c, set, &kSensor1080p);
        add_thres(c, set);
        add_mode(c, set);
        add_lens(c, set, "The module's calibration table before the step", "; default: the built-in lens");
        c.add_option("--lens-after", o.lens_after,
                     "The module's calibration table after the step (its table at the other colour temperature)");
        add_damping_list(c, dampings, "; a comma-separated list runs the sequence once per speed");
        c.add_option("--scene", scene, "What the library sees: grey-card or scene (the textured scene)")
            ->capture_default_str()
            ->check(CLI::IsMember({"grey-card", "scene"}));
    }

    int run(const Settings &file, RunContext &ctx) {
        const Settings s = merged(set, file);
        o.geometry = geometry_of(s, &kSensor1080p);
        o.thres = thres_of(s, ctx.err);
        o.lens = s.lens.value_or(fs::path());
        // A tuning file's single speed stands where no list is given.
        o.dampings = dampings_of(dampings, file);
        o.scene_grey = scene == "grey-card";
        o.mode = mode_of(s);
        return run_step(o, ctx);
    }
};

}  // namespace

Command step_command() {
    return command_of<StepCli>("step",
                               "A closed-loop sequence whose light changes at a chosen frame: per damping speed the "
                               "grey card, the table change and the frames to settle");
}

}  // namespace workbench
