// SPDX-License-Identifier: BSD-2-Clause
// sweep: a recording replayed at every thres_level, figures, pictures and a
// recommendation. The frames are read once, one at a time, and every level's
// instance estimates each in turn, so memory does not grow with the
// recording's length.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>

#include "kit/synth.h"
#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"
#include "workbench/jobs.h"
#include "workbench/lens.h"
#include "workbench/mode_choice.h"
#include "workbench/chart.h"
#include "workbench/plot.h"
#include "workbench/report.h"
#include "workbench/text.h"

namespace workbench {
namespace {

struct SweepOptions {
    fs::path in, out = "out/sweep";
    Geometry geometry;
    std::pair<unsigned, unsigned> levels{0, kTopThres};
    // Every level is swept in each mode at each speed, each (mode, speed)
    // ranked on its own.
    std::vector<uint32_t> modes{VEXNAR_MODE_DEFINED};
    // Whether the modes were asked for (--mode or the tuning file); where not,
    // a recording made in one mode is swept in it, as replay replays it.
    bool modes_given = true;
    std::vector<uint32_t> dampings{kDampingOff};
    // The module's calibration table: a grey card through that lens is
    // measured through every output, and the levels are ranked on it.
    fs::path lens;
    uint64_t seed = 1;  // of the grey card
    unsigned jobs = 0;  // threads for the levels' instances; 0: the number of CPUs
    std::optional<CalibrationPrior> calibration;
    std::vector<fs::path> calibration_files;  // read, so never written
};

// The figures of one level over the recording.
struct LevelFigures {
    unsigned level = 0;
    int frames = 0, failed = 0;
    ResidualSummary before, after;            // after: of the frames that succeeded
    ResidualSummary grey_before, grey_after;  // with --lens: a grey card through the lens, per frame
    Stability stability;
    double time_us = 0;  // mean per estimation
    // Per frame that succeeded, the residual left that modes are ranked on:
    // |R/G| + |B/G| of the worst corner, on the grey card with --lens, else on the scene.
    std::vector<double> left;
    // The ranked correction (the grey card's with --lens, else the scene's)
    // frame by frame, for the noise of its mean.
    std::vector<double> corrections;
    std::optional<KelvinEstimate> kelvin;  // the last frame's, along the calibration
};

// The correction of one frame, as scene_correction() and grey_correction() take it over all.
double frame_correction(const ChromaResidual &before, const ChromaResidual &after) {
    return (std::fabs(before.rg_worst) - std::fabs(after.rg_worst)) +
           (std::fabs(before.bg_worst) - std::fabs(after.bg_worst));
}

// The standard error of the ranked mean correction over the frames: what
// another stretch of the same recording would move it by. NaN under two frames.
double ranked_noise(const LevelFigures &l) {
    return l.corrections.size() < 2 ? std::nan("") : standard_error(l.corrections);
}

// The recommendation rule. A level's correction is the residual it removes:
// (R/G before - R/G after) + (B/G before - B/G after), each the mean |worst
// corner vs centre| over the frames, in points. On a scene the residual left
// includes the scene's own colours, the same at every level, so the removed
// part is what tells the levels apart. Among the levels whose estimations all
// succeeded, those that remove at least kSweepShare of the largest correction
// correct about as well; of them the one whose output table moves least from
// frame to frame (inner nodes, mean) is recommended, a tie going to the lower
// level. A tie on the change goes to the larger correction, never to the
// lower level for being lower: level 0 corrects nothing on the frames it
// would win on. Where every level gives the same figures the threshold does
// not act in that mode, and no level is recommended.
constexpr double kSweepShare = 0.9;

// Before means of 12 and 9 with after means of 4 and 3 give (12 - 4) + (9 - 3) = 14 points. The
// result is negative when a level leaves more residual than it found. before covers all frames but
// after only the succeeded ones, so the two means describe the same frames only when failed is 0,
// which recommend() requires of a candidate.
double scene_correction(const LevelFigures &l) {
    return (l.before.rg_mean() - l.after.rg_mean()) + (l.before.bg_mean() - l.after.bg_mean());
}

// With --lens the rule ranks on the grey card, the true residual: on a scene
// the residual left holds the scene's colours and hides how much is corrected.
double grey_correction(const LevelFigures &l) {
    // Same sum and sign as scene_correction(), taken from the grey card's summaries; it means
    // something only where on_grey() holds.
    return (l.grey_before.rg_mean() - l.grey_after.rg_mean()) + (l.grey_before.bg_mean() - l.grey_after.bg_mean());
}

// The test is on grey_before because the frame loop adds to it before looking at the estimation's
// result. A level that failed on every frame therefore still counts as ranked on grey, and all
// levels of one sweep agree.
bool on_grey(const LevelFigures &l) { return l.grey_before.frames() > 0; }

// What the rule ranks on: the grey card's correction where there is one, else the scene's.
double sweep_correction(const LevelFigures &l) { return on_grey(l) ? grey_correction(l) : scene_correction(l); }

struct Recommendation {
    std::optional<std::size_t> index;  // into the levels
    bool no_effect = false;            // every level gave the same figures: none recommended
    std::string reason;
    double threshold = 0;               // kSweepShare of the largest correction, points
    double qualifies_by = 0;            // the pick's correction above the threshold, points
    std::optional<double> steadier_by;  // inner change of the next candidate less the pick's, %
    // The margin's noise, and whether every level that could change the pick
    // by crossing the threshold lies further from it than that.
    std::optional<double> noise;
    std::optional<bool> decided;
};

// Every level gave the same figures: the threshold did not act on any frame.
bool levels_tie(const std::vector<LevelFigures> &levels) {
    const auto figures = [](const LevelFigures &l) {
        return std::vector<double>{double(l.failed),          l.after.rg_mean(),         l.after.bg_mean(),
                                   l.grey_after.rg_mean(),    l.grey_after.bg_mean(),    l.stability.inner.mean_pct,
                                   l.stability.inner.max_pct, l.stability.edge.mean_pct, l.stability.edge.max_pct,
                                   l.stability.centre.rg_pct, l.stability.centre.bg_pct};
    };
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    const std::vector<double> first = figures(levels.front());
    return levels.size() > 1 && levels.front().failed == 0 &&
           std::all_of(levels.begin() + 1, levels.end(), [&](const LevelFigures &l) {
               const std::vector<double> f = figures(l);
               return std::equal(f.begin(), f.end(), first.begin(), same);
           });
}

// Of two candidates equally steady, the one that corrects more; equal in
// that too, the one nearer the library's default level.
bool better_candidate(const LevelFigures &a, const LevelFigures &b) {
    if (a.stability.inner.mean_pct != b.stability.inner.mean_pct)
        return a.stability.inner.mean_pct < b.stability.inner.mean_pct;
    if (sweep_correction(a) != sweep_correction(b)) return sweep_correction(a) > sweep_correction(b);
    const auto from_default = [](const LevelFigures &l) { return std::abs(int(l.level) - int(kDefaultThres)); };
    return from_default(a) < from_default(b);
}

// A level within the noise of the threshold may lie on either side of it on
// another stretch of the same recording: the pick itself,
// or a steadier level left out, would change the recommendation. The noise
// of a level's distance to the threshold: its own mean's and that of the
// threshold (kSweepShare of the best level's).
void judge_margin(const std::vector<LevelFigures> &levels, std::size_t best, Recommendation &rec) {
    const LevelFigures &p = levels[*rec.index];
    if (std::isnan(ranked_noise(p))) return;
    const auto noise_of = [&](std::size_t i) {
        const double a = ranked_noise(levels[i]), b = i == best ? 0.0 : kSweepShare * ranked_noise(levels[best]);
        return i == best ? (1.0 - kSweepShare) * a : std::sqrt(a * a + b * b);
    };
    rec.noise = noise_of(*rec.index);
    rec.decided = true;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i].failed != 0) continue;
        const double distance = std::fabs(sweep_correction(levels[i]) - rec.threshold);
        const bool could_change = i == *rec.index || (sweep_correction(levels[i]) < rec.threshold &&
                                                      levels[i].stability.inner.mean_pct < p.stability.inner.mean_pct);
        if (could_change && distance < noise_of(i)) rec.decided = false;
    }
}

