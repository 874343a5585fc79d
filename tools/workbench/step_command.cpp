// SPDX-License-Identifier: BSD-2-Clause
// step: a closed-loop sequence whose illuminant changes at a chosen frame,
// run once per mode and damping speed: how fast each follows the new light,
// how steady it is on the way and which mode to run. Every run is written as
// a recording, so that `replay` can re-score it.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <mutex>
#include <optional>

#include "kit/synth.h"
#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"
#include "workbench/jobs.h"
#include "workbench/lens.h"
#include "workbench/mode_choice.h"
#include "workbench/settling.h"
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
    std::vector<uint32_t> modes{VEXNAR_MODE_DEFINED};  // each run at every speed
    int frames = 40;
    int step_at = 10;  // the first frame under the new light
    uint64_t seed = 1;
    bool scene_grey = true;  // the library sees a grey card (else the textured scene)
    // The module's calibration tables before and after the step; both empty
    // for the built-in lens and its second light.
    fs::path lens, lens_after;
    std::vector<uint32_t> dampings;  // one closed-loop run each
    unsigned jobs = 0;               // threads for the speeds' instances; 0: the number of CPUs
    std::optional<CalibrationPrior> calibration;
    std::vector<fs::path> calibration_files;  // read, so never written
};

// The built-in lens's second state: the same vignetting under a light whose
// colour shading differs, R's half as strong and B's one and a half times,
// as a cooler light shifts the lens's colour fall-off.
constexpr double kBuiltinAfterRedShare = 0.5;
// Both shares are used as exponents on a plane's ratio to green, so a ratio of 1 stays 1 whatever
// the share.
constexpr double kBuiltinAfterBlueShare = 1.5;

