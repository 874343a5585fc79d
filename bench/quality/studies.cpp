// SPDX-License-Identifier: BSD-2-Clause
#include "studies.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "kit/random.h"
#include "scenes.h"

namespace vexnar::quality {

namespace {

// Drops modes with a negative api_mode: "no correction" needs no instance here, because each row
// carries that figure in its `none` field or does without it.
std::vector<ModeInfo> estimating(const std::vector<ModeInfo> &modes) {
    std::vector<ModeInfo> out;
    for (const ModeInfo &m : modes)
        if (m.api_mode >= 0) out.push_back(m);
    return out;
}

// Decided by the API mode, not the name, so a calibrated mode with the same api_mode is scored as
// temporal too.
bool is_temporal(const ModeInfo &m) { return m.api_mode == int64_t(VEXNAR_MODE_ROBUST_TEMPORAL); }

// Every module x mode x threshold of a case, one instance each, fed the same
// frames; modes 0 and 1 score their worst frame, the temporal mode its last.
class CaseRun {
  public:
    // Slots are laid out module by module, then mode, then threshold, and rows() keeps that order:
    // 2 modules x 3 modes x 2 thresholds give 12 rows.
    CaseRun(const StudyPlan &plan, const std::vector<Camera> &cams, const std::string &scene, const std::string &group,
            const std::string &variant) {
        for (std::size_t m = 0; m < cams.size(); ++m)
            for (const ModeInfo &mode : estimating(plan.modes))
                for (int thres : plan.thres_levels) {
                    Slot s;
                    s.module = m;
                    s.temporal = is_temporal(mode);
                    // Failure lines are switched off for this instance; frame() counts failures in
                    // row.failed instead.
                    s.lib = std::make_unique<Instance>(plan.geometry, thres, mode.api_mode, 65536u, false,
                                                       calibration_of(cams[m], mode));
                    // Starting from the base table means that a failure on the first frame scores
                    // the uncorrected lens rather than an all-zero table.
                    s.out = cams[m].base();
                    s.row =
                        Row{cams[m].module().name, scene, mode.name, thres, 0, s.lib->available(), s.lib->error(), {}};
                    s.row.group = group;
                    s.row.variant = variant;
                    // The reference that summarise() compares the row's maximum with when it
                    // counts worse cases.
                    s.row.none = residual_shading(cams[m], cams[m].base());
                    slots_.push_back(std::move(s));
                }
    }

    // A frame of module m's statistics to every instance of that module;
    // `last` marks the frame the temporal mode is scored on, `scored` whether
    // modes 0 and 1 count this frame.
    void frame(std::size_t m, const Camera &cam, const kit::FrameStats &st, bool scored, bool last) {
        for (Slot &s : slots_) {
            if (s.module != m || !s.row.available || !s.row.error.empty()) continue;
            // A mode without history is not even fed an unscored frame, so its row.frames can be 1
            // where the temporal row has plan.temporal_frames.
            if (!s.temporal && !scored) continue;
            vexnar_mesh_t next{};
            // Open loop: the base table is passed as the applied one on each frame and the
            // estimate is not fed back. On failure s.out keeps the last good table, which is then
            // scored.
            if (s.lib->estimate(st, cam.base(), cam.base(), next) == VEXNAR_OK)
                s.out = next;
            else
                ++s.row.failed;
            ++s.row.frames;
            const Residual now = residual_shading(cam, s.out);
            if (s.temporal) {
                if (last) s.row.residual = now;
            } else {
                // The two maxima are taken separately and may come from different frames: (3.0,
                // 1.0) followed by (2.0, 1.5) gives (3.0, 1.5).
                s.row.residual = {std::max(s.row.residual.max_pct, now.max_pct),
                                  std::max(s.row.residual.rms_pct, now.rms_pct)};
            }
        }
    }

    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (const Slot &s : slots_) out.push_back(s.row);
        return out;
    }

