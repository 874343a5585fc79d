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

// The result holds pointers into c and copies no data, so c must outlive it. run_one keeps the
// frame's statistics alive across the estimate call for this reason.
vexnar_bg_channel_t channel(const kit::ChannelStats &c) { return {c.cnt.data(), c.sum.data()}; }

// Each figure is taken on its own, so the two may come from different frames: (3.0, 0.5) and (2.0,
// 0.9) give (3.0, 0.9).
Residual worse(const Residual &a, const Residual &b) {
    return {std::max(a.max_pct, b.max_pct), std::max(a.rms_pct, b.rms_pct)};
}

// Frames of a still noisy scene that the temporal mode gathers.
constexpr int kNoiseFrames = 10;

// These are the scenes where the frame index changes nothing but the noise seed. The random
// layouts also use a seed, but their content changes with every frame, so they do not belong here.
bool still_noisy(SceneKind kind) {
    return kind == SceneKind::kGreyNoise || kind == SceneKind::kPatchesNoise || kind == SceneKind::kLowLight;
}

// One module x scene x mode x threshold: a fresh instance, the scene's frames
// in order, applied table = base table on every frame.
Row run_one(const Camera &cam, const SceneInfo &scene, const ModeInfo &mode, int thres, int frames) {
    Row row{cam.module().name, scene.name, mode.name, thres, scene_frames(scene.kind, frames), true, {}, {}};
    const kit::Geometry &g = cam.geometry();
    // The threshold is narrowed to eight bits, so it must lie in 0 to 255 to reach the library
    // unchanged.
    const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, uint8_t(thres)};
    vexnar_ctx_options_t opt{};
    opt.log = log_to_stderr;
    vexnar_ctx_t *ctx = nullptr;
    int32_t rc = vexnar_ctx_create_ex(&opt, &cfg, &ctx);
    // Failures are recorded in the row instead of thrown, so one failing combination does not stop
    // the rest of the plan.
    if (rc != VEXNAR_OK) {
        row.error = "vexnar_ctx_create_ex returned " + std::to_string(rc);
        return row;
    }
    rc = vexnar_ctx_set_mode(ctx, uint32_t(mode.api_mode));
    if (rc != VEXNAR_OK) {
        // VEXNAR_BAD_PARAM on a live instance: a mode this build does not have.
        if (rc == VEXNAR_BAD_PARAM)
            row.available = false;
        else
            row.error = "vexnar_ctx_set_mode returned " + std::to_string(rc);
        vexnar_ctx_destroy(ctx);
        return row;
    }
    // The temporal mode on a still noisy scene: ten frames, each with its
    // own noise, through the one instance; the last frame counts.
    const bool over_frames = mode.api_mode == int(VEXNAR_MODE_ROBUST_TEMPORAL) && still_noisy(scene.kind);
    // Replaces the count of 1 that scene_frames gives for a still scene; the loop and the reported
    // frame count both use the new value.
    if (over_frames) row.frames = kNoiseFrames;
    vexnar_mesh_t out{};
    for (int k = 0; k < row.frames; ++k) {
        // The index k selects the pan position, the random layout or the noise seed. The same base
        // table is applied in the rendering and passed to the estimate, so the two must stay in
        // step.
        const kit::FrameStats st = render(cam, make_scene(scene.kind, k), cam.base());
        const vexnar_bg_channel_t r = channel(st.ch[kit::kR]), gr = channel(st.ch[kit::kGr]),
                                  gb = channel(st.ch[kit::kGb]), b = channel(st.ch[kit::kB]);
        rc = vexnar_ctx_estimate(ctx, &r, &gr, &gb, &b, &cam.base(), &cam.base(), &out);
        if (rc != VEXNAR_OK) {
            row.error = "frame " + std::to_string(k) + ": vexnar_ctx_estimate returned " + std::to_string(rc);
            // The residual may already hold figures from earlier frames at this point, so readers
            // of a row must look at error before using them.
            break;
        }
        const Residual now = residual_shading(cam, out);
        // Gathering over frames is judged by its end state, so each frame overwrites the one
        // before. Otherwise a single bad frame must stay visible, and the worst figures are kept.
        row.residual = over_frames ? now : worse(row.residual, now);
    }
    vexnar_ctx_destroy(ctx);
    return row;
}

