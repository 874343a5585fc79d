// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "workbench/options.h"
#include "workbench/chart.h"
#include "workbench/plot.h"
#include "workbench/text.h"

namespace workbench {

// Turns finished measurements into the text lines, JSON objects and chart that a run's summary
// shows. The formatting functions keep no state between calls, and percentages reach JSON through
// pct_json, where NaN becomes null. FrameSeries is the part with state: add gathers figures call
// by call and thins them when there are many, and frames_chart later draws what is left. A
// headline is built by headline_of from a before and an after, then goes to headline_text or
// headline_json, which both take their verdict from RatioChange::worse.
std::string damping_text(uint32_t q16) {
    if (q16 >= kDampingOff) return "damping off";
    // q16 is a fraction in 1/65536 steps, so 16384 gives a = 0.25. What remains of a step after n
    // frames is (1 - a)^n; solving for 0.1 gives log(0.1) / log(0.75) = 8.004, which ceil takes to
    // 9 frames.
    const double a = double(q16) / 65536.0;
    // The library's own figures for its filter (vexnar.h).
    const int frames = int(std::ceil(std::log(0.1) / std::log(1.0 - a)));
    char buf[128];
    // For independent noise on the input, a / sqrt(2 - a) is the output's frame-to-frame change
    // relative to the input's: 0.25 / sqrt(1.75) = 0.189.
    std::snprintf(buf, sizeof buf, "damping %u (a = %.3f: 90 %% of a step in %d frames, frame-to-frame noise x %.3f)",
                  unsigned(q16), a, frames, a / std::sqrt(2.0 - a));
    return buf;
}

std::string geometry_line(const Geometry &g, unsigned thres, uint32_t mode) {
    return "geometry: --frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
           std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) + " --thres " + std::to_string(thres) +
           " --mode " + mode_name(mode);
}

namespace {
// Indexed by the library's reason codes, so the order here must follow theirs. A count that grows
// without a new name leaves null pointers at the end, which must reach neither the stream nor a
// JSON key.
const char *const kFitReasons[VEXNAR_FIT_REASON_COUNT] = {"fitted",    "too_few_pairs", "singular",
                                                          "too_rough", "unsupported",   "below_noise"};
// What the calibration did to a robust frame (VEXNAR_PRIOR_*).
const char *const kPriorOutcomes[VEXNAR_PRIOR_REASON_COUNT] = {"off", "kept", "replaced", "path_fit", "unsupported"};
}  // namespace

std::string robust_fit_line(uint32_t mode, const vexnar_ctx_stats_t &st, std::size_t frames) {
    if (mode == VEXNAR_MODE_DEFINED) return {};
    std::ostringstream line;
    line << "robust fit on " << st.fitted << " of " << frames << " frames (held: " << st.held << ", none: " << st.none;
    // Starts after VEXNAR_FIT_USED because the fitted frames already open the line; reasons that
    // did not occur are left out.
    for (uint32_t k = VEXNAR_FIT_USED + 1; k < VEXNAR_FIT_REASON_COUNT; ++k) {
        if (st.by_reason[k] != 0) line << "; " << kFitReasons[k] << ": " << st.by_reason[k];
    }
    line << ")";
    uint32_t with_prior = 0;
    // Sums the outcomes other than "off", so a run where the calibration played no part gets no
    // clause about it. Once the clause is there, its zero counts are printed too, unlike the fit
    // reasons above.
    for (uint32_t k = VEXNAR_PRIOR_OFF + 1; k < VEXNAR_PRIOR_REASON_COUNT; ++k) with_prior += st.by_prior[k];
    if (with_prior > 0) {
        line << "; with the calibration:";
        for (uint32_t k = VEXNAR_PRIOR_OFF + 1; k < VEXNAR_PRIOR_REASON_COUNT; ++k)
            line << (k == VEXNAR_PRIOR_OFF + 1 ? " " : ", ") << kPriorOutcomes[k] << " " << st.by_prior[k];
    }
    return line.str();
}