  private:
    // Instance can be neither copied nor moved, so it is held by pointer; that keeps a Slot
    // movable, as the growing vector requires.
    struct Slot {
        std::size_t module = 0;
        bool temporal = false;
        std::unique_ptr<Instance> lib;
        vexnar_mesh_t out{};
        Row row;
    };
    std::vector<Slot> slots_;
};

// Keeps the order of plan.modules: index m means the same module here, in sub_lenses() and in
// Slot::module.
std::vector<Camera> cameras(const StudyPlan &plan) {
    std::vector<Camera> cams;
    for (const Module &m : plan.modules) cams.emplace_back(m, plan.geometry);
    return cams;
}

// Each lens is paired with its camera's base table, the same table that CaseRun::frame passes to
// the estimate as applied. The two must stay in step.
std::vector<SubLens> sub_lenses(const std::vector<Camera> &cams) {
    std::vector<SubLens> lenses;
    for (const Camera &c : cams) lenses.emplace_back(c, c.base());
    return lenses;
}

// The noise stream of one frame of one case: the same for every mode, and
// whatever else the run selects (made from names, not from positions).
uint64_t frame_seed(uint64_t study, const std::vector<std::string> &names, int frame) {
    uint64_t h = kit::mix64(study);
    // Reading the bytes as unsigned char avoids sign extension, so names with non-ASCII characters
    // give the same seed whether plain char is signed or not.
    for (const std::string &n : names)
        for (unsigned char c : n) h = kit::mix64(h ^ c);
    return kit::mix64(h ^ uint64_t(frame));
}

// Joins the parts in job order, so the order of the rows does not depend on which thread finished
// first.
void append(std::vector<Row> &to, const std::vector<std::vector<Row>> &parts) {
    for (const std::vector<Row> &p : parts) to.insert(to.end(), p.begin(), p.end());
}

}  // namespace

// One job per photograph and colour model. Each job writes its own element of `parts`, which is
// sized beforehand, so the threads need no lock.
std::vector<Row> run_photos(const StudyPlan &plan) {
    if (plan.photos.empty() || plan.modules.empty()) return {};
    const std::vector<Camera> cams = cameras(plan);
    const std::vector<SubLens> lenses = sub_lenses(cams);
    const std::size_t jobs = plan.photos.size() * plan.colours.size();
    std::vector<std::vector<Row>> parts(jobs);
    parallel_for(jobs, [&](std::size_t job) {
        // With 3 colour models, job 7 is photograph 2, colour 1. An empty colour list gives zero
        // jobs, so the division by zero is not reached.
        const std::size_t p = job / plan.colours.size(), c = job % plan.colours.size();
        const Photo &photo = plan.photos[p];
        // Resampled once per job and shared by all lights and modules, which change just the model
        // built from it.
        const SubImage img = resample(photo, centre_crop(photo, kCropShare), plan.colours[c]);
        for (std::size_t l = 0; l < plan.lights.size(); ++l) {
            const Light &light = plan.lights[l];
            // The variant runs from the broadest part to the narrowest because summary_keys()
            // groups by its prefixes; the photograph's name comes last and so gets no group of its
            // own.
            CaseRun run(plan, cams, "photos", "photos",
                        std::string(colour_name(plan.colours[c])) + "/" + light.name + "/" + photo.name);
            for (std::size_t m = 0; m < cams.size(); ++m) {
                // The scene is still, so one model serves all frames and the seed alone changes
                // with k. Modes 0 and 1 are scored on frame 0, the temporal mode on the last one.
                const RegionModel model = expect(img, lenses[m], light, base_exposure(img, lenses[m]), plan.geometry);
                for (int k = 0; k < plan.temporal_frames; ++k)
                    run.frame(
                        m, cams[m],
                        draw(model,
                             frame_seed(
                                 1, {photo.name, colour_name(plan.colours[c]), light.name, cams[m].module().name}, k)),
                        k == 0, k + 1 == plan.temporal_frames);
            }
            const std::vector<Row> r = run.rows();
            parts[job].insert(parts[job].end(), r.begin(), r.end());
        }
    });
    std::vector<Row> rows;
    append(rows, parts);
    return rows;
}

