// SPDX-License-Identifier: BSD-2-Clause
#include "run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace vexnar::quality {

namespace {

// Failure lines of an instance go to stderr; its configuration lines are dropped.
void log_to_stderr(void *, int32_t priority, const char *line) {
    if (priority >= 6) std::fprintf(stderr, "vexnar: %s\n", line);
}

// Where failures are findings, counted per row: no line per failed frame.
void log_nothing(void *, int32_t, const char *) {}

// The returned struct borrows pointers into c's vectors, so it is valid while c lives and those
// vectors are not resized.
vexnar_bg_channel_t channel(const kit::ChannelStats &c) { return {c.cnt.data(), c.sum.data()}; }

// Takes the larger value of each figure separately, so the result can combine two frames: (3.0,
// 0.5) and (2.0, 0.9) give (3.0, 0.9).
Residual worse(const Residual &a, const Residual &b) {
    return {std::max(a.max_pct, b.max_pct), std::max(a.rms_pct, b.rms_pct)};
}

// Frames of a still noisy core scene that the temporal mode gathers.
constexpr int kNoiseFrames = 10;

// run_one asks this to decide which core scenes get kNoiseFrames frames in the temporal mode.
bool still_noisy(SceneKind kind) {
    return kind == SceneKind::kGreyNoise || kind == SceneKind::kPatchesNoise || kind == SceneKind::kLowLight;
}

}  // namespace

// Creates the context, then applies mode, damping and calibration in that order. A later step runs
// only while rc is still VEXNAR_OK, so error_ keeps the first failure. Library failures are not
// thrown: the caller must look at available() and error() before using the instance.
Instance::Instance(const kit::Geometry &g, int thres, int64_t mode, uint32_t damping_q16, bool log_failures,
                   CalibrationTables calibration) {
    // thres is narrowed to 8 bits, so it has to be within 0 to 255; 256 would arrive as 0.
    const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, uint8_t(thres)};
    vexnar_ctx_options_t opt{};
    opt.log = log_failures ? log_to_stderr : log_nothing;
    int32_t rc = vexnar_ctx_create_ex(&opt, &cfg, &ctx_);
    if (rc != VEXNAR_OK) {
        error_ = "vexnar_ctx_create_ex returned " + std::to_string(rc);
        // The constructor returns normally here, so the destructor will still run; the null
        // pointer makes it and estimated_kelvin() skip the library call.
        ctx_ = nullptr;
        return;
    }
    // A negative mode leaves the context in the mode it was created with; rc is then still
    // VEXNAR_OK from the creation, and the steps below go on.
    if (mode >= 0) rc = vexnar_ctx_set_mode(ctx_, uint32_t(mode));
    // VEXNAR_BAD_PARAM on a live instance: a mode this build does not have.
    if (rc == VEXNAR_BAD_PARAM)
        available_ = false;
    else if (rc != VEXNAR_OK)
        error_ = "vexnar_ctx_set_mode returned " + std::to_string(rc);
    // 65536 is 1.0 in Q16. At that value no call is made and the context keeps the damping it was
    // created with.
    if (rc == VEXNAR_OK && damping_q16 != 65536u) {
        rc = vexnar_ctx_set_damping(ctx_, damping_q16);
        if (rc != VEXNAR_OK) error_ = "vexnar_ctx_set_damping returned " + std::to_string(rc);
    }
    // A null table pointer means no calibration. The count handed over is the length of the kelvin
    // list, so the tables must be built to match that list.
    if (rc == VEXNAR_OK && calibration.tables != nullptr) {
        rc = vexnar_ctx_set_calibration(ctx_, calibration.tables->data(), calibration.kelvin->data(),
                                        uint32_t(calibration.kelvin->size()));
        if (rc != VEXNAR_OK) error_ = "vexnar_ctx_set_calibration returned " + std::to_string(rc);
    }
}

// False means that there is no context or that the library gave no estimate. The confidence is
// required by the call but dropped here.
bool Instance::estimated_kelvin(uint32_t &kelvin) const {
    float confidence = 0.0f;
    return ctx_ != nullptr && vexnar_ctx_estimated_kelvin(ctx_, &kelvin, &confidence) == VEXNAR_OK;
}