json fit_json(const vexnar_ctx_stats_t &st) {
    json by_reason;
    // Zero counts are kept, so a reader finds the same keys whatever happened in the run.
    for (uint32_t k = 0; k < VEXNAR_FIT_REASON_COUNT; ++k) by_reason[kFitReasons[k]] = st.by_reason[k];
    json by_prior;
    for (uint32_t k = 0; k < VEXNAR_PRIOR_REASON_COUNT; ++k) by_prior[kPriorOutcomes[k]] = st.by_prior[k];
    return {{"fitted", st.fitted},   {"held", st.held},        {"none", st.none},
            {"refused", st.refused}, {"by_reason", by_reason}, {"by_prior", by_prior}};
}

std::string pct(double v) {
    // The text is six characters wide, as is the number format for magnitudes that print below
    // 100, so columns line up: 1.234 gives " +1.23".
    if (std::isnan(v)) return "   n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+6.2f", v);
    return buf;
}

void add_kelvin_json(json &j, const std::optional<KelvinEstimate> &k) {
    if (!k) return;
    j["estimated_kelvin"] = k->kelvin;
    // Scaling, rounding and dividing leaves at most three decimals in the output: 0.8312 is
    // written as 0.831.
    j["kelvin_confidence"] = std::round(double(k->confidence) * 1000.0) / 1000.0;
}

std::string kelvin_text(const std::optional<KelvinEstimate> &k) {
    if (!k) return {};
    char buf[96];
    std::snprintf(buf, sizeof buf, "colour temperature along the calibration: %u K (confidence %.2f)",
                  unsigned(k->kelvin), double(k->confidence));
    return buf;
}

// A figure that could not be measured keeps its key with a null, so it cannot be mistaken for 0.
// Others are rounded to three decimals.
json pct_json(double v) { return std::isnan(v) ? json(nullptr) : json(std::round(v * 1000.0) / 1000.0); }

// Gains keep six decimals where percentages keep three. There is no NaN test here; the json
// library itself writes a number that is not finite as null.
json gain_json(double v) { return std::round(v * 1e6) / 1e6; }

json residual_json(const ChromaResidual &r) {
    json j;
    j["rg_worst_pct"] = pct_json(r.rg_worst);
    j["bg_worst_pct"] = pct_json(r.bg_worst);
    // The position in this list is the index into rg_pct and bg_pct, so reordering it would put
    // figures under the wrong corner.
    static constexpr const char *kCorners[4] = {"top_left", "top_right", "bottom_left", "bottom_right"};
    j["rg_corner_pct"] = json::object();
    j["bg_corner_pct"] = json::object();
    for (int i = 0; i < 4; ++i) {
        j["rg_corner_pct"][kCorners[i]] = pct_json(r.rg_pct[std::size_t(i)]);
        j["bg_corner_pct"][kCorners[i]] = pct_json(r.bg_pct[std::size_t(i)]);
    }
    j["usable_regions"] = r.usable_regions;
    return j;
}

json stability_json(const Stability &s) {
    // json sorts its keys, so the order of these assignments does not show in the output.
    json j;
    j["pairs"] = s.pairs;
    j["tables"] = s.tables;
    j["inner_mean_pct"] = pct_json(s.inner.mean_pct);
    j["inner_max_pct"] = pct_json(s.inner.max_pct);
    j["edge_mean_pct"] = pct_json(s.edge.mean_pct);
    j["edge_max_pct"] = pct_json(s.edge.max_pct);
    j["centre_rg"] = {{"lowest", gain_json(s.centre.lo.rg)},
                      {"highest", gain_json(s.centre.hi.rg)},
                      {"drift_pct", pct_json(s.centre.rg_pct)}};
    j["centre_bg"] = {{"lowest", gain_json(s.centre.lo.bg)},
                      {"highest", gain_json(s.centre.hi.bg)},
                      {"drift_pct", pct_json(s.centre.bg_pct)}};
    return j;
}

json summary_json(const ResidualSummary &r) {
    // The library reads a braced list as an object only when its elements are pairs that begin
    // with a string; otherwise it becomes an array.
    return {{"frames", r.frames()},
            {"rg_abs_worst_mean_pct", pct_json(r.rg_mean())},
            {"rg_abs_worst_max_pct", pct_json(r.rg_max())},
            {"bg_abs_worst_mean_pct", pct_json(r.bg_mean())},
            {"bg_abs_worst_max_pct", pct_json(r.bg_max())}};
}

