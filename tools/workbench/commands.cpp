// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/commands.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "kit/synth.h"
#include "workbench/formats.h"
#include "workbench/lens.h"
#include "workbench/plot.h"
#include "workbench/report.h"
#include "workbench/text.h"
#include "workbench/stability.h"

namespace workbench {
namespace {

using kit::Scene;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Bad input of any kind: the message names the file or option and the problem.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A NaN stands for a figure that could not be measured and prints as n/a. Both forms are six
// characters wide for magnitudes below 100, so columns line up: 3.14159 becomes " +3.14" and a NaN
// becomes three spaces and "n/a". The sign is printed for positive values too, because the
// direction of a residual matters as much as its size.
std::string pct(double v) {
    if (std::isnan(v)) return "   n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+6.2f", v);
    return buf;
}

// JSON has no NaN, so an unmeasured percentage becomes null and a reader can tell it from a true
// 0. Other values are rounded to three decimals by scaling: 1.23456 becomes 1234.56, then 1235,
// then 1.235.
json pct_json(double v) { return std::isnan(v) ? json(nullptr) : json(std::round(v * 1000.0) / 1000.0); }

json residual_json(const ChromaResidual &r) {
    json j;
    j["rg_worst_pct"] = pct_json(r.rg_worst);
    j["bg_worst_pct"] = pct_json(r.bg_worst);
    // Name i labels entry i of both rg_pct and bg_pct, so this order has to follow the corner
    // order of ChromaResidual. If the two drift apart the JSON still looks valid but puts figures
    // under the wrong corner.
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

// A run stopped by an error midway keeps what it wrote and leaves a summary
// that says so: `write` runs when the guard is left by an exception (its own
// failure is dropped; the first error is the one reported).
class PartialSummary {
public:
    // The number of exceptions in flight is recorded at construction, so the destructor can tell a
    // new exception from one that was already unwinding when the guard was made. A plain test for
    // "some exception is active" would misfire in that second case.
    explicit PartialSummary(std::function<void()> write)
        : write_(std::move(write)), uncaught_(std::uncaught_exceptions()) {}
    ~PartialSummary() {
        // A normal end of scope or an early return leaves the count where it was, and nothing is
        // written. A count above the recorded one means this scope is being left by an exception
        // thrown after the guard was built.
        if (std::uncaught_exceptions() <= uncaught_) return;
        try {
            // Destructors are noexcept by default, and an exception leaving one during unwinding
            // ends the program, so whatever write_ throws has to stop here.
            write_();
        } catch (...) {
        }
    }
    PartialSummary(const PartialSummary &) = delete;
    PartialSummary &operator=(const PartialSummary &) = delete;

private:
    // The callbacks given to this class capture locals of their function by reference. The guard
    // must therefore be declared after those locals, so that it is destroyed first and still finds
    // them alive.
    std::function<void()> write_;
    int uncaught_;
};

// j as one line (indent -1) or indented, with a newline; text that is not
// UTF-8 (a path's bytes) has its invalid bytes replaced, never throws.
std::string json_text(const json &j, int indent) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace) + "\n";
}

// Six decimals, against three for percentages, because gains are ratios near 1 whose small changes
// matter: 1.23456789 is stored as 1.234568. There is no NaN case here; nlohmann::json itself
// writes a non-finite number as null.
json gain_json(double v) { return std::round(v * 1e6) / 1e6; }

// "1.23/4.56 %": mean and max change of the inner nodes (or the edge's); "-" for the first table.
std::string change_text(const std::optional<Stability> &s, bool inner) {
    if (!s) return "-";
    const NodeChange &c = inner ? s->inner : s->edge;
    return fixed(c.mean_pct, 2) + "/" + fixed(c.max_pct, 2) + " %";
}

// Serves two kinds of input: the result of a StabilityMeter over a whole run, and
// StabilityMeter::between for one pair of tables. The same keys therefore appear per frame and per
// run, with pairs and tables telling how much each figure rests on.
json stability_json(const Stability &s) {
    json j;
    j["pairs"] = s.pairs;
    j["tables"] = s.tables;
    j["inner_mean_pct"] = pct_json(s.inner.mean_pct);
    j["inner_max_pct"] = pct_json(s.inner.max_pct);
    j["edge_mean_pct"] = pct_json(s.edge.mean_pct);
    j["edge_max_pct"] = pct_json(s.edge.max_pct);
    j["centre_rg"] = {{"lowest", gain_json(s.centre.lo.rg)}, {"highest", gain_json(s.centre.hi.rg)},
                      {"drift_pct", pct_json(s.centre.rg_pct)}};
    j["centre_bg"] = {{"lowest", gain_json(s.centre.lo.bg)}, {"highest", gain_json(s.centre.hi.bg)},
                      {"drift_pct", pct_json(s.centre.bg_pct)}};
    return j;
}

// The frame count travels with the figures because the before and after summaries of a run can
// cover different numbers of frames: callers add a before residual for every frame, but an after
// residual just for those whose estimation succeeded.
json summary_json(const ResidualSummary &r) {
    return {{"frames", r.frames()},
            {"rg_abs_worst_mean_pct", pct_json(r.rg_mean())},
            {"rg_abs_worst_max_pct", pct_json(r.rg_max())},
            {"bg_abs_worst_mean_pct", pct_json(r.bg_mean())},
            {"bg_abs_worst_max_pct", pct_json(r.bg_max())}};
}

// The stability lines of a summary.
void print_stability(std::ostream &out, const Stability &s) {
    // Without a single successful table there is no change and no centre gain to print, so one
    // plain sentence replaces the figures. Callers can pass the meter's result as it is, even when
    // all estimations failed.
    if (s.tables == 0) {
        out << "  no estimation succeeded: no output table whose change or centre colour gains could be measured\n";
        return;
    }
    out << "  frame-to-frame change of the output table over " << s.pairs << " frame pairs (R/G and B/G per node):"
        << " inner nodes mean " << fixed(s.inner.mean_pct, 2) << " % max " << fixed(s.inner.max_pct, 2)
        << " %; edge nodes mean " << fixed(s.edge.mean_pct, 2) << " % max " << fixed(s.edge.max_pct, 2) << " %\n"
        << "  centre colour gains over " << s.tables << (s.tables == 1 ? " table" : " tables") << ": R/G " << fixed(s.centre.lo.rg, 4) << " to "
        << fixed(s.centre.hi.rg, 4) << " (drift " << fixed(s.centre.rg_pct, 2) << " %), B/G " << fixed(s.centre.lo.bg, 4)
        << " to " << fixed(s.centre.hi.bg, 4) << " (drift " << fixed(s.centre.bg_pct, 2) << " %)\n";
}

// "4208x3120" into two unsigned 32-bit numbers; whether the library can
// work with them is the library's to say (see Session).
std::pair<uint32_t, uint32_t> parse_size(const std::string &s, const std::string &option) {
    // The text is split at the first x and both halves must be consumed to their last character.
    // "4208x3120" gives {4208, 3120}; in "64x64x2" the second half is "64x2", where parsing stops
    // at the x, so the text is refused. A half above 4294967295 is refused as out of range, and
    // from_chars takes neither a sign nor leading blanks for an unsigned type. Zero passes.
    const auto x = s.find('x');
    uint32_t a = 0, b = 0;
    const auto ok = [](std::string_view t, uint32_t &v) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    if (x == std::string::npos || !ok(std::string_view(s).substr(0, x), a) ||
        !ok(std::string_view(s).substr(x + 1), b)) {
        throw UsageError(option + ": '" + s + "' is not WIDTHxHEIGHT with unsigned 32-bit numbers, e.g. 4208x3120");
    }
    return {a, b};
}

// The smallest region that holds a pixel of each of the four Bayer
// channels; below it no colour, and so no residual, can be measured.
constexpr uint32_t kMinRegionSide = 2;

// Both texts are parsed before the region is judged, so a malformed --frame is reported ahead of a
// region that is too small. How region and frame fit together is not examined here; that verdict
// comes when a Session is created from the result.
Geometry parse_geometry(const std::string &frame, const std::string &region) {
    const auto [w, h] = parse_size(frame, "--frame");
    const auto [ew, eh] = parse_size(region, "--region");
    // Of the small sides just 1 is refused here, so 1x64 and 64x1 fail while 2x2 passes. A side of
    // 0 is let through on purpose of the test and reaches the library, whose refusal Session turns
    // into a UsageError.
    if ((ew != 0 && ew < kMinRegionSide) || (eh != 0 && eh < kMinRegionSide)) {
        throw UsageError("--region " + region + ": a region must be at least 2x2 pixels, so that it holds a pixel of "
                         "each Bayer channel (R, Gr, Gb, B); a smaller one has no colour to measure");
    }
    return {w, h, ew, eh};
}

// The geometry as the user gave it (width x height); the library's own
// configuration line, printed after it, gives height x width.
std::string geometry_line(const Geometry &g, unsigned thres) {
    return "geometry: --frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
           std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) + " --thres " + std::to_string(thres);
}

