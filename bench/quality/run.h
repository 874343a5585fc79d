// SPDX-License-Identifier: BSD-2-Clause
// Runs the benchmark: every module x scene x mode x threshold through one
// library instance each, scored by the residual colour shading; and the
// regression limits the CTest holds the results to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "kit/frame.h"
#include "metric.h"
#include "modules.h"
#include "scenes.h"

namespace vexnar::quality {

struct ModeInfo {
    const char *name;         // as the command line and the table name it
    int64_t api_mode;         // for vexnar_ctx_set_mode; -1: no correction at all (the base table as it is)
    bool calibrated = false;  // the instance has the module's calibration (vexnar_ctx_set_calibration)
};

// A calibration to give an instance: tables[i] calibrated at kelvin[i].
struct CalibrationTables {
    const std::vector<vexnar_mesh_t> *tables = nullptr;
    const std::vector<uint32_t> *kelvin = nullptr;
};

const std::vector<ModeInfo> &mode_list();

// One library instance in a mode (-1: the defined one), its failures as text.
class Instance {
  public:
    // With log_failures, the instance's failure lines go to stderr.
    // With a calibration (tables set), the instance is given it.
    Instance(const kit::Geometry &g, int thres, int64_t mode, uint32_t damping_q16 = 65536u, bool log_failures = true,
             CalibrationTables calibration = {});
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    bool available() const { return available_; }  // false: this build does not have the mode
    const std::string &error() const { return error_; }
    int32_t estimate(const kit::FrameStats &st, const vexnar_mesh_t &applied, const vexnar_mesh_t &base,
                     vexnar_mesh_t &out);
    void reset_history();
    // The colour temperature the last frame placed the scene at; false when there is none.
    bool estimated_kelvin(uint32_t &kelvin) const;

  private:
    vexnar_ctx_t *ctx_ = nullptr;
    bool available_ = true;
    std::string error_;
};

// Runs job(0) ... job(n - 1) on up to eight threads. Each job writes only its
// own results, so the figures do not depend on the number of threads.
template <class Job>
void parallel_for(std::size_t n, Job job) {
    const std::size_t hw = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::min(hw, n); ++w)
        workers.emplace_back([&, w] {
            for (std::size_t i = w; i < n; i += hw) job(i);
        });
    for (std::thread &t : workers) t.join();
}

// A figure to `decimals` places, "inf" for one that is not finite.
std::string fixed(double v, int decimals);

struct Plan {
    kit::Geometry geometry;
    std::vector<Module> modules;
    std::vector<SceneInfo> scenes;
    std::vector<ModeInfo> modes;
    std::vector<int> thres_levels;
    int frames = 30;       // of the pan and of the random layouts
    bool swapped = false;  // the modules' illuminants swapped (swap_illuminants), for the table's header
};

struct Row {
    std::string module, scene, mode;  // scene "-" for no correction, which no scene changes
    int thres = -1;                   // -1 for no correction
    int frames = 0;
    bool available = true;     // false: this build does not have the mode ("n/a")
    std::string error;         // non-empty: an estimation failed (its return code)
    Residual residual;         // the worst frame's max and the worst frame's RMS
    std::string group{};       // the scene's group ("core" for the core scenes, "-" for no correction)
    std::string variant{};     // of a case beyond module x scene: "colour/light/photograph" and the like
    int failed = 0;            // frames whose estimate failed (the groups beyond the core: the table in effect stays)
    Residual none{};           // no correction on the same lens, for the count of cases it beats
    uint32_t kelvin = 0;       // with a calibration: where the last frame placed the scene (0: nowhere)
    uint32_t lens_kelvin = 0;  // the colour temperature whose shading the lens has
};

std::vector<Row> run_plan(const Plan &plan);

// The camera's calibration for an instance of the mode, or none.
class Camera;
CalibrationTables calibration_of(const Camera &cam, const ModeInfo &mode);

// A group of cases: every row whose group, scene or scene/variant prefix is
// the key, per mode and threshold.
struct Summary {
    std::string key, mode;
    int thres = -1;
    int cases = 0, failed = 0;
    double worst_max = 0, worst_rms = 0, median_max = 0, p90_max = 0, median_rms = 0, p90_rms = 0;
    int worse = 0;  // cases whose max is over no correction's by more than kWorseMargin points
};
inline constexpr double kWorseMargin = 0.05;

void print_table(std::ostream &os, const Plan &plan, const std::vector<Row> &rows);
// The colour temperature the calibrated modes placed the grey cards at
// (grey, greynoise, offcal-ct), against the lens's.
void print_kelvin(std::ostream &os, const std::vector<Row> &rows);
// The rows as Markdown tables, one per mode and threshold: a module per
// line, "max (rms)" per scene, the no-correction figures first.
void print_markdown(std::ostream &os, const Plan &plan, const std::vector<Row> &rows);
void write_json(std::ostream &os, const Plan &plan, const std::vector<Row> &rows,
                const std::vector<Summary> &summaries = {});

// One line of a limits file: "module scene mode thres max% rms%", '#' starts
// a comment; scene and thres are "-" for the no-correction rows. Module
// "median" or "p90" limits a group's summary (scene the group's key): the
// median or the 90th percentile of its cases' max and RMS.
struct Limit {
    std::string module, scene, mode;
    int thres = -1;
    double max_pct = 0.0, rms_pct = 0.0;
    int line = 0;
};

// Writes the rows as a limits file: each measured figure plus a margin
// (2 % of it and 0.02 points), rounded up to 0.01; rows without a figure
// are left out, and so are the single cases of the photographs and the
// motion, which their groups' median and p90 lines stand for.
void write_limits(std::ostream &os, const std::vector<Row> &rows, const std::vector<Summary> &summaries = {});

// Throws std::runtime_error naming the file and line of a malformed entry.
std::vector<Limit> read_limits(const std::string &path);

// Compares the rows with the limits and prints one line per limit that a row
// exceeds, that no row answers, or whose mode this build does not have
// (skipped, not a failure), then a line of the counts. Returns the number of
// failures.
int check_limits(std::ostream &os, const std::vector<Limit> &limits, const std::vector<Row> &rows,
                 const std::vector<Summary> &summaries = {});

}  // namespace vexnar::quality
