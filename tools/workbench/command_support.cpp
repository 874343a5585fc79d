// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/command_support.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <regex>
#include <utility>

#include "workbench/plot.h"
#include "workbench/text.h"

namespace workbench {

namespace {
using Clock = std::chrono::steady_clock;

// The ostream that drops everything: the text summary under --json or --quiet.
class NullBuffer : public std::streambuf {
protected:
    // This buffer has no put area, so each character written to the stream arrives here. Any
    // result other than eof means success, so eof itself is mapped to another value and the stream
    // never turns bad.
    int overflow(int c) override { return c == traits_type::eof() ? traits_type::not_eof(c) : c; }
};
}  // namespace

// Commands can write their summary through this without testing the flags. The null stream is a
// function static, built on the first call and shared by every RunContext.
std::ostream &RunContext::text() {
    static NullBuffer null_buffer;
    static std::ostream null_stream(&null_buffer);
    return json || quiet ? null_stream : out;
}

// Creates the context, then sets the mode, then the damping. Bad options throw UsageError; another
// failure stays in `rc`, which the command must look at before it calls estimate().
Session::Session(const Geometry &g, unsigned thres, uint32_t damping_q16, uint32_t mode,
                 const std::string &mode_option) {
    const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, static_cast<uint8_t>(thres)};
    vexnar_ctx_options_t opt{};
    opt.log = &Session::sink;
    // The library keeps the address of this object for its log callback, which is one reason why
    // Session can't be copied: a copy would have another address.
    opt.log_user = this;
    rc = vexnar_ctx_create_ex(&opt, &cfg, &ctx_);
    // Takes the creation's lines out of the pending list now, so that they don't turn up in the
    // log of the first estimation.
    log = take_log();
    if (rc == VEXNAR_BAD_PARAM) {
        throw UsageError("--frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
                         std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) +
                         ": the library refuses this geometry (VEXNAR_BAD_PARAM): the 64 x 48 statistics regions "
                         "must fit in the frame, and a cell of 2 x 3 regions must hold fewer than 2^32 pixels");
    }
    // The default mode needs no call, so a library without the other modes still serves a command
    // that didn't ask for one.
    if (rc == VEXNAR_OK && mode != VEXNAR_MODE_DEFINED) {
        if (vexnar_ctx_set_mode(ctx_, mode) == VEXNAR_BAD_PARAM) {
            // The destructor doesn't run for an object whose constructor throws, so the context
            // has to be destroyed by hand here.
            vexnar_ctx_destroy(std::exchange(ctx_, nullptr));
            throw UsageError(mode_option + " " + mode_name(mode) + ": this library does not have that mode");
        }
    }
    // Runs only when creation succeeded, since ctx_ is of no use otherwise. With damping off the
    // call is left out; when it is made, its result replaces `rc`.
    if (rc == VEXNAR_OK && damping_q16 != VEXNAR_DAMPING_OFF) rc = vexnar_ctx_set_damping(ctx_, damping_q16);
}

Session::~Session() { vexnar_ctx_destroy(ctx_); }

Timed Session::estimate(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base,
                        vexnar_mesh_t &out) {
    vexnar_bg_channel_t ch[4];
    // These are pointers into the vectors of `s`, with no copy made; `s` must stay unchanged until
    // the library call returns.
    for (int c = 0; c < 4; ++c) ch[c] = {s.ch[std::size_t(c)].cnt.data(), s.ch[std::size_t(c)].sum.data()};
    // Only the library call stands between the two clock readings. The channel set-up comes before
    // them and take_log() after, so neither counts in the time.
    const auto t0 = Clock::now();
    const int32_t r = vexnar_ctx_estimate(ctx_, &ch[kR], &ch[kGr], &ch[kGb], &ch[kB], &applied, &base, &out);
    const auto t1 = Clock::now();
    return {r, std::chrono::duration<double, std::micro>(t1 - t0).count(), take_log()};
}

// A static member, because the library takes a plain function pointer; `user` is the `this` given
// at creation. The line is copied into a std::string, so the library's buffer need not outlive the
// call.
void Session::sink(void *user, int32_t /*priority*/, const char *line) {
    static_cast<Session *>(user)->pending_.emplace_back(line);
}