std::vector<Row> run_motion(const StudyPlan &plan) {
    if (plan.photos.empty() || plan.modules.empty()) return {};
    const std::vector<Camera> cams = cameras(plan);
    const std::vector<SubLens> lenses = sub_lenses(cams);
    // Motion runs under the first listed light whatever plan.lights holds, which is why its
    // variant has no light part.
    const Light &light = light_list().front();
    const std::size_t jobs = plan.photos.size() * plan.colours.size() * 2;
    std::vector<std::vector<Row>> parts(jobs);
    parallel_for(jobs, [&](std::size_t job) {
        // Two jobs per photograph and colour, even for the pan and odd for the walk. With 3
        // colours, job 9 is photograph 1, colour 1, walk.
        const std::size_t p = job / (2 * plan.colours.size()), c = (job / 2) % plan.colours.size();
        const bool walk = job % 2 == 1;
        const Photo &photo = plan.photos[p];
        const int n = plan.motion_frames;
        // The walk is worked out whole before the frames start. Its seed takes the photograph's
        // name but not the colour, so each colour model sees the same path.
        const std::vector<Crop> path =
            walk ? walk_crops(photo, n, frame_seed(4, {photo.name}, 0)) : std::vector<Crop>{};
        CaseRun run(plan, cams, walk ? "walk-photo" : "pan-photo", "motion",
                    std::string(colour_name(plan.colours[c])) + "/" + photo.name);
        // Frames must run in order because the temporal instances carry history. With the modules
        // in the inner loop, each crop is resampled once for all of them.
        for (int k = 0; k < n; ++k) {
            const Crop crop = walk ? path[std::size_t(k)] : pan_crop(photo, k, n);
            const SubImage img = resample(photo, crop, plan.colours[c]);
            for (std::size_t m = 0; m < cams.size(); ++m) {
                // The exposure follows the scene, as auto-exposure would.
                const RegionModel model = expect(img, lenses[m], light, base_exposure(img, lenses[m]), plan.geometry);
                // `walk` adds 0 or 1, giving noise stream 2 to the pan and 3 to the walk, apart
                // from 1 for the photographs and 4 for the walk's path. Every frame is scored
                // here.
                run.frame(m, cams[m],
                          draw(model, frame_seed(2 + walk,
                                                 {photo.name, colour_name(plan.colours[c]), cams[m].module().name}, k)),
                          true, k + 1 == n);
            }
        }
        parts[job] = run.rows();
    });
    std::vector<Row> rows;
    append(rows, parts);
    return rows;
}

namespace {

// Q16 factors: 65536 is 1.0 and 16384 is 0.25.
constexpr uint32_t kFlickerDampings[] = {65536u, 16384u};
constexpr int kFlickerFrames = 30;
constexpr uint32_t kStepDampings[] = {65536u, 32768u, 16384u, 8192u};
// Counts of frames. run_step() indexes its tables after the step with kCornerAfter, so that must
// not exceed kStepAfter.
constexpr int kStepBefore = 40, kStepAfter = 60, kCornerAfter = 30;
constexpr double kStepDone = 0.9;
// Leaves room for a gain error of 2.54 times before grey_through() caps the mean at 254.
constexpr double kStepLevel = 100.0;  // 8-bit mean of the grey card's channels behind a full correction

// Nodes are numbered row by row. Of a 17 x 13 mesh this keeps 15 x 11 = 165 nodes, the first being
// node 18 (row 1, column 1).
bool inner_node(int n) {
    const int row = n / VEXNAR_MESH_COLS, col = n % VEXNAR_MESH_COLS;
    return row > 0 && row < VEXNAR_MESH_ROWS - 1 && col > 0 && col < VEXNAR_MESH_COLS - 1;
}

// R/G and B/G of a table at a node, G the mean of the two greens.
std::array<double, 2> chroma_at(const vexnar_mesh_t &t, int n) {
    // A gain common to all channels cancels out, leaving colour alone. The greens must not both be
    // zero, as their mean is the divisor.
    const double g = 0.5 * (double(t.gr[n]) + double(t.gb[n]));
    return {double(t.r[n]) / g, double(t.b[n]) / g};
}

}  // namespace

