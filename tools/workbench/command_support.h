// SPDX-License-Identifier: BSD-2-Clause
// What the commands share: the library instance they run, the recording
// they read, the figures' text and JSON forms, and how a run reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "workbench/commands.h"
#include "workbench/formats.h"
#include "workbench/metrics.h"
#include "workbench/stability.h"

namespace workbench {

using nlohmann::json;

// Bad input of any kind: the message names the file or option and the problem.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where a command reports: the text summary (or, with --json, one JSON
// document instead) on `out`, warnings and progress on `err`.
struct RunContext {
    std::ostream &out;
    std::ostream &err;
    bool json = false;      // the summary as JSON on out, no text
    bool quiet = false;     // no text summary (errors and warnings still show)
    bool progress = false;  // a progress line on err (a terminal)
    // The text summary's stream: `out`, or nothing with --json or --quiet.
    std::ostream &text();
};

// One library instance for one command (or one level of a sweep), created
// before any other work: a geometry the library refuses is bad input that
// names the options, so the geometry rules live in the library alone. The
// other outcome (VEXNAR_NO_MEMORY) is left to the command. The instance's log
// lines (its configuration and failure lines; it writes no trace lines) come
// to the session's sink and are kept with the call that wrote them. With
// damping off it gives exactly the global API's bits, so recordings made with
// either reproduce. The mode is set right after creation; one this library
// build does not have is bad input that names `mode_option`.
class Session {
public:
    Session(const Geometry &g, unsigned thres, uint32_t damping_q16 = VEXNAR_DAMPING_OFF,
            uint32_t mode = VEXNAR_MODE_DEFINED, const std::string &mode_option = "--mode");
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    struct Timed {
        int32_t rc;
        double us;
        std::vector<std::string> log;
    };
    // One estimation, timed; the time is that of the library call alone.
    Timed estimate(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base, vexnar_mesh_t &out);

    int32_t rc = VEXNAR_OK;
    std::vector<std::string> log;  // of the creation

private:
    static void sink(void *user, int32_t priority, const char *line);
    std::vector<std::string> take_log();

    vexnar_ctx_t *ctx_ = nullptr;
    std::vector<std::string> pending_;
};
using Timed = Session::Timed;

// ---- geometry and options ------------------------------------------------

// "4208x3120" and "64x64" into a geometry; a region under 2x2 is refused.
Geometry parse_geometry(const std::string &frame, const std::string &region);
// "geometry: --frame 4208x3120 --region 64x64 --thres 8 --mode defined": the user's order.
std::string geometry_line(const Geometry &g, unsigned thres, uint32_t mode);
// --levels "LOW-HIGH" or one level, within 0-10.
std::pair<unsigned, unsigned> parse_levels(const std::string &s);

// "stats_<channel>_<cnt|sum>", the buffer name of one statistics grid.
std::string stats_name(int channel, const char *kind);
// The command-line option of an input buffer: "--stats-r-cnt", "--applied".
std::string option_name(std::string name);

// ---- inputs ----------------------------------------------------------------

// The ten inputs of one estimation.
struct FrameInputs {
    FrameStats stats;
    vexnar_mesh_t applied{};
    vexnar_mesh_t base{};
};
// Reads the inputs named in `files` (by buffer name); tables in any format.
FrameInputs read_inputs(const std::map<std::string, fs::path> &files);

struct RecordedFrame {
    int32_t index;
    std::map<std::string, fs::path> files;  // by buffer name
};
// The mode a recording was made in: that of its bayer_mode_<n>.bin files
// (all frames must agree); nothing when it holds none.
std::optional<uint32_t> recorded_mode(const std::vector<RecordedFrame> &frames);
// Lists the recorded frames and checks every file of every frame, the
// device's outputs included (each a regular file of its exact size), before
// anything is written.
std::vector<RecordedFrame> scan_recording(const fs::path &dir);
// Every file of the recording, the device's outputs included.
std::vector<fs::path> recording_files(const std::vector<RecordedFrame> &frames);

void make_folder(const fs::path &dir);
bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b);
bool same_folder(const fs::path &a, const fs::path &b);
// A library-independent look at a table the library is about to reject.
std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t);

// ---- figures as text and JSON ----------------------------------------------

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
struct FrameSeries {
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

// A run stopped by an error midway keeps what it wrote and leaves a summary
// that says so: `write` runs when the guard is left by an exception (its own
// failure is dropped; the first error is the one reported).
class PartialSummary {
public:
    explicit PartialSummary(std::function<void()> write);
    ~PartialSummary();
    PartialSummary(const PartialSummary &) = delete;
    PartialSummary &operator=(const PartialSummary &) = delete;

private:
    std::function<void()> write_;
    int uncaught_;
};

// A progress line on err, rewritten in place; cleared when done.
class Progress {
public:
    Progress(RunContext &ctx, std::string what, std::size_t total);
    void step(std::size_t done);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    std::ostream *err_;
    std::string what_;
    std::size_t total_;
};

// ---- the commands ------------------------------------------------------------

struct EstimateOptions {
    Geometry geometry;
    unsigned thres = 8;
    uint32_t mode = VEXNAR_MODE_DEFINED;
    std::map<std::string, fs::path> inputs;  // by buffer name
    fs::path out;
};
int estimate_command(const EstimateOptions &o, RunContext &ctx);

struct ReplayOptions {
    fs::path in, out = "out/replay";
    Geometry geometry;
    unsigned thres = 8;
    bool compare = true;                        // with the recorded outputs, where present
    uint32_t damping_q16 = VEXNAR_DAMPING_OFF;  // as the device's instance had it
    std::optional<uint32_t> mode;               // --mode; else the recorded one, else defined
    std::vector<std::string> also_formats;      // csv, json: each output table also in these
};
int replay_command(const ReplayOptions &o, RunContext &ctx);

struct SweepOptions {
    fs::path in, out = "out/sweep";
    Geometry geometry;
    std::pair<unsigned, unsigned> levels{0, 10};
    // Every level is swept in each mode at each speed, each (mode, speed)
    // ranked on its own.
    std::vector<uint32_t> modes{VEXNAR_MODE_DEFINED};
    std::vector<uint32_t> dampings{VEXNAR_DAMPING_OFF};
    // The module's calibration table: a grey card through that lens is
    // measured through every output, and the levels are ranked on it.
    fs::path lens;
    uint64_t seed = 1;  // of the grey card
};
int sweep_command(const SweepOptions &o, RunContext &ctx);

struct StepOptions {
    fs::path out = "out/step";
    Geometry geometry = kSensor1080p;
    unsigned thres = 8;
    uint32_t mode = VEXNAR_MODE_DEFINED;
    int frames = 40;
    int step_at = 10;  // the first frame under the new light
    uint64_t seed = 1;
    bool scene_grey = true;  // the library sees a grey card (else the textured scene)
    // The module's calibration tables before and after the step; both empty
    // for the built-in lens and its second light.
    fs::path lens, lens_after;
    std::vector<uint32_t> dampings{65536, 32768, 16384, 8192};  // one closed-loop run each
};
int step_command(const StepOptions &o, RunContext &ctx);
// "65536,32768,16384" into speeds, each 1 to 65536.
std::vector<uint32_t> parse_dampings(const std::string &s);

struct PlotOptions {
    fs::path table, against, out;
    std::string plane = "all";
};
int plot_command(const PlotOptions &o, RunContext &ctx);

int demo_command(const DemoOptions &o, RunContext &ctx);

}  // namespace workbench