// The exchange leaves pending_ empty, so each line is handed out once, with the call that
// collected it.
std::vector<std::string> Session::take_log() { return std::exchange(pending_, {}); }

// The counterpart of the pattern in scan_recording: buffer "applied" of frame 7 is
// "bayer_applied_7.bin". A change to one needs the same change to the other.
std::string dump_file_name(std::string_view name, int32_t index) {
    return "bayer_" + std::string(name) + "_" + std::to_string(index) + ".bin";
}

// Four channels with a cnt and a sum each, then the two tables: ten names, the set that
// scan_recording demands of every frame. The list is built once, on the first call.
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

namespace {
// Indexed by the mode's number, so the order matters. If VEXNAR_MODE_COUNT grows, a name must be
// added here: the new slot would otherwise hold a null pointer, which mode_name and parse_mode
// would read as text.
constexpr std::array<const char *, VEXNAR_MODE_COUNT> kModeNames{"defined", "robust", "temporal"};
}

// A number beyond the table still gets a text, such as "mode 7", because a recorded mode file can
// hold any 32-bit value and recorded_mode puts it in its message.
std::string mode_name(uint32_t mode) {
    return mode < kModeNames.size() ? kModeNames[mode] : "mode " + std::to_string(mode);
}

uint32_t parse_mode(const std::string &name, const std::string &option) {
    for (std::size_t m = 0; m < kModeNames.size(); ++m)
        if (name == kModeNames[m]) return uint32_t(m);
    // The quoted input is cut to 24 bytes to keep the message short. The cut can fall inside a
    // multi-byte character, so valid_utf8 is applied after it, not before.
    throw UsageError(option + ": \"" + valid_utf8(name.substr(0, 24)) + "\" is not a mode (defined, robust or temporal)");
}

// Splits at commas and keeps order and duplicates. For "defined,robust" (14 characters) the items
// are 0-7 and 8-14; `at` then becomes 15 and the loop ends.
std::vector<uint32_t> parse_modes(const std::string &list) {
    std::vector<uint32_t> v;
    std::size_t at = 0;
    // The test is <= so that an empty list or a trailing comma still yields one empty item, which
    // parse_mode refuses. With < it would be dropped without a word.
    while (at <= list.size()) {
        // After the last comma find() gives npos, and the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(list.find(',', at), list.size());
        v.push_back(parse_mode(list.substr(at, end - at)));
        at = end + 1;
    }
    return v;
}

// Needs a speed of at least 1: for 0 the logarithm in the divisor below would be 0. parse_dampings
// lets no 0 through.
std::string damping_text(uint32_t q16) {
    // This also keeps the full speed, a = 1, away from the logarithm of 0 below.
    if (q16 >= VEXNAR_DAMPING_OFF) return "damping off";
    // After n frames (1 - a)^n of a step remains, and the frame count solves that for 0.1. For
    // 32768, a = 0.5: log(0.1) / log(0.5) = 3.32, rounded up to 4 frames, and the noise factor is
    // 0.5 / sqrt(1.5) = 0.408.
    const double a = double(q16) / 65536.0;
    // The library's own figures for its filter (vexnar.h).
    const int frames = int(std::ceil(std::log(0.1) / std::log(1.0 - a)));
    char buf[128];
    std::snprintf(buf, sizeof buf, "damping %u (a = %.3f: 90 %% of a step in %d frames, frame-to-frame noise x %.3f)",
                  unsigned(q16), a, frames, a / std::sqrt(2.0 - a));
    return buf;
}

// ---- geometry and options ------------------------------------------------