std::vector<Row> run_flicker(const StudyPlan &plan) {
    std::vector<Row> rows;
    // Relies on scene_list() containing a kPatchesNoise entry; the result of the search is
    // dereferenced without a test for the end.
    const SceneInfo noise = *std::find_if(scene_list().begin(), scene_list().end(),
                                          [](const SceneInfo &s) { return s.kind == SceneKind::kPatchesNoise; });
    for (const Module &m : plan.modules) {
        const Camera cam(m, plan.geometry);
        for (uint32_t damping : kFlickerDampings)
            for (const ModeInfo &mode : estimating(plan.modes)) {
                // Just the first threshold is studied, so the plan must hold at least one.
                const int thres = plan.thres_levels.front();
                Instance lib(plan.geometry, thres, mode.api_mode, damping, true, calibration_of(cam, mode));
                Row row{m.name, "flicker-" + std::to_string(damping), mode.name, thres, 0, lib.available(), lib.error(),
                        {}};
                row.group = "flicker";
                double sum = 0.0;
                int count = 0;
                vexnar_mesh_t prev{};
                // The patches stay put and the seed changes with k, so any movement in the output
                // is the estimator's response to noise. An unavailable or failed instance skips
                // the loop and leaves a row with 0 frames.
                for (int k = 0; k < kFlickerFrames && row.available && row.error.empty(); ++k) {
                    vexnar_mesh_t out{};
                    if (lib.estimate(render(cam, make_scene(noise, k), cam.base()), cam.base(), cam.base(), out) !=
                        VEXNAR_OK) {
                        // `prev` is left alone, so the next good frame is compared with the last
                        // good one across the gap.
                        ++row.failed;
                        continue;
                    }
                    // row.frames counts successes, so the first good table has nothing to be
                    // compared with. Thirty good frames give 29 comparisons.
                    if (row.frames > 0)
                        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
                            if (!inner_node(n)) continue;
                            const auto a = chroma_at(prev, n), b = chroma_at(out, n);
                            for (int c = 0; c < 2; ++c) {
                                // Relative change in percent: a ratio going from 0.50 to 0.51
                                // counts as 2.
                                const double pct = 100.0 * std::fabs(b[std::size_t(c)] / a[std::size_t(c)] - 1.0);
                                sum += pct;
                                ++count;
                                row.residual.max_pct = std::max(row.residual.max_pct, pct);
                            }
                        }
                    prev = out;
                    ++row.frames;
                }
                // In flicker rows rms_pct holds the plain mean of the changes, not an RMS;
                // print_studies() prints it under "mean".
                row.residual.rms_pct = count > 0 ? sum / count : 0.0;
                rows.push_back(row);
            }
    }
    return rows;
}

namespace {

// A 17 x 13 table per plane, "# r", "# gr", "# gb", "# b" before each.
vexnar_mesh_t read_mesh_csv(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open the lens table");
    vexnar_mesh_t t{};
    // Plane -1 means that no plane header has been seen yet; values before the first one are
    // skipped.
    int plane = -1, node = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            const std::string name = line.substr(line.find_first_not_of("# "));
            const char *names[] = {"r", "gr", "gb", "b"};
            // A '#' line that names no plane leaves plane and node as they are, so a remark may
            // stand between the rows of a plane. A repeated header starts its plane again at node
            // 0.
            for (int p = 0; p < 4; ++p)
                if (name == names[p]) {
                    plane = p;
                    node = 0;
                }
            continue;
        }
        std::istringstream ls(line);
        std::string cell;
        while (plane >= 0 && std::getline(ls, cell, ',')) {
            // Tested before the write, so an overlong plane cannot run past the array. The row
            // length is not checked, just the total per plane.
            if (node >= VEXNAR_MESH_NODES) throw std::runtime_error(path + ": too many values in a plane");
            kit::mesh_plane(t, plane)[node++] = std::stof(cell);
        }
    }
    // The table starts at zero, so a node the file did not supply fails here. The negated
    // comparison rejects NaN as well. The divisions and logarithms further on rely on these
    // positive gains.
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            if (!(kit::mesh_plane(t, p)[n] > 0.0f)) throw std::runtime_error(path + ": missing or bad gains");
    return t;
}

// On a 17 x 13 mesh this is 6 * 17 + 8 = node 110.
constexpr int kCentreNode = (VEXNAR_MESH_ROWS / 2) * VEXNAR_MESH_COLS + VEXNAR_MESH_COLS / 2;