Recommendation recommend(const std::vector<LevelFigures> &levels, uint32_t mode) {
    if (levels_tie(levels)) {
        Recommendation none{std::nullopt, true, {}, 0, 0, std::nullopt, std::nullopt, std::nullopt};
        none.reason = "thres_level has no effect in the " + mode_name(mode) + " mode: every level from " +
                      std::to_string(levels.front().level) + " to " + std::to_string(levels.back().level) +
                      " gives the same figures (residual, change, drift) on this recording, so none is "
                      "recommended; the threshold is left where it is";
        return none;
    }
    const auto usable = [](const LevelFigures &l) { return l.failed == 0 && sweep_correction(l) > 0; };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (usable(levels[i]) && (!best || sweep_correction(levels[i]) > sweep_correction(levels[*best]))) best = i;
    if (!best)
        return {std::nullopt,
                false,
                "no level estimated every frame of the recording and reduced its residual, so "
                "none is recommended",
                0,
                0,
                std::nullopt,
                std::nullopt,
                std::nullopt};
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!usable(levels[i]) || sweep_correction(levels[i]) < kSweepShare * sweep_correction(levels[*best])) continue;
        if (!pick || better_candidate(levels[i], levels[*pick])) pick = i;
    }
    const LevelFigures &b = levels[*best], &p = levels[*pick];
    Recommendation rec{pick, false, {}, kSweepShare * sweep_correction(b), 0, std::nullopt, std::nullopt, std::nullopt};
    rec.qualifies_by = sweep_correction(p) - rec.threshold;
    // The runner-up: the steadiest other candidate.
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (i != *pick && usable(levels[i]) && sweep_correction(levels[i]) >= rec.threshold) {
            const double d = levels[i].stability.inner.mean_pct - p.stability.inner.mean_pct;
            if (!rec.steadier_by || d < *rec.steadier_by) rec.steadier_by = d;
        }
    std::ostringstream r;
    r << "rule: of the levels whose estimations all succeeded, those removing at least "
      << int(std::lround(kSweepShare * 100))
      << " % of the largest correction (residual removed, R/G plus B/G, "
         "mean |worst corner vs centre| over the frames, "
      << (on_grey(p) ? "on the grey card through the lens" : "on the scene")
      << "), the one whose output table changes least from frame to "
         "frame (inner nodes, mean). The largest correction is "
      << fixed(sweep_correction(b), 2) << " points at level " << b.level << " (inner change "
      << fixed(b.stability.inner.mean_pct, 2) << " %); level " << p.level << " removes "
      << fixed(sweep_correction(p), 2) << " points with inner change " << fixed(p.stability.inner.mean_pct, 2)
      << " % (edge " << fixed(p.stability.edge.mean_pct, 2) << " %)";
    if (p.stability.pairs == 0) r << "; the recording has one frame, so the change is not measured";
    r << ". Margin: level " << p.level << " qualifies by " << fixed(rec.qualifies_by, 3) << " points (threshold "
      << fixed(rec.threshold, 3) << ")";
    if (rec.steadier_by)
        r << " and changes " << fixed(*rec.steadier_by, 3) << " % less than the next candidate"
          << (*rec.steadier_by <= 0 ? " (a tie on the change, which goes to the larger correction)" : "");
    else
        r << "; it is the only candidate";
    r << ".";
    judge_margin(levels, *best, rec);
    if (rec.decided && !*rec.decided)
        r << " Undecided: a level within the measure's noise of the threshold (" << fixed(*rec.noise, 3)
          << " points, the standard error over the frames) could change the pick on another stretch of the recording; "
             "rank on a grey card with --lens, or sweep a longer recording.";
    else if (rec.decided)
        r << " Decided: every level that could change the pick lies further from the threshold than the measure's "
             "noise ("
          << fixed(*rec.noise, 3) << " points, the standard error over the frames).";
    rec.reason = r.str();
    return rec;
}

// What a sweep gave: the record every form below is made of.
struct SweepResult {
    uint32_t mode = VEXNAR_MODE_DEFINED;
    uint32_t damping_q16 = kDampingOff;
    std::size_t frames = 0;
    std::size_t applied_changes = 0;  // frames whose applied table differs from the previous frame's
    vexnar_ctx_stats_t fit{};         // of the mode's first level (the robust modes use no threshold)
    std::vector<std::string> warnings;
    std::vector<LevelFigures> levels;
    Recommendation rec;
};