// One library instance for one command (or one level of a sweep), created
// before any other work: a geometry the library refuses is bad input that
// names the options, so the geometry rules live in the library alone. The
// other outcome (VEXNAR_NO_MEMORY) is left to the command. The instance's log
// lines (its configuration and failure lines; it writes no trace lines) come
// to the session's sink and are kept with the call that wrote them. With
// damping off it gives exactly the global API's bits, so recordings made with
// either reproduce.
class Session {
public:
    Session(const Geometry &g, unsigned thres, uint32_t damping_q16 = VEXNAR_DAMPING_OFF) {
        // The cast keeps the low eight bits, so thres has to be 0 to 255 on entry: 256 would
        // silently turn into 0. The command-line options enforce that range with CLI::Range before
        // a Session is made.
        const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, static_cast<uint8_t>(thres)};
        vexnar_ctx_options_t opt{};
        // The sink is installed through the creation options, not afterwards, so that lines
        // written during the creation itself are caught. The library is handed this as the user
        // pointer, which ties the context to the address of this object.
        opt.log = &Session::sink;
        opt.log_user = this;
        rc = vexnar_ctx_create_ex(&opt, &cfg, &ctx_);
        // The creation's lines are taken out of pending_ at once; otherwise they would come back
        // mixed with those of the first estimate call.
        log = take_log();
        if (rc == VEXNAR_BAD_PARAM) {
            throw UsageError("--frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
                             std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) +
                             ": the library refuses this geometry (VEXNAR_BAD_PARAM): the 64 x 48 statistics regions "
                             "must fit in the frame, and a cell of 2 x 3 regions must hold fewer than 2^32 pixels");
        }
        // Damping is set just when asked for, and its result replaces rc. Callers test rc once and
        // so cover a failed creation and a refused damping speed alike.
        if (rc == VEXNAR_OK && damping_q16 != VEXNAR_DAMPING_OFF) rc = vexnar_ctx_set_damping(ctx_, damping_q16);
    }
    ~Session() { vexnar_ctx_destroy(ctx_); }
    // A copy would hold the same ctx_ and destroy it a second time, and the library would go on
    // sending log lines to the first object's address. Declaring these also suppresses the
    // implicit moves, which would break the address in the same way.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // What one call gave: its result code, the elapsed time in microseconds and the log lines it
    // caused. A failed call is timed as well, so sums of us cover all attempts and not just the
    // successes.
    struct Timed {
        int32_t rc;
        double us;
        std::vector<std::string> log;
    };
    // One estimation, timed; the time is that of the library call alone.
    Timed estimate(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base, vexnar_mesh_t &out) {
        // The descriptors point straight into the grids of s and copy nothing, so s must stay
        // alive and unchanged until the call returns. They are built before the clock starts and
        // therefore do not count in the time.
        vexnar_bg_channel_t ch[4];
        for (int c = 0; c < 4; ++c) ch[c] = {s.ch[std::size_t(c)].cnt.data(), s.ch[std::size_t(c)].sum.data()};
        const auto t0 = Clock::now();
        // The channels are picked by their named indices, in the library's argument order R, Gr,
        // Gb, B. Renumbering the channel constants would not swap the arguments as long as s.ch is
        // indexed by the same constants.
        const int32_t r = vexnar_ctx_estimate(ctx_, &ch[kR], &ch[kGr], &ch[kGb], &ch[kB], &applied, &base, &out);
        const auto t1 = Clock::now();
        return {r, std::chrono::duration<double, std::micro>(t1 - t0).count(), take_log()};
    }

    // The result of the creation or, when damping is on, of setting the damping speed. An
    // estimation never changes it; its own result is in Timed. It must be VEXNAR_OK before
    // estimate is called.
    int32_t rc = VEXNAR_OK;
    std::vector<std::string> log;  // of the creation

private:
    // The callback is a static function as the library has no notion of a C++ object; the Session
    // comes back through user. The line is copied into a string, so the library may reuse its text
    // buffer as soon as this returns.
    static void sink(void *user, int32_t /*priority*/, const char *line) {
        static_cast<Session *>(user)->pending_.emplace_back(line);
    }
    // Hands over the collected lines and leaves an empty vector in one step, so each call's log
    // starts from nothing.
    std::vector<std::string> take_log() { return std::exchange(pending_, {}); }

    vexnar_ctx_t *ctx_ = nullptr;
    std::vector<std::string> pending_;
};
using Timed = Session::Timed;

// "stats_<channel>_<cnt|sum>", the buffer name of one statistics grid.
std::string stats_name(int channel, const char *kind) {
    return "stats_" + std::string(kChannelNames[std::size_t(channel)]) + "_" + kind;
}

// The command-line option of an input buffer: "--stats-r-cnt", "--applied".
std::string option_name(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return "--" + name;
}

// The ten inputs of one estimation.
struct FrameInputs {
    FrameStats stats;
    vexnar_mesh_t applied{};
    vexnar_mesh_t base{};
};

// Reads the inputs named in `files` (by buffer name); tables in any format.
FrameInputs read_inputs(const std::map<std::string, fs::path> &files) {
    // The lookups use at(), which throws std::out_of_range for an absent name. Callers must
    // therefore supply all names of frame_buffer_names() first, as scan_recording and run_cli do
    // by checking for them. An extra entry such as a recorded output is simply not read.
    FrameInputs in;
    for (int c = 0; c < 4; ++c) {
        in.stats.ch[std::size_t(c)].cnt = read_stats_grid(files.at(stats_name(c, "cnt")));
        in.stats.ch[std::size_t(c)].sum = read_stats_grid(files.at(stats_name(c, "sum")));
    }
    in.applied = read_table(files.at("applied"));
    in.base = read_table(files.at("base"));
    return in;
}

// Missing parents are created too, so the default out/replay works in an empty working directory,
// and a folder that already exists is accepted. Failure becomes a FileError, which run_cli reports
// as bad input with the path in front.
void make_folder(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) throw FileError(dir.string() + ": cannot create folder: " + ec.message());
}

// A library-independent look at a table the library is about to reject.
std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t) {
    // These names label the planes by the index that mesh_plane takes, so the order must stay that
    // of mesh_plane: 0 is R, 3 is B.
    static constexpr const char *kNames[4] = {"R", "Gr", "Gb", "B"};
    for (int p = 0; p < 4; ++p) {
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const float v = mesh_plane(t, p)[n];
            // The condition is written as "not (finite and positive)" so that NaN, both
            // infinities, zero and negative gains all land here. The search stops at the first
            // hit, plane by plane and row by row. Rows and columns count from 0: node
            // VEXNAR_MESH_COLS + 2 is reported as row 1 column 2.
            if (!(std::isfinite(v) && v > 0)) {
                std::ostringstream s;
                s << kNames[p] << " row " << n / VEXNAR_MESH_COLS << " column " << n % VEXNAR_MESH_COLS << " is " << v
                  << "; gains must be finite and positive";
                return s.str();
            }
        }
    }
    return std::nullopt;
}

void print_residual_table(std::ostream &out, const char *label, const ChromaResidual &before,
                          const ChromaResidual &after) {
    out << "  " << label << "\n"
        << "    R/G worst corner vs centre: before " << pct(before.rg_worst) << " %   after " << pct(after.rg_worst)
        << " %\n"
        << "    B/G worst corner vs centre: before " << pct(before.bg_worst) << " %   after " << pct(after.bg_worst)
        << " %\n";
}

// ---- demo ------------------------------------------------------------------

void write_frame(const fs::path &dir, int32_t index, const FrameStats &s, const vexnar_mesh_t &applied,
                 const vexnar_mesh_t &base) {
    // The files get the names that scan_recording looks for and the raw sizes it checks, so a
    // folder filled by this function can be given to replay, sweep or estimate --from as if a
    // device had recorded it.
    for (int c = 0; c < 4; ++c) {
        write_stats_grid(dir / dump_file_name(stats_name(c, "cnt"), index), s.ch[std::size_t(c)].cnt);
        write_stats_grid(dir / dump_file_name(stats_name(c, "sum"), index), s.ch[std::size_t(c)].sum);
    }
    write_file_atomic(dir / dump_file_name("applied", index), encode_table_raw(applied));
    write_file_atomic(dir / dump_file_name("base", index), encode_table_raw(base));
}

// ---- replay ----------------------------------------------------------------

struct RecordedFrame {
    int32_t index;
    std::map<std::string, fs::path> files;  // by buffer name
};

// Lists the recorded frames and checks every file of every frame, the
// device's outputs included (each a regular file of its exact size), before
// the replay writes anything.
std::vector<RecordedFrame> scan_recording(const fs::path &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw FileError(dir.string() + ": no such folder");
    // The name group is greedy and may contain underscores; the last underscore before the number
    // separates the two. "bayer_stats_r_cnt_12.bin" yields "stats_r_cnt" and 12, and
    // "bayer_base_-1.bin" yields "base" and -1.
    static const std::regex kDump(R"(bayer_(.+)_(-?[0-9]+)\.bin)");
    // The map is keyed by the number, not the text, so frames come out in ascending numeric order
    // (9 before 10) whatever order the folder is listed in. Replay depends on it: damping and the
    // frame-to-frame change both carry over from one frame to the next.
    std::map<int32_t, RecordedFrame> frames;
    const auto &names = frame_buffer_names();
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::smatch m;
        const std::string fname = entry.path().filename().string();
        if (!std::regex_match(fname, m, kDump)) continue;
        const std::string name = m[1];
        // A file that matches the pattern but names an unknown buffer is passed over without
        // complaint. The output buffer needs its own test because frame_buffer_names() lists the
        // inputs alone.
        if (name != kOutName && std::find(names.begin(), names.end(), name) == names.end()) continue;
        int32_t index = 0;
        const std::string num = m[2];
        // The pattern admits any number of digits, so the value can exceed an int32_t. Such a
        // file, for example one numbered 3000000000, is skipped like a file of another kind.
        const auto r = std::from_chars(num.data(), num.data() + num.size(), index);
        if (r.ec != std::errc() || r.ptr != num.data() + num.size()) continue;
        RecordedFrame &f = frames[index];
        f.index = index;
        const auto [it, fresh] = f.files.emplace(name, entry.path());
        if (!fresh) {
            // "bayer_base_0.bin" and "bayer_base_00.bin": which one wins would depend on the folder's order.
            std::string first = it->second.filename().string(), second = fname;
            // The two names are put in alphabetical order so that the message reads the same
            // whichever file the folder listed first.
            if (second < first) std::swap(first, second);
            throw FileError(dir.string() + ": " + first + " and " + second + " both name buffer " + name +
                            " of frame " + std::to_string(index) + "; keep one");
        }
    }
    // If the folder cannot be opened, the iterator is already at its end and the loop body never
    // runs. Testing ec here keeps that case from being reported as a folder without recorded
    // frames.
    if (ec) throw FileError(dir.string() + ": cannot list folder: " + ec.message());
    std::vector<RecordedFrame> out;
    for (auto &[i, f] : frames) {
        // A recorded output alone is not a frame to estimate.
        if (f.files.size() == 1 && f.files.count(kOutName) == 1) continue;
        // One missing input fails the whole recording instead of dropping the frame, since a
        // silently skipped frame would change the sequence that damping and the stability figures
        // are built on.
        for (const auto &n : names) {
            if (f.files.count(n) == 0)
                throw FileError((dir / dump_file_name(n, i)).string() + ": no such file (frame " + std::to_string(i) +
                                " needs it)");
        }
        for (const auto &[n, p] : f.files) {
            // rfind with position 0 can match just at the start, so this is a "starts with" test.
            // Buffers named stats_ must have the size of a grid; applied, base and a recorded out
            // must have the size of a raw table.
            const bool is_stats = n.rfind("stats_", 0) == 0;
            check_file_exact(p, is_stats ? kStatsGridBytes : kTableBytes, is_stats ? kStatsGridWhat : kTableRawWhat);
        }
        out.push_back(std::move(f));
    }
    if (out.empty()) throw FileError(dir.string() + ": no recorded frames (files bayer_stats_r_cnt_<frame>.bin and the rest)");
    return out;
}