// The lens that a calibration corrects: each plane's inverse, 1 at the centre.
vexnar_mesh_t falloff_of(const vexnar_mesh_t &cal) {
    // A gain of 1.0 at the centre and 2.0 at a corner gives a falloff of 0.5 there, so calibration
    // times falloff is the same at every node of a plane.
    vexnar_mesh_t f{};
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            kit::mesh_plane(f, p)[n] =
                float(double(kit::mesh_plane(cal, p)[kCentreNode]) / double(kit::mesh_plane(cal, p)[n]));
    return f;
}

// The still grey card behind `applied` through a lens given at the mesh
// nodes: each region's channel mean, bilinear on both, full counts.
kit::FrameStats grey_through(const kit::Geometry &g, const vexnar_mesh_t &lens, const vexnar_mesh_t &applied) {
    kit::FrameStats st;
    const double sites = g.channel_sites();
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry)
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const double px = g.window_left() + (rx + 0.5) * g.elem_width;
            const double py = g.window_top() + (ry + 0.5) * g.elem_height;
            const auto i = std::size_t(ry * VEXNAR_STATS_COLS + rx);
            for (int c = 0; c < 4; ++c) {
                // At a node a matching table gives exactly a flat field, but between nodes the
                // product of two interpolated values does not: midway between lens 1 and 0.5 and
                // gains 1 and 2 it is 0.75 * 1.5 = 1.125.
                const double mean = kStepLevel * kit::mesh_value_at(kit::mesh_plane(lens, c), g, px, py) *
                                    kit::mesh_value_at(kit::mesh_plane(applied, c), g, px, py);
                st.ch[std::size_t(c)].cnt[i] = g.channel_sites();
                // The cap at 254 stays below the 255 at which a pixel would be left out, which
                // agrees with the full count above.
                st.ch[std::size_t(c)].sum[i] = uint32_t(std::round(std::min(mean, 254.0) * sites));
            }
        }
    return st;
}

// The largest |log| change of an inner node's R/G or B/G between two tables.
double chroma_distance(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    // Logarithms make the measure symmetric: doubling and halving a ratio both count as 0.69. The
    // border nodes are left out, as in the flicker study.
    double d = 0.0;
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        if (!inner_node(n)) continue;
        const auto x = chroma_at(a, n), y = chroma_at(b, n);
        for (int c = 0; c < 2; ++c) d = std::max(d, std::fabs(std::log(y[std::size_t(c)] / x[std::size_t(c)])));
    }
    return d;
}

// The grey card's worst corner against its centre behind `table`, %.
double worst_corner(const vexnar_mesh_t &lens, const vexnar_mesh_t &table) {
    // Lens ratio times table ratio is the colour the card shows at that node after correction.
    const auto seen = [&](int n) {
        const auto l = chroma_at(lens, n), t = chroma_at(table, n);
        return std::array<double, 2>{l[0] * t[0], l[1] * t[1]};
    };
    const auto centre = seen(kCentreNode);
    double worst = 0.0;
    // The four corners, nodes 0, 16, 204 and 220 on a 17 x 13 mesh. Dividing by the centre removes
    // a cast common to the whole frame.
    for (int n : {0, VEXNAR_MESH_COLS - 1, VEXNAR_MESH_NODES - VEXNAR_MESH_COLS, VEXNAR_MESH_NODES - 1}) {
        const auto c = seen(n);
        for (int k = 0; k < 2; ++k)
            worst = std::max(worst, 100.0 * std::fabs(c[std::size_t(k)] / centre[std::size_t(k)] - 1.0));
    }
    return worst;
}

}  // namespace