namespace {

// "4208x3120" into two unsigned 32-bit numbers; whether the library can
// work with them is the library's to say (see Session).
std::pair<uint32_t, uint32_t> parse_size(const std::string &s, const std::string &option) {
    // Splits at the first x only. In "10x20x30" the second part is "20x30", where the number stops
    // before the end, so the whole text is refused.
    const auto x = s.find('x');
    uint32_t a = 0, b = 0;
    const auto ok = [](std::string_view t, uint32_t &v) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // The number must use up the whole part. from_chars takes no leading space or sign for an
        // unsigned type and reports overflow, so " 64", "+64", "64px" and 4294967296 all fail.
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

}  // namespace

Geometry parse_geometry(const std::string &frame, const std::string &region) {
    const auto [w, h] = parse_size(frame, "--frame");
    const auto [ew, eh] = parse_size(region, "--region");
    // A side of 0 passes here on purpose of the test and is left to the library, which judges the
    // geometry when a Session is created.
    if ((ew != 0 && ew < kMinRegionSide) || (eh != 0 && eh < kMinRegionSide)) {
        throw UsageError("--region " + region + ": a region must be at least 2x2 pixels, so that it holds a pixel of "
                         "each Bayer channel (R, Gr, Gb, B); a smaller one has no colour to measure");
    }
    return {w, h, ew, eh};
}

std::string geometry_line(const Geometry &g, unsigned thres, uint32_t mode) {
    return "geometry: --frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
           std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) + " --thres " + std::to_string(thres) +
           " --mode " + mode_name(mode);
}

// "0-10" gives {0, 10} and a single "5" gives {5, 5}. "3-" and "-3" leave one side empty and are
// refused, as is a reversed range such as "7-2".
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
    // Checking the upper end is enough, because a <= b holds from the line before.
    if (b > 10) throw UsageError("--levels: '" + s + "': levels above 10 act as 10; sweep within 0-10");
    return {a, b};
}

std::string stats_name(int channel, const char *kind) {
    return "stats_" + std::string(kChannelNames[std::size_t(channel)]) + "_" + kind;
}

// Works on its own copy of the name: "stats_r_cnt" becomes "--stats-r-cnt".
std::string option_name(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return "--" + name;
}

// ---- inputs ----------------------------------------------------------------

FrameInputs read_inputs(const std::map<std::string, fs::path> &files) {
    // The map must hold all ten names of frame_buffer_names(), since at() throws std::out_of_range
    // for an absent one. Frames from scan_recording meet this.
    FrameInputs in;
    for (int c = 0; c < 4; ++c) {
        in.stats.ch[std::size_t(c)].cnt = read_stats_grid(files.at(stats_name(c, "cnt")));
        in.stats.ch[std::size_t(c)].sum = read_stats_grid(files.at(stats_name(c, "sum")));
    }
    in.applied = read_table(files.at("applied"));
    in.base = read_table(files.at("base"));
    return in;
}

// Works in two passes: the first groups the folder's files by frame number, the second checks that
// each frame is complete and its files have the right size. The map is ordered, so frames come out
// by rising number whatever the folder's order.
std::vector<RecordedFrame> scan_recording(const fs::path &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw FileError(dir.string() + ": no such folder");
    // The first group is greedy and runs to the last underscore before the number:
    // "bayer_stats_r_cnt_12.bin" gives the name "stats_r_cnt" and the index 12. A negative index
    // is accepted.
    static const std::regex kDump(R"(bayer_(.+)_(-?[0-9]+)\.bin)");
    std::map<int32_t, RecordedFrame> frames;
    const auto &names = frame_buffer_names();
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::smatch m;
        const std::string fname = entry.path().filename().string();
        if (!std::regex_match(fname, m, kDump)) continue;
        const std::string name = m[1];
        // Files of a buffer that is not known here are passed over, not refused, so other dumps
        // may lie in the same folder.
        if (name != kOutName && name != kModeName && std::find(names.begin(), names.end(), name) == names.end())
            continue;
        int32_t index = 0;
        const std::string num = m[2];
        const auto r = std::from_chars(num.data(), num.data() + num.size(), index);
        // The pattern allows any number of digits; one that doesn't fit in an int32_t is skipped
        // like an unrelated file.
        if (r.ec != std::errc() || r.ptr != num.data() + num.size()) continue;
        RecordedFrame &f = frames[index];
        f.index = index;
        // emplace leaves an existing entry alone and reports it through `fresh`, so the earlier
        // path is still there for the message.
        const auto [it, fresh] = f.files.emplace(name, entry.path());
        if (!fresh) {
            // "bayer_base_0.bin" and "bayer_base_00.bin": which one wins would depend on the folder's order.
            std::string first = it->second.filename().string(), second = fname;
            // Puts the two names in a fixed order, so the message doesn't depend on which file the
            // folder listed first.
            if (second < first) std::swap(first, second);
            throw FileError(dir.string() + ": " + first + " and " + second + " both name buffer " + name +
                            " of frame " + std::to_string(index) + "; keep one");
        }
    }
    // If the folder can't be opened, the iterator starts at its end and the loop above runs zero
    // times. Without this test that would be reported as a folder with no frames.
    if (ec) throw FileError(dir.string() + ": cannot list folder: " + ec.message());
    std::vector<RecordedFrame> out;
    for (auto &[i, f] : frames) {
        // A recorded output (or mode) alone is not a frame to estimate.
        if (f.files.size() == f.files.count(kOutName) + f.files.count(kModeName)) continue;
        // One missing input ends the whole scan; an incomplete frame is not skipped, as a replay
        // would then run over a gap unnoticed.
        for (const auto &n : names) {
            if (f.files.count(n) == 0)
                throw FileError((dir / dump_file_name(n, i)).string() + ": no such file (frame " + std::to_string(i) +
                                " needs it)");
        }
        for (const auto &[n, p] : f.files) {
            // True when the name begins with "stats_". Whatever is neither statistics nor a mode,
            // the recorded output included, must have the size of a table.
            const bool is_stats = n.rfind("stats_", 0) == 0;
            if (n == kModeName) check_file_exact(p, kModeBytes, "a mode (one little-endian uint32)");
            else check_file_exact(p, is_stats ? kStatsGridBytes : kTableBytes, is_stats ? kStatsGridWhat : kTableRawWhat);
        }
        out.push_back(std::move(f));
    }
    if (out.empty()) throw FileError(dir.string() + ": no recorded frames (files bayer_stats_r_cnt_<frame>.bin and the rest)");
    return out;
}