// Every file of the recording, the device's outputs included.
std::vector<fs::path> recording_files(const std::vector<RecordedFrame> &frames) {
    std::vector<fs::path> v;
    for (const RecordedFrame &f : frames)
        for (const auto &[n, p] : f.files) v.push_back(p);
    return v;
}

// Compares the raw bytes from member r to the end of the struct, leaving out what lies before r.
// Being bytewise it is stricter than comparing floats: 0.0 and -0.0 count as different, while two
// NaNs with the same bits count as equal.
bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    return std::memcmp(&a.r, &b.r, sizeof a - offsetof(vexnar_mesh_t, r)) == 0;
}

// Asks the file system whether two paths lead to the same object, so different spellings and
// symbolic links are seen through. It works on files as well, which is how estimate uses it. Any
// error, such as a path that does not exist, counts as "not the same".
bool same_folder(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

struct ReplayOptions {
    bool compare = true;                   // with the recorded outputs, where present
    uint32_t damping_q16 = VEXNAR_DAMPING_OFF;  // as the device's instance had it
    std::vector<std::string> also_formats;  // csv, json: each output table also in these
};

// Nothing is written until the geometry, the recording and the output folder have been checked.
// Then each frame is read, estimated and judged in ascending order, its JSON line is added to a
// string, and that string becomes summary.jsonl at the end. Totals for the printed summary build
// up in the same loop.
int replay(const fs::path &in, const fs::path &out_dir, const Geometry &g, unsigned thres, const ReplayOptions &ro,
           std::ostream &out) {
    // One instance serves all frames of the recording. With damping on, each estimate starts from
    // where the previous frame left the correction, so the frames have to run in order and on the
    // same Session.
    Session lib(g, thres, ro.damping_q16);
    const auto frames = scan_recording(in);
    check_output_folder(in, out_dir, "replay");
    // Made from all recorded files, the device's outputs included, ahead of the first write. It
    // stays in scope until the function returns, so it spans every write below.
    const ProtectedInputs inputs(recording_files(frames));
    out << geometry_line(g, thres) << "\n";
    for (const auto &l : lib.log) out << "  log: " << l << "\n";
    // This return comes before make_folder, so a library instance that could not be created leaves
    // no output folder behind.
    if (lib.rc != VEXNAR_OK) {
        out << "vexnar_ctx_create: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
        return kExitFailedEstimation;
    }
    make_folder(out_dir);
    // The same check as above, repeated now that the folder exists and before the first file goes
    // into it.
    check_output_folder(in, out_dir, "replay");
    // Progress goes to stderr, and just when that is a terminal, so redirected logs are not filled
    // with carriage returns and the report on out stays separate. A single frame needs no counter.
    const bool progress = ::isatty(STDERR_FILENO) != 0 && frames.size() > 1;
    std::string summary;
    int failed = 0, matched = 0, compared = 0;
    double total_us = 0;
    StabilityMeter stability;
    ResidualSummary before_all, after_all;
    // Holds the last output that succeeded, valid once have_prev is set. A failed frame leaves
    // both alone, so the next change is measured across the gap: if frame 4 fails, frame 5 is
    // compared with frame 3.
    vexnar_mesh_t prev{};
    bool have_prev = false;
    std::size_t done = 0;
    // On an exception the lines of the finished frames are written, followed by one line with
    // incomplete set to true and the number done out of the total. summary, done and frames are
    // captured by reference and are declared above, so they outlive the guard.
    const PartialSummary partial([&] {
        write_file_atomic(out_dir / "summary.jsonl",
                          summary + json_text({{"incomplete", true}, {"frames_done", done}, {"frames", frames.size()}}, -1));
    });
    // done is updated in the loop's step and so counts finished frames alone. When the fourth
    // frame throws, k is 3 and done is still 3, which is what the partial summary reports.
    for (std::size_t k = 0; k < frames.size(); ++k, done = k) {
        const RecordedFrame &f = frames[k];
        if (progress) std::fprintf(stderr, "\rreplay: frame %zu of %zu", k + 1, frames.size());
        const auto [s, applied, base] = read_inputs(f.files);
        vexnar_mesh_t o{};
        // Apart from this word the output starts as zeros. It is copied before the call so that
        // the output table begins with the same host_word as the table in effect.
        o.host_word = applied.host_word;
        const Timed t = lib.estimate(s, applied, base, o);
        total_us += t.us;
        json j;
        j["frame"] = f.index;
        j["rc"] = t.rc;
        j["result"] = std::string(rc_name(t.rc));
        j["time_us"] = std::round(t.us * 10.0) / 10.0;
        j["log"] = t.log;
        // The before residual is taken for failed frames as well, since it needs just the inputs.
        // The before and after means of a run with failures therefore rest on different sets of
        // frames.
        const ChromaResidual before = chroma_residual(g, s, applied);
        j["residual_before"] = residual_json(before);
        before_all.add(before);
        if (t.rc == VEXNAR_OK) {
            const fs::path dst = out_dir / dump_file_name(kOutName, f.index);
            write_file_atomic(dst, encode_table_raw(o));
            j["out"] = dst.filename().string();
            for (const auto &ext : ro.also_formats) {
                // The text copy keeps the stem and swaps the extension: bayer_out_5.bin gets
                // bayer_out_5.csv beside it, recorded in the JSON under out_csv. dst itself is
                // copied first because replace_extension modifies its object.
                const fs::path text = fs::path(dst).replace_extension("." + ext);
                write_table(text, o);
                j["out_" + ext] = text.filename().string();
            }
            // The after figure uses the same statistics: applied is still passed as the table they
            // were gathered through, and o is the table put in its place. No second set of
            // statistics is needed.
            const ChromaResidual after = chroma_residual(g, s, applied, &o);
            j["residual_after"] = residual_json(after);
            after_all.add(after);
            // Null marks the first successful frame, which has nothing to be compared with. This
            // reads prev, so it must come before prev is overwritten with o further down.
            j["change_from_previous"] =
                have_prev ? stability_json(StabilityMeter::between(prev, o)) : json(nullptr);
            const CentreGains c = centre_gains(o);
            j["centre_gains"] = {{"rg", gain_json(c.rg)}, {"bg", gain_json(c.bg)}};
            stability.add(o);
            prev = o;
            have_prev = true;
        } else {
            ++failed;
        }
        // A frame without a recorded output is not compared and does not count against the run.
        // The test stands outside the success branch, so a failed frame that has a recorded output
        // still counts in compared, with o as the call left it.
        if (const auto it = f.files.find(kOutName); ro.compare && it != f.files.end()) {
            // The device's own output of this frame: the replay must reproduce it bit for bit.
            const bool same = same_gains(read_table(it->second), o);
            j["matches_recorded_out"] = same;
            ++compared;
            matched += same ? 1 : 0;
        }
        summary += json_text(j, -1);
    }
    if (progress) std::fprintf(stderr, "\n");
    write_file_atomic(out_dir / "summary.jsonl", summary);
    // The mean divides by all frames, failed ones included, matching total_us, which also adds up
    // failed calls. scan_recording throws on an empty recording, so the divisor is at least 1.
    out << "replayed " << frames.size() << " frames from " << in.string() << ": " << frames.size() - std::size_t(failed)
        << " VEXNAR_OK, " << failed << " failed; " << std::fixed << std::setprecision(1)
        << total_us / double(frames.size()) << " us per estimation\n";
    print_stability(out, stability.result());
    out << "  residual, every frame, |worst corner vs centre| mean (max): R/G " << fixed(before_all.rg_mean(), 2) << " ("
        << fixed(before_all.rg_max(), 2) << ") -> " << fixed(after_all.rg_mean(), 2) << " (" << fixed(after_all.rg_max(), 2)
        << ") %, B/G " << fixed(before_all.bg_mean(), 2) << " (" << fixed(before_all.bg_max(), 2) << ") -> "
        << fixed(after_all.bg_mean(), 2) << " (" << fixed(after_all.bg_max(), 2) << ") %\n";
    if (compared > 0) out << "recorded outputs reproduced bit for bit: " << matched << " of " << compared << "\n";
    if (matched != compared) {
        out << "the likely cause: --thres " << thres << " or the geometry (--frame " << g.width << "x" << g.height
            << " --region " << g.elem_width << "x" << g.elem_height
            << ") differs from the device's configuration, which the recording does not hold; for a what-if run with "
               "another threshold or geometry add --no-compare (a device instance that damps needs its --damping here, "
               "now "
            << ro.damping_q16 << ")\n";
    }
    if (!ro.compare) out << "--no-compare: a what-if run, not compared with the recorded outputs\n";
    out << "output tables and summary.jsonl: " << out_dir.string() << "\n";
    // A mismatch with the device's outputs gives the same exit code as a failed estimation, so a
    // script notices it without reading the text. With --no-compare, or with no recorded outputs,
    // both counters are 0 and just failures decide.
    return failed > 0 || matched != compared ? kExitFailedEstimation : kExitOk;
}

// ---- sweep -----------------------------------------------------------------

// The figures of one level over the recording.
struct LevelFigures {
    unsigned level = 0;
    // frames counts every attempt, failed ones included, so frames - failed is the number of
    // frames behind the after and stability figures.
    int frames = 0, failed = 0;
    ResidualSummary before, after;  // after: of the frames that succeeded
    Stability stability;
    double time_us = 0;  // mean per estimation
};

// The recommendation rule. A level's correction is the residual it removes:
// (R/G before - R/G after) + (B/G before - B/G after), each the mean |worst
// corner vs centre| over the frames, in points. On a scene the residual left
// includes the scene's own colours, the same at every level, so the removed
// part is what tells the levels apart. Among the levels whose estimations all
// succeeded, those that remove at least kSweepShare of the largest correction
// correct about as well; of them the one whose output table moves least from
// frame to frame (inner nodes, mean) is recommended, a tie going to the lower
// level.
constexpr double kSweepShare = 0.9;

// If R/G falls from 6 to 2 and B/G from 5 to 2, the level removes 4 + 3 = 7 points. The result is
// negative when the output tables leave more residual than the applied ones did.
double sweep_correction(const LevelFigures &l) {
    return (l.before.rg_mean() - l.after.rg_mean()) + (l.before.bg_mean() - l.after.bg_mean());
}

struct Recommendation {
    std::optional<std::size_t> index;  // into the levels
    std::string reason;
};

// Works in two passes: the first finds the largest correction, the second picks the steadiest
// table among the levels close to it. With corrections 4.0, 3.7 and 3.5 the bar is 0.9 x 4.0 =
// 3.6, so the third level drops out; if the first two have inner changes 0.50 % and 0.30 %, the
// second is recommended although it removes a little less.
Recommendation recommend(const std::vector<LevelFigures> &levels) {
    // Requiring no failures also makes the before and after means cover the same frames, without
    // which their difference would mean little. A correction that is zero, negative or NaN fails
    // the comparison and rules the level out.
    const auto usable = [](const LevelFigures &l) { return l.failed == 0 && sweep_correction(l) > 0; };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (usable(levels[i]) && (!best || sweep_correction(levels[i]) > sweep_correction(levels[*best]))) best = i;
    if (!best)
        return {std::nullopt, "no level estimated every frame of the recording and reduced its residual, so none is "
                              "recommended"};
    std::optional<std::size_t> pick;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The best level passes its own test, because a positive number is never below 0.9 of
        // itself. So pick is set whenever best is, and dereferencing it below is valid.
        if (!usable(levels[i]) || sweep_correction(levels[i]) < kSweepShare * sweep_correction(levels[*best])) continue;
        // The strict comparison keeps the earlier entry on a tie, which is the lower level because
        // sweep fills the list in ascending order. If the inner means are NaN the comparison is
        // false, and the first eligible level stays picked.
        if (!pick || levels[i].stability.inner.mean_pct < levels[*pick].stability.inner.mean_pct) pick = i;
    }
    const LevelFigures &b = levels[*best], &p = levels[*pick];
    std::ostringstream r;
    r << "rule: of the levels whose estimations all succeeded, those removing at least "
      << int(std::lround(kSweepShare * 100)) << " % of the largest correction (residual removed, R/G plus B/G, "
         "mean |worst corner vs centre| over the frames), the one whose output table changes least from frame to "
         "frame (inner nodes, mean). The largest correction is "
      << fixed(sweep_correction(b), 2) << " points at level " << b.level << " (inner change "
      << fixed(b.stability.inner.mean_pct, 2) << " %); level " << p.level << " removes "
      << fixed(sweep_correction(p), 2) << " points with inner change " << fixed(p.stability.inner.mean_pct, 2)
      << " % (edge " << fixed(p.stability.edge.mean_pct, 2) << " %)";
    if (p.stability.pairs == 0) r << "; the recording has one frame, so the change is not measured";
    r << ".";
    return {pick, r.str()};
}