// The built-in lens's fall-off on the mesh nodes, with its colour shading
// (each plane relative to the mean green) raised to `red` and `blue`.
vexnar_mesh_t builtin_falloff(const Geometry &g, double red, double blue) {
    // With both exponents at 1 the result is kit::lens_response itself, up to rounding; the two
    // green planes are copied unchanged in either case, so the vignetting stays and only the
    // colour shading changes.
    vexnar_mesh_t t{};
    float *planes[4] = {t.r, t.gr, t.gb, t.b};
    for (int row = 0; row < VEXNAR_MESH_ROWS; ++row)
        for (int col = 0; col < VEXNAR_MESH_COLS; ++col) {
            // The nodes span the whole frame, edges included: column 0 lies at 0 and the last
            // column at the full width, so with 17 columns and a width of 1920 column 8 lies at
            // 960.
            const double px = double(col) * g.width / (VEXNAR_MESH_COLS - 1);
            const double py = double(row) * g.height / (VEXNAR_MESH_ROWS - 1);
            double v[4];
            for (int c = 0; c < 4; ++c) v[c] = kit::lens_response(g, c, px, py);
            const double green = (v[1] + v[2]) / 2;
            const int n = row * VEXNAR_MESH_COLS + col;
            // If red is at 0.81 of green, an exponent of 0.5 brings it to 0.9 of green, which
            // halves the shading on a logarithmic scale; 1.5 would take it down to 0.729.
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
    ChromaResidual grey;                   // the grey card under this frame's light, through its output
    std::optional<Stability> step;         // change from the previous output
    std::optional<KelvinEstimate> kelvin;  // where the estimate placed the scene along the calibration
};

struct SpeedRun {
    uint32_t mode = VEXNAR_MODE_DEFINED;
    uint32_t damping_q16 = kDampingOff;
    std::vector<StepFrame> frames;
    ChromaResidual grey_at_step;  // the new light through the table in effect at the step
    Settling settling;
    int failed = 0;
    std::string name() const { return mode_name(mode) + ", damping " + std::to_string(damping_q16); }
    // The chart legend's narrower name.
    std::string short_name() const { return mode_name(mode) + " " + std::to_string(damping_q16); }
    // Where the recording of this run goes, inside the output folder.
    std::string folder() const { return "frames/" + mode_name(mode) + "_damping_" + std::to_string(damping_q16); }
};

struct StepResult {
    std::string lens, lens_after;
    std::vector<SpeedRun> runs;             // mode by mode, each speed within
    std::vector<ModeCandidate> candidates;  // one per run
    ModeChoice choice;
};

std::string frames_text(const std::optional<int> &n) {
    return n ? std::to_string(*n) + " frame" + (*n == 1 ? "" : "s") : std::string("not settled within the sequence");
}

std::string settle_text(const SpeedRun &s) {
    const auto &abs = s.settling.frames_absolute;
    return frames_text(s.settling.frames) + " (within " + fixed(kSettleBandPts, 1) +
           " points: " + (abs ? frames_text(abs) : std::string("not settled")) + ")";
}

// A run's speed as measured: the temporal mode gathers evidence over frames
// of its own, so the damping formula does not tell how fast it follows.
std::string response_text(const SpeedRun &s) {
    const std::string measured = "measured: " + std::to_string(int(std::lround((1 - kSettleShare) * 100))) +
                                 " % of the step in " + frames_text(s.settling.frames);
    if (s.mode == VEXNAR_MODE_ROBUST_TEMPORAL)
        return "mode temporal, damping " + std::to_string(s.damping_q16) + " (" + measured + ")";
    return "mode " + mode_name(s.mode) + ", " + damping_text(s.damping_q16) + " (" + measured + ")";
}

// The step whose size lies within the absolute band reads as settled at
// once at every speed: said so, as that count cannot tell the speeds apart.
std::vector<std::string> step_warnings(const StepResult &r) {
    std::string runs;
    double lo = 0, hi = 0;
    std::size_t n = 0;
    for (const SpeedRun &s : r.runs) {
        if (!s.settling.inside_band()) continue;
        runs += (runs.empty() ? "" : "; ") + s.name();
        lo = n == 0 ? s.settling.step_pts : std::min(lo, s.settling.step_pts);
        hi = n == 0 ? s.settling.step_pts : std::max(hi, s.settling.step_pts);
        ++n;
    }
    if (n == 0) return {};
    return {"the whole step (" + fixed(lo, 2) + (lo == hi ? "" : " to " + fixed(hi, 2)) + " points) lies inside the " +
            fixed(kSettleBandPts, 1) + "-point band in " + (n == r.runs.size() ? std::string("every run") : runs) +
            ", so the count within the band says nothing there; read the count to " +
            std::to_string(int(std::lround(kSettleShare * 100))) + " % of the step"};
}

const SpeedRun &headline_run(const StepResult &r) { return r.choice.pick ? r.runs[*r.choice.pick] : r.runs.front(); }

Headline step_headline(const StepResult &r) {
    const SpeedRun &s = headline_run(r);
    return headline_of("grey card under the new light, table in effect at the step -> last output, mode " +
                           mode_name(s.mode) + ", " + damping_text(s.damping_q16),
                       s.grey_at_step, s.frames.back().grey);
}

std::string modes_text(const std::vector<uint32_t> &modes) {
    std::string t;
    for (const uint32_t m : modes) t += (t.empty() ? "" : ", ") + mode_name(m);
    return t;
}

std::string heading_text(const StepOptions &o, const StepResult &r) {
    const Geometry &g = o.geometry;
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " frame, " + std::to_string(g.elem_width) + "x" +
           std::to_string(g.elem_height) + " regions, thres_level " + std::to_string(o.thres) + ", mode" +
           (o.modes.size() > 1 ? "s " : " ") + modes_text(o.modes) + ", " + std::to_string(o.frames) +
           " frames, the light changes at frame " + std::to_string(o.step_at) + ", " +
           (o.scene_grey ? "grey card" : "textured scene") + ", closed loop; lens " + r.lens + ", after the step " +
           r.lens_after;
}

std::string settle_rule() {
    return "frames to settle after the step: from the first frame after which every figure (per ratio, the grey "
           "card's four corners against its centre and the inner nodes' mean colour gain, unsigned) stays within " +
           std::to_string(int(std::lround(kSettleShare * 100))) +
           " % of the step's size of its final value (in "
           "brackets: within " +
           fixed(kSettleBandPts, 1) + " points)";
}

void render_text(const StepOptions &o, const StepResult &r, std::ostream &out) {
    out << "vexnar illuminant step: " << heading_text(o, r) << "\n";
    for (const SpeedRun &s : r.runs) {
        out << response_text(s) << "\n";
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
        << "  " << settle_rule() << ":\n";
    for (const SpeedRun &s : r.runs)
        out << "    " << s.name() << ": " << settle_text(s) << "; step " << fixed(s.settling.step_pts, 2)
            << " points; grey card at the end R/G " << pct(s.frames.back().grey.rg_worst) << " %  B/G "
            << pct(s.frames.back().grey.bg_worst) << " %\n";
    for (const std::string &w : step_warnings(r)) out << "  warning: " << w << "\n";
    out << r.choice.headline << "\n  " << r.choice.rule << "\n";
    out << "step.json, step.png, report.html and the recordings (frames/MODE_damping_S): " << o.out.string() << "\n";
}

json render_json(const StepOptions &o, const StepResult &r) {
    const Geometry &g = o.geometry;
    json j;
    j["headline"] = headline_json(step_headline(r));
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["thres_level"] = o.thres;
    j["mode"] = mode_name(o.modes.front());
    j["modes"] = json::array();
    for (const uint32_t m : o.modes) j["modes"].push_back(mode_name(m));
    j["frames"] = o.frames;
    j["step_at"] = o.step_at;
    j["seed"] = o.seed;
    j["scene"] = o.scene_grey ? "grey_card" : "scene";
    j["lens"] = r.lens;
    j["lens_after"] = r.lens_after;
    j["settle_share_of_step"] = kSettleShare;
    j["settle_band_pts"] = kSettleBandPts;
    j["grey_card_at_step"] = residual_json(headline_run(r).grey_at_step);
    j["warnings"] = step_warnings(r);
    j["mode_choice"] = mode_choice_json(r.choice, r.candidates);
    j["speeds"] = json::array();
    for (const SpeedRun &s : r.runs) {
        json js;
        js["mode"] = mode_name(s.mode);
        js["damping_q16"] = s.damping_q16;
        js["recording"] = s.folder();
        js["grey_card_at_step"] = residual_json(s.grey_at_step);
        js["step_pts"] = pct_json(s.settling.step_pts);
        js["step_inside_band"] = s.settling.inside_band();
        js["settle_frames"] = s.settling.frames ? json(*s.settling.frames) : json(nullptr);
        js["settle_frames_absolute"] = s.settling.frames_absolute ? json(*s.settling.frames_absolute) : json(nullptr);
        js["to_go_pct"] = json::array();
        for (const double v : s.settling.to_go) js["to_go_pct"].push_back(pct_json(100.0 * v));
        js["failed"] = s.failed;
        js["per_frame"] = json::array();
        for (const StepFrame &f : s.frames) {
            json jf{{"frame", f.index}, {"rc", f.rc}};
            if (f.rc == VEXNAR_OK) {
                jf["grey_card"] = residual_json(f.grey);
                jf["change_from_previous"] = f.step ? stability_json(*f.step) : json(nullptr);
            }
            add_kelvin_json(jf, f.kelvin);
            js["per_frame"].push_back(std::move(jf));
        }
        j["speeds"].push_back(std::move(js));
    }
    return j;
}

Picture render_chart(const StepOptions &o, const StepResult &r) {
    LineChart chart;
    chart.title = "illuminant step at frame " + std::to_string(o.step_at) + ", closed loop, per mode and damping speed";
    chart.x_label = "frame";
    for (int f = 0; f < o.frames; ++f) chart.x.push_back(double(f));
    const auto series = [&](auto get) {
        std::vector<Series> v;
        for (const SpeedRun &s : r.runs) {
            Series line{s.short_name(), {}};
            for (const StepFrame &f : s.frames) line.y.push_back(f.rc == VEXNAR_OK ? get(f) : std::nan(""));
            v.push_back(std::move(line));
        }
        return v;
    };
    {
        std::vector<Series> to_go;
        for (const SpeedRun &s : r.runs) {
            Series line{s.short_name(), std::vector<double>(std::size_t(o.step_at), std::nan(""))};
            for (const double v : s.settling.to_go) line.y.push_back(100.0 * v);
            to_go.push_back(std::move(line));
        }
        chart.panels.push_back({"share of the step still to go (%; settled under " +
                                    std::to_string(int(std::lround(kSettleShare * 100))) + ")",
                                std::move(to_go)});
    }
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
    for (const std::string &w : step_warnings(r)) html.add_warning(w);
    html.set_recommendation(r.choice.headline.substr(std::string("recommended: ").size()), r.choice.rule + ".");
    ReportTable settle{settle_rule(),
                       {"mode", "damping (Q16)", "frames to settle", "within " + fixed(kSettleBandPts, 1) + " points",
                        "step (points)", "grey card R/G at the end (%)", "grey card B/G at the end (%)"},
                       {}};
    for (const SpeedRun &s : r.runs)
        settle.rows.push_back({mode_name(s.mode), std::to_string(s.damping_q16), frames_text(s.settling.frames),
                               frames_text(s.settling.frames_absolute), fixed(s.settling.step_pts, 2),
                               pct(s.frames.back().grey.rg_worst), pct(s.frames.back().grey.bg_worst)});
    html.add_table(settle);
    // One table for every speed, a row a frame, so that the speeds compare side by side.
    ReportTable t{
        "per frame, mode and damping speed: the grey card under that frame's light through its output (worst "
        "corner, %) and the change of the output from the previous one (inner nodes, mean / max, %)",
        {"frame"},
        {}};
    for (const SpeedRun &s : r.runs)
        for (const char *h : {"R/G", "B/G", "change"}) t.header.push_back(std::string(h) + " " + s.name());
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
    html.add_picture(png,
                     "share of the step to go, grey card and table change against the frame number, per mode and "
                     "damping speed",
                     "step.png");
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

// The closed-loop sequence in one mode at one damping speed, written as a
// recording into its folder.
SpeedRun run_speed(const StepOptions &o, const StepLenses &l, const GreyCards &grey, uint32_t mode, uint32_t damping) {
    const Geometry &g = o.geometry;
    const Scene scene = o.scene_grey ? Scene::kGreyCard : Scene::kTextured;
    SpeedRun run;
    run.mode = mode;
    run.damping_q16 = damping;
    const fs::path dir = o.out / run.folder();
    make_folder(dir);
    Session lib(g, o.thres, run.damping_q16, mode);
    if (lib.rc != VEXNAR_OK) throw UsageError(std::string("step: vexnar_ctx_create: ") + std::string(rc_name(lib.rc)));
    lib.set_calibration(o.calibration);
    const ZoneSampling zones(g);
    const FrameResidual grey_before(zones, grey.before, l.applied), grey_after(zones, grey.after, l.applied);
    vexnar_mesh_t in_effect = l.applied;
    std::vector<vexnar_mesh_t> outs(std::size_t(o.frames));
    LoopPosition at_step{};
    std::vector<std::optional<LoopPosition>> after;
    for (int f = 0; f < o.frames; ++f) {
        const bool new_light = f >= o.step_at;
        // A still grey card is the same card every frame, so what moves is the loop alone; the scene pans.
        const int32_t shot = o.scene_grey ? 0 : f;
        const FrameStats s = render_statistics(g, scene, shot, o.seed, in_effect, new_light ? &l.after : &l.before);
        if (f == o.step_at) {
            run.grey_at_step = grey_after.after(in_effect);
            at_step = loop_position(run.grey_at_step, in_effect);
        }
        write_recorded_frame(dir, f, s, in_effect, l.base, mode, run.damping_q16);
        vexnar_mesh_t &out = outs[std::size_t(f)];
        out.host_word = in_effect.host_word;
        StepFrame fr;
        fr.index = f;
        fr.rc = lib.estimate(s, in_effect, l.base, out).rc;
        fr.kelvin = lib.estimated_kelvin();
        if (fr.rc == VEXNAR_OK) {
            fr.grey = (new_light ? grey_after : grey_before).after(out);
            if (f > 0 && run.frames.back().rc == VEXNAR_OK) fr.step = StabilityMeter::between(in_effect, out);
            write_file_atomic(dir / dump_file_name(kOutName, f), encode_table_raw(out));
            in_effect = out;
        } else {
            ++run.failed;
            out = in_effect;  // the table stays in effect
        }
        if (new_light) after.push_back(fr.rc == VEXNAR_OK ? std::optional(loop_position(fr.grey, out)) : std::nullopt);
        run.frames.push_back(fr);
    }
    run.settling = measure_settling(at_step, after);
    return run;
}

// The mode choice's figure: the grey card's residual left, |R/G| + |B/G| of
// the worst corner, over the frames from the settled one to the end (the
// last alone for a run that did not settle); the
// tie-breaker between a mode's speeds is the frames they take to settle.
ModeCandidate candidate_of(const StepOptions &o, const SpeedRun &s) {
    ModeCandidate c;
    c.mode = s.mode;
    c.damping_q16 = s.damping_q16;
    // A run that did not settle (a panning scene moves the loop every frame)
    // still ranks, on its last frame, and counts as the slowest.
    c.usable = s.failed == 0;
    c.second = double(s.settling.frames.value_or(o.frames - o.step_at + 1));
    std::vector<double> left;
    const std::size_t from = std::size_t(o.step_at + s.settling.frames.value_or(o.frames - o.step_at) - 1);
    for (std::size_t k = from; k < s.frames.size(); ++k)
        left.push_back(std::fabs(s.frames[k].grey.rg_worst) + std::fabs(s.frames[k].grey.bg_worst));
    double sum = 0;
    for (const double v : left) sum += v;
    c.figure = left.empty() ? std::nan("") : sum / double(left.size());
    c.stderr_pts = standard_error(left);
    return c;
}

int run_step(const StepOptions &o, RunContext &ctx) {
    const Geometry &g = o.geometry;
    if (o.step_at < 1 || o.step_at >= o.frames)
        throw UsageError("--step-at: the frame the light changes at, 1 to --frames - 1 (" +
                         std::to_string(o.frames - 1) + ")");
    if (o.lens.empty() != o.lens_after.empty())
        throw UsageError(
            "--lens and --lens-after (in a tuning file \"lens\" and \"lens_after\") go together: the "
            "module's tables before and after the step");
    if (o.dampings.empty()) throw UsageError("--damping: at least one speed");
    if (o.modes.empty()) throw UsageError("--mode: at least one mode");
    // The geometry and every mode, before any reading.
    for (const uint32_t mode : o.modes) {
        Session check(g, o.thres, o.dampings.front(), mode);
        check.set_calibration(o.calibration);
    }
    std::vector<fs::path> input_files = o.calibration_files;
    for (const fs::path *p : {&o.lens, &o.lens_after})
        if (!p->empty())
            for (const fs::path &f : table_files(*p)) input_files.push_back(f);
    const ProtectedInputs inputs(input_files);

    StepResult r;
    const StepLenses l = step_lenses(o, r);
    make_folder(o.out);
    const GreyCards grey{render_statistics(g, Scene::kGreyCard, 0, o.seed, l.applied, &l.before),
                         render_statistics(g, Scene::kGreyCard, 0, o.seed, l.applied, &l.after)};
    {
        // The runs' instances side by side (one per mode and speed), the
        // results in the list's order whatever the threads' timing.
        struct Speed {
            uint32_t mode, damping;
        };
        std::vector<Speed> speeds;
        for (const uint32_t mode : o.modes)
            for (const uint32_t damping : o.dampings) speeds.push_back({mode, damping});
        Progress progress(ctx, "step: run", speeds.size());
        std::vector<std::optional<SpeedRun>> runs(speeds.size());
        std::mutex finished;
        std::size_t done = 0;
        run_jobs(jobs_or_cpus(o.jobs), runs.size(), [&](std::size_t k) {
            runs[k] = run_speed(o, l, grey, speeds[k].mode, speeds[k].damping);
            const std::lock_guard lock(finished);
            progress.step(++done);
        });
        for (auto &run : runs) {
            r.runs.push_back(std::move(*run));
            r.candidates.push_back(candidate_of(o, r.runs.back()));
        }
    }
    r.choice = choose_mode(r.candidates, "grey card residual left after settling (|R/G| + |B/G|, worst corner, mean)",
                           "fastest to settle");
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

// A step compares speeds: a tuning file's speed joins the default list
// instead of replacing it; a list given is run as given.
std::vector<uint32_t> step_dampings(const ListOption &list, const Settings &file) {
    std::vector<uint32_t> v = parse_dampings(list.text);
    if (!list.given() && file.damping && std::find(v.begin(), v.end(), *file.damping) == v.end())
        v.push_back(*file.damping);
    return v;
}

// The step's options over the tuning file; its geometry defaults to a
// 1080p sensor's, and its damping list to four speeds from off to 1/8.
struct StepCli {
    StepOptions o;
    Settings set;
    ListOption dampings{"65536,32768,16384,8192"}, modes{"defined"};
    std::string scene = "grey-card";

    void declare(CLI::App &c) {
        add_out_folder(c, o.out, "Output folder");
        add_frames(c, o.frames, 2);
        c.add_option("--step-at", o.step_at, "The first frame under the new light")->capture_default_str();
        add_seed(c, o.seed);
        add_geometry(c, set, &kSensor1080p);
        add_thres(c, set);
        add_mode_list(c, modes, "; a comma-separated list runs every speed in each mode, and ranks the modes");
        add_lens(c, set, "The module's calibration table before the step", "; default: the built-in lens");
        c.add_option("--lens-after", set.lens_after,
                     "The module's calibration table after the step (its table at the other colour temperature)");
        add_damping_list(c, dampings,
                         "; a comma-separated list runs the sequence once per speed (a tuning file's speed joins the "
                         "default list)");
        c.add_option("--scene", scene, "What the library sees: grey-card or scene (the textured scene)")
            ->capture_default_str()
            ->check(CLI::IsMember({"grey-card", "scene"}));
        add_calibration(c, set);
        add_jobs(c, o.jobs, "the runs' instances (one per mode and damping speed)");
    }

    int run(const Settings &file, RunContext &ctx) {
        const Settings s = merged(set, file);
        o.geometry = geometry_of(s, &kSensor1080p);
        o.thres = thres_of(s, ctx.err);
        o.lens = s.lens.value_or(fs::path());
        o.lens_after = s.lens_after.value_or(fs::path());
        o.dampings = step_dampings(dampings, file);
        o.scene_grey = scene == "grey-card";
        o.modes = modes_of(modes, file);
        o.calibration = calibration_of(s);
        o.calibration_files = calibration_files(s);
        return run_step(o, ctx);
    }
};

}  // namespace

Command step_command() {
    return command_of<StepCli>("step",
                               "A closed-loop sequence whose light changes at a chosen frame: per mode and damping "
                               "speed the grey card, the table change and the frames to settle; the modes ranked");
}

}  // namespace workbench