// Frames without a mode file don't count as a disagreement. Those that have one are compared with
// the first mode found.
std::optional<uint32_t> recorded_mode(const std::vector<RecordedFrame> &frames) {
    std::optional<uint32_t> mode;
    const RecordedFrame *first = nullptr;
    for (const RecordedFrame &f : frames) {
        const auto it = f.files.find(kModeName);
        if (it == f.files.end()) continue;
        const std::string bytes = read_file_exact(it->second, kModeBytes, "a mode (one little-endian uint32)");
        uint32_t m = 0;
        // Puts the value together from the lowest byte up, whatever the host's byte order: 02 00
        // 00 00 gives 2. The uint8_t cast matters where char is signed, as a byte of 0xFF would
        // otherwise widen to 0xFFFFFFFF.
        for (std::size_t b = 0; b < kModeBytes; ++b) m |= uint32_t(uint8_t(bytes.at(b))) << (8 * b);
        if (mode && *mode != m)
            throw FileError(it->second.string() + ": mode " + mode_name(m) + ", but frame " +
                            std::to_string(first->index) + " was recorded in mode " + mode_name(*mode) +
                            "; one instance has one mode (replay the frames apart)");
        // Must come before the assignment to `mode`: `first` is set exactly when the first mode is
        // found, and the message above relies on it being non-null once `mode` has a value.
        if (!mode) first = &f;
        mode = m;
    }
    return mode;
}

std::vector<fs::path> recording_files(const std::vector<RecordedFrame> &frames) {
    std::vector<fs::path> v;
    for (const RecordedFrame &f : frames)
        for (const auto &[n, p] : f.files) v.push_back(p);
    return v;
}

void make_folder(const fs::path &dir) {
    std::error_code ec;
    // A folder that is already there is no error, so a command can write into the same output
    // folder again.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) throw FileError(dir.string() + ": cannot create folder: " + ec.message());
}

// Compares the bytes from `r` to the end of the struct; fields ahead of `r` don't count. It is a
// test of bits, not of numbers, so 0.0 and -0.0 would differ. A field added after `r` would join
// the comparison.
bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    return std::memcmp(&a.r, &b.r, sizeof a - offsetof(vexnar_mesh_t, r)) == 0;
}

bool same_folder(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    // Asks the file system whether both paths lead to the same place, so a relative path or a
    // symbolic link to the folder matches too. An error, such as a path that doesn't exist, counts
    // as not the same.
    return fs::equivalent(a, b, ec) && !ec;
}

std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t) {
    const auto node = first_unusable_node(t);
    return node ? std::optional(*node + "; gains must be finite and positive") : std::nullopt;
}