// The level whose figures stand for the result: the recommended one, or any
// where the levels tie.
std::optional<std::size_t> headline_level(const SweepResult &r) {
    return r.rec.index ? r.rec.index : r.rec.no_effect ? std::optional<std::size_t>(0) : std::nullopt;
}

std::string pick_text(const SweepResult &r) {
    return r.rec.index       ? "thres_level " + std::to_string(r.levels[*r.rec.index].level)
           : r.rec.no_effect ? "thres_level none (it has no effect in the " + mode_name(r.mode) + " mode)"
                             : std::string("thres_level none");
}

std::string result_name(const SweepResult &r) {
    return "mode " + mode_name(r.mode) + ", " + damping_text(r.damping_q16);
}

const std::vector<std::string> kColumns{"thres_level",
                                        "frames",
                                        "failed",
                                        "rg_before_pct",
                                        "rg_after_pct",
                                        "bg_before_pct",
                                        "bg_after_pct",
                                        "correction_pts",
                                        "inner_change_mean_pct",
                                        "inner_change_max_pct",
                                        "edge_change_mean_pct",
                                        "edge_change_max_pct",
                                        "centre_rg_drift_pct",
                                        "centre_bg_drift_pct",
                                        "time_us"};

// The recommended level's headline: the grey card with --lens, else the scene over every frame.
// `every_level` where the levels tie, so that no level is named.
Headline sweep_headline(const LevelFigures &l, bool every_level = false) {
    const std::string at = every_level ? "every thres_level (they tie)" : "thres_level " + std::to_string(l.level);
    return on_grey(l) ? headline_of("grey card through the lens, every frame, mean |worst corner|, " + at,
                                    l.grey_before, l.grey_after)
                      : headline_of("scene, every frame, mean |worst corner|, " + at, l.before, l.after);
}

// The one place where figures become text for the CSV, the report table and the console, so that
// the three show the same rounding. Cell 7 is the correction the rule ranks on, which is the grey
// card's when there is one.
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

// The residual columns every form of the sweep shows (the text table, the
// report's table and sweep.png), in one order and each named for its
// subject: with --lens the grey card's, which the rule ranks on, then the
// scene's; without, the scene's alone.
struct ResidualGroup {
    std::string subject, short_subject;
    ResidualSummary LevelFigures::*before, LevelFigures::*after;
};
std::vector<ResidualGroup> residual_groups(bool grey) {
    std::vector<ResidualGroup> v;
    if (grey) v.push_back({"grey card", "grey", &LevelFigures::grey_before, &LevelFigures::grey_after});
    v.push_back({"scene", "scene", &LevelFigures::before, &LevelFigures::after});
    return v;
}

struct SweepColumn {
    std::string name, short_name;  // the report's; the text table's
    std::function<std::string(const LevelFigures &)> cell;
};
std::vector<SweepColumn> sweep_columns(bool grey) {
    std::vector<SweepColumn> v{{"level", "level", [](const LevelFigures &l) { return std::to_string(l.level); }},
                               {"failed", "failed", [](const LevelFigures &l) { return std::to_string(l.failed); }}};
    for (const ResidualGroup &g : residual_groups(grey))
        for (const bool rg : {true, false})
            for (const bool after : {false, true}) {
                const auto member = after ? g.after : g.before;
                const std::string ratio = rg ? "R/G" : "B/G";
                v.push_back({g.subject + " " + ratio + (after ? " after" : " before"),
                             g.short_subject + " " + ratio + (after ? " aft" : " bef"),
                             [member, rg](const LevelFigures &l) {
                                 return fixed(rg ? (l.*member).rg_mean() : (l.*member).bg_mean(), 2);
                             }});
            }
    v.push_back({"removed (points)", "removed", [](const LevelFigures &l) { return fixed(sweep_correction(l), 2); }});
    v.push_back(
        {"change inner mean", "in mean", [](const LevelFigures &l) { return fixed(l.stability.inner.mean_pct, 2); }});
    v.push_back(
        {"change inner max", "in max", [](const LevelFigures &l) { return fixed(l.stability.inner.max_pct, 2); }});
    v.push_back(
        {"change edge mean", "edge mean", [](const LevelFigures &l) { return fixed(l.stability.edge.mean_pct, 2); }});
    v.push_back(
        {"change edge max", "edge max", [](const LevelFigures &l) { return fixed(l.stability.edge.max_pct, 2); }});
    v.push_back({"drift R/G", "ctr R/G", [](const LevelFigures &l) { return fixed(l.stability.centre.rg_pct, 2); }});
    v.push_back({"drift B/G", "ctr B/G", [](const LevelFigures &l) { return fixed(l.stability.centre.bg_pct, 2); }});
    v.push_back({"time (us)", "us", [](const LevelFigures &l) { return fixed(l.time_us, 1); }});
    return v;
}

bool ranked_on_grey(const SweepResult &r) { return !r.levels.empty() && on_grey(r.levels.front()); }