// "3-7" gives {3, 7}, and a single "5" is parsed into both ends and gives {5, 5}. A leading dash
// leaves the first half empty, so "-3" is refused, as are trailing characters and a reversed range
// such as "7-3". Both ends are included in the sweep.
std::pair<unsigned, unsigned> parse_levels(const std::string &s) {
    const auto dash = s.find('-');
    const auto num = [&](std::string_view t, unsigned &v) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    unsigned a = 0, b = 0;
    const bool ok = dash == std::string::npos ? num(s, a) && num(s, b)
                                              : num(std::string_view(s).substr(0, dash), a) &&
                                                    num(std::string_view(s).substr(dash + 1), b);
    if (!ok || a > b) throw UsageError("--levels: '" + s + "' is not LOW-HIGH or one level, e.g. 0-10");
    if (b > 10) throw UsageError("--levels: '" + s + "': levels above 10 act as 10; sweep within 0-10");
    return {a, b};
}

// Runs the whole recording once per level, turns the figures into a recommendation, and then
// presents the same list of LevelFigures as CSV, JSON, chart, HTML report and printed table. No
// file is written before all levels are finished, so an error while estimating leaves no partial
// result in the folder.
int sweep(const fs::path &in, const fs::path &out_dir, const Geometry &g, std::pair<unsigned, unsigned> range,
          uint32_t damping_q16, std::ostream &out) {
    { const Session check(g, range.first, damping_q16); }  // the geometry, before any reading
    const auto recorded = scan_recording(in);
    check_output_folder(in, out_dir, "sweep");
    const ProtectedInputs inputs(recording_files(recorded));
    // All inputs are loaded once and reused by each level, which keeps file reading out of the
    // loop and gives the levels identical data. Memory grows with the recording: the input files
    // of one frame hold 8 x 12288 + 2 x 3540 = 105384 bytes.
    std::vector<FrameInputs> frames;
    for (const RecordedFrame &f : recorded) frames.push_back(read_inputs(f.files));
    make_folder(out_dir);
    check_output_folder(in, out_dir, "sweep");

    std::vector<LevelFigures> levels;
    for (unsigned level = range.first; level <= range.second; ++level) {
        // With damping, an instance carries state from frame to frame. A fresh one per level keeps
        // the last frames of one level from influencing the first frames of the next, so the
        // levels start alike.
        Session lib(g, level, damping_q16);  // one instance per level
        if (lib.rc != VEXNAR_OK) {
            out << "thres_level " << level << ": vexnar_ctx_create: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
            return kExitFailedEstimation;
        }
        LevelFigures l;
        l.level = level;
        StabilityMeter meter;
        double total_us = 0;
        for (const FrameInputs &f : frames) {
            vexnar_mesh_t o{};
            o.host_word = f.applied.host_word;
            const Timed t = lib.estimate(f.stats, f.applied, f.base, o);
            total_us += t.us;
            ++l.frames;
            // Counted before the result code is looked at, so the before figures are the same at
            // all levels. after and meter are fed below the continue and see successful frames
            // alone.
            l.before.add(chroma_residual(g, f.stats, f.applied));
            if (t.rc != VEXNAR_OK) {
                ++l.failed;
                continue;
            }
            l.after.add(chroma_residual(g, f.stats, f.applied, &o));
            meter.add(o);
        }
        l.stability = meter.result();
        l.time_us = total_us / double(std::max(1, l.frames));
        levels.push_back(l);
    }
    const Recommendation rec = recommend(levels);

    // sweep.csv, and the same figures in sweep.json with the recommendation.
    static const std::vector<std::string> kColumns{
        "thres_level",           "frames",                "failed",           "rg_before_pct",
        "rg_after_pct",          "bg_before_pct",         "bg_after_pct",     "correction_pts", "inner_change_mean_pct",
        "inner_change_max_pct",  "edge_change_mean_pct",  "edge_change_max_pct", "centre_rg_drift_pct",
        "centre_bg_drift_pct",   "time_us"};
    // The one place where a level's figures become text; the CSV, the HTML table and the printed
    // table all use it. The 15 cells must keep the order of kColumns, and the printed table also
    // relies on the positions, as it leaves out cell 1.
    const auto cells = [](const LevelFigures &l) {
        return std::vector<std::string>{std::to_string(l.level),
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
    };
    std::string csv;
    for (std::size_t c = 0; c < kColumns.size(); ++c) csv += (c ? "," : "") + kColumns[c];
    csv += "\n";
    json jl = json::array();
    ReportTable table{"one row per thres_level: residual = mean |worst corner vs centre| over the frames (%), change "
                      "= frame-to-frame change of the output table (%), drift = centre colour gain spread (%)",
                      kColumns,
                      {}};
    for (const LevelFigures &l : levels) {
        const auto row = cells(l);
        // An unmeasured figure becomes an empty field in the CSV, so that programs reading the
        // column as numbers do not meet a word. The HTML and printed tables keep the n/a.
        for (std::size_t c = 0; c < row.size(); ++c) csv += (c ? "," : "") + (row[c] == "n/a" ? std::string() : row[c]);
        csv += "\n";
        json j;
        j["thres_level"] = l.level;
        j["frames"] = l.frames;
        j["failed"] = l.failed;
        j["residual_before"] = summary_json(l.before);
        j["residual_after"] = summary_json(l.after);
        // The JSON is built from the figures themselves and not from the text cells, so it holds
        // three decimals where the tables hold two, and null where they say n/a.
        j["correction_pts"] = pct_json(sweep_correction(l));
        j["stability"] = stability_json(l.stability);
        j["time_us"] = std::round(l.time_us * 10.0) / 10.0;
        jl.push_back(std::move(j));
        table.rows.push_back(row);
    }
    write_file_atomic(out_dir / "sweep.csv", csv);
    json j;
    j["recording"] = fs::absolute(in).lexically_normal().string();
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["damping_q16"] = damping_q16;
    j["frames"] = frames.size();
    j["rule_share_of_best_correction"] = kSweepShare;
    // Null when no level qualifies; reason then explains why, so a reader should test this key
    // before using it. rec.index is a position in levels and not the level itself: in a sweep of
    // 3-7, index 0 means level 3.
    j["recommended_thres_level"] = rec.index ? json(levels[*rec.index].level) : json(nullptr);
    j["reason"] = rec.reason;
    j["levels"] = std::move(jl);
    write_file_atomic(out_dir / "sweep.json", json_text(j, 2));

    // sweep.png: the figures against the level.
    LineChart chart;
    chart.title =
        "threshold sweep over " + std::to_string(frames.size()) + " frames of " + valid_utf8(in.lexically_normal().string());
    chart.x_label = "thres_level";
    for (const LevelFigures &l : levels) chart.x.push_back(double(l.level));
    // Collects one value per level, in the order used for chart.x, so each series has as many
    // points as the axis. A new line in the chart needs just a name and a getter.
    const auto series = [&](std::string name, auto get) {
        Series s{std::move(name), {}};
        for (const LevelFigures &l : levels) s.y.push_back(get(l));
        return s;
    };
    chart.panels.push_back({"residual, mean |worst corner vs centre| (%)",
                            {series("R/G after", [](const LevelFigures &l) { return l.after.rg_mean(); }),
                             series("B/G after", [](const LevelFigures &l) { return l.after.bg_mean(); }),
                             series("R/G before", [](const LevelFigures &l) { return l.before.rg_mean(); }),
                             series("B/G before", [](const LevelFigures &l) { return l.before.bg_mean(); })}});
    chart.panels.push_back({"frame-to-frame change of the output table, mean (%)",
                            {series("inner nodes", [](const LevelFigures &l) { return l.stability.inner.mean_pct; }),
                             series("edge nodes", [](const LevelFigures &l) { return l.stability.edge.mean_pct; })}});
    chart.panels.push_back({"frame-to-frame change of the output table, max (%)",
                            {series("inner nodes", [](const LevelFigures &l) { return l.stability.inner.max_pct; }),
                             series("edge nodes", [](const LevelFigures &l) { return l.stability.edge.max_pct; })}});
    chart.panels.push_back({"centre colour gain drift over the frames (%)",
                            {series("R/G", [](const LevelFigures &l) { return l.stability.centre.rg_pct; }),
                             series("B/G", [](const LevelFigures &l) { return l.stability.centre.bg_pct; })}});
    if (rec.index) {
        chart.marked_x = double(levels[*rec.index].level);
        chart.marked_label = "recommended";
    }
    // Drawn once and used twice, as sweep.png and inside the report, so the two cannot differ.
    const Picture png = draw_line_charts(chart);
    png.write_png(out_dir / "sweep.png");

    Report html("vexnar threshold sweep");
    html.add_note("Recording " + in.string() + ": " + std::to_string(frames.size()) +
                  " frames, " + std::to_string(g.width) + " x " + std::to_string(g.height) + " frame, " +
                  std::to_string(g.elem_width) + " x " + std::to_string(g.elem_height) + " regions, " +
                  damping_text(damping_q16) + "; one library instance per level.");
    if (rec.index)
        html.set_recommendation("thres_level " + std::to_string(levels[*rec.index].level), rec.reason);
    else
        html.set_recommendation("none", rec.reason);
    html.add_sweep(table);
    html.add_picture(png, "the sweep's figures against thres_level", "sweep.png");
    html.write(out_dir / "report.html");

    // The table, printed.
    out << "swept thres_level " << range.first << "-" << range.second << " over " << frames.size() << " frames of "
        << in.string() << " (" << damping_text(damping_q16) << ")\n";
    static const char *kHead[] = {"level", "failed", "R/G bef", "R/G aft", "B/G bef", "B/G aft", "removed", "in mean",
                                  "in max", "edge mean", "edge max", "ctr R/G", "ctr B/G", "us"};
    for (const char *h : kHead) out << std::setw(10) << h;
    out << "\n";
    for (const LevelFigures &l : levels) {
        const auto row = cells(l);
        out << std::setw(10) << row[0];
        // Starts at 2 because the frame count, cell 1, is the same for all levels and already
        // stands in the line above the table. Head and row both come to 14 columns: cell 0 plus
        // cells 2 to 14.
        for (std::size_t c = 2; c < row.size(); ++c) out << std::setw(10) << row[c];
        out << "\n";
    }
    out << "(residuals: mean |worst corner vs centre| over the frames, %; change: frame-to-frame change of the "
           "output table, %; ctr: centre colour gain drift, %)\n";
    if (rec.index)
        out << "recommended: thres_level " << levels[*rec.index].level << "\n";
    else
        out << "recommended: none\n";
    out << "  " << rec.reason << "\n"
        << "sweep.csv, sweep.json, sweep.png and report.html: " << out_dir.string() << "\n";
    // The exit code depends on failed estimations alone. A sweep in which all of them succeeded
    // but no level reduced the residual recommends nothing and still ends with kExitOk.
    return std::all_of(levels.begin(), levels.end(), [](const LevelFigures &l) { return l.failed == 0; })
               ? kExitOk
               : kExitFailedEstimation;
}

// ---- estimate --------------------------------------------------------------

// The applied table recorded beside the statistics: the statistics grid
// --stats-r-cnt named bayer_stats_r_cnt_N.bin in a folder that also holds
// bayer_applied_N.bin.
std::optional<fs::path> recorded_applied(const fs::path &stats_r_cnt) {
    static const std::regex kDump(R"(bayer_stats_r_cnt_(-?[0-9]+)\.bin)");
    std::smatch m;
    const std::string fname = stats_r_cnt.filename().string();
    if (!std::regex_match(fname, m, kDump)) return std::nullopt;
    // The number is reused as text and not as a value, so the spelling carries over:
    // bayer_stats_r_cnt_07.bin is paired with bayer_applied_07.bin, not with bayer_applied_7.bin.
    const fs::path p = stats_r_cnt.parent_path() / ("bayer_applied_" + m[1].str() + ".bin");
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

// A single estimation, so the instance has no earlier frame behind it and damping is left off.
// Inputs are read and the output format is checked before the library is called, and the output
// file is written just after a successful result.
int estimate(const Geometry &g, unsigned thres, const std::map<std::string, fs::path> &in, const fs::path &out_file,
             std::ostream &out, std::ostream &err) {
    Session lib(g, thres);
    std::vector<fs::path> files;
    // A table may be spread over several files, one per plane, so each path is expanded by
    // table_files into the real files before they are protected.
    for (const auto &[n, p] : in)
        for (const fs::path &f : table_files(p)) files.push_back(f);
    const ProtectedInputs inputs(files);
    const auto [s, applied, base] = read_inputs(in);
    // The path test comes first, so with --from, where applied is the recorded table itself,
    // nothing is read twice. A different file with identical gains stays quiet as well; the
    // warning needs gains that really differ, and the run goes on after it.
    if (const auto rec = recorded_applied(in.at(stats_name(kR, "cnt"))); rec && !same_folder(*rec, in.at("applied"))) {
        // The statistics were gathered through the recorded table; estimating
        // with another one describes a different frame.
        if (!same_gains(read_table(*rec), applied)) {
            err << "vexnar-workbench: warning: " << in.at("applied").string() << " differs from " << rec->string()
                << ", the table recorded with these statistics (they were gathered through it); the estimate "
                   "and the residuals assume the statistics were gathered through the table given\n";
        }
    }
    table_format_for(out_file);  // an unknown output format is bad input, found before any work
    out << geometry_line(g, thres) << "\n";
    for (const auto &l : lib.log) out << "log: " << l << "\n";
    if (lib.rc != VEXNAR_OK) {
        out << "vexnar_ctx_create: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
        return kExitFailedEstimation;
    }
    vexnar_mesh_t o{};
    o.host_word = applied.host_word;
    const Timed t = lib.estimate(s, applied, base, o);
    for (const auto &l : t.log) out << "log: " << l << "\n";
    out << "vexnar_ctx_estimate: " << rc_name(t.rc) << " (" << t.rc << ") in " << std::fixed << std::setprecision(1) << t.us
        << " us\n";
    if (t.rc != VEXNAR_OK) {
        // The tables are searched for a bad gain just after the library has reported a failure, to
        // say which file and node to look at. If the cause lies elsewhere both searches come back
        // empty and the result code above is all that is printed.
        for (const char *which : {"applied", "base"}) {
            if (const auto why = first_unusable_gain(std::string(which) == "applied" ? applied : base))
                out << in.at(which).string() << ": " << *why << "\n";
        }
        out << "estimation failed; no table written\n";
        return kExitFailedEstimation;
    }
    write_table(out_file, o);
    print_residual_table(out, "residual colour shading of these statistics (lens alone only on a flat grey target):",
                         chroma_residual(g, s, applied), chroma_residual(g, s, applied, &o));
    out << "wrote " << out_file.string() << "\n";
    return kExitOk;
}

// ---- plot ------------------------------------------------------------------

int plot(const fs::path &table, const std::string &plane, const fs::path &against, const fs::path &png,
         std::ostream &out) {
    // Maps the --plane word to the planes to draw, by index: 0 R, 1 Gr, 2 Gb, 3 B. The entry
    // colour lists no planes and sets the flag instead, which asks for the colour ratios R/G and
    // B/G.
    static const std::map<std::string, TableView> kViews{
        {"all", {{0, 1, 2, 3}}}, {"r", {{0}}},  {"gr", {{1}}}, {"gb", {{2}}},
        {"b", {{3}}},            {"rb", {{0, 3}}}, {"colour", {{}, true}}};
    const auto it = kViews.find(plane);
    if (it == kViews.end()) throw UsageError("--plane: '" + plane + "' is not one of all, r, gr, gb, b, rb, colour");
    std::vector<fs::path> files = table_files(table);
    if (!against.empty())
        for (const fs::path &f : table_files(against)) files.push_back(f);
    const ProtectedInputs inputs(files);
    const vexnar_mesh_t t = read_table(table);
    const std::optional<vexnar_mesh_t> b = against.empty() ? std::nullopt : std::optional(read_table(against));
    // The comparison is exact, so a name ending in .PNG is refused too. It stands before the
    // drawing, and no file has been written at this point.
    if (png.extension() != ".png") throw UsageError(png.string() + ": the picture must be a .png file");
    const std::string title =
        b ? table.filename().string() + " / " + against.filename().string() : table.filename().string();
    // With a second table the picture shows the ratio of the two, and the title is built the same
    // way, first / second. A null pointer asks for the plain table.
    draw_table(t, it->second, title, b ? &*b : nullptr).write_png(png);
    out << "wrote " << png.string() << "\n";
    return kExitOk;
}

}  // namespace

// The counterpart of the pattern in scan_recording: ("out", 3) gives bayer_out_3.bin, which is
// read back as buffer out of frame 3. A change of the scheme has to be made in both places.
std::string dump_file_name(std::string_view name, int32_t index) {
    return "bayer_" + std::string(name) + "_" + std::to_string(index) + ".bin";
}

// Lists the inputs of an estimation: a cnt and a sum grid for each of the four channels, then
// applied and base, ten names in all. The device's output is left out, since a frame can be
// estimated without it. The list is built on first use and lives until the program ends, so the
// returned reference may be kept.
const std::vector<std::string> &frame_buffer_names() {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> v;
        for (int c = 0; c < 4; ++c) {
            v.push_back(stats_name(c, "cnt"));
            v.push_back(stats_name(c, "sum"));
        }
        v.push_back("applied");
        v.push_back("base");
        return v;
    }();
    return kNames;
}