std::string fixed(double v, int decimals) {
    // NaN is also not finite, so it prints as "inf" too.
    if (!std::isfinite(v)) return "inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

// The list is built once and lives until the program ends, so callers may keep the reference.
// print_markdown looks up the uncorrected rows by the literal name "none", so that name must match
// there.
const std::vector<ModeInfo> &mode_list() {
    static const std::vector<ModeInfo> modes{
        {"none", -1},
        {"defined", VEXNAR_MODE_DEFINED},
        {"robust", VEXNAR_MODE_ROBUST},
        {"temporal", VEXNAR_MODE_ROBUST_TEMPORAL},
    };
    return modes;
}

// Rows come out module by module: the uncorrected row first, then scene, mode and threshold, with
// the threshold changing fastest. One Camera serves all runs of a module. Five modules, nine
// scenes, three library modes and two thresholds give 5 * 9 * 3 * 2 = 270 rows, plus 5 uncorrected
// ones.
std::vector<Row> run_plan(const Plan &plan) {
    std::vector<Row> rows;
    for (const Module &m : plan.modules) {
        const Camera cam(m, plan.geometry);
        for (const ModeInfo &mode : plan.modes) {
            if (mode.api_mode >= 0) continue;
            // The uncorrected residual depends on the camera and its base table alone, so one row
            // per module is enough and no library instance is created.
            Row row{m.name, "-", mode.name, -1, 0, true, {}, residual_shading(cam, cam.base())};
            rows.push_back(row);
        }
        for (const SceneInfo &scene : plan.scenes)
            for (const ModeInfo &mode : plan.modes)
                if (mode.api_mode >= 0)
                    for (int thres : plan.thres_levels) rows.push_back(run_one(cam, scene, mode, thres, plan.frames));
    }
    return rows;
}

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
            // Each unavailable mode is remembered once and reported below the table, instead of
            // once for every scene and threshold.
            if (std::find(missing.begin(), missing.end(), r.mode) == missing.end()) missing.push_back(r.mode);
            continue;
        }
        const std::string thres = r.thres < 0 ? "-" : std::to_string(r.thres);
        const std::string frames = r.frames == 0 ? "-" : std::to_string(r.frames);
        std::string max = fixed(r.residual.max_pct, 2), rms = fixed(r.residual.rms_pct, 2);
        // The figures of a failed run may cover only the frames before the failure, so they are
        // replaced.
        if (!r.error.empty()) max = rms = "failed";
        std::snprintf(line, sizeof line, "%-8s %-9s %-9s %5s %6s %8s %8s", r.module.c_str(), r.scene.c_str(),
                      r.mode.c_str(), thres.c_str(), frames.c_str(), max.c_str(), rms.c_str());
        os << line;
        // The error text goes straight to the stream, so its length is not bound by the line
        // buffer.
        if (!r.error.empty()) os << "  " << r.error;
        os << '\n';
    }
    for (const std::string &m : missing) os << "mode " << m << ": n/a (this build does not have it)\n";
}