// ---- figures as text and JSON ----------------------------------------------

std::string pct(double v) {
    // Six characters wide, like the number format below, so columns stay aligned when a figure is
    // missing.
    if (std::isnan(v)) return "   n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+6.2f", v);
    return buf;
}

// Rounds to three decimals: 1.23456 becomes 1.235. JSON has no NaN, so a missing figure is written
// as null.
json pct_json(double v) { return std::isnan(v) ? json(nullptr) : json(std::round(v * 1000.0) / 1000.0); }

json gain_json(double v) { return std::round(v * 1e6) / 1e6; }

json residual_json(const ChromaResidual &r) {
    json j;
    j["rg_worst_pct"] = pct_json(r.rg_worst);
    j["bg_worst_pct"] = pct_json(r.bg_worst);
    // The names follow the index order of rg_pct and bg_pct; reordering them would label the
    // figures with the wrong corners.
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

json summary_json(const ResidualSummary &r) {
    // Each inner pair begins with a string, which makes nlohmann build an object here and not an
    // array. headline_json relies on the same rule.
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
    // Without a table there is no lowest or highest centre gain to print, so a sentence takes the
    // place of the figures.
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

// Splits like parse_modes, so an empty text, a doubled comma or a trailing one is refused. Order
// and duplicates are kept.
std::vector<uint32_t> parse_dampings(const std::string &s) {
    std::vector<uint32_t> v;
    std::size_t at = 0;
    while (at <= s.size()) {
        const std::size_t end = std::min(s.find(',', at), s.size());
        const std::string item = s.substr(at, end - at);
        uint32_t d = 0;
        const auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), d);
        // The range test comes last, when `d` is known to hold a parsed number. "0", "70000" and
        // "8192 " with a trailing space all end in the error.
        if (item.empty() || ec != std::errc() || p != item.data() + item.size() || d < 1 || d > VEXNAR_DAMPING_OFF)
            throw UsageError("--damping: \"" + valid_utf8(item.substr(0, 24)) +
                             "\" is not a Q16 speed 1-65536 (give one or a list, e.g. 65536,32768,16384,8192)");
        v.push_back(d);
        at = end + 1;
    }
    return v;
}

// Adds one entry to each vector, NaN where there is no figure, so that index i means the same
// frame in all of them. A null `after` or an empty optional stands for a figure that this frame
// lacks.
void FrameSeries::add(int32_t index, const ChromaResidual &before, const ChromaResidual *after,
                      const std::optional<Stability> &step, const std::optional<CentreGains> &centre,
                      const ChromaResidual *grey) {
    const double none = std::nan("");
    frame.push_back(double(index));
    rg_before.push_back(before.rg_worst);
    bg_before.push_back(before.bg_worst);
    rg_after.push_back(after ? after->rg_worst : none);
    bg_after.push_back(after ? after->bg_worst : none);
    if (grey) {
        grey_rg.push_back(grey->rg_worst);
        // Once the grey series has begun, a frame without one gets NaN to keep the lengths equal.
        // A run with a grey card must therefore pass it from the first call on; if it starts
        // later, the grey vectors are shorter than `frame`.
        grey_bg.push_back(grey->bg_worst);
    } else if (!grey_rg.empty()) {
        grey_rg.push_back(none);
        grey_bg.push_back(none);
    }
    inner_change.push_back(step ? step->inner.mean_pct : none);
    edge_change.push_back(step ? step->edge.mean_pct : none);
    centre_rg.push_back(centre ? centre->rg : none);
    centre_bg.push_back(centre ? centre->bg : none);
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
    // A run that never had a grey card gets no panel for it, rather than an empty one.
    if (!s.grey_rg.empty())
        chart.panels.push_back({"grey card through the output, worst corner vs centre (%)",
                                {{"R/G", s.grey_rg}, {"B/G", s.grey_bg}}});
    chart.panels.push_back({"change of the output table from the previous, mean (%)",
                            {{"inner nodes", s.inner_change}, {"edge nodes", s.edge_change}}});
    // Drift from the first output that succeeded.
    const auto drift = [](const std::vector<double> &v) {
        std::vector<double> d(v.size(), std::nan(""));
        // The reference must be finite and above zero because it is the divisor below. Gains of
        // 2.0 and 2.1 give drifts of 0 and 5 %.
        const auto first = std::find_if(v.begin(), v.end(), [](double x) { return std::isfinite(x) && x > 0; });
        // Without a usable reference every entry stays NaN. With one, frames that failed stay NaN
        // too, as NaN carries through the division.
        if (first != v.end())
            for (std::size_t i = 0; i < v.size(); ++i) d[i] = (v[i] / *first - 1.0) * 100.0;
        return d;
    };
    chart.panels.push_back({"centre colour gains, drift from the first output (%)",
                            {{"R/G", drift(s.centre_rg)}, {"B/G", drift(s.centre_bg)}}});
    return draw_line_charts(chart);
}

