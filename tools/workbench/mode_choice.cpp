// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/mode_choice.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "workbench/options.h"
#include "workbench/text.h"

namespace workbench {
namespace {

// Anything at or above kDampingOff reads as "damping off"; a lower speed is printed as its raw Q16
// number, so 16384 gives "damping 16384".
std::string speed_name(uint32_t q16) { return q16 >= kDampingOff ? "damping off" : "damping " + std::to_string(q16); }

std::string setting_name(const ModeCandidate &c) { return mode_name(c.mode) + ", " + speed_name(c.damping_q16); }

// A NaN figure compares false with everything, which would stall the search for a minimum and
// break the ordering std::sort relies on, so such candidates are dropped before any comparison.
bool ranks(const ModeCandidate &c) { return c.usable && std::isfinite(c.figure); }

// The mode's best figure, then of its speeds within `noise` of it the one
// lowest on the second figure (a tie going to the faster speed).
std::optional<std::size_t> best_of_mode(const std::vector<ModeCandidate> &c, uint32_t mode) {
    // First pass: the index of the mode's lowest figure, needed in full before the noise around it
    // can be measured.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i].mode == mode && ranks(c[i]) && (!best || c[i].figure < c[*best].figure)) best = i;
    if (!best) return best;
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i].mode != mode || !ranks(c[i])) continue;
        // The noise is worked out afresh for each speed from its own error and the best one's.
        // With errors 0.03 and 0.04 the hypotenuse is 0.05 and the noise 0.10, so against a best
        // of 1.00 a speed at 1.08 stays in and one at 1.12 is out.
        const double noise = std::max(kChoiceResolution, 2 * std::hypot(c[i].stderr_pts, c[*best].stderr_pts));
        if (c[i].figure - c[*best].figure >= noise) continue;
        if (!pick || c[i].second < c[*pick].second ||
            (c[i].second == c[*pick].second && c[i].damping_q16 > c[*pick].damping_q16))
            pick = i;
    }
    // Set whenever best is: the best speed differs from itself by 0, which is under the noise
    // floor, so it passes its own test.
    return pick;
}

}  // namespace

// Sample standard deviation over the square root of the count, leaving out values that are not
// finite. For {1, NaN, 3} the mean is 2, the squares sum to 2, and sqrt(2 / 1 / 2) gives 1.
double standard_error(const std::vector<double> &v) {
    std::vector<double> x;
    for (const double d : v)
        if (std::isfinite(d)) x.push_back(d);
    // With one value the n - 1 below would divide by zero, and with none the mean would.
    if (x.size() < 2) return 0;
    double mean = 0;
    for (const double d : x) mean += d;
    mean /= double(x.size());
    double ss = 0;
    for (const double d : x) ss += (d - mean) * (d - mean);
    return std::sqrt(ss / double(x.size() - 1) / double(x.size()));
}

