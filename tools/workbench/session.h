// SPDX-License-Identifier: BSD-2-Clause
// A command's run: the library instance it estimates with, where it
// reports, its progress line and the summary it leaves when stopped midway.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "workbench/frame.h"
#include "workbench/options.h"

namespace workbench {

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
    Session(const Geometry &g, unsigned thres, uint32_t damping_q16 = kDampingOff, uint32_t mode = VEXNAR_MODE_DEFINED,
            const std::string &mode_option = "--mode");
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
    // A new damping speed from the next frame on; the filter keeps its state.
    int32_t set_damping(uint32_t speed_q16);
    // What the robust modes' frames gave so far (vexnar_ctx_get_stats).
    vexnar_ctx_stats_t fit_stats() const;
    // The calibration prior on the instance (none: the instance goes without);
    // one the library refuses is bad input that names its source and gives
    // the library's reason.
    void set_calibration(const std::optional<CalibrationPrior> &prior);
    // The colour temperature the last estimation placed the scene at, with
    // the library's confidence in [0, 1]; none where the library has none
    // (no calibration, no estimate yet, or a mode that makes none).
    std::optional<KelvinEstimate> estimated_kelvin() const;

    int32_t rc = VEXNAR_OK;
    std::vector<std::string> log;  // of the creation

  private:
    static void sink(void *user, int32_t priority, const char *line);
    std::vector<std::string> take_log();

    vexnar_ctx_t *ctx_ = nullptr;
    std::vector<std::string> pending_;
};
using Timed = Session::Timed;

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

// A progress line on err, rewritten in place; cleared when done. With a
// `unit`, the line also shows how many of them a second have gone by.
class Progress {
  public:
    Progress(RunContext &ctx, std::string what, std::size_t total, const char *unit = nullptr);
    void step(std::size_t done);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

  private:
    std::ostream *err_;
    std::string what_;
    std::size_t total_;
    const char *unit_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace workbench
