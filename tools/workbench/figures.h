// SPDX-License-Identifier: BSD-2-Clause
// The figures as a summary shows them: text and JSON forms, the headline a
// summary opens with, and the chart of the figures against the frame number.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "workbench/frame.h"
#include "workbench/metrics.h"
#include "workbench/prior.h"
#include "workbench/stability.h"

namespace workbench {

using nlohmann::json;

// "geometry: --frame 4208x3120 --region 64x64 --thres 8 --mode defined": the user's order.
std::string geometry_line(const Geometry &g, unsigned thres, uint32_t mode);
// "damping off", or "damping 16384 (a = 0.250: 90 % of a step in 9 frames,
// frame-to-frame noise x 0.189)": the speed with what it implies.
std::string damping_text(uint32_t q16);
// "robust fit on N of M frames (held: H, none: X)" with the reasons of the
// frames not fitted, for a robust mode's run; empty for the defined mode.
std::string robust_fit_line(uint32_t mode, const vexnar_ctx_stats_t &st, std::size_t frames);
// The same counts as JSON: fitted, held, none, refused and by_reason.
json fit_json(const vexnar_ctx_stats_t &st);

// "estimated_kelvin" and "kelvin_confidence" into a frame's JSON where the
// library placed the frame's scene along the calibration; nothing where not.
void add_kelvin_json(json &j, const std::optional<KelvinEstimate> &k);
// "colour temperature along the calibration: 5200 K (confidence 0.83)"; empty where there is none.
std::string kelvin_text(const std::optional<KelvinEstimate> &k);

std::string pct(double v);  // "+1.23", "   n/a"
json pct_json(double v);
json gain_json(double v);
json residual_json(const ChromaResidual &r);
json stability_json(const Stability &s);
json summary_json(const ResidualSummary &r);
// j as one line (indent -1) or indented, with a newline; text that is not
// UTF-8 (a path's bytes) has its invalid bytes replaced, never throws.
std::string json_text(const json &j, int indent);
// "1.23/4.56 %": mean and max change of the inner nodes (or the edge's); "-" for the first table.
std::string change_text(const std::optional<Stability> &s, bool inner);
// The stability lines of a summary.
void print_stability(std::ostream &out, const Stability &s);
void print_residual_table(std::ostream &out, const char *label, const ChromaResidual &before,
                          const ChromaResidual &after);
// "R/G a (b) -> c (d) %, B/G ...": mean (max) before and after over the frames.
std::string residual_means_text(const ResidualSummary &before, const ResidualSummary &after);

// ---- the figures against the frame number -----------------------------------

class Picture;
// Per frame of a sequence, what frames.png draws; NaN where a frame failed.
// At most kMaxPoints frames are kept: beyond them every other point goes and
// only every 2nd (4th, ...) frame is added, so a long recording's series stays
// bounded and evenly spaced.
struct FrameSeries {
    static constexpr std::size_t kMaxPoints = 4096;
    std::size_t stride = 1, seen = 0;  // every stride-th frame added is kept
    std::vector<double> frame;
    std::vector<double> rg_before, rg_after, bg_before, bg_after;  // worst corner with its sign, %
    std::vector<double> grey_rg, grey_bg;                          // a grey card through the output (demo)
    std::vector<double> inner_change, edge_change;                 // mean change from the previous output, %
    std::vector<double> centre_rg, centre_bg;                      // the output's centre gains
    void add(int32_t index, const ChromaResidual &before, const ChromaResidual *after,
             const std::optional<Stability> &step, const std::optional<CentreGains> &centre,
             const ChromaResidual *grey = nullptr);
};
// The residual, the grey card (where there is one), the change and the
// centre's drift (from the first output, %) against the frame number.
Picture frames_chart(const std::string &title, const FrameSeries &s);

// ---- the headline ------------------------------------------------------------

// The figure a summary opens with: the residual before -> after, per ratio,
// on a grey card where there is one (the true residual), else on the scene.
// An "after" whose magnitude exceeds the "before" by more than
// kWorseMarginPts is flagged: the correction made that ratio worse.
inline constexpr double kWorseMarginPts = 0.01;
struct RatioChange {
    double before = 0, after = 0;  // percent; a worst corner with its sign, or a mean |worst|
    bool worse() const;
};
struct Headline {
    std::string subject;  // "grey card, last output table", "scene, every frame, mean |worst corner|"
    RatioChange rg, bg;
    bool worse() const { return rg.worse() || bg.worse(); }
};
Headline headline_of(std::string subject, const ChromaResidual &before, const ChromaResidual &after);
Headline headline_of(std::string subject, const ResidualSummary &before, const ResidualSummary &after);
// "headline (grey card ...): R/G -1.19 -> +1.33 % WORSE, B/G -3.20 -> -0.50 %"
std::string headline_text(const Headline &h);
// {"subject", "rg": {"before", "after", "worse"}, "bg": {...}, "worse"}
json headline_json(const Headline &h);

}  // namespace workbench