// Turns the Q16 speed into what a user notices. For 16384, a is 0.25; log(0.1) / log(0.75) is
// about 8.004, rounded up to 9 frames, since after 8 frames 0.75^8 = 0.1001 of a step is still
// missing. The noise factor is 0.25 / sqrt(1.75) = 0.189.
std::string damping_text(uint32_t q16) {
    // Speeds at or above off return here, which keeps a below 1 and so the logarithm of 1 - a
    // finite. A speed of 0 would make that logarithm 0 and the division meaningless; callers are
    // held to 1 or more.
    if (q16 >= VEXNAR_DAMPING_OFF) return "damping off";
    const double a = double(q16) / 65536.0;
    // The library's own figures for its filter (vexnar.h).
    const int frames = int(std::ceil(std::log(0.1) / std::log(1.0 - a)));
    char buf[128];
    std::snprintf(buf, sizeof buf, "damping %u (a = %.3f: 90 %% of a step in %d frames, frame-to-frame noise x %.3f)",
                  unsigned(q16), a, frames, a / std::sqrt(2.0 - a));
    return buf;
}

namespace {
std::string loop_text(const DemoOptions &o) {
    return std::string(o.closed_loop ? "closed loop" : "open loop") + ", " + damping_text(o.damping_q16);
}
}  // namespace