// The result points at the camera's own vectors, so the camera must outlive its use. An
// uncalibrated mode gets null pointers, which Instance's constructor reads as nothing to set.
CalibrationTables calibration_of(const Camera &cam, const ModeInfo &mode) {
    if (!mode.calibrated) return {};
    return {&cam.calibration_tables(), &cam.calibration_kelvin()};
}

Instance::~Instance() {
    if (ctx_ != nullptr) vexnar_ctx_destroy(ctx_);
}

// Needs a created context: ctx_ is passed on unchecked, which is why run_one returns early on an
// error. The four channel views are locals that borrow from st and last just for this call. The
// library's return code goes back unchanged, for the caller to decide whether a failure ends the
// run.
int32_t Instance::estimate(const kit::FrameStats &st, const vexnar_mesh_t &applied, const vexnar_mesh_t &base,
                           vexnar_mesh_t &out) {
    const vexnar_bg_channel_t r = channel(st.ch[kit::kR]), gr = channel(st.ch[kit::kGr]), gb = channel(st.ch[kit::kGb]),
                              b = channel(st.ch[kit::kB]);
    return vexnar_ctx_estimate(ctx_, &r, &gr, &gb, &b, &applied, &base, &out);
}

// Needs a created context, as estimate() does.
void Instance::reset_history() { vexnar_ctx_reset_history(ctx_); }

namespace {

// One module x scene x mode x threshold: a fresh instance, the scene's frames
// in order, applied table = base table on every frame.
Row run_one(const Camera &cam, const SceneInfo &scene, const ModeInfo &mode, int thres, int frames) {
    // Fields are filled by position, so a change to the order of Row's members must be matched
    // here and in run_plan. The residual starts at its default value and is raised or replaced
    // frame by frame.
    Row row{cam.module().name, scene.name, mode.name, thres, scene_frames(scene, frames), true, {}, {}};
    row.group = scene.group;
    // The residual with the base table alone, kept as the reference that a mode's result is
    // compared with.
    row.none = residual_shading(cam, cam.base());
    // This flag picks the failure policy: with it set, failures are logged and the first one ends
    // the row; without it they are counted silently. The gradient scene follows the strict policy
    // whatever its group is.
    const bool core = scene.group == "core" || scene.kind == SceneKind::kGradient;
    Instance lib(cam.geometry(), thres, mode.api_mode, 65536u, core, calibration_of(cam, mode));
    row.available = lib.available();
    row.error = lib.error();
    // The instance may have no context at this point, so the row leaves with its flag or error
    // text before any estimate is tried.
    if (!row.available || !row.error.empty()) return row;
    const bool temporal = mode.api_mode == int(VEXNAR_MODE_ROBUST_TEMPORAL);
    // The temporal mode on a still noisy core scene: ten frames, each with
    // its own noise, through the one instance; the last frame counts. So it
    // does on every still scene of the other groups; the scene cut counts
    // its worst frame.
    const bool over_frames = core ? temporal && still_noisy(scene.kind) : temporal && scene.kind != SceneKind::kCut;
    // Replaces the count from scene_frames(). Scenes outside the core policy keep their own count.
    if (core && over_frames) row.frames = kNoiseFrames;
    // Starting from the base table means that a tolerated failure on the first frame is scored as
    // if nothing had been corrected, the same as row.none.
    vexnar_mesh_t out = cam.base();
    for (int k = 0; k < row.frames; ++k) {
        const SceneFrame f = make_scene(scene, k);
        // The reset has to come before this frame's estimate, so that the frame is judged without
        // the history of those before it.
        if (f.reset_before) lib.reset_history();
        // The frame is rendered through the base table, the same one named below as applied. The
        // estimated table is not fed back into the next frame, so a frame's statistics do not
        // depend on earlier results.
        const kit::FrameStats st = render(cam, f, cam.base());
        // A separate output keeps the last good table in `out` intact whatever a failed call does
        // to its argument.
        vexnar_mesh_t next{};
        const int32_t rc = lib.estimate(st, cam.base(), cam.base(), next);
        if (rc != VEXNAR_OK) {
            const std::string what =
                "frame " + std::to_string(k) + ": vexnar_ctx_estimate returned " + std::to_string(rc);
            // The core scenes must not fail; elsewhere a failure is a finding,
            // counted, and the last table stays in effect.
            if (core) {
                // The residual of the earlier frames stays in the row, but the printers look at
                // the error first and show no figures.
                row.error = what;
                break;
            }
            ++row.failed;
        } else {
            out = next;
        }
        // A tolerated failure reaches this line too and scores the last good table again. For
        // frame maxima of 3, 1 and 2 %, over_frames ends with 2, the last one; otherwise the row
        // ends with 3, the worst.
        const Residual now = residual_shading(cam, out);
        row.residual = over_frames ? now : worse(row.residual, now);
    }
    // Zero stands for no estimate; print_kelvin and write_json leave such rows out of their
    // temperature output.
    if (mode.calibrated && !lib.estimated_kelvin(row.kelvin)) row.kelvin = 0;
    row.lens_kelvin = cam.lens_kelvin();
    return row;
}

}  // namespace