std::vector<Row> run_step(const StudyPlan &plan) {
    std::vector<Row> rows;
    // Read before the threads start, so an unreadable table throws to the caller; an exception
    // leaving a worker thread would end the process.
    const vexnar_mesh_t cal_before = read_mesh_csv(plan.step_lens + "/cal_3000.csv");
    const vexnar_mesh_t cal_after = read_mesh_csv(plan.step_lens + "/cal_6000.csv");
    const vexnar_mesh_t before = falloff_of(cal_before), after = falloff_of(cal_after);
    // The tuning corrects the first light fully: the base table is its
    // calibration, and the loop starts with it applied.
    const vexnar_mesh_t base = cal_before;
    // The calibration a host of that lens has: its two tables.
    const std::vector<vexnar_mesh_t> cal_tables{cal_before, cal_after};
    // Entry i belongs to cal_tables[i]. Jobs hold pointers to both vectors, which stay valid
    // because parallel_for joins its threads before returning.
    const std::vector<uint32_t> cal_kelvin{3000, 6000};
    const std::vector<ModeInfo> modes = estimating(plan.modes);
    std::vector<Row> parts(std::size(kStepDampings) * modes.size());
    parallel_for(parts.size(), [&](std::size_t job) {
        // With 3 modes, job 7 takes damping 7 / 3 = 2, which is 16384, and mode 7 % 3 = 1.
        const uint32_t damping = kStepDampings[job / modes.size()];
        const ModeInfo &mode = modes[job % modes.size()];
        const int thres = plan.thres_levels.front();
        const CalibrationTables cal =
            mode.calibrated ? CalibrationTables{&cal_tables, &cal_kelvin} : CalibrationTables{};
        Instance lib(plan.geometry, thres, mode.api_mode, damping, false, cal);
        Row row{"imx219", "step-" + std::to_string(damping), mode.name, thres, 0, lib.available(), lib.error(), {}};
        row.group = "step";
        // The row is stored even so, keeping its availability and error for the caller; it has 0
        // frames.
        if (!row.available || !row.error.empty()) {
            parts[job] = row;
            return;
        }
        // Closed loop: each estimate sees statistics made behind the table that the previous one
        // produced, unlike the open-loop photograph, motion and flicker studies.
        vexnar_mesh_t in_effect = base;
        std::vector<vexnar_mesh_t> outs;
        for (int k = 0; k < kStepBefore + kStepAfter; ++k) {
            const bool stepped = k >= kStepBefore;
            vexnar_mesh_t out{};
            if (lib.estimate(grey_through(plan.geometry, stepped ? after : before, in_effect), in_effect, base, out) ==
                VEXNAR_OK)
                in_effect = out;
            else
                ++row.failed;
            // outs[0] is the table after frame 39, the last under the old light, and outs[j] the
            // one after j frames of the new light, 61 tables in all.
            if (k >= kStepBefore - 1) outs.push_back(in_effect);  // the table at the step, then each after it
            ++row.frames;
        }
        // Frames after the step until the table is within 10 % of the whole
        // step from where it ends, and stays there.
        const vexnar_mesh_t &end = outs.back();
        const double whole = chroma_distance(outs.front(), end);
        // Searches back from the end, since a forward search would stop at a brief crossing. With
        // a whole step of 0.40 the limit is 0.04: if outs[12] is 0.05 away and all later ones are
        // within 0.04, the result is 13. The smallest result is 1.
        std::size_t settled = outs.size() - 1;
        while (settled > 1 && chroma_distance(outs[settled - 1], end) <= (1.0 - kStepDone) * whole) --settled;
        // Step rows reuse the residual's fields: max_pct is a number of frames, and rms_pct the
        // worst corner's error in percent.
        row.residual.max_pct = double(settled);
        row.residual.rms_pct = worst_corner(after, outs[std::size_t(kCornerAfter)]);
        parts[job] = row;
    });
    rows.insert(rows.end(), parts.begin(), parts.end());
    return rows;
}

// A photograph row counts under "photos", "photos/colour" and "photos/colour/light"; a walk under
// "motion", "walk-photo" and "walk-photo/colour". The text after the last slash makes no key.
std::vector<std::string> summary_keys(const Row &r) {
    std::vector<std::string> keys{r.group};
    if (r.scene != r.group) keys.push_back(r.scene);
    std::size_t at = 0;
    while ((at = r.variant.find('/', at)) != std::string::npos) {
        keys.push_back(r.scene + "/" + r.variant.substr(0, at));
        // Steps past the slash just found; otherwise the search would return it again without end.
        ++at;
    }
    return keys;
}