// The header is optional so that the rows of several modes and speeds can be joined into one file
// under a single heading. mode and damping_q16 are not in kColumns; they are appended to the
// header and to each row here, and they tell the joined rows apart.
std::string render_csv(const SweepResult &r, bool header) {
    std::string csv;
    if (header) {
        for (std::size_t c = 0; c < kColumns.size(); ++c) csv += (c ? "," : "") + kColumns[c];
        csv += ",mode,damping_q16\n";
    }
    for (const LevelFigures &l : r.levels) {
        const auto row = cells(l);
        // A figure shown as n/a becomes an empty field, which keeps the numeric columns free of
        // text and the column count unchanged.
        for (std::size_t c = 0; c < row.size(); ++c) csv += (c ? "," : "") + (row[c] == "n/a" ? std::string() : row[c]);
        csv += "," + mode_name(r.mode) + "," + std::to_string(r.damping_q16) + "\n";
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
        j["scene_correction_pts"] = pct_json(scene_correction(l));
        if (on_grey(l)) {
            j["grey_card_before"] = summary_json(l.grey_before);
            j["grey_card_after"] = summary_json(l.grey_after);
        }
        j["stability"] = stability_json(l.stability);
        j["time_us"] = std::round(l.time_us * 10.0) / 10.0;
        add_kelvin_json(j, l.kelvin);
        jl.push_back(std::move(j));
    }
    const Geometry &g = o.geometry;
    json j;
    j["recording"] = fs::absolute(o.in).lexically_normal().string();
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["damping_q16"] = r.damping_q16;
    j["mode"] = mode_name(r.mode);
    j["frames"] = r.frames;
    if (r.mode != VEXNAR_MODE_DEFINED) j["robust_fit"] = fit_json(r.fit);
    j["closed_loop_recording"] = r.applied_changes > 0;
    j["applied_table_changes"] = r.applied_changes;
    j["warnings"] = r.warnings;
    j["ranked_on"] = !r.levels.empty() && on_grey(r.levels.front()) ? "grey_card" : "scene";
    if (const auto h = headline_level(r)) j["headline"] = headline_json(sweep_headline(r.levels[*h], r.rec.no_effect));
    j["thres_level_has_no_effect"] = r.rec.no_effect;
    if (r.rec.index) {
        j["margin"] = {{"threshold_pts", pct_json(r.rec.threshold)},
                       {"qualifies_by_pts", pct_json(r.rec.qualifies_by)},
                       {"steadier_than_next_by_pct", r.rec.steadier_by ? pct_json(*r.rec.steadier_by) : json(nullptr)},
                       {"noise_pts", r.rec.noise ? pct_json(*r.rec.noise) : json(nullptr)}};
        j["decided"] = r.rec.decided ? json(*r.rec.decided) : json(nullptr);
    }
    j["rule_share_of_best_correction"] = kSweepShare;
    j["recommended_thres_level"] = r.rec.index ? json(r.levels[*r.rec.index].level) : json(nullptr);
    j["reason"] = r.rec.reason;
    j["levels"] = std::move(jl);
    return j;
}

