// SPDX-License-Identifier: BSD-2-Clause
// The kinds of option the commands share, each declared here once with its
// help, its check and its default, and read back over the tuning file
// (--config): a command declares the kinds it takes and maps them into its
// own options struct (its *_command.cpp). A value the command line can
// check is refused while parsing; what only makes sense with the tuning file
// or another option is refused when it is read back, as a UsageError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "workbench/frame.h"
#include "workbench/prior.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace workbench {

namespace fs = std::filesystem;

// Bad input of any kind: the message names the file or option and the problem.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// thres_level: the library's default, the highest level with its own
// meaning (above it a level acts as this one) and the highest the
// configuration's byte is accepted at (with a warning).
inline constexpr unsigned kDefaultThres = 8;
inline constexpr unsigned kTopThres = 10;
inline constexpr unsigned kMaxThres = 255;

// Damping: the Q16 speed a * 65536, from the slowest to off.
inline constexpr uint32_t kSlowestDamping = 1;
inline constexpr uint32_t kDampingOff = VEXNAR_DAMPING_OFF;
constexpr bool is_damping(uint64_t q16) { return q16 >= kSlowestDamping && q16 <= kDampingOff; }

// The longest list --damping takes: each speed is a run of its own, so a
// list is a handful. A speed or mode given twice is refused, which bounds
// --mode by the modes there are; --levels is a range within 0-10.
inline constexpr std::size_t kMaxDampings = 16;

// The longest synthetic sequence: long enough for any settling a damping
// speed can show, short enough to stay a desk tool's run.
inline constexpr int kMaxFrames = 1000;

// The most threads --jobs takes: more than any desk machine's CPUs.
inline constexpr unsigned kMaxJobs = 1024;

// How a table may be given, for the options that take one.
inline constexpr const char *kTableHelp = ".bin, .csv, .json, or NAME_{plane}.csv for one file per plane";

// What a tuning file may hold, and the options override: the camera's
// geometry, threshold, damping, mode and tables.
struct Settings {
    std::optional<std::string> frame, region;
    std::optional<unsigned> thres;
    std::optional<uint32_t> damping;
    std::optional<fs::path> lens, applied, base;
    std::optional<std::string> mode;
    std::optional<fs::path> lens_after;  // step's module after the illuminant step
    // The calibration prior: a file (--calibration, or the tuning file's
    // "calibration" as a path), or the tuning file's list inline; a file
    // given on the command line stands over either.
    std::optional<fs::path> calibration;
    std::optional<CalibrationPrior> calibration_inline;
};
inline constexpr const char *kConfigKeys =
    "frame, region, thres, damping, mode, lens, lens_after, applied, base, calibration";

// A JSON object of the keys above; relative table paths are taken relative to
// the file's folder, as the file was written beside them. Unknown keys are
// refused by name, so that a misspelt one is not silently ignored.
Settings read_config(const fs::path &file);
// Each setting from `cli` where given, else from `file`.
Settings merged(const Settings &cli, const Settings &file);

// A comma-separated list (--damping and --mode of sweep and step) and
// whether the user gave it: where not, the tuning file's single value
// stands in for the default list.
struct ListOption {
    std::string text;
    const CLI::Option *option = nullptr;
    bool given() const;
};

// ---- the declarations ------------------------------------------------------

// "KIND:{a,b,c}": the type name of an option whose values are those words, as
// CLI11 names an IsMember check's, so that the help, the manual page and the
// bash completion list them.
std::string words_type(const std::string &kind, const std::vector<std::string> &words);

void add_config(CLI::App &app, fs::path &file);
// --frame and --region; `fallback` is the command's geometry where it has
// one, named in the help.
void add_geometry(CLI::App &c, Settings &s, const Geometry *fallback = nullptr);
void add_thres(CLI::App &c, Settings &s);
// `default_note` names the default, " (default 65536)" unless the command has another.
void add_damping(CLI::App &c, Settings &s, const char *default_note = " (default 65536)");
// `use` says what the list does, after the single speed's help.
void add_damping_list(CLI::App &c, ListOption &list, const char *use);
// `default_note` names the default, " (default defined)" unless the command has another.
void add_mode(CLI::App &c, Settings &s, const char *default_note = " (default defined)");
void add_mode_list(CLI::App &c, ListOption &list, const char *use);
// --lens: "`what` (the table forms)`use`".
void add_lens(CLI::App &c, Settings &s, const std::string &what, const std::string &use);
// --calibration: the module's tables at its calibrated colour temperatures.
void add_calibration(CLI::App &c, Settings &s);
void add_seed(CLI::App &c, uint64_t &seed);
void add_frames(CLI::App &c, int &frames, int fewest);
void add_out_folder(CLI::App &c, fs::path &out, const char *help);
// --jobs: threads for the command's independent instances; `jobs` stays 0
// (the number of CPUs) where not given. `what` names the instances.
void add_jobs(CLI::App &c, unsigned &jobs, const char *what);

// ---- read back over the tuning file ------------------------------------------

Geometry geometry_of(const Settings &s, const Geometry *fallback = nullptr);
// The level, warned about on `err` above kTopThres.
unsigned thres_of(const Settings &s, std::ostream &err);
uint32_t damping_of(const Settings &s);
uint32_t mode_of(const Settings &s);
std::vector<uint32_t> dampings_of(const ListOption &list, const Settings &file);
std::vector<uint32_t> modes_of(const ListOption &list, const Settings &file);
// The calibration prior given, read; none where neither the option nor the tuning file gives one.
std::optional<CalibrationPrior> calibration_of(const Settings &s);
// The file it is read from, for the command's protected inputs; none where it is inline or not given.
std::vector<fs::path> calibration_files(const Settings &s);

// ---- the values' text ------------------------------------------------------

// "4208x3120" and "64x64" into a geometry; a region under 2x2 is refused.
Geometry parse_geometry(const std::string &frame, const std::string &region);
// --levels "LOW-HIGH" or one level, within 0 to kTopThres.
std::pair<unsigned, unsigned> parse_levels(const std::string &s);
// "65536,32768,16384" into speeds, each a damping.
std::vector<uint32_t> parse_dampings(const std::string &s);
// "defined", "robust", "temporal": the workbench's names of the modes
// (VEXNAR_MODE_*); "mode 7" for a number it has no name for.
std::string mode_name(uint32_t mode);
// The mode of a name above; throws UsageError naming `option` otherwise.
uint32_t parse_mode(const std::string &name, const std::string &option = "--mode");
// "defined,robust" into modes.
std::vector<uint32_t> parse_modes(const std::string &list);

}  // namespace workbench