// NaN and both infinities come out as "inf". Finite values are rounded to the given decimals:
// 1.236 with 2 gives "1.24".
std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// The list is built on the first call and lives until the program ends, so references to it stay
// valid. An api_mode of -1 marks the entry that runs without the library; print_markdown looks its
// row up by the name "none", so the two must agree.
const std::vector<ModeInfo> &mode_list() {
    static const std::vector<ModeInfo> modes{
        {"none", -1},
        {"defined", VEXNAR_MODE_DEFINED},
        {"robust", VEXNAR_MODE_ROBUST},
        {"temporal", VEXNAR_MODE_ROBUST_TEMPORAL},
        // The same with the module's calibration: the defined mode ignores it.
        {"defined+cal", VEXNAR_MODE_DEFINED, true},
        {"robust+cal", VEXNAR_MODE_ROBUST, true},
        {"temporal+cal", VEXNAR_MODE_ROBUST_TEMPORAL, true},
    };
    return modes;
}

// The heading waits for the first row that qualifies, so nothing at all is printed when no row has
// an estimate.
void print_kelvin(std::ostream &os, const std::vector<Row> &rows) {
    bool header = false;
    for (const Row &r : rows) {
        if (r.kelvin == 0 || (r.scene != "grey" && r.scene != "greynoise" && r.scene != "offcal-ct")) continue;
        if (!header) {
            os << "\nestimated colour temperature (vexnar_ctx_estimated_kelvin), kelvin; error against the lens's\n";
            os << "module   scene      mode          thres   kelvin     lens   error\n";
            header = true;
        }
        char line[160];
        // Signed and relative to the lens: an estimate of 5250 K for a lens at 5000 K gives +5.0
        // %.
        const double error = 100.0 * (double(r.kelvin) - double(r.lens_kelvin)) / double(r.lens_kelvin);
        std::snprintf(line, sizeof line, "%-8s %-10s %-13s %5d %8u %8u %+6.1f %%\n", r.module.c_str(), r.scene.c_str(),
                      r.mode.c_str(), r.thres, r.kelvin, r.lens_kelvin, error);
        os << line;
    }
}