// Goes through four stages: choose the lens and tables, render and estimate the whole sequence,
// evaluate and record it frame by frame, then draw and summarise. Evaluation is a loop of its own,
// working from sequence, applied_of, outs and timed, which share the frame number as index. The
// returned report holds what the printed summary shows.
DemoReport run_demo(const DemoOptions &o, std::ostream &out) {
    const Geometry &g = o.geometry;
    // The range checks are repeated here although the command line makes them too, because this
    // function can be called directly. At least one frame is needed further down, where the last
    // elements of applied_of and rep.rc and the first of times are taken.
    if (o.frames < 1) throw UsageError("--frames: at least 1");
    if (o.damping_q16 < 1 || o.damping_q16 > VEXNAR_DAMPING_OFF)
        throw UsageError("--damping: " + std::to_string(o.damping_q16) + " is not a Q16 speed 1-65536");
    Session lib(g, o.thres, o.damping_q16);
    if (lib.rc != VEXNAR_OK) throw UsageError(std::string("demo: vexnar_ctx_create: ") + std::string(rc_name(lib.rc)));
    // The lens and its tables: read (and checked) before anything is written.
    std::vector<fs::path> input_files;
    for (const fs::path *p : {&o.lens, &o.applied, &o.base})
        if (!p->empty())
            for (const fs::path &f : table_files(*p)) input_files.push_back(f);
    const ProtectedInputs inputs(input_files);
    std::optional<vexnar_mesh_t> falloff;
    vexnar_mesh_t applied{}, base{};
    // The lens sets the defaults and explicit tables replace them afterwards, in that order. So
    // --lens together with --base uses the lens for the fall-off and the applied table, and the
    // given file for the base.
    if (!o.lens.empty()) {
        const vexnar_mesh_t cal = read_table(o.lens);
        falloff = lens_falloff(cal, o.lens.string());
        applied = lens_applied_table(cal, o.lens.string());
        base = lens_base_table(cal, o.lens.string());
    } else {
        applied = partial_applied_table(g);
        base = base_table(g);
    }
    if (!o.applied.empty()) applied = read_table(o.applied);
    if (!o.base.empty()) base = read_table(o.base);
    const auto check = [](const char *opt, const fs::path &path, const vexnar_mesh_t &t) {
        if (const auto why = first_unusable_gain(t)) throw UsageError(std::string(opt) + " " + path.string() + ": " + *why);
    };
    // The built-in tables and those made from a lens are checked where they are made.
    if (!o.applied.empty()) check("--applied", o.applied, applied);
    if (!o.base.empty()) check("--base", o.base, base);
    // Stays null without --lens, and the renderer then uses its built-in lens. It points into
    // falloff, which must not be changed while rendering goes on.
    const vexnar_mesh_t *lens = falloff ? &*falloff : nullptr;

    out << "vexnar demo: " << g.width << "x" << g.height << " frame, " << g.elem_width << "x" << g.elem_height
        << " regions, thres_level " << o.thres << ", " << o.frames << " frames, seed " << o.seed << "; "
        << loop_text(o) << "\n";
    // Tables not given are the built-in ones, or with --lens made from the lens.
    const std::string made = o.lens.empty() ? std::string("built-in") : "made from the lens";
    out << "lens: " << (o.lens.empty() ? std::string("built-in") : "the one " + o.lens.string() + " corrects")
        << "; applied table: " << (o.applied.empty() ? made : o.applied.string())
        << "; base table: " << (o.base.empty() ? made : o.base.string()) << "\n";
    out << "vexnar_ctx_create: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
    make_folder(o.out);
    make_folder(o.out / "frames");

    // One grey card, rendered once through the starting table. All output tables are judged on
    // this same set of statistics, so differences between their grey card figures come from the
    // tables and not from the scene.
    const FrameStats grey = render_statistics(g, Scene::kGreyCard, 0, o.seed, applied, lens);
    DemoReport rep;
    rep.grey_before = chroma_residual(g, grey, applied);
    ReportTable per_frame{"per frame: the scene frame's estimation, its residual, the change of the output table "
                          "from the previous one (mean / max over the nodes), and the grey card through the output",
                          {"frame", "result", "time (us)", "scene R/G before → after (%)", "scene B/G before → after (%)",
                           "change inner (%)", "change edge (%)", "centre R/G", "centre B/G", "grey card after R/G (%)",
                           "grey card after B/G (%)"},
                          {}};
    FrameStats last{};
    vexnar_mesh_t last_out{};
    bool have_out = false;
    int saturated_regions = 0;
    // Open loop, every frame is rendered through the same applied table
    // before the first estimation, and the estimations run back to back: the
    // time per estimation is then the library's own, not that of caches the
    // multi-threaded renderer has just emptied. Closed loop, frame f + 1 is
    // rendered through frame f's output (a failed frame leaves the table in
    // effect as it was), so rendering and estimation alternate.
    std::vector<FrameStats> sequence(std::size_t(o.frames));
    // The table each frame's statistics were gathered through. Open loop keeps the starting table
    // in all entries; closed loop overwrites each one before rendering. The evaluation below can
    // then treat both modes alike.
    std::vector<vexnar_mesh_t> applied_of(std::size_t(o.frames), applied);
    std::vector<vexnar_mesh_t> outs(std::size_t(o.frames));
    std::vector<Timed> timed;
    if (!o.closed_loop) {
        for (int f = 0; f < o.frames; ++f)
            sequence[std::size_t(f)] = render_statistics(g, Scene::kTextured, f, o.seed, applied, lens);
        for (int f = 0; f < o.frames; ++f)
            timed.push_back(lib.estimate(sequence[std::size_t(f)], applied, base, outs[std::size_t(f)]));
    } else {
        vexnar_mesh_t in_effect = applied;
        for (int f = 0; f < o.frames; ++f) {
            const std::size_t k = std::size_t(f);
            applied_of[k] = in_effect;
            sequence[k] = render_statistics(g, Scene::kTextured, f, o.seed, in_effect, lens);
            outs[k].host_word = in_effect.host_word;
            timed.push_back(lib.estimate(sequence[k], in_effect, base, outs[k]));
            // Assigned after the estimation, so the new table first affects the next frame. If
            // frame 2 fails, frame 3 is rendered through the table that frame 2 had.
            if (timed.back().rc == VEXNAR_OK) in_effect = outs[k];
        }
    }
    StabilityMeter stability;
    ResidualSummary scene_before_all, scene_after_all, grey_after_all;
    json frames_json = json::array();
    // Covers the evaluation and all that follows, but not the rendering and estimation above,
    // which write no files. It uses the name of the final summary.json, so a reader finds one file
    // in either case and tells them apart by the incomplete key.
    const PartialSummary partial([&] {
        json j;
        j["incomplete"] = true;
        j["frames_done"] = frames_json.size();
        j["frames"] = frames_json;
        write_file_atomic(o.out / "summary.json", json_text(j, 2));
    });
    for (int f = 0; f < o.frames; ++f) {
        const std::size_t k = std::size_t(f);
        const FrameStats &s = sequence[k];
        const vexnar_mesh_t &in_effect = applied_of[k];
        const vexnar_mesh_t &t = outs[k];
        const Timed &r = timed[k];
        rep.rc.push_back(r.rc);
        rep.time_us.push_back(r.us);
        // Records the table really in effect for this frame and not the starting one, so that
        // replaying a closed-loop run feeds the library the same inputs it had here.
        write_frame(o.out / "frames", f, s, in_effect, base);
        const ChromaResidual sb = chroma_residual(g, s, in_effect);
        scene_before_all.add(sb);
        json fj;
        fj["frame"] = f;
        fj["rc"] = r.rc;
        fj["time_us"] = std::round(r.us * 10.0) / 10.0;
        fj["scene_before"] = residual_json(sb);
        out << "  frame " << f << ": " << rc_name(r.rc) << " (" << r.rc << ")  " << std::fixed << std::setprecision(1)
            << r.us << " us";
        std::vector<std::string> row{std::to_string(f), std::string(rc_name(r.rc)), fixed(r.us, 1)};
        if (r.rc == VEXNAR_OK) {
            // Written under the name of a recorded device output, so replay will compare its own
            // result with it. Replaying a damped demo needs the same --damping, or the tables will
            // differ.
            write_file_atomic(o.out / "frames" / dump_file_name(kOutName, f), encode_table_raw(t));
            const ChromaResidual sa = chroma_residual(g, s, in_effect, &t);
            // The grey card takes applied here, even in closed loop, because that is the table its
            // statistics were rendered through. Passing in_effect would judge them against a table
            // they never saw.
            const ChromaResidual a = chroma_residual(g, grey, applied, &t);
            scene_after_all.add(sa);
            grey_after_all.add(a);
            // Computed before last_out is replaced below. It is empty for the first successful
            // frame, which change_text shows as "-" and the JSON as null.
            const std::optional<Stability> step =
                have_out ? std::optional(StabilityMeter::between(last_out, t)) : std::nullopt;
            stability.add(t);
            const CentreGains c = centre_gains(t);
            out << "   scene R/G " << pct(sb.rg_worst) << " -> " << pct(sa.rg_worst) << " %  B/G " << pct(sb.bg_worst)
                << " -> " << pct(sa.bg_worst) << " %   change inner " << change_text(step, true) << " edge "
                << change_text(step, false) << "   centre R/G " << fixed(c.rg, 4) << " B/G " << fixed(c.bg, 4)
                << "   grey card after: R/G " << pct(a.rg_worst) << " %  B/G " << pct(a.bg_worst) << " %";
            fj["scene_after"] = residual_json(sa);
            fj["grey_card_after"] = residual_json(a);
            fj["change_from_previous"] = step ? stability_json(*step) : json(nullptr);
            fj["centre_gains"] = {{"rg", gain_json(c.rg)}, {"bg", gain_json(c.bg)}};
            last_out = t;
            have_out = true;
            for (const std::string &v : {pct(sb.rg_worst) + " → " + pct(sa.rg_worst),
                                         pct(sb.bg_worst) + " → " + pct(sa.bg_worst), change_text(step, true),
                                         change_text(step, false), fixed(c.rg, 4), fixed(c.bg, 4), pct(a.rg_worst),
                                         pct(a.bg_worst)})
                row.push_back(v);
        } else {
            // A failed frame has before figures alone. These two cells and the six empty ones make
            // up the eight that a successful frame adds, so each row has the 11 cells of the
            // header.
            row.push_back(pct(sb.rg_worst) + " → ");
            row.push_back(pct(sb.bg_worst) + " → ");
            for (int e = 0; e < 6; ++e) row.emplace_back();
        }
        per_frame.rows.push_back(std::move(row));
        frames_json.push_back(std::move(fj));
        out << "\n";
        last = s;
        // Reset for each frame, so after the loop the count belongs to the last one. A region
        // counts when its Gr pixel count is below the number of Gr sites it has, for example below
        // 1024 for a 64x64 Bayer region, a quarter of its 4096 pixels.
        saturated_regions = 0;
        for (int q = 0; q < VEXNAR_STATS_SIZE; ++q)
            saturated_regions += s.ch[kGr].cnt[q] < g.channel_sites() ? 1 : 0;
    }
    const vexnar_mesh_t &last_applied = applied_of.back();
    const bool ok = rep.rc.back() == VEXNAR_OK;
    // If the last frame failed, the table in effect stands in for the missing output, and not an
    // older result. The after figures and pictures then show what would really be in use, and the
    // scene's after describes the same table as its before.
    const vexnar_mesh_t &result = ok ? last_out : last_applied;
    rep.grey_after = chroma_residual(g, grey, applied, &result);
    rep.scene_before = chroma_residual(g, last, last_applied);
    rep.scene_after = chroma_residual(g, last, last_applied, &result);
    rep.stability = stability.result();

    // Pictures, tables and the report.
    write_table(o.out / "applied.csv", applied);
    write_table(o.out / "base.csv", base);
    if (ok) write_table(o.out / "out.csv", result);
    Report html("vexnar demo");
    html.add_note(std::to_string(g.width) + " x " + std::to_string(g.height) + " frame, " +
                  std::to_string(g.elem_width) + " x " + std::to_string(g.elem_height) + " regions, thres_level " +
                  std::to_string(o.thres) + ", " + std::to_string(o.frames) + " frames, seed " +
                  std::to_string(o.seed) + "; " + loop_text(o) + ".");
    html.add_table(per_frame);
    html.add_table({"over the sequence: frame-to-frame change of the output table (" +
                        std::to_string(rep.stability.pairs) + " frame pairs) and the centre's colour gains (" +
                        std::to_string(rep.stability.tables) + " tables)",
                    {"", "mean (%)", "max (%)"},
                    {{"inner nodes", fixed(rep.stability.inner.mean_pct, 2), fixed(rep.stability.inner.max_pct, 2)},
                     {"edge nodes", fixed(rep.stability.edge.mean_pct, 2), fixed(rep.stability.edge.max_pct, 2)},
                     {"centre R/G drift " + fixed(rep.stability.centre.lo.rg, 4) + " to " + fixed(rep.stability.centre.hi.rg, 4),
                      fixed(rep.stability.centre.rg_pct, 2), ""},
                     {"centre B/G drift " + fixed(rep.stability.centre.lo.bg, 4) + " to " + fixed(rep.stability.centre.hi.bg, 4),
                      fixed(rep.stability.centre.bg_pct, 2), ""}}});
    html.add_table({"residual colour shading, worst corner vs centre (%)",
                    {"", "R/G before", "R/G after", "B/G before", "B/G after"},
                    {{"grey card (the lens alone), last output", pct(rep.grey_before.rg_worst),
                      pct(rep.grey_after.rg_worst), pct(rep.grey_before.bg_worst), pct(rep.grey_after.bg_worst)},
                     {"last scene frame", pct(rep.scene_before.rg_worst), pct(rep.scene_after.rg_worst),
                      pct(rep.scene_before.bg_worst), pct(rep.scene_after.bg_worst)},
                     {"every scene frame, |worst| mean", fixed(scene_before_all.rg_mean(), 2),
                      fixed(scene_after_all.rg_mean(), 2), fixed(scene_before_all.bg_mean(), 2),
                      fixed(scene_after_all.bg_mean(), 2)},
                     {"every scene frame, |worst| max", fixed(scene_before_all.rg_max(), 2),
                      fixed(scene_after_all.rg_max(), 2), fixed(scene_before_all.bg_max(), 2),
                      fixed(scene_after_all.bg_max(), 2)}}});
    const auto picture = [&](const Picture &p, const std::string &file, const std::string &caption) {
        p.write_png(o.out / file);
        html.add_picture(p, caption, file);
    };
    // The three tables' colour gains on one scale, so that the pictures compare.
    const TableView colour{{}, true};
    std::vector<MeshField> all = table_fields(applied, colour);
    for (const vexnar_mesh_t *t : std::initializer_list<const vexnar_mesh_t *>{&base, &result})
        for (MeshField &f : table_fields(*t, colour)) all.push_back(std::move(f));
    // The range is taken over the fields of all three tables before the first is drawn. Letting
    // each picture choose its own range would give the same gain different colours. The correction
    // picture is a ratio and is left to its own range.
    const Range gains = shared_range(all, ColourMap::kSequential);
    picture(draw_table(applied, colour, "applied table (in effect for the statistics): colour gains", nullptr, gains),
            "applied.png", "applied table, R/G and B/G");
    picture(draw_table(base, colour, "base table: colour gains", nullptr, gains), "base.png",
            "base table, R/G and B/G, on the same scale");
    if (ok) {
        picture(draw_table(result, colour, "output table of the last frame: colour gains", nullptr, gains), "out.png",
                "output table of the last frame, R/G and B/G, on the same scale");
        picture(draw_table(result, colour, "correction: output / applied colour gains", &applied), "correction.png",
                "how the output changes the applied table's colour gains (1 = unchanged)");
    }
    picture(draw_before_after(region_colours(g, grey, applied, nullptr), region_colours(g, grey, applied, &result),
                              rep.grey_before, rep.grey_after, "grey card through the same lens"),
            "greycard_before_after.png", "grey card, before and after");
    picture(draw_before_after(region_colours(g, last, last_applied, nullptr),
                              region_colours(g, last, last_applied, &result), rep.scene_before, rep.scene_after,
                              "scene, frame " + std::to_string(o.frames - 1)),
            "scene_before_after.png", "last scene frame, before and after");
    html.write(o.out / "report.html");

    // A sorted copy, so that the fastest time is its first element while rep.time_us keeps the
    // frame order for the JSON. Times of 10, 20 and 60 us give a mean of 30 and a fastest of 10;
    // failed calls are included.
    std::vector<double> times = rep.time_us;
    std::sort(times.begin(), times.end());
    double mean = 0;
    for (double t : times) mean += t / double(times.size());
    const int good = int(std::count(rep.rc.begin(), rep.rc.end(), VEXNAR_OK));
    out << "\nsummary (" << loop_text(o) << ")\n"
        << "  estimations: " << good << " of " << o.frames << " VEXNAR_OK; " << std::fixed << std::setprecision(1)
        << mean << " us per estimation (mean), " << times.front() << " us (fastest)\n";
    print_stability(out, rep.stability);
    out << "  scene, every frame, |worst corner vs centre| mean (max): R/G " << fixed(scene_before_all.rg_mean(), 2)
        << " (" << fixed(scene_before_all.rg_max(), 2) << ") -> " << fixed(scene_after_all.rg_mean(), 2) << " ("
        << fixed(scene_after_all.rg_max(), 2) << ") %, B/G " << fixed(scene_before_all.bg_mean(), 2) << " ("
        << fixed(scene_before_all.bg_max(), 2) << ") -> " << fixed(scene_after_all.bg_mean(), 2) << " ("
        << fixed(scene_after_all.bg_max(), 2) << ") %\n"
        << "  grey card through every frame's output, |worst| mean (max): R/G " << fixed(grey_after_all.rg_mean(), 2)
        << " (" << fixed(grey_after_all.rg_max(), 2) << ") %, B/G " << fixed(grey_after_all.bg_mean(), 2) << " ("
        << fixed(grey_after_all.bg_max(), 2) << ") %\n"
        << "  last frame: " << saturated_regions << " of " << VEXNAR_STATS_SIZE
        << " regions lost Gr pixels to saturation\n";
    print_residual_table(out, "residual colour shading on a grey card (the lens alone), last output table:",
                         rep.grey_before, rep.grey_after);
    print_residual_table(out, "on the last scene frame (includes the scene's colours):", rep.scene_before,
                         rep.scene_after);

    json j;
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["thres_level"] = o.thres;
    j["seed"] = o.seed;
    j["closed_loop"] = o.closed_loop;
    j["damping_q16"] = o.damping_q16;
    j["rc"] = rep.rc;
    j["time_us"] = rep.time_us;
    j["grey_card"] = {{"before", residual_json(rep.grey_before)}, {"after", residual_json(rep.grey_after)}};
    j["scene_last_frame"] = {{"before", residual_json(rep.scene_before)}, {"after", residual_json(rep.scene_after)}};
    j["scene_every_frame"] = {{"before", summary_json(scene_before_all)}, {"after", summary_json(scene_after_all)}};
    j["grey_card_every_frame_after"] = summary_json(grey_after_all);
    j["stability"] = stability_json(rep.stability);
    // The per-frame entries are moved, not copied, so frames_json must not be read after this line
    // for its contents.
    j["frames"] = std::move(frames_json);
    write_file_atomic(o.out / "summary.json", json_text(j, 2));
    out << "  pictures: applied.png base.png out.png correction.png greycard_before_after.png scene_before_after.png\n"
        << "  report (pictures and figures, for a browser): report.html\n"
        << "  recorded frames for replay: " << (o.out / "frames").string() << "\n"
        << "pictures, tables and summary.json are in " << fs::absolute(o.out).lexically_normal().string() << "\n";
    return rep;
}