// Reduces the candidates to one index per mode through best_of_mode, orders those by figure and
// compares the first two. The indices returned point into c, so they hold only for that same
// vector.
ModeChoice choose_mode(const std::vector<ModeCandidate> &c, const std::string &figure_name,
                       const std::string &second_name) {
    ModeChoice m;
    std::vector<std::size_t> per_mode;
    std::vector<uint32_t> modes;
    // Counts modes without a usable candidate too; the headline later uses this to tell "the only
    // mode measured" from the only one that succeeded.
    for (const ModeCandidate &x : c)
        if (std::find(modes.begin(), modes.end(), x.mode) == modes.end()) modes.push_back(x.mode);
    for (const uint32_t mode : modes)
        if (const auto b = best_of_mode(c, mode)) per_mode.push_back(*b);
    // The figure compared is that of the speed picked for steadiness or settling, which may lie
    // slightly above the mode's lowest. Equal figures may land in either order, but their margin
    // of 0 then leaves the choice undecided.
    std::sort(per_mode.begin(), per_mode.end(),
              [&](std::size_t a, std::size_t b) { return c[a].figure < c[b].figure; });
    std::ostringstream rule;
    rule << "rule: each mode at its lowest " << figure_name << " over its speeds (of the speeds within the noise of "
         << "it, the " << second_name << "); the lowest mode wins by the margin to the next mode, undecided when the "
         << "margin is under the noise: twice the combined standard error of the two figures over the frames, at "
         << "least " << fixed(kChoiceResolution, 2) << " points";
    m.rule = rule.str();
    if (per_mode.empty()) {
        m.headline = "recommended: none (no mode estimated every frame" + std::string(".") + ")";
        return m;
    }
    m.pick = per_mode[0];
    const ModeCandidate &p = c[*m.pick];
    std::ostringstream h;
    // With no rival there is nothing to compare, so the choice counts as decided while margin and
    // noise stay 0.
    if (per_mode.size() == 1) {
        m.decided = true;
        h << "recommended: " << setting_name(p) << " (" << figure_name << " " << fixed(p.figure, 2) << " points"
          << (modes.size() == 1 ? "; the only mode measured)" : "; the only mode that estimated every frame)");
        m.headline = h.str();
        return m;
    }
    m.runner_up = per_mode[1];
    const ModeCandidate &q = c[*m.runner_up];
    // Not negative, because per_mode is sorted by figure.
    m.margin = q.figure - p.figure;
    m.noise = std::max(kChoiceResolution, 2 * std::hypot(p.stderr_pts, q.stderr_pts));
    // A margin equal to the noise decides, matching best_of_mode, where a difference equal to the
    // noise already sets a speed apart. Errors of 0.03 and 0.04 give noise 0.10: figures 1.20 and
    // 1.35 are decided, 1.20 and 1.28 are not.
    m.decided = m.margin >= m.noise;
    if (m.decided)
        h << "recommended: " << setting_name(p) << " (" << figure_name << " " << fixed(p.figure, 2)
          << " points against " << fixed(q.figure, 2) << " in " << setting_name(q) << ": margin " << fixed(m.margin, 2)
          << " points, over the noise " << fixed(m.noise, 2) << ")";
    else
        h << "recommended: undecided between " << setting_name(p) << " and " << setting_name(q) << " (" << figure_name
          << " " << fixed(p.figure, 2) << " against " << fixed(q.figure, 2) << ": margin " << fixed(m.margin, 2)
          << " points, under the noise " << fixed(m.noise, 2) << ")";
    m.headline = h.str();
    return m;
}

// c must be the vector choose_mode was given, since pick and runner_up are looked up in it by
// index.
json mode_choice_json(const ModeChoice &m, const std::vector<ModeCandidate> &c) {
    const auto setting = [&](const std::optional<std::size_t> &i) {
        if (!i) return json(nullptr);
        return json{{"mode", mode_name(c[*i].mode)},
                    {"damping_q16", c[*i].damping_q16},
                    {"figure_pts", pct_json(c[*i].figure)},
                    {"stderr_pts", pct_json(c[*i].stderr_pts)}};
    };
    // An undecided choice has a null "recommended" but still names its lowest mode under "best",
    // so a reader can tell a close call from no result at all.
    json j{{"recommended", m.decided ? setting(m.pick) : json(nullptr)},
           {"best", setting(m.pick)},
           {"runner_up", setting(m.runner_up)},
           {"decided", m.decided},
           {"margin_pts", pct_json(m.margin)},
           {"noise_pts", pct_json(m.noise)},
           {"headline", m.headline},
           {"rule", m.rule}};
    // Made an array up front so that an empty candidate list is written as [] and not as null.
    j["candidates"] = json::array();
    for (const ModeCandidate &x : c)
        j["candidates"].push_back({{"mode", mode_name(x.mode)},
                                   {"damping_q16", x.damping_q16},
                                   {"figure_pts", pct_json(x.figure)},
                                   {"stderr_pts", pct_json(x.stderr_pts)},
                                   {"second", pct_json(x.second)},
                                   {"usable", x.usable}});
    return j;
}

}  // namespace workbench