// Takes its own copy to sort, and returns a measured value without interpolating. Of 5 values, q =
// 0.5 gives rank 3 and q = 0.9 gives rank 5, the largest.
double nearest_rank(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto rank = std::size_t(std::max(1.0, std::ceil(q * double(v.size()))));
    return v[std::min(rank, v.size()) - 1];
}

std::vector<Summary> summarise(const std::vector<Row> &rows) {
    struct Acc {
        std::vector<double> max, rms;
        int worse = 0, failed = 0;
    };
    // `acc` sorts by name, so the order of first appearance is kept separately here.
    std::vector<std::tuple<std::string, std::string, int>> order;
    std::map<std::tuple<std::string, std::string, int>, Acc> acc;
    std::set<std::tuple<std::string, std::string, std::string, std::string>> none_seen;  // key, case
    for (const Row &r : rows) {
        // Flicker and step rows hold other quantities in their residual fields and must not be
        // mixed into these percentages.
        if (r.group == "-" || r.group == "flicker" || r.group == "step" || r.group.empty()) continue;
        if (!r.available || !r.error.empty()) continue;
        for (const std::string &key : summary_keys(r)) {
            // No correction once per case, first among the key's modes.
            const auto none_id = std::make_tuple(key, std::string("none"), -1);
            if (!acc.count(none_id)) order.push_back(none_id);
            // A case appears once per mode and threshold, but its no-correction figure is the same
            // each time; the set lets it in once, so the medians are not weighted by the number of
            // modes.
            if (none_seen.insert({key, r.module, r.scene, r.variant}).second) {
                acc[none_id].max.push_back(r.none.max_pct);
                acc[none_id].rms.push_back(r.none.rms_pct);
            }
            const auto id = std::make_tuple(key, r.mode, r.thres);
            // Must come before acc[id], which creates the entry and would make the key look
            // already listed.
            if (!acc.count(id)) order.push_back(id);
            Acc &a = acc[id];
            a.max.push_back(r.residual.max_pct);
            a.rms.push_back(r.residual.rms_pct);
            // With no correction at 3.00 and the margin of 0.05, a maximum of 3.04 is not worse
            // and 3.06 is.
            a.worse += r.residual.max_pct > r.none.max_pct + kWorseMargin ? 1 : 0;
            // Counts cases, not frames: a case with three failed frames adds 1.
            a.failed += r.failed > 0 ? 1 : 0;
        }
    }
    // A key's modes and thresholds together, the keys in the order they came.
    std::vector<std::string> keys;
    for (const auto &id : order)
        if (std::find(keys.begin(), keys.end(), std::get<0>(id)) == keys.end()) keys.push_back(std::get<0>(id));
    // One row feeds several keys, so their entries arrive interleaved. The sort must be stable to
    // keep "none" first and the modes in order within each key.
    std::stable_sort(order.begin(), order.end(), [&](const auto &a, const auto &b) {
        return std::find(keys.begin(), keys.end(), std::get<0>(a)) <
               std::find(keys.begin(), keys.end(), std::get<0>(b));
    });
    std::vector<Summary> out;
    for (const auto &id : order) {
        const Acc &a = acc[id];
        Summary s;
        std::tie(s.key, s.mode, s.thres) = id;
        s.cases = int(a.max.size());
        s.failed = a.failed;
        s.worse = a.worse;
        // Each listed id has at least one case, so the maximum exists.
        s.worst_max = *std::max_element(a.max.begin(), a.max.end());
        s.worst_rms = *std::max_element(a.rms.begin(), a.rms.end());
        s.median_max = nearest_rank(a.max, 0.5);
        s.p90_max = nearest_rank(a.max, 0.9);
        s.median_rms = nearest_rank(a.rms, 0.5);
        s.p90_rms = nearest_rank(a.rms, 0.9);
        out.push_back(s);
    }
    return out;
}