namespace {
constexpr const char *kThresHelp =
    "thres_level 0 to 10: colour steps between neighbouring cells above level/100 (natural-log units) count as "
    "scene edges, smaller ones as shading; 0 counts every step as an edge, so every frame returns the base table, "
    "normalised; levels above 10 act as 10 (accepted up to 255, with a warning)";
constexpr const char *kDampingHelp =
    "The instance's temporal damping, as the Q16 speed the library takes: a * 65536 for the fraction a (1 to "
    "65536) that each frame moves the correction toward its own estimate; 65536 is off, 16384 (a = 1/4) the "
    "recommended start";
}  // namespace

// Declares all options first, parses once, and then runs one command. The parser stores values
// straight into the local variables, so these have to live as long as app. Sizes and levels are
// taken as plain text and parsed inside the try block, where a UsageError becomes a message and an
// exit code.
int run_cli(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
    CLI::App app{"vexnar workbench: simulate, estimate, replay and plot lens colour-shading tables"};
    // At most one subcommand is accepted and none is required; without one the demo runs on the
    // defaults set below.
    app.require_subcommand(0, 1);

    DemoOptions demo_opt;
    std::string demo_frame = "4208x3120", demo_region = "64x64";
    auto *demo = app.add_subcommand("demo", "Synthetic frames through a shading lens: estimate, report, draw (default)");
    demo->add_option("--out", demo_opt.out, "Output folder")->capture_default_str();
    demo->add_option("--frames", demo_opt.frames, "Frames in the sequence")->capture_default_str()->check(CLI::Range(1, 1000));
    // CLI11 would take "-1" as 2^64 - 1.
    demo->add_option("--seed", demo_opt.seed, "Scene seed, 0 to 2^64 - 1")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string &v) { return v.find('-') == std::string::npos ? std::string() : "not negative"; },
            "UINT64"));
    demo->add_option("--frame", demo_frame, "Frame size WIDTHxHEIGHT")->capture_default_str();
    demo->add_option("--region", demo_region, "Statistics region size WIDTHxHEIGHT")->capture_default_str();
    demo->add_option("--thres", demo_opt.thres, kThresHelp)->capture_default_str()->check(CLI::Range(0, 255));
    demo->add_option("--lens", demo_opt.lens,
                     "Your own lens: the one this calibration table corrects (.bin, .csv, .json, or NAME_{plane}.csv "
                     "for one file per plane); its fall-off is the table's inverse, 1 at the centre");
    demo->add_option("--applied", demo_opt.applied,
                     "Table in effect for the statistics (default: built-in, or with --lens 90 % of its vignetting "
                     "and 45 % of its colour shading corrected)");
    demo->add_option("--base", demo_opt.base,
                     "Base table of the tuning (default: built-in, or with --lens all of its vignetting and 70 % of "
                     "its colour shading)");

    demo->add_flag("--closed-loop", demo_opt.closed_loop,
                   "Each output table becomes the next frame's applied table (its statistics rendered through it)");
    demo->add_option("--damping", demo_opt.damping_q16, kDampingHelp)
        ->capture_default_str()
        ->check(CLI::Range(1u, unsigned(VEXNAR_DAMPING_OFF)));

    // Shared by estimate and replay, which cannot both be given in one run. sweep has its own pair
    // because it takes a range of levels in place of --thres.
    std::string frame, region;
    unsigned thres = 8;
    const auto geometry_options = [&](CLI::App *c) {
        c->add_option("--frame", frame, "Frame size WIDTHxHEIGHT, e.g. 4208x3120")->required();
        c->add_option("--region", region, "Statistics region size WIDTHxHEIGHT, e.g. 64x64")->required();
        c->add_option("--thres", thres, kThresHelp)->capture_default_str()->check(CLI::Range(0, 255));
    };

    auto *est = app.add_subcommand("estimate", "One estimation from files");
    geometry_options(est);
    std::map<std::string, fs::path> est_files;
    fs::path est_from, est_out;
    int32_t est_index = 0;
    est->add_option("--from", est_from, "Folder of a recording: take the inputs of frame --index from it");
    est->add_option("--index", est_index, "Frame index within --from")->capture_default_str();
    for (const auto &n : frame_buffer_names()) {
        const bool is_stats = n.rfind("stats_", 0) == 0;
        // est_files[n] creates an empty entry and the option keeps a reference to it. That works
        // because inserting into a std::map leaves references to earlier entries valid. A path
        // still empty after parsing means the option was not given.
        est->add_option(option_name(n), est_files[n], is_stats ? "Statistics grid, raw (12288 bytes)"
                                                    : "Table: .bin raw (3540 bytes), .csv or .json");
    }
    est->add_option("--out", est_out, "Output table: .bin, .csv or .json")->required();

    auto *rep = app.add_subcommand("replay", "Run the estimation over a folder of frames recorded on a device");
    geometry_options(rep);
    fs::path rep_in, rep_out = "out/replay";
    rep->add_option("folder", rep_in, "Folder of bayer_<name>_<frame>.bin files")->required();
    rep->add_option("--out", rep_out, "Output folder (never the recording's)")->capture_default_str();
    ReplayOptions rep_opt;
    bool rep_no_compare = false;
    rep->add_flag("--no-compare", rep_no_compare,
                  "A what-if run (another --thres or geometry): do not compare with the recorded outputs");
    rep->add_option("--tables", rep_opt.also_formats,
                    "Also write each output table as bayer_out_N.csv and/or .json (csv, json; repeatable)")
        ->check(CLI::IsMember({"csv", "json"}));

    auto *swp = app.add_subcommand("sweep", "Replay a recording at every thres_level: figures, pictures, a recommendation");
    fs::path swp_in, swp_out = "out/sweep";
    std::string swp_frame, swp_region, swp_levels = "0-10";
    uint32_t swp_damping = VEXNAR_DAMPING_OFF;
    swp->add_option("folder", swp_in, "Folder of bayer_<name>_<frame>.bin files")->required();
    swp->add_option("--frame", swp_frame, "Frame size WIDTHxHEIGHT, e.g. 4208x3120")->required();
    swp->add_option("--region", swp_region, "Statistics region size WIDTHxHEIGHT, e.g. 64x64")->required();
    swp->add_option("--levels", swp_levels, "Levels to sweep, LOW-HIGH within 0-10, or one level")->capture_default_str();
    swp->add_option("--out", swp_out, "Output folder (never the recording's)")->capture_default_str();
    swp->add_option("--damping", swp_damping, kDampingHelp)
        ->capture_default_str()
        ->check(CLI::Range(1u, unsigned(VEXNAR_DAMPING_OFF)));
    rep->add_option("--damping", rep_opt.damping_q16, kDampingHelp)
        ->capture_default_str()
        ->check(CLI::Range(1u, unsigned(VEXNAR_DAMPING_OFF)));

    auto *plt = app.add_subcommand("plot", "Draw a table, or the ratio of two, as a PNG heatmap");
    fs::path plt_in, plt_out, plt_against;
    std::string plt_plane = "all";
    plt->add_option("table", plt_in, "Table: .bin, .csv or .json")->required();
    plt->add_option("--plane", plt_plane, "all, r, gr, gb, b, rb or colour (R/G and B/G)")->capture_default_str();
    plt->add_option("--against", plt_against, "Second table: draw the ratio table / against, centred on 1");
    plt->add_option("--out", plt_out, "PNG file (default: the table's name with .png, here)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e, out, err);
        // CLI11 reports a request for help as a ParseError too, with exit code 0. Its various
        // other codes are all folded into kExitBadInput, so a wrong option and a wrong file look
        // the same to a script.
        return code == 0 ? kExitOk : kExitBadInput;
    }
    const auto warn_thres = [&](unsigned level) {
        if (level > 10)
            err << "vexnar-workbench: warning: --thres " << level << ": levels above 10 act as 10\n";
    };
    const TerminationCleanup cleanup;
    try {
        if (*est || *rep) warn_thres(thres);
        if (!*est && !*rep && !*plt && !*swp) warn_thres(demo_opt.thres);
        if (*swp)
            return sweep(swp_in, swp_out, parse_geometry(swp_frame, swp_region), parse_levels(swp_levels), swp_damping,
                         out);
        if (*est) {
            const Geometry g = parse_geometry(frame, region);
            std::map<std::string, fs::path> in;
            for (const auto &n : frame_buffer_names()) {
                // An option given by name wins over the recording, buffer by buffer. With --from
                // rec --index 4 --base new.bin, nine inputs come from frame 4 of rec and the base
                // table from new.bin.
                fs::path p = est_files[n];
                if (p.empty() && !est_from.empty()) p = est_from / dump_file_name(n, est_index);
                if (p.empty()) throw UsageError(option_name(n) + ": missing (give the file, or --from FOLDER --index N)");
                in[n] = p;
            }
            return estimate(g, thres, in, est_out, out, err);
        }
        if (*rep) {
            rep_opt.compare = !rep_no_compare;
            return replay(rep_in, rep_out, parse_geometry(frame, region), thres, rep_opt, out);
        }
        if (*plt) {
            // Without --out the picture goes to the current folder and not next to the table:
            // tables/out.csv becomes out.png here.
            fs::path png = plt_out.empty() ? fs::path(plt_in.stem().string() + ".png") : plt_out;
            return plot(plt_in, plt_plane, plt_against, png, out);
        }
        // Reached with the demo subcommand and with none at all, since each of the other commands
        // has returned by now.
        demo_opt.geometry = parse_geometry(demo_frame, demo_region);
        const DemoReport r = run_demo(demo_opt, out);
        return std::all_of(r.rc.begin(), r.rc.end(), [](int32_t c) { return c == VEXNAR_OK; }) ? kExitOk
                                                                                               : kExitFailedEstimation;
    } catch (const std::runtime_error &e) {  // FileError and UsageError: bad input, named
        // std::filesystem errors also derive from runtime_error and arrive here with the path in
        // their text. Because the exception is caught, the stack has been unwound by now, so a
        // PartialSummary has already had its chance to write.
        err << "vexnar-workbench: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::bad_alloc &) {
        err << "vexnar-workbench: out of memory\n";
        return kExitBadInput;
    } catch (const std::exception &e) {  // anything else is still a message and exit 2, never an abort
        err << "vexnar-workbench: " << e.what() << "\n";
        return kExitBadInput;
    } catch (...) {
        err << "vexnar-workbench: stopped by an unexpected error\n";
        return kExitBadInput;
    }
}

}  // namespace workbench