// Builds each table from the plan and looks its cells up in rows by module, scene, mode and
// threshold, so the order of rows does not matter. A combination without a row leaves an empty
// cell.
void print_markdown(std::ostream &os, const Plan &plan, const std::vector<Row> &rows) {
    const auto find = [&](const std::string &module, const std::string &scene, const std::string &mode, int thres) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
            return r.module == module && r.scene == scene && r.mode == mode && r.thres == thres;
        });
        return it == rows.end() ? nullptr : &*it;
    };
    const auto cell = [](const Row *r) {
        if (r == nullptr) return std::string("");
        if (!r->error.empty()) return std::string("failed");
        return fixed(r->residual.max_pct, 2) + " (" + fixed(r->residual.rms_pct, 2) + ")";
    };
    const bool with_none = std::any_of(rows.begin(), rows.end(), [](const Row &r) { return r.thres < 0; });
    bool first = true;
    for (const ModeInfo &mode : plan.modes) {
        if (mode.api_mode < 0) continue;
        for (int thres : plan.thres_levels) {
            if (!plan.modules.empty()) {
                // The first module and scene stand for the whole mode, since availability belongs
                // to the build. The n/a line is printed at the first threshold and the others are
                // passed over.
                const Row *probe =
                    plan.scenes.empty() ? nullptr : find(plan.modules[0].name, plan.scenes[0].name, mode.name, thres);
                if (probe != nullptr && !probe->available) {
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
            // The rule needs as many columns as the header: the module, the optional uncorrected
            // column and one per scene, so nine scenes with the uncorrected column make eleven.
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

void write_json(std::ostream &os, const Plan &plan, const std::vector<Row> &rows) {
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
        // Rows without a usable figure stay in the list with null for max and rms, so a consumer
        // can tell them from a measured zero.
        const bool scored = r.available && r.error.empty() && std::isfinite(r.residual.max_pct);
        j["max"] = scored ? nlohmann::json(r.residual.max_pct) : nlohmann::json(nullptr);
        j["rms"] = scored ? nlohmann::json(r.residual.rms_pct) : nlohmann::json(nullptr);
        list.push_back(std::move(j));
    }
    doc["rows"] = std::move(list);
    os << doc.dump(2) << '\n';
}

void write_limits(std::ostream &os, const std::vector<Row> &rows) {
    // A figure of 1.234 becomes 1.234 * 1.02 + 0.02 = 1.27868, which rounds up to 1.28. The fixed
    // 0.02 leaves some room for figures near zero, where 2 % is almost nothing.
    const auto limit = [](double v) { return std::ceil((v * 1.02 + 0.02) * 100.0) / 100.0; };
    char line[160];
    os << "# module scene mode thres max rms\n";
    for (const Row &r : rows) {
        if (!r.available || !r.error.empty() || !std::isfinite(r.residual.max_pct)) continue;
        const std::string thres = r.thres < 0 ? "-" : std::to_string(r.thres);
        std::snprintf(line, sizeof line, "%-8s %-9s %-9s %-3s %6.2f %6.2f\n", r.module.c_str(), r.scene.c_str(),
                      r.mode.c_str(), thres.c_str(), limit(r.residual.max_pct), limit(r.residual.rms_pct));
        os << line;
    }
}

std::vector<Limit> read_limits(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open the limits file");
    std::vector<Limit> limits;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        // Without a '#', find returns npos and substr keeps the whole line.
        text = text.substr(0, text.find('#'));
        std::istringstream ls(text);
        Limit l;
        std::string thres;
        if (!(ls >> l.module)) continue;  // blank or comment
        if (!(ls >> l.scene >> l.mode >> thres >> l.max_pct >> l.rms_pct))
            throw std::runtime_error(path + ":" + std::to_string(n) + ": expected: module scene mode thres max rms");
        std::string rest;
        // A seventh field is refused, so a mistyped line cannot pass with its tail ignored.
        if (ls >> rest) throw std::runtime_error(path + ":" + std::to_string(n) + ": unexpected '" + rest + "'");
        if (thres == "-") {
            l.thres = -1;
        } else {
            try {
                std::size_t used = 0;
                l.thres = std::stoi(thres, &used);
                // stoi stops at the first character it cannot use: "4x" gives 4 with used = 1 of
                // 2, and is refused. A numeric "-1" is refused as well, so "-" is the one way to
                // name an uncorrected row. What stoi throws derives from logic_error, as does
                // invalid_argument, so one catch covers every case.
                if (used != thres.size() || l.thres < 0 || l.thres > 255) throw std::invalid_argument(thres);
            } catch (const std::logic_error &) {
                throw std::runtime_error(path + ":" + std::to_string(n) + ": bad thres '" + thres + "'");
            }
        }
        // The negated comparison also refuses NaN, which a plain "< 0" would let through.
        if (!(l.max_pct >= 0.0) || !(l.rms_pct >= 0.0))
            throw std::runtime_error(path + ":" + std::to_string(n) + ": limits must be >= 0");
        l.line = n;
        limits.push_back(l);
    }
    return limits;
}

// The limits drive the check: a row that no limit names is not judged. For each limit the first
// matching row is tested for availability, then for an error, and only then by its figures.
int check_limits(std::ostream &os, const std::vector<Limit> &limits, const std::vector<Row> &rows) {
    int failures = 0, skipped = 0;
    for (const Limit &l : limits) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
            return r.module == l.module && r.scene == l.scene && r.mode == l.mode && r.thres == l.thres;
        });
        const std::string what =
            l.module + " " + l.scene + " " + l.mode + " " + (l.thres < 0 ? "-" : std::to_string(l.thres));
        // A limit without a row counts as a failure, so a plan narrowed to fewer modules or scenes
        // fails against a limits file that covers more.
        if (it == rows.end()) {
            os << "FAIL  " << what << ": no result (limits line " << l.line << ")\n";
            ++failures;
        } else if (!it->available) {
            os << "skip  " << what << ": this build does not have the mode\n";
            ++skipped;
        } else if (!it->error.empty()) {
            os << "FAIL  " << what << ": " << it->error << '\n';
            // A figure equal to its limit holds. The negated form makes NaN fail, where a plain
            // ">" would accept it.
            ++failures;
        } else if (!(it->residual.max_pct <= l.max_pct) || !(it->residual.rms_pct <= l.rms_pct)) {
            os << "FAIL  " << what << ": max " << fixed(it->residual.max_pct, 3) << " (limit " << fixed(l.max_pct, 3)
               << "), rms " << fixed(it->residual.rms_pct, 3) << " (limit " << fixed(l.rms_pct, 3) << ")\n";
            ++failures;
        }
    }
    // The held count is what remains: 90 limits with 2 failed and 30 skipped report 58 held.
    os << "limits: " << int(limits.size()) - failures - skipped << " held, " << failures << " failed, " << skipped
       << " skipped\n";
    return failures;
}

}  // namespace vexnar::quality
