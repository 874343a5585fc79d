// SPDX-License-Identifier: BSD-2-Clause
// The workbench's commands: demo, estimate, replay, sweep and plot, one file
// each (*_command.cpp), run from the command line (cli.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <ostream>
#include <vector>

#include "workbench/frame.h"
#include "workbench/metrics.h"
#include "workbench/stability.h"

namespace workbench {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailedEstimation = 1;
inline constexpr int kExitBadInput = 2;

// Parses the command line and runs the command; no command runs the demo.
int run_cli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

// The dump name of buffer `name` of frame `index`: "bayer_<name>_<index>.bin".
std::string dump_file_name(std::string_view name, int32_t index);

// Buffer names of one recorded frame, in the order the host dumps them:
// stats_<channel>_cnt and stats_<channel>_sum for r, gr, gb, b, then
// applied and base. The output table is "out".
const std::vector<std::string> &frame_buffer_names();
inline constexpr const char *kOutName = "out";
// The instance's estimation mode, dumped beside a frame's buffers as one
// little-endian uint32 (bayer_mode_<n>.bin, 4 bytes); a frame without it was
// made in the defined mode.
inline constexpr const char *kModeName = "mode";
inline constexpr std::size_t kModeBytes = 4;

// "defined", "robust", "temporal": the workbench's names of the modes
// (VEXNAR_MODE_*); "mode 7" for a number it has no name for.
std::string mode_name(uint32_t mode);
// The mode of a name above; throws UsageError naming `option` otherwise.
uint32_t parse_mode(const std::string &name, const std::string &option = "--mode");
// "defined,robust" into modes.
std::vector<uint32_t> parse_modes(const std::string &list);

struct DemoOptions {
    std::filesystem::path out = "out/demo";
    int frames = 6;
    uint64_t seed = 1;
    Geometry geometry = kSensor13M;
    unsigned thres = 8;
    // The tuner's own lens: the one this calibration table corrects (see
    // lens.h); empty for the built-in lens.
    std::filesystem::path lens;
    // Tables in effect and of the tuning; empty for the defaults of the lens.
    std::filesystem::path applied;
    std::filesystem::path base;
    // Each output table becomes the next frame's applied table: the frame's
    // statistics are rendered through it.
    bool closed_loop = false;
    // The instance's temporal damping, the Q16 speed a * 65536 (1 to 65536;
    // 65536 is off).
    uint32_t damping_q16 = VEXNAR_DAMPING_OFF;
    uint32_t mode = VEXNAR_MODE_DEFINED;  // the instance's, recorded with every frame
};

// The demo's headline figures.
struct DemoReport {
    std::vector<int32_t> rc;         // per frame
    std::vector<double> time_us;     // per estimation
    ChromaResidual grey_before;      // grey card, applied table
    ChromaResidual grey_after;       // grey card re-rendered through the last output table
    ChromaResidual scene_before;     // last scene frame
    ChromaResidual scene_after;
    Stability stability;             // of the output tables over the sequence
};

// "damping off", or "damping 16384 (a = 0.250: 90 % of a step in 9 frames,
// frame-to-frame noise x 0.189)": the speed with what it implies.
std::string damping_text(uint32_t q16);

}  // namespace workbench