// sweep.png: the figures against the level.
Picture render_chart(const SweepOptions &o, const SweepResult &r) {
    LineChart chart;
    chart.title =
        "threshold sweep over " + std::to_string(r.frames) + " frames of " +
        valid_utf8(o.in.lexically_normal().string()) + ", mode " + mode_name(r.mode) + ", " +
        (r.damping_q16 >= kDampingOff ? std::string("damping off") : "damping " + std::to_string(r.damping_q16));
    chart.x_label = "thres_level";
    for (const LevelFigures &l : r.levels) chart.x.push_back(double(l.level));
    const auto series = [&](std::string name, auto get) {
        Series s{std::move(name), {}};
        for (const LevelFigures &l : r.levels) s.y.push_back(get(l));
        return s;
    };
    if (!r.levels.empty()) {
        const bool grey = on_grey(r.levels.front());
        Series threshold{"threshold", {}};  // kSweepShare of the largest; the panel's name says so
        for (std::size_t i = 0; i < r.levels.size(); ++i)
            threshold.y.push_back(r.rec.index ? r.rec.threshold : std::nan(""));
        chart.panels.push_back(
            {std::string("what the rule ranks on: residual removed, ") + (grey ? "grey card" : "scene") +
                 " (points), and its threshold, " + std::to_string(int(std::lround(kSweepShare * 100))) +
                 " % of the largest",
             {series("removed", [](const LevelFigures &l) { return sweep_correction(l); }), std::move(threshold)}});
    }
    for (const ResidualGroup &grp : residual_groups(ranked_on_grey(r))) {
        const auto mean = [&grp](bool after, bool rg) {
            const auto member = after ? grp.after : grp.before;
            return [member, rg](const LevelFigures &l) { return rg ? (l.*member).rg_mean() : (l.*member).bg_mean(); };
        };
        chart.panels.push_back({"residual, " + grp.subject + ", mean |worst corner vs centre| (%)",
                                {series("R/G after", mean(true, true)), series("B/G after", mean(true, false)),
                                 series("R/G before", mean(false, true)), series("B/G before", mean(false, false))}});
    }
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

// The report's table of one speed's levels: the text table's columns, with
// names that wrap so that it fits a 1400 px window; sweep.csv keeps the
// names a script reads.
ReportTable sweep_table(const SweepResult &r) {
    const bool grey = ranked_on_grey(r);
    ReportTable table{result_name(r) +
                          ": one row per thres_level (* recommended): residual = mean |worst corner vs centre| over "
                          "the frames (%), removed = "
                          "the residual removed, R/G plus B/G (points; what the rule ranks on, " +
                          std::string(grey ? "the grey card's columns" : "the scene's columns") +
                          "), change = frame-to-frame change of the output table (%), drift = centre colour gain "
                          "spread (%)",
                      {},
                      {}};
    const std::vector<SweepColumn> columns = sweep_columns(grey);
    for (const SweepColumn &c : columns) table.header.push_back(c.name);
    for (const LevelFigures &l : r.levels) {
        std::vector<std::string> row;
        for (const SweepColumn &c : columns) row.push_back(c.cell(l));
        if (r.rec.index && l.level == r.levels[*r.rec.index].level) row[0] += " *";
        table.rows.push_back(std::move(row));
    }
    return table;
}

Report render_html(const SweepOptions &o, const SweepResult &r, std::string png) {
    const Geometry &g = o.geometry;
    Report html("vexnar threshold sweep");
    html.add_note("Recording " + o.in.string() + ": " + std::to_string(r.frames) + " frames, " +
                  std::to_string(g.width) + " x " + std::to_string(g.height) + " frame, " +
                  std::to_string(g.elem_width) + " x " + std::to_string(g.elem_height) + " regions, " +
                  damping_text(r.damping_q16) + ", mode " + mode_name(r.mode) + "; one library instance per level.");
    if (const auto h = headline_level(r)) {
        const Headline head = sweep_headline(r.levels[*h], r.rec.no_effect);
        html.set_headline(headline_text(head), head.worse());
    }
    for (const std::string &w : r.warnings) html.add_warning(w);
    html.set_recommendation(
        pick_text(r) + (r.rec.decided && !*r.rec.decided ? " (undecided)" : "") + " (" + result_name(r) + ")",
        r.rec.reason);
    html.add_sweep(sweep_table(r));
    html.add_png(std::move(png), "the sweep's figures against thres_level, " + result_name(r), "sweep.png");
    return html;
}

void render_text(const SweepOptions &o, const SweepResult &r, std::ostream &out) {
    out << "swept thres_level " << o.levels.first << "-" << o.levels.second << " over " << r.frames << " frames of "
        << o.in.string() << " (" << damping_text(r.damping_q16) << ", mode " << mode_name(r.mode) << ")\n";
    if (const auto h = headline_level(r)) out << headline_text(sweep_headline(r.levels[*h], r.rec.no_effect)) << "\n";
    if (const std::string fit = robust_fit_line(r.mode, r.fit, r.frames); !fit.empty()) out << fit << "\n";
    for (const std::string &w : r.warnings) out << "warning: " << w << "\n";
    const std::vector<SweepColumn> columns = sweep_columns(ranked_on_grey(r));
    std::vector<int> width;
    for (const SweepColumn &c : columns) width.push_back(std::max(10, int(c.short_name.size()) + 2));
    for (std::size_t c = 0; c < columns.size(); ++c) out << std::setw(width[c]) << columns[c].short_name;
    out << "\n";
    for (const LevelFigures &l : r.levels) {
        for (std::size_t c = 0; c < columns.size(); ++c) out << std::setw(width[c]) << columns[c].cell(l);
        out << "\n";
    }
    out << "(residuals: mean |worst corner vs centre| over the frames, %; removed: the "
        << (ranked_on_grey(r) ? "grey card's" : "scene's")
        << " R/G plus B/G, bef - aft, points; change: frame-to-frame change of the output table, %; ctr: centre "
           "colour gain drift, %)\n";
    if (r.rec.index)
        out << "recommended: thres_level " << r.levels[*r.rec.index].level
            << (r.rec.decided && !*r.rec.decided ? " (undecided)" : "") << "\n";
    else if (r.rec.no_effect)
        out << "recommended: none: thres_level has no effect in the " << mode_name(r.mode) << " mode\n";
    else
        out << "recommended: none\n";
    out << "  " << r.rec.reason << "\n"
        << "sweep.csv, sweep.json, sweep.png and report.html: " << o.out.string() << "\n";
}

// One level's instance and what it has measured so far.
struct LevelRun {
    LevelRun(const SweepOptions &o, unsigned level, uint32_t damping, uint32_t mode)
        : lib(o.geometry, level, damping, mode), damping(damping), mode(mode) {
        figures.level = level;
        lib.set_calibration(o.calibration);
    }
    Session lib;
    uint32_t damping, mode;
    LevelFigures figures;
    StabilityMeter meter;
    double total_us = 0;
};
using LevelRuns = std::vector<std::unique_ptr<LevelRun>>;

// The frames a sweep holds at once: read ahead in blocks, so that the
// levels' instances run on their own threads without waiting for one another
// at every frame, while memory stays bounded whatever the recording's length.
// A block is about 2 MB; more threads get more blocks (up to kMostBlocksAhead),
// so that those reading and those estimating wait less on one another.
constexpr std::size_t kBlockFrames = 16, kBlocksAhead = 4, kMostBlocksAhead = 8;
std::size_t blocks_held(unsigned jobs) { return std::clamp<std::size_t>(jobs, kBlocksAhead, kMostBlocksAhead); }

// One recorded frame as every level measures it.
struct SweptFrame {
    FrameInputs in;
    std::optional<FrameResidual> residual;
    std::optional<ChromaResidual> grey_before;
};
using FrameBlock = std::vector<SweptFrame>;

// What the levels share: each frame's inputs and residual before, whether
// its applied table differs from the previous frame's, and, with --lens, a
// grey card through the lens gathered through the first frame's applied
// table (through any other table it is re-rendered). Blocks of frames are
// read on any thread, in any order.
class SharedFrames {
  public:
    SharedFrames(const SweepOptions &o, const Recording &recorded, const std::optional<vexnar_mesh_t> &falloff)
        : recorded_(recorded), zones_(o.geometry) {
        if (falloff && recorded.size() > 0) {
            grey_applied_ = read_recorded_inputs(recorded.frame(0)).applied;
            grey_ = render_statistics(o.geometry, kit::Scene::kGreyCard, 0, o.seed, grey_applied_, &*falloff);
            grey_residual_.emplace(zones_, *grey_, grey_applied_);
        }
    }
    SharedFrames(const SharedFrames &) = delete;
    SharedFrames &operator=(const SharedFrames &) = delete;

    // Frames [first, first + block.size()) into `block`; returns how many of
    // them have an applied table other than the frame's before.
    std::size_t read(std::size_t first, FrameBlock &block) const {
        std::size_t changes = 0;
        std::optional<vexnar_mesh_t> previous;
        if (first > 0) previous = read_recorded_inputs(recorded_.frame(first - 1)).applied;
        for (std::size_t k = 0; k < block.size(); ++k) {
            FrameLoop::stop_point();
            SweptFrame &f = block[k];
            f.in = read_recorded_inputs(recorded_.frame(first + k));
            if (previous && !same_gains(f.in.applied, *previous)) ++changes;
            previous = f.in.applied;
            f.grey_before = grey_residual_ ? std::optional(grey_residual_->after(f.in.applied)) : std::nullopt;
            f.residual.emplace(zones_, f.in.stats, f.in.applied);
        }
        return changes;
    }
    const FrameResidual *grey() const { return grey_residual_ ? &*grey_residual_ : nullptr; }

  private:
    const Recording &recorded_;
    const ZoneSampling zones_;
    std::optional<FrameStats> grey_;
    vexnar_mesh_t grey_applied_{};
    std::optional<FrameResidual> grey_residual_;
};

// One level's estimation of one frame and its figures.
void sweep_frame(LevelRun &run, const SweptFrame &f, const FrameResidual *grey) {
    LevelFigures &l = run.figures;
    vexnar_mesh_t out{};
    out.host_word = f.in.applied.host_word;
    const Timed t = run.lib.estimate(f.in.stats, f.in.applied, f.in.base, out);
    run.total_us += t.us;
    ++l.frames;
    l.kelvin = run.lib.estimated_kelvin();
    l.before.add(f.residual->before());
    if (f.grey_before) l.grey_before.add(*f.grey_before);
    if (t.rc != VEXNAR_OK) {
        ++l.failed;
        return;
    }
    const ChromaResidual after = f.residual->after(out);
    l.after.add(after);
    const ChromaResidual left = grey != nullptr ? grey->after(out) : after;
    if (grey != nullptr) l.grey_after.add(left);
    l.left.push_back(std::fabs(left.rg_worst) + std::fabs(left.bg_worst));
    if (f.grey_before) {
        l.corrections.push_back(frame_correction(*f.grey_before, left));
    } else {
        l.corrections.push_back(frame_correction(f.residual->before(), after));
    }
    run.meter.add(out);
}

// The blocks read and the levels' instances run over them on `jobs`
// threads: a free thread reads the next block where memory is free for it,
// else takes the level furthest behind whose next block is read. A level
// takes its blocks in order, and a block's memory is read into again once
// every level is past it; levels may drift as many blocks apart as the ring holds,
// so that more levels than threads still keep every thread busy.
class BlockPipeline {
  public:
    BlockPipeline(LevelRuns &runs, std::size_t blocks, std::vector<FrameBlock> &ring,
                  const std::function<std::size_t(std::size_t)> &read, const FrameResidual *grey)
        : runs_(runs),
          blocks_(blocks),
          ring_(ring),
          read_(read),
          grey_(grey),
          next_(runs.size(), 0),
          busy_(runs.size(), false),
          held_(ring.size(), kNone) {}

    // Returns the applied-table changes read; progress(blocks) is told, on
    // this thread, how far every level has come.
    std::size_t run(unsigned jobs, const std::function<void(std::size_t)> &progress) {
        {
            const auto pool = spawn_workers(jobs, [this] { work(); });
            std::unique_lock lock(m_);
            while (!stop_ && slowest() < blocks_) {
                cv_.wait(lock);
                progress(slowest());
            }
        }
        if (failed_) std::rethrow_exception(failed_);
        return changes_;
    }

  private:
    static constexpr std::size_t kNone = std::size_t(-1);
    std::size_t slowest() const { return *std::min_element(next_.begin(), next_.end()); }

    void fail() {
        failed_ = std::current_exception();
        stop_ = true;
        cv_.notify_all();
    }

    void work() {
        std::unique_lock lock(m_);
        for (;;) {
            if (stop_ || slowest() == blocks_) return;
            if (next_read_ < blocks_ && next_read_ < slowest() + ring_.size()) {
                // Every level is past the block this memory held.
                const std::size_t b = next_read_++;
                lock.unlock();
                std::size_t changes = 0;
                try {
                    changes = read_(b);
                } catch (...) {
                    lock.lock();
                    return fail();
                }
                lock.lock();
                changes_ += changes;
                held_[b % ring_.size()] = b;
                cv_.notify_all();
                continue;
            }
            std::optional<std::size_t> pick;
            for (std::size_t i = 0; i < runs_.size(); ++i)
                if (!busy_[i] && next_[i] < blocks_ && held_[next_[i] % ring_.size()] == next_[i] &&
                    (!pick || next_[i] < next_[*pick]))
                    pick = i;
            if (!pick) {
                cv_.wait(lock);
                continue;
            }
            const std::size_t i = *pick, b = next_[i];
            busy_[i] = true;
            lock.unlock();
            try {
                FrameLoop::stop_point();
                for (const SweptFrame &f : ring_[b % ring_.size()]) sweep_frame(*runs_[i], f, grey_);
            } catch (...) {
                lock.lock();
                return fail();
            }
            lock.lock();
            busy_[i] = false;
            ++next_[i];
            cv_.notify_all();
        }
    }

    LevelRuns &runs_;
    const std::size_t blocks_;
    std::vector<FrameBlock> &ring_;
    const std::function<std::size_t(std::size_t)> &read_;
    const FrameResidual *grey_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::size_t> next_;  // per level, the next block to estimate
    std::vector<bool> busy_;
    std::vector<std::size_t> held_;  // per slot of the ring, the block it holds
    std::size_t next_read_ = 0, changes_ = 0;
    bool stop_ = false;
    std::exception_ptr failed_;
};

// Every frame of the recording read once and estimated by every level's
// instance, each level's frames in order. Stopped while reading the frames,
// the sweep leaves sweep.json saying how far it came.
void sweep_frames(const SweepOptions &o, const Recording &recorded, const std::optional<vexnar_mesh_t> &falloff,
                  LevelRuns &runs, SweepResult &r, RunContext &ctx) {
    std::size_t done = 0;  // frames every level has estimated
    const PartialSummary partial([&] {
        write_file_atomic(o.out / "sweep.json",
                          json_text({{"incomplete", true}, {"frames_done", done}, {"frames", recorded.size()}}, 2));
    });
    Progress progress(ctx, "sweep: frame", recorded.size(), "frames");
    const SharedFrames shared(o, recorded, falloff);
    const FrameLoop loop;  // a signal ends the sweep after the frames in progress
    const std::size_t blocks = (recorded.size() + kBlockFrames - 1) / kBlockFrames;
    const unsigned jobs = jobs_or_cpus(o.jobs);
    std::vector<FrameBlock> ring(jobs > 1 ? blocks_held(jobs) : 1);
    const std::function<std::size_t(std::size_t)> read = [&](std::size_t b) {
        FrameBlock &block = ring[b % ring.size()];
        const std::size_t first = b * kBlockFrames;
        block.resize(std::min(kBlockFrames, recorded.size() - first));
        return shared.read(first, block);
    };
    const auto advance = [&](std::size_t blocks_done) {
        done = std::min(blocks_done * kBlockFrames, recorded.size());
        progress.step(done);
    };
    if (jobs <= 1) {
        for (std::size_t b = 0; b < blocks; ++b) {
            r.applied_changes += read(b);
            for (auto &run : runs)
                for (const SweptFrame &f : ring.front()) sweep_frame(*run, f, shared.grey());
            advance(b + 1);
        }
        return;
    }
    r.applied_changes += BlockPipeline(runs, blocks, ring, read, shared.grey()).run(jobs, advance);
    advance(blocks);
}

std::string closed_loop_warning(const SweepOptions &o, const SweepResult &r) {
    const std::string share = std::to_string(int(std::lround(kSweepShare * 100)));
    return "the applied table changes from frame to frame (" + std::to_string(r.applied_changes) + " of " +
           std::to_string(r.frames - 1) +
           " frames): the recording was made with the library in the loop, each frame's statistics gathered "
           "through an earlier output. " +
           (o.lens.empty()
                ? "Its \"before\" already holds that correction, so the scene's residual removed is only what a "
                  "level adds on top of the table in effect (near zero at every level once the loop has settled). "
                  "The rule applied here still compares it: the levels removing at least " +
                      share +
                      " % of the largest such removal qualify, which on a settled loop is nearly every level, and "
                      "of them the steadiest output is recommended. Rank on a grey card with --lens, or sweep an "
                      "open-loop recording."
                : "The rule applied here ranks on the grey card through --lens, measured through each output and "
                  "not through the table in effect: the levels removing at least " +
                      share +
                      " % of the grey card's largest removal qualify, and of them the steadiest output is "
                      "recommended, so the ranking holds.");
}

// One result per mode and damping speed, each ranked by the rule on its
// own: slower damping always changes less from frame to frame, and its
// cost, the frames it takes to follow a change of light, is what `step`
// shows; a mode is another estimator, whose levels mean other things.
std::vector<SweepResult> results_by_speed(const SweepOptions &o, const SweepResult &r, LevelRuns &runs) {
    std::vector<SweepResult> speeds;
    for (const uint32_t mode : o.modes)
        for (const uint32_t damping : o.dampings) {
            SweepResult sr = r;
            sr.mode = mode;
            sr.damping_q16 = damping;
            bool first_level = true;
            for (auto &run : runs) {
                if (run->damping != damping || run->mode != mode) continue;
                if (std::exchange(first_level, false)) sr.fit = run->lib.fit_stats();
                run->figures.stability = run->meter.result();
                run->figures.time_us = run->total_us / double(std::max(1, run->figures.frames));
                sr.levels.push_back(run->figures);
            }
            sr.rec = recommend(sr.levels, mode);
            speeds.push_back(std::move(sr));
        }
    return speeds;
}

// The modes ranked on the residual left at each (mode, speed)'s chosen level.
struct SweepChoice {
    std::vector<ModeCandidate> candidates;
    ModeChoice choice;
};

SweepChoice choose_sweep_mode(const std::vector<SweepResult> &speeds) {
    SweepChoice c;
    for (const SweepResult &sr : speeds) {
        ModeCandidate m;
        m.mode = sr.mode;
        m.damping_q16 = sr.damping_q16;
        const auto h = headline_level(sr);
        m.usable = h.has_value() && sr.levels[*h].failed == 0;
        m.figure = std::nan("");
        if (h && !sr.levels[*h].left.empty()) {
            const LevelFigures &l = sr.levels[*h];
            double sum = 0;
            for (const double v : l.left) sum += v;
            m.figure = sum / double(l.left.size());
            m.stderr_pts = standard_error(l.left);
            m.second = l.stability.inner.mean_pct;
        }
        c.candidates.push_back(m);
    }
    const bool grey = !speeds.front().levels.empty() && on_grey(speeds.front().levels.front());
    c.choice = choose_mode(c.candidates,
                           std::string(grey ? "grey card" : "scene") +
                               " residual left at the level chosen (|R/G| + |B/G|, worst corner, mean over the frames)",
                           "steadiest (inner change, mean)");
    return c;
}

// The chosen mode's level, said under the mode's headline.
std::string chosen_level_text(const std::vector<SweepResult> &speeds, const ModeChoice &m) {
    return m.pick ? "  at " + pick_text(speeds[*m.pick]) : std::string();
}

// sweep.csv, sweep.json, the pictures and the report; the summary, which
// --json also prints.
// Every mode and speed beside the others, one row per level: what the rule
// ranks on and the output's steadiness, each result's pick marked, so that
// the modes are compared at a glance before their own tables below.
ReportTable side_by_side_table(const std::vector<SweepResult> &speeds) {
    ReportTable t{
        "the modes and speeds side by side, one row per thres_level (* each one's recommendation): removed = "
        "the residual removed, R/G plus B/G (points, what the rule ranks on), change = the output table's "
        "frame-to-frame change, inner nodes, mean (%)",
        {"level"},
        {}};
    for (const SweepResult &sr : speeds)
        for (const char *what : {"removed", "change"}) t.header.push_back(result_name(sr) + ": " + what);
    for (std::size_t i = 0; i < speeds.front().levels.size(); ++i) {
        std::vector<std::string> row{std::to_string(speeds.front().levels[i].level)};
        for (const SweepResult &sr : speeds) {
            const LevelFigures &l = sr.levels[i];
            const bool picked = sr.rec.index && *sr.rec.index == i;
            row.push_back(fixed(sweep_correction(l), 2) + (picked ? " *" : ""));
            row.push_back(fixed(l.stability.inner.mean_pct, 2));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

json write_outputs(const SweepOptions &o, const std::vector<SweepResult> &speeds, const SweepChoice &choice) {
    const SweepResult &first = speeds.front();
    std::string csv = render_csv(first, true);
    for (std::size_t k = 1; k < speeds.size(); ++k) csv += render_csv(speeds[k], false);
    write_file_atomic(o.out / "sweep.csv", csv);
    json summary = render_json(o, first);
    if (speeds.size() > 1) {
        summary["dampings"] = json::array();
        for (const SweepResult &sr : speeds) summary["dampings"].push_back(render_json(o, sr));
    }
    summary["mode_choice"] = mode_choice_json(choice.choice, choice.candidates);
    write_file_atomic(o.out / "sweep.json", json_text(summary, 2));
    // Each picture encoded once, for its file and for the report.
    std::string png = render_chart(o, first).png();
    write_file_atomic(o.out / "sweep.png", png);
    Report html = render_html(o, first, std::move(png));
    html.add_note("Mode: " + choice.choice.headline + chosen_level_text(speeds, choice.choice) + ". " +
                  choice.choice.rule + ".");
    if (speeds.size() > 1) html.add_table(side_by_side_table(speeds));
    for (std::size_t k = 1; k < speeds.size(); ++k) {
        const SweepResult &sr = speeds[k];
        const std::string file = (sr.mode == VEXNAR_MODE_DEFINED ? std::string() : mode_name(sr.mode) + "_") +
                                 "sweep_damping_" + std::to_string(sr.damping_q16) + ".png";
        ReportTable t = sweep_table(sr);
        t.caption += ". Recommended " + pick_text(sr) + ". " + sr.rec.reason;
        html.add_table(std::move(t));
        std::string other = render_chart(o, sr).png();
        write_file_atomic(o.out / file, other);
        html.add_png(std::move(other), "the sweep's figures against thres_level, " + result_name(sr), file);
    }
    html.write(o.out / "report.html");
    return summary;
}

// The options with the recording's own mode where none was asked for; that
// mode is checked as the option's would be, the file named.
SweepOptions in_recorded_mode(const SweepOptions &o, const Recording &recorded) {
    SweepOptions run = o;
    if (o.modes_given) return run;
    if (const std::optional<uint32_t> mode = recorded_mode(recorded, jobs_or_cpus(o.jobs))) {
        run.modes = {*mode};
        const Session check(o.geometry, o.levels.first, o.dampings.front(), *mode,
                            (o.in / "bayer_mode_<n>.bin").string() + ": recorded mode");
    }
    return run;
}

int run_sweep(const SweepOptions &asked, RunContext &ctx) {
    if (asked.modes.empty()) throw UsageError("--mode: at least one mode");
    if (asked.dampings.empty()) throw UsageError("--damping: at least one speed");
    // The geometry and every mode, before any reading.
    for (const uint32_t mode : asked.modes) {
        Session check(asked.geometry, asked.levels.first, asked.dampings.front(), mode);
        check.set_calibration(asked.calibration);
    }
    const auto recorded = scan_recording(asked.in, jobs_or_cpus(asked.jobs));
    const SweepOptions o = in_recorded_mode(asked, recorded);
    check_output_folder(o.in, o.out, "sweep");
    check_recorded_geometry(o.geometry, recorded);
    std::vector<fs::path> input_files = o.calibration_files;
    if (!o.lens.empty())
        for (const fs::path &f : table_files(o.lens)) input_files.push_back(f);
    const ProtectedInputs inputs(input_files, {o.in});
    std::optional<vexnar_mesh_t> falloff;
    if (!o.lens.empty()) falloff = lens_falloff(read_table(o.lens), o.lens.string());
    make_folder(o.out);
    check_output_folder(o.in, o.out, "sweep");

    SweepResult r;
    LevelRuns runs;  // one instance per level, side by side
    for (const uint32_t mode : o.modes)
        for (const uint32_t damping : o.dampings)
            for (unsigned level = o.levels.first; level <= o.levels.second; ++level) {
                runs.push_back(std::make_unique<LevelRun>(o, level, damping, mode));
                if (const int32_t rc = runs.back()->lib.rc; rc != VEXNAR_OK) {
                    ctx.text() << "thres_level " << level << ": vexnar_ctx_create: " << rc_name(rc) << " (" << rc
                               << ")\n";
                    return kExitFailedEstimation;
                }
            }
    sweep_frames(o, recorded, falloff, runs, r, ctx);
    r.frames = recorded.size();
    if (r.applied_changes > 0) r.warnings.push_back(closed_loop_warning(o, r));
    const std::vector<SweepResult> speeds = results_by_speed(o, r, runs);
    const SweepChoice choice = choose_sweep_mode(speeds);
    json summary = write_outputs(o, speeds, choice);
    for (const SweepResult &sr : speeds) render_text(o, sr, ctx.text());
    ctx.text() << "\n"
               << choice.choice.headline << "\n"
               << chosen_level_text(speeds, choice.choice) << "\n  " << choice.choice.rule << "\n";
    if (ctx.json) {
        summary["command"] = "sweep";
        summary["out"] = o.out.string();
        ctx.out << json_text(summary, 2);
    }
    const auto all_estimated = [](const SweepResult &sr) {
        return std::all_of(sr.levels.begin(), sr.levels.end(), [](const LevelFigures &l) { return l.failed == 0; });
    };
    return std::all_of(speeds.begin(), speeds.end(), all_estimated) ? kExitOk : kExitFailedEstimation;
}

// The sweep's options over the tuning file: the levels are its own, each
// damping speed and mode of the lists is swept in turn.
struct SweepCli {
    SweepOptions o;
    Settings set;
    std::string levels = "0-" + std::to_string(kTopThres);
    ListOption dampings{std::to_string(kDampingOff)}, modes{"defined"};

    void declare(CLI::App &c) {
        c.add_option("folder", o.in, "Folder of bayer_<name>_<frame>.bin files")->required();
        add_geometry(c, set);
        c.add_option("--levels", levels,
                     "Levels to sweep, LOW-HIGH within 0-" + std::to_string(kTopThres) + ", or one level")
            ->type_name("LOW-HIGH")
            ->capture_default_str();
        add_out_folder(c, o.out, "Output folder (never the recording's)");
        add_damping_list(c, dampings, "; a comma-separated list sweeps every level at each speed");
        add_mode_list(c, modes,
                      "; a comma-separated list sweeps every level in each mode (default: the mode recorded in "
                      "bayer_mode_<n>.bin, else defined)");
        add_lens(c, set, "The module's calibration table",
                 ": a grey card through that lens is measured through every output, and the levels are ranked on it");
        add_calibration(c, set);
        add_jobs(c, o.jobs, "the levels' instances (one per level, mode and speed)");
    }

    int run(const Settings &file, RunContext &ctx) {
        const Settings s = merged(set, file);
        o.geometry = geometry_of(s);
        o.levels = parse_levels(levels);
        o.dampings = dampings_of(dampings, file);
        o.modes = modes_of(modes, file);
        o.modes_given = modes.given() || file.mode.has_value();
        o.lens = s.lens.value_or(fs::path());
        o.calibration = calibration_of(s);
        o.calibration_files = calibration_files(s);
        return run_sweep(o, ctx);
    }
};

}  // namespace

Command sweep_command() {
    return command_of<SweepCli>("sweep",
                                "Replay a recording at every thres_level: figures, pictures, a recommendation");
}

}  // namespace workbench