std::string json_text(const json &j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string change_text(const std::optional<Stability> &s, bool inner) {
    if (!s) return "-";
    const NodeChange &c = inner ? s->inner : s->edge;
    return fixed(c.mean_pct, 2) + "/" + fixed(c.max_pct, 2) + " %";
}

void print_stability(std::ostream &out, const Stability &s) {
    // Without a table the lowest and highest gains below would describe nothing, so the function
    // says so and stops.
    if (s.tables == 0) {
        out << "  no estimation succeeded: no output table whose change or centre colour gains could be measured\n";
        return;
    }
    out << "  frame-to-frame change of the output table over " << s.pairs << " frame pairs (R/G and B/G per node):"
        << " inner nodes mean " << fixed(s.inner.mean_pct, 2) << " % max " << fixed(s.inner.max_pct, 2)
        << " %; edge nodes mean " << fixed(s.edge.mean_pct, 2) << " % max " << fixed(s.edge.max_pct, 2) << " %\n"
        << "  centre colour gains over " << s.tables << (s.tables == 1 ? " table" : " tables") << ": R/G "
        << fixed(s.centre.lo.rg, 4) << " to " << fixed(s.centre.hi.rg, 4) << " (drift " << fixed(s.centre.rg_pct, 2)
        << " %), B/G " << fixed(s.centre.lo.bg, 4) << " to " << fixed(s.centre.hi.bg, 4) << " (drift "
        << fixed(s.centre.bg_pct, 2) << " %)\n";
}

void print_residual_table(std::ostream &out, const char *label, const ChromaResidual &before,
                          const ChromaResidual &after) {
    out << "  " << label << "\n"
        << "    R/G worst corner vs centre: before " << pct(before.rg_worst) << " %   after " << pct(after.rg_worst)
        << " %\n"
        << "    B/G worst corner vs centre: before " << pct(before.bg_worst) << " %   after " << pct(after.bg_worst)
        << " %\n";
}

std::string residual_means_text(const ResidualSummary &b, const ResidualSummary &a) {
    return "R/G " + fixed(b.rg_mean(), 2) + " (" + fixed(b.rg_max(), 2) + ") -> " + fixed(a.rg_mean(), 2) + " (" +
           fixed(a.rg_max(), 2) + ") %, B/G " + fixed(b.bg_mean(), 2) + " (" + fixed(b.bg_max(), 2) + ") -> " +
           fixed(a.bg_mean(), 2) + " (" + fixed(a.bg_max(), 2) + ") %";
}

void FrameSeries::add(int32_t index, const ChromaResidual &before, const ChromaResidual *after,
                      const std::optional<Stability> &step, const std::optional<CentreGains> &centre,
                      const ChromaResidual *grey) {
    // seen counts calls, not frame indexes, and goes up for skipped frames too; otherwise the
    // spacing of the kept ones would drift.
    if (seen++ % stride != 0) return;
    // A missing figure is stored as NaN rather than skipped, because position i in a series
    // belongs to frame[i].
    const double none = std::nan("");
    frame.push_back(double(index));
    rg_before.push_back(before.rg_worst);
    bg_before.push_back(before.bg_worst);
    rg_after.push_back(after ? after->rg_worst : none);
    bg_after.push_back(after ? after->bg_worst : none);
    // While no call brings a grey residual both vectors stay empty, which frames_chart takes as no
    // grey panel.
    if (grey) {
        grey_rg.push_back(grey->rg_worst);
        grey_bg.push_back(grey->bg_worst);
    } else if (!grey_rg.empty()) {
        grey_rg.push_back(none);
        grey_bg.push_back(none);
    }
    inner_change.push_back(step ? step->inner.mean_pct : none);
    edge_change.push_back(step ? step->edge.mean_pct : none);
    centre_rg.push_back(centre ? centre->rg : none);
    centre_bg.push_back(centre ? centre->bg : none);
    if (frame.size() < kMaxPoints) return;
    // A series added to the struct must be listed here as well, or it keeps its full length and no
    // longer matches frame.
    for (std::vector<double> *v : {&frame, &rg_before, &rg_after, &bg_before, &bg_after, &grey_rg, &grey_bg,
                                   &inner_change, &edge_change, &centre_rg, &centre_bg}) {
        // Keeps the even positions in place. The read at 2 * i is never behind the write at i, so
        // no value is overwritten before it is used; five points become positions 0, 2 and 4, and
        // an empty vector stays empty.
        for (std::size_t i = 0; 2 * i < v->size(); ++i) (*v)[i] = (*v)[2 * i];
        v->resize((v->size() + 1) / 2);
    }
    // Must go with the thinning. After 4096 calls the points from calls 0, 2, ... 4094 remain, and
    // with stride 2 the next one kept is call 4096, so the spacing stays even across the join.
    stride *= 2;
}

Picture frames_chart(const std::string &title, const FrameSeries &s) {
    LineChart chart;
    chart.title = title;
    chart.x_label = "frame";
    chart.x = s.frame;
    chart.panels.push_back({"scene residual, worst corner vs centre (%)",
                            {{"R/G after", s.rg_after},
                             {"B/G after", s.bg_after},
                             {"R/G before", s.rg_before},
                             {"B/G before", s.bg_before}}});
    if (!s.grey_rg.empty())
        chart.panels.push_back(
            {"grey card through the output, worst corner vs centre (%)", {{"R/G", s.grey_rg}, {"B/G", s.grey_bg}}});
    chart.panels.push_back({"change of the output table from the previous, mean (%)",
                            {{"inner nodes", s.inner_change}, {"edge nodes", s.edge_change}}});
    // Drift from the first output that succeeded.
    const auto drift = [](const std::vector<double> &v) {
        // Starts as NaN, so a series without a usable gain comes out as a gap rather than as zero
        // drift.
        std::vector<double> d(v.size(), std::nan(""));
        // The base is the first usable gain still in the series; requiring it to be above zero
        // avoids a division by zero. With a base of 1.60, a later 1.68 is a drift of 5 %, and NaN
        // entries stay NaN through the arithmetic.
        const auto first = std::find_if(v.begin(), v.end(), [](double x) { return std::isfinite(x) && x > 0; });
        if (first != v.end())
            for (std::size_t i = 0; i < v.size(); ++i) d[i] = (v[i] / *first - 1.0) * 100.0;
        return d;
    };
    chart.panels.push_back({"centre colour gains, drift from the first output (%)",
                            {{"R/G", drift(s.centre_rg)}, {"B/G", drift(s.centre_bg)}}});
    return draw_line_charts(chart);
}

// Compares magnitudes, so a change of sign alone is not worse: -1.19 to +1.33 is flagged since
// 1.33 > 1.20, while 0.500 to -0.505 is within the margin. With NaN on either side the comparison
// is false and nothing is flagged.
bool RatioChange::worse() const { return std::fabs(after) > std::fabs(before) + kWorseMarginPts; }

Headline headline_of(std::string subject, const ChromaResidual &b, const ChromaResidual &a) {
    // Filled by position: subject, R/G, B/G, with before ahead of after. The figures are plain
    // doubles, so swapping fields in the structs would still compile and silently exchange them.
    return {std::move(subject), {b.rg_worst, a.rg_worst}, {b.bg_worst, a.bg_worst}};
}

Headline headline_of(std::string subject, const ResidualSummary &b, const ResidualSummary &a) {
    return {std::move(subject), {b.rg_mean(), a.rg_mean()}, {b.bg_mean(), a.bg_mean()}};
}

std::string headline_text(const Headline &h) {
    const auto ratio = [](const char *name, const RatioChange &c) {
        return std::string(name) + " " + fixed(c.before, 2) + " -> " + fixed(c.after, 2) + " %" +
               (c.worse() ? " WORSE" : "");
    };
    // One worse ratio is enough for the closing words, even when the other improved.
    return "headline (" + h.subject + "): " + ratio("R/G", h.rg) + ", " + ratio("B/G", h.bg) +
           (h.worse() ? "; the correction made it worse" : "");
}

json headline_json(const Headline &h) {
    const auto ratio = [](const RatioChange &c) {
        // The verdict comes from the unrounded figures, so near the margin it can differ from what
        // the rounded before and after suggest.
        return json{{"before", pct_json(c.before)}, {"after", pct_json(c.after)}, {"worse", c.worse()}};
    };
    return {{"subject", h.subject}, {"rg", ratio(h.rg)}, {"bg", ratio(h.bg)}, {"worse", h.worse()}};
}

}  // namespace workbench