// For each module the rows without correction come first, then the scenes in plan order, and
// within a scene the modes, then the thresholds.
std::vector<Row> run_plan(const Plan &plan) {
    std::vector<Row> rows;
    for (const Module &m : plan.modules) {
        const Camera cam(m, plan.geometry);
        for (const ModeInfo &mode : plan.modes) {
            if (mode.api_mode >= 0) continue;
            // Scene "-", threshold -1 and 0 frames mark a row that belongs to no scene.
            // print_table shows them as dashes, write_json turns the threshold into null, and
            // print_markdown searches for exactly these values.
            Row row{m.name, "-", mode.name, -1, 0, true, {}, residual_shading(cam, cam.base())};
            row.group = "-";
            row.none = row.residual;
            rows.push_back(row);
        }
        // A scene's rows in parallel, in the plan's order.
        std::vector<std::vector<Row>> per_scene(plan.scenes.size());
        // Tasks share no row list: task k appends to per_scene[k] alone, and the outer vector
        // already has its full size, so no lock is needed. The locals are captured by reference,
        // so all tasks must be done before parallel_for returns.
        parallel_for(plan.scenes.size(), [&](std::size_t k) {
            const SceneInfo &scene = plan.scenes[k];
            // The scene names its own lens, so its camera may differ from the one used for the
            // module's uncorrected row.
            const Camera lens(m, plan.geometry, scene.lens);
            for (const ModeInfo &mode : plan.modes)
                if (mode.api_mode >= 0)
                    for (int thres : plan.thres_levels)
                        per_scene[k].push_back(run_one(lens, scene, mode, thres, plan.frames));
        });
        // Joining by index makes the order independent of which task finished first.
        for (const std::vector<Row> &r : per_scene) rows.insert(rows.end(), r.begin(), r.end());
    }
    return rows;
}

// Rows of an unavailable mode are not printed one by one; the mode is gathered once in `missing`
// and named after the table.
void print_table(std::ostream &os, const Plan &plan, const std::vector<Row> &rows) {
    const kit::Geometry &g = plan.geometry;
    os << "residual colour shading, % (frame " << g.width << " x " << g.height << ", regions " << g.elem_width << " x "
       << g.elem_height << "; pan and layouts: worst of " << plan.frames << " frames"
       << (plan.swapped ? "; illuminants swapped" : "") << ")\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-8s %-9s %-9s %5s %6s %8s %8s\n", "module", "scene", "mode", "thres", "frames",
                  "max", "rms");
    os << line;
    std::vector<std::string> missing;  // modes this build does not have
    for (const Row &r : rows) {
        if (!r.available) {
            if (std::find(missing.begin(), missing.end(), r.mode) == missing.end()) missing.push_back(r.mode);
            continue;
        }
        const std::string thres = r.thres < 0 ? "-" : std::to_string(r.thres);
        const std::string frames = r.frames == 0 ? "-" : std::to_string(r.frames);
        std::string max = fixed(r.residual.max_pct, 2), rms = fixed(r.residual.rms_pct, 2);
        if (!r.error.empty()) max = rms = "failed";
        std::snprintf(line, sizeof line, "%-8s %-9s %-9s %5s %6s %8s %8s", r.module.c_str(), r.scene.c_str(),
                      r.mode.c_str(), thres.c_str(), frames.c_str(), max.c_str(), rms.c_str());
        // The buffer holds just the fixed columns. Error text and failure count go straight to the
        // stream, so a long message is not cut at the buffer's 160 bytes.
        os << line;
        if (!r.error.empty()) os << "  " << r.error;
        if (r.failed > 0) os << "  " << r.failed << " failed frame" << (r.failed == 1 ? "" : "s");
        os << '\n';
    }
    for (const std::string &m : missing) os << "mode " << m << ": n/a (this build does not have it)\n";
}