// Only the size counts, not the sign: -1.19 to +1.33 is worse, as 1.33 > 1.20, while 0.500 to
// 0.505 is within the margin. A NaN on either side makes the comparison false, so a missing figure
// is not flagged.
bool RatioChange::worse() const { return std::fabs(after) > std::fabs(before) + kWorseMarginPts; }

Headline headline_of(std::string subject, const ChromaResidual &b, const ChromaResidual &a) {
    return {std::move(subject), {b.rg_worst, a.rg_worst}, {b.bg_worst, a.bg_worst}};
}

// Here the figures are means over the frames, where the overload above takes one frame's signed
// worst corners.
Headline headline_of(std::string subject, const ResidualSummary &b, const ResidualSummary &a) {
    return {std::move(subject), {b.rg_mean(), a.rg_mean()}, {b.bg_mean(), a.bg_mean()}};
}

std::string headline_text(const Headline &h) {
    const auto ratio = [](const char *name, const RatioChange &c) {
        return std::string(name) + " " + fixed(c.before, 2) + " -> " + fixed(c.after, 2) + " %" +
               (c.worse() ? " WORSE" : "");
    };
    return "headline (" + h.subject + "): " + ratio("R/G", h.rg) + ", " + ratio("B/G", h.bg) +
           (h.worse() ? "; the correction made it worse" : "");
}

// The `worse` flags come from the unrounded figures, so near the margin they can differ from what
// the rounded `before` and `after` suggest.
json headline_json(const Headline &h) {
    const auto ratio = [](const RatioChange &c) {
        return json{{"before", pct_json(c.before)}, {"after", pct_json(c.after)}, {"worse", c.worse()}};
    };
    return {{"subject", h.subject}, {"rg", ratio(h.rg)}, {"bg", ratio(h.bg)}, {"worse", h.worse()}};
}

// Notes how many exceptions are in flight now, so that the destructor can tell a new one from one
// that was already unwinding when the guard was made.
PartialSummary::PartialSummary(std::function<void()> write)
    : write_(std::move(write)), uncaught_(std::uncaught_exceptions()) {}

PartialSummary::~PartialSummary() {
    // A higher count means that an exception is leaving the guard's scope; on a normal exit
    // nothing is written. Whatever `write` refers to must be declared before the guard, or it is
    // already destroyed when this runs.
    if (std::uncaught_exceptions() <= uncaught_) return;
    // An exception that left a destructor during unwinding would end the program through
    // std::terminate, so it is swallowed here.
    try {
        write_();
    } catch (...) {
    }
}

// A null err_ switches the whole object off: no progress wanted, or a total of 0 or 1, where a
// counter tells nothing. The stream is borrowed from `ctx` and must outlive this object.
Progress::Progress(RunContext &ctx, std::string what, std::size_t total)
    : err_(ctx.progress && total > 1 ? &ctx.err : nullptr), what_(std::move(what)), total_(total) {}

void Progress::step(std::size_t done) {
    // The carriage return goes back to the start of the line and overwrites it. Nothing is
    // blanked, so `done` should only rise, which keeps the text from getting shorter. Without a
    // newline the flush makes it show at once.
    if (err_ != nullptr) *err_ << "\r" << what_ << " " << done << " of " << total_ << std::flush;
}

Progress::~Progress() {
    // Ends the line that step() kept rewriting, so the next message starts on a line of its own.
    // This happens on an exception too.
    if (err_ != nullptr) *err_ << "\n" << std::flush;
}

}  // namespace workbench