void print_summaries(std::ostream &os, const std::vector<Summary> &sums) {
    if (sums.empty()) return;
    os << "\ngroups: over their cases (module x scene, x photograph x colour model x light), %; worse: cases over "
          "no correction by more than "
       << fixed(kWorseMargin, 2) << " point; failed: cases with a failed frame\n";
    char line[200];
    std::snprintf(line, sizeof line, "%-24s %-9s %5s %5s %8s %8s %8s %8s %8s %8s %5s %6s\n", "group", "mode", "thres",
                  "cases", "max", "med max", "p90 max", "rms", "med rms", "p90 rms", "worse", "failed");
    os << line;
    for (const Summary &s : sums) {
        const std::string thres = s.thres < 0 ? "-" : std::to_string(s.thres);
        // The widths and the order of the figures must match the header's format above.
        std::snprintf(line, sizeof line, "%-24s %-9s %5s %5d %8s %8s %8s %8s %8s %8s %5d %6d\n", s.key.c_str(),
                      s.mode.c_str(), thres.c_str(), s.cases, fixed(s.worst_max, 2).c_str(),
                      fixed(s.median_max, 2).c_str(), fixed(s.p90_max, 2).c_str(), fixed(s.worst_rms, 2).c_str(),
                      fixed(s.median_rms, 2).c_str(), fixed(s.p90_rms, 2).c_str(), s.worse, s.failed);
        os << line;
    }
}

void print_studies(std::ostream &os, const std::vector<Row> &rows) {
    char line[200];
    bool flicker = false, step = false;
    for (const Row &r : rows) {
        if (!r.available) continue;
        if (r.group == "flicker") {
            if (!flicker)
                os << "\nflicker: the still noisy patches, " << kFlickerFrames
                   << " frames; change of the inner nodes' R/G, B/G from frame to frame, %\n"
                   << "module   damping   mode      thres     mean      max failed\n";
            flicker = true;
            // substr(8) cuts the "flicker-" prefix that run_flicker() puts before the damping, so
            // the two must change together.
            std::snprintf(line, sizeof line, "%-8s %-9s %-9s %5d %8s %8s %6d\n", r.module.c_str(),
                          r.scene.substr(8).c_str(), r.mode.c_str(), r.thres, fixed(r.residual.rms_pct, 3).c_str(),
                          fixed(r.residual.max_pct, 3).c_str(), r.failed);
            os << line;
        }
    }
    // Over the modules: the mean of their means, the largest of their maxima.
    std::vector<std::tuple<std::string, std::string, int>> seen;
    for (const Row &r : rows) {
        if (!r.available || r.group != "flicker") continue;
        // The module is left out of the id, so each scene, mode and threshold gives one line over
        // all modules.
        const auto id = std::make_tuple(r.scene, r.mode, r.thres);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        double mean = 0.0, worst = 0.0;
        int n = 0, failed = 0;
        for (const Row &o : rows)
            if (o.available && o.group == "flicker" && std::make_tuple(o.scene, o.mode, o.thres) == id) {
                // Each module's mean weighs the same, however many frames it had. n is at least 1
                // because row r matches itself.
                mean += o.residual.rms_pct;
                worst = std::max(worst, o.residual.max_pct);
                failed += o.failed;
                ++n;
            }
        std::snprintf(line, sizeof line, "%-8s %-9s %-9s %5d %8s %8s %6d\n", "all", r.scene.substr(8).c_str(),
                      r.mode.c_str(), r.thres, fixed(mean / n, 3).c_str(), fixed(worst, 3).c_str(), failed);
        os << line;
    }
    for (const Row &r : rows) {
        if (!r.available || r.group != "step") continue;
        if (!step)
            os << "\nilluminant step: imx219's lens tables, 3000 K then 6000 K, the still grey card, closed loop\n"
               << "damping   mode      thres  frames to 90 %  worst corner " << kCornerAfter
               << " frames after, %  failed\n";
        step = true;
        // substr(5) cuts the "step-" prefix. The frame count is stored as a double and printed
        // without decimals.
        std::snprintf(line, sizeof line, "%-9s %-9s %5d  %14.0f  %30s  %6d\n", r.scene.substr(5).c_str(),
                      r.mode.c_str(), r.thres, r.residual.max_pct, fixed(r.residual.rms_pct, 2).c_str(), r.failed);
        os << line;
    }
}

}  // namespace vexnar::quality