// Writes one table per library mode and threshold, with modules down and scenes across. Cells are
// looked up by key, so the order of `rows` matters only where several rows share a key: the first
// one is shown.
void print_markdown(std::ostream &os, const Plan &plan, const std::vector<Row> &rows) {
    const auto find = [&](const std::string &module, const std::string &scene, const std::string &mode, int thres) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
            return r.module == module && r.scene == scene && r.mode == mode && r.thres == thres;
        });
        // The pointer refers into `rows`, which stays unchanged while the tables are written; null
        // means that no such row exists.
        return it == rows.end() ? nullptr : &*it;
    };
    // A missing row gives an empty cell and a failed one the word; otherwise the maximum comes
    // first, with the RMS in brackets, such as "1.23 (0.45)".
    const auto cell = [](const Row *r) {
        if (r == nullptr) return std::string("");
        if (!r->error.empty()) return std::string("failed");
        return fixed(r->residual.max_pct, 2) + " (" + fixed(r->residual.rms_pct, 2) + ")";
    };
    // A negative threshold marks the uncorrected rows; without any, their column is left out of
    // the heading, the rule and the body alike.
    const bool with_none = std::any_of(rows.begin(), rows.end(), [](const Row &r) { return r.thres < 0; });
    bool first = true;
    for (const ModeInfo &mode : plan.modes) {
        if (mode.api_mode < 0) continue;
        for (int thres : plan.thres_levels) {
            if (!plan.modules.empty()) {
                const Row *probe =
                    plan.scenes.empty() ? nullptr : find(plan.modules[0].name, plan.scenes[0].name, mode.name, thres);
                if (probe != nullptr && !probe->available) {
                    // Whether a mode exists is a property of the build, so the first module and
                    // scene answer for all of them. The note is tied to the first threshold, or it
                    // would be repeated for the others.
                    if (thres == plan.thres_levels.front())
                        os << (first ? "" : "\n") << "Mode " << mode.name << ": n/a (this build does not have it)\n";
                    first = false;
                    continue;
                }
            }
            os << (first ? "" : "\n") << "Mode " << mode.name << ", thres_level " << thres << ": max % (RMS %)"
               << (plan.swapped ? ", illuminants swapped" : "") << "\n\n| module |"
               << (with_none ? " no correction |" : "");
            first = false;
            // The rule grows with the heading so that both have the same number of columns: with
            // the uncorrected column and two scenes it ends as "|---|---|---|---|".
            std::string rule = with_none ? "|---|---|" : "|---|";
            for (const SceneInfo &sc : plan.scenes) {
                os << ' ' << sc.name << " |";
                rule += "---|";
            }
            os << '\n' << rule << '\n';
            for (const Module &m : plan.modules) {
                os << "| " << m.name << " |";
                if (with_none) os << ' ' << cell(find(m.name, "-", "none", -1)) << " |";
                for (const SceneInfo &sc : plan.scenes)
                    os << ' ' << cell(find(m.name, sc.name, mode.name, thres)) << " |";
                os << '\n';
            }
        }
    }
}

// Keeps unavailable and failed rows in the output, with null figures, so that a reader can tell
// them from a residual of 0.
void write_json(std::ostream &os, const Plan &plan, const std::vector<Row> &rows,
                const std::vector<Summary> &summaries) {
    nlohmann::json doc;
    doc["geometry"] = {{"width", plan.geometry.width},
                       {"height", plan.geometry.height},
                       {"elem_width", plan.geometry.elem_width},
                       {"elem_height", plan.geometry.elem_height}};
    doc["frames"] = plan.frames;
    doc["illuminants"] = plan.swapped ? "swapped" : "normal";
    doc["unit"] = "percent";
    nlohmann::json list = nlohmann::json::array();
    for (const Row &r : rows) {
        nlohmann::json j{{"module", r.module}, {"scene", r.scene}, {"mode", r.mode}, {"frames", r.frames}};
        j["thres_level"] = r.thres < 0 ? nlohmann::json(nullptr) : nlohmann::json(r.thres);
        j["available"] = r.available;
        if (!r.error.empty()) j["error"] = r.error;
        // JSON has no infinity, so an infinite maximum makes both figures null; the RMS is not
        // tested by itself.
        const bool scored = r.available && r.error.empty() && std::isfinite(r.residual.max_pct);
        j["max"] = scored ? nlohmann::json(r.residual.max_pct) : nlohmann::json(nullptr);
        j["rms"] = scored ? nlohmann::json(r.residual.rms_pct) : nlohmann::json(nullptr);
        if (r.group != "core" && r.group != "-") {
            j["group"] = r.group;
            j["failed_frames"] = r.failed;
            j["none_max"] = r.none.max_pct;
        }
        if (!r.variant.empty()) j["variant"] = r.variant;
        if (r.kelvin != 0) {
            j["kelvin"] = r.kelvin;
            j["lens_kelvin"] = r.lens_kelvin;
        }
        list.push_back(std::move(j));
    }
    doc["rows"] = std::move(list);
    nlohmann::json groups = nlohmann::json::array();
    for (const Summary &s : summaries) {
        // A braced list whose entries are all pairs led by a string becomes a JSON object, so each
        // summary is one object in the array.
        groups.push_back({{"group", s.key},
                          {"mode", s.mode},
                          {"thres_level", s.thres},
                          {"cases", s.cases},
                          {"max", s.worst_max},
                          {"rms", s.worst_rms},
                          {"median_max", s.median_max},
                          {"p90_max", s.p90_max},
                          {"median_rms", s.median_rms},
                          {"p90_rms", s.p90_rms},
                          {"worse_than_none", s.worse},
                          {"cases_with_failed_frames", s.failed}});
    }
    doc["groups"] = std::move(groups);
    os << doc.dump(2) << '\n';
}

// Writes what read_limits accepts. Its columns are split at whitespace there, so module, scene and
// mode names and summary keys must contain none.
void write_limits(std::ostream &os, const std::vector<Row> &rows, const std::vector<Summary> &summaries) {
    // Allows 2 % plus 0.02 and rounds up to two decimals, so that printing cannot push the limit
    // below the margin: 1.234 becomes 1.27868 and then 1.28. The fixed part leaves room above a
    // residual of 0.
    const auto limit = [](double v) { return std::ceil((v * 1.02 + 0.02) * 100.0) / 100.0; };
    char line[160];
    os << "# module scene mode thres max rms\n";
    for (const Row &r : rows) {
        // Variants are left out because the columns have no place for one, and check_limits
        // matches rows without a variant only.
        if (!r.available || !r.error.empty() || !std::isfinite(r.residual.max_pct) || !r.variant.empty()) continue;
        const std::string thres = r.thres < 0 ? "-" : std::to_string(r.thres);
        std::snprintf(line, sizeof line, "%-8s %-9s %-9s %-3s %6.2f %6.2f\n", r.module.c_str(), r.scene.c_str(),
                      r.mode.c_str(), thres.c_str(), limit(r.residual.max_pct), limit(r.residual.rms_pct));
        os << line;
    }
    for (const Summary &s : summaries) {
        if (s.thres < 0 || (s.key != "photos" && s.key.find('/') == std::string::npos && s.key != "pan-photo" &&
                            s.key != "walk-photo"))
            continue;
        // The statistic takes the module's column and the summary key the scene's. check_limits
        // tells these lines from row limits by the first word, so no module may be called "median"
        // or "p90".
        for (const char *stat : {"median", "p90"}) {
            const bool median = stat[0] == 'm';
            std::snprintf(line, sizeof line, "%-8s %-9s %-9s %-3d %6.2f %6.2f\n", stat, s.key.c_str(), s.mode.c_str(),
                          s.thres, limit(median ? s.median_max : s.p90_max), limit(median ? s.median_rms : s.p90_rms));
            os << line;
        }
    }
}

// Throws on the first malformed line, naming the file and line, so a typing error cannot quietly
// drop a limit.
std::vector<Limit> read_limits(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open the limits file");
    std::vector<Limit> limits;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        // Cuts a comment off, also one after the values. Without a '#', find() gives npos and
        // substr() keeps the whole line.
        text = text.substr(0, text.find('#'));
        std::istringstream ls(text);
        Limit l;
        std::string thres;
        if (!(ls >> l.module)) continue;  // blank or comment
        if (!(ls >> l.scene >> l.mode >> thres >> l.max_pct >> l.rms_pct))
            throw std::runtime_error(path + ":" + std::to_string(n) + ": expected: module scene mode thres max rms");
        std::string rest;
        if (ls >> rest) throw std::runtime_error(path + ":" + std::to_string(n) + ": unexpected '" + rest + "'");
        if (thres == "-") {
            l.thres = -1;
        } else {
            try {
                std::size_t used = 0;
                l.thres = std::stoi(thres, &used);
                // stoi stops at the first character it cannot use: "12x" gives 12 with 2 of 3
                // characters used, and is refused. The exception thrown here and stoi's own for no
                // number or one out of range are all logic_errors, so the handler below covers
                // them together.
                if (used != thres.size() || l.thres < 0 || l.thres > 255) throw std::invalid_argument(thres);
            } catch (const std::logic_error &) {
                throw std::runtime_error(path + ":" + std::to_string(n) + ": bad thres '" + thres + "'");
            }
        }
        // Written as negated comparisons so that a NaN would be refused along with negative
        // values.
        if (!(l.max_pct >= 0.0) || !(l.rms_pct >= 0.0))
            throw std::runtime_error(path + ":" + std::to_string(n) + ": limits must be >= 0");
        l.line = n;
        limits.push_back(l);
    }
    return limits;
}

// Returns the number of failed limits, so 0 means that all were held or skipped. The limits drive
// the loop: a row or summary without a limit is not checked, and a limit that holds prints no line
// of its own.
int check_limits(std::ostream &os, const std::vector<Limit> &limits, const std::vector<Row> &rows,
                 const std::vector<Summary> &summaries) {
    int failures = 0, skipped = 0;
    for (const Limit &l : limits) {
        if (l.module == "median" || l.module == "p90") {
            const std::string what = l.module + " " + l.scene + " " + l.mode + " " + std::to_string(l.thres);
            const auto s = std::find_if(summaries.begin(), summaries.end(), [&](const Summary &x) {
                return x.key == l.scene && x.mode == l.mode && x.thres == l.thres;
            });
            const bool median = l.module == "median";
            if (s == summaries.end()) {
                // No case of a mode this build lacks ran: skipped as its rows are.
                const bool lacking = std::any_of(rows.begin(), rows.end(),
                                                 [&](const Row &r) { return r.mode == l.mode && !r.available; });
                // A missing summary counts as a failure, so a limit cannot pass because its cases
                // were not run. The exception is a mode whose rows are marked unavailable, which
                // is skipped.
                os << (lacking ? "skip  " : "FAIL  ") << what
                   << (lacking ? ": this build does not have the mode\n"
                               : ": no result (limits line " + std::to_string(l.line) + ")\n");
                ++(lacking ? skipped : failures);
            } else if (const double mx = median ? s->median_max : s->p90_max, rm = median ? s->median_rms : s->p90_rms;
                       !(mx <= l.max_pct) || !(rm <= l.rms_pct)) {
                os << "FAIL  " << what << ": max " << fixed(mx, 3) << " (limit " << fixed(l.max_pct, 3) << "), rms "
                   << fixed(rm, 3) << " (limit " << fixed(l.rms_pct, 3) << ")\n";
                ++failures;
            }
            // Keeps a summary limit from being looked up among the rows below, where its module
            // name would find nothing and count as a second failure.
            continue;
        }
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
            return r.module == l.module && r.scene == l.scene && r.mode == l.mode && r.thres == l.thres &&
                   r.variant.empty();
        });
        const std::string what =
            l.module + " " + l.scene + " " + l.mode + " " + (l.thres < 0 ? "-" : std::to_string(l.thres));
        if (it == rows.end()) {
            os << "FAIL  " << what << ": no result (limits line " << l.line << ")\n";
            ++failures;
        } else if (!it->available) {
            os << "skip  " << what << ": this build does not have the mode\n";
            ++skipped;
        } else if (!it->error.empty()) {
            os << "FAIL  " << what << ": " << it->error << '\n';
            ++failures;
        } else if (!(it->residual.max_pct <= l.max_pct) || !(it->residual.rms_pct <= l.rms_pct)) {
            // The comparisons are negated so that a NaN fails too. A residual equal to its limit
            // holds.
            os << "FAIL  " << what << ": max " << fixed(it->residual.max_pct, 3) << " (limit " << fixed(l.max_pct, 3)
               << "), rms " << fixed(it->residual.rms_pct, 3) << " (limit " << fixed(l.rms_pct, 3) << ")\n";
            ++failures;
        }
    }
    // A limit adds to at most one of the two counters, so the rest are those held: of 10 limits
    // with 1 failed and 2 skipped, 7.
    os << "limits: " << int(limits.size()) - failures - skipped << " held, " << failures << " failed, " << skipped
       << " skipped\n";
    return failures;
}

}  // namespace vexnar::quality
