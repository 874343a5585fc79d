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
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "kit/log_capture.h"
#include "kit/synth.h"
#include "workbench/formats.h"
#include "workbench/lens.h"
#include "workbench/plot.h"
#include "workbench/report.h"

namespace workbench {
namespace {

using kit::LogCapture;
using kit::Scene;

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Bad input of any kind: the message names the file or option and the problem.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string pct(double v) {
    if (std::isnan(v)) return "   n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+6.2f", v);
    return buf;
}

std::string fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

json pct_json(double v) { return std::isnan(v) ? json(nullptr) : json(std::round(v * 1000.0) / 1000.0); }

json residual_json(const ChromaResidual &r) {
    json j;
    j["rg_worst_pct"] = pct_json(r.rg_worst);
    j["bg_worst_pct"] = pct_json(r.bg_worst);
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

// "4208x3120" into two unsigned 32-bit numbers; whether the library can
// work with them is the library's to say (see Session).
std::pair<uint32_t, uint32_t> parse_size(const std::string &s, const std::string &option) {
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

Geometry parse_geometry(const std::string &frame, const std::string &region) {
    const auto [w, h] = parse_size(frame, "--frame");
    const auto [ew, eh] = parse_size(region, "--region");
    return {w, h, ew, eh};
}

// The library logs its teardown; that line says nothing to a workbench user.
void deinit_quietly() {
    LogCapture cap;
    vexnar_deinit();
}

// The library configured for one command, deinitialised on every way out.
// It is set up before any other work: a geometry vexnar_init refuses is bad
// input that names the options, so the geometry rules live in the library
// alone. The other outcome (VEXNAR_NO_MEMORY) is left to the command.
class Session {
public:
    Session(const Geometry &g, unsigned thres) {
        const vexnar_config_t cfg{g.width, g.height, g.elem_width, g.elem_height, static_cast<uint8_t>(thres)};
        LogCapture cap;
        rc = vexnar_init(&cfg);
        log = cap.finish();
        if (rc == VEXNAR_BAD_PARAM) {
            throw UsageError("--frame " + std::to_string(g.width) + "x" + std::to_string(g.height) + " --region " +
                             std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height) +
                             ": vexnar_init refuses this geometry (VEXNAR_BAD_PARAM): the 64 x 48 statistics regions "
                             "must fit in the frame, and a cell of 2 x 3 regions must hold fewer than 2^32 pixels");
        }
    }
    ~Session() { deinit_quietly(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    int32_t rc = VEXNAR_OK;
    std::vector<std::string> log;  // of vexnar_init
};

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
    FrameInputs in;
    for (int c = 0; c < 4; ++c) {
        in.stats.ch[std::size_t(c)].cnt = read_stats_grid(files.at(stats_name(c, "cnt")));
        in.stats.ch[std::size_t(c)].sum = read_stats_grid(files.at(stats_name(c, "sum")));
    }
    in.applied = read_table(files.at("applied"));
    in.base = read_table(files.at("base"));
    return in;
}

struct Timed {
    int32_t rc;
    double us;
    std::vector<std::string> log;
};

Timed timed_entry(const FrameStats &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base, vexnar_mesh_t &out) {
    LogCapture cap;
    const auto t0 = Clock::now();
    const int32_t rc = run_entry(s, applied, base, out);
    const auto t1 = Clock::now();
    Timed t{rc, std::chrono::duration<double, std::micro>(t1 - t0).count(), cap.finish()};
    return t;
}

void make_folder(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) throw FileError(dir.string() + ": cannot create folder: " + ec.message());
}

// A library-independent look at a table the library is about to reject.
std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t) {
    static constexpr const char *kNames[4] = {"R", "Gr", "Gb", "B"};
    for (int p = 0; p < 4; ++p) {
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const float v = mesh_plane(t, p)[n];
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
    static const std::regex kDump(R"(bayer_(.+)_(-?[0-9]+)\.bin)");
    std::map<int32_t, RecordedFrame> frames;
    const auto &names = frame_buffer_names();
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::smatch m;
        const std::string fname = entry.path().filename().string();
        if (!std::regex_match(fname, m, kDump)) continue;
        const std::string name = m[1];
        if (name != kOutName && std::find(names.begin(), names.end(), name) == names.end()) continue;
        int32_t index = 0;
        const std::string num = m[2];
        const auto r = std::from_chars(num.data(), num.data() + num.size(), index);
        if (r.ec != std::errc() || r.ptr != num.data() + num.size()) continue;
        RecordedFrame &f = frames[index];
        f.index = index;
        const auto [it, fresh] = f.files.emplace(name, entry.path());
        if (!fresh) {
            // "bayer_base_0.bin" and "bayer_base_00.bin": which one wins would depend on the folder's order.
            std::string first = it->second.filename().string(), second = fname;
            if (second < first) std::swap(first, second);
            throw FileError(dir.string() + ": " + first + " and " + second + " both name buffer " + name +
                            " of frame " + std::to_string(index) + "; keep one");
        }
    }
    if (ec) throw FileError(dir.string() + ": cannot list folder: " + ec.message());
    std::vector<RecordedFrame> out;
    for (auto &[i, f] : frames) {
        // A recorded output alone is not a frame to estimate.
        if (f.files.size() == 1 && f.files.count(kOutName) == 1) continue;
        for (const auto &n : names) {
            if (f.files.count(n) == 0)
                throw FileError((dir / dump_file_name(n, i)).string() + ": no such file (frame " + std::to_string(i) +
                                " needs it)");
        }
        for (const auto &[n, p] : f.files) {
            const bool is_stats = n.rfind("stats_", 0) == 0;
            check_file_exact(p, is_stats ? kStatsGridBytes : kTableBytes, is_stats ? kStatsGridWhat : kTableRawWhat);
        }
        out.push_back(std::move(f));
    }
    if (out.empty()) throw FileError(dir.string() + ": no recorded frames (files bayer_stats_r_cnt_<frame>.bin and the rest)");
    return out;
}

bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    return std::memcmp(&a.r, &b.r, sizeof a - offsetof(vexnar_mesh_t, r)) == 0;
}

bool same_folder(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

struct ReplayOptions {
    bool compare = true;                   // with the recorded outputs, where present
    std::vector<std::string> also_formats;  // csv, json: each output table also in these
};

int replay(const fs::path &in, const fs::path &out_dir, const Geometry &g, unsigned thres, const ReplayOptions &ro,
           std::ostream &out) {
    const Session lib(g, thres);
    const auto frames = scan_recording(in);
    if (same_folder(in, out_dir))
        throw UsageError(out_dir.string() + ": is the recording's folder; replay never writes among its inputs");
    for (const auto &l : lib.log) out << "  log: " << l << "\n";
    if (lib.rc != VEXNAR_OK) {
        out << "vexnar_init: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
        return kExitFailedEstimation;
    }
    make_folder(out_dir);
    const bool progress = ::isatty(STDERR_FILENO) != 0 && frames.size() > 1;
    std::string summary;
    int failed = 0, matched = 0, compared = 0;
    double total_us = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const RecordedFrame &f = frames[k];
        if (progress) std::fprintf(stderr, "\rreplay: frame %zu of %zu", k + 1, frames.size());
        const auto [s, applied, base] = read_inputs(f.files);
        vexnar_mesh_t o{};
        o.host_word = applied.host_word;
        const Timed t = timed_entry(s, applied, base, o);
        total_us += t.us;
        json j;
        j["frame"] = f.index;
        j["rc"] = t.rc;
        j["result"] = std::string(rc_name(t.rc));
        j["time_us"] = std::round(t.us * 10.0) / 10.0;
        j["log"] = t.log;
        const ChromaResidual before = chroma_residual(g, s, applied);
        j["residual_before"] = residual_json(before);
        if (t.rc == VEXNAR_OK) {
            const fs::path dst = out_dir / dump_file_name(kOutName, f.index);
            write_file_atomic(dst, encode_table_raw(o));
            j["out"] = dst.filename().string();
            for (const auto &ext : ro.also_formats) {
                const fs::path text = fs::path(dst).replace_extension("." + ext);
                write_table(text, o);
                j["out_" + ext] = text.filename().string();
            }
            j["residual_after"] = residual_json(chroma_residual(g, s, applied, &o));
        } else {
            ++failed;
        }
        if (const auto it = f.files.find(kOutName); ro.compare && it != f.files.end()) {
            // The device's own output of this frame: the replay must reproduce it bit for bit.
            const bool same = same_gains(read_table(it->second), o);
            j["matches_recorded_out"] = same;
            ++compared;
            matched += same ? 1 : 0;
        }
        summary += j.dump() + "\n";
    }
    if (progress) std::fprintf(stderr, "\n");
    write_file_atomic(out_dir / "summary.jsonl", summary);
    out << "replayed " << frames.size() << " frames from " << in.string() << ": " << frames.size() - std::size_t(failed)
        << " VEXNAR_OK, " << failed << " failed; " << std::fixed << std::setprecision(1)
        << total_us / double(frames.size()) << " us per estimation\n";
    if (compared > 0) out << "recorded outputs reproduced bit for bit: " << matched << " of " << compared << "\n";
    if (matched != compared) {
        out << "the likely cause: --thres " << thres << " or the geometry (--frame " << g.width << "x" << g.height
            << " --region " << g.elem_width << "x" << g.elem_height
            << ") differs from the device's configuration, which the recording does not hold; for a what-if run with "
               "another threshold or geometry add --no-compare\n";
    }
    if (!ro.compare) out << "--no-compare: a what-if run, not compared with the recorded outputs\n";
    out << "output tables and summary.jsonl: " << out_dir.string() << "\n";
    return failed > 0 || matched != compared ? kExitFailedEstimation : kExitOk;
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
    const fs::path p = stats_r_cnt.parent_path() / ("bayer_applied_" + m[1].str() + ".bin");
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

int estimate(const Geometry &g, unsigned thres, const std::map<std::string, fs::path> &in, const fs::path &out_file,
             std::ostream &out, std::ostream &err) {
    const Session lib(g, thres);
    const auto [s, applied, base] = read_inputs(in);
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
    for (const auto &l : lib.log) out << "log: " << l << "\n";
    if (lib.rc != VEXNAR_OK) {
        out << "vexnar_init: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
        return kExitFailedEstimation;
    }
    vexnar_mesh_t o{};
    o.host_word = applied.host_word;
    const Timed t = timed_entry(s, applied, base, o);
    for (const auto &l : t.log) out << "log: " << l << "\n";
    out << "vexnar_entry: " << rc_name(t.rc) << " (" << t.rc << ") in " << std::fixed << std::setprecision(1) << t.us
        << " us\n";
    if (t.rc != VEXNAR_OK) {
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
    static const std::map<std::string, TableView> kViews{
        {"all", {{0, 1, 2, 3}}}, {"r", {{0}}},  {"gr", {{1}}}, {"gb", {{2}}},
        {"b", {{3}}},            {"rb", {{0, 3}}}, {"colour", {{}, true}}};
    const auto it = kViews.find(plane);
    if (it == kViews.end()) throw UsageError("--plane: '" + plane + "' is not one of all, r, gr, gb, b, rb, colour");
    const vexnar_mesh_t t = read_table(table);
    const std::optional<vexnar_mesh_t> b = against.empty() ? std::nullopt : std::optional(read_table(against));
    if (png.extension() != ".png") throw UsageError(png.string() + ": the picture must be a .png file");
    const std::string title =
        b ? table.filename().string() + " / " + against.filename().string() : table.filename().string();
    draw_table(t, it->second, title, b ? &*b : nullptr).write_png(png);
    out << "wrote " << png.string() << "\n";
    return kExitOk;
}

}  // namespace

std::string dump_file_name(std::string_view name, int32_t index) {
    return "bayer_" + std::string(name) + "_" + std::to_string(index) + ".bin";
}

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

DemoReport run_demo(const DemoOptions &o, std::ostream &out) {
    const Geometry &g = o.geometry;
    if (o.frames < 1) throw UsageError("--frames: at least 1");
    const Session lib(g, o.thres);
    if (lib.rc != VEXNAR_OK) throw UsageError(std::string("demo: vexnar_init: ") + std::string(rc_name(lib.rc)));
    // The lens and its tables: read (and checked) before anything is written.
    std::optional<vexnar_mesh_t> falloff;
    vexnar_mesh_t applied{}, base{};
    if (!o.lens.empty()) {
        const vexnar_mesh_t cal = read_table(o.lens);
        falloff = lens_falloff(cal, o.lens.string());
        applied = lens_applied_table(cal);
        base = lens_base_table(cal);
    } else {
        applied = partial_applied_table(g);
        base = base_table(g);
    }
    if (!o.applied.empty()) applied = read_table(o.applied);
    if (!o.base.empty()) base = read_table(o.base);
    const auto check = [](const char *opt, const fs::path &path, const vexnar_mesh_t &t) {
        if (const auto why = first_unusable_gain(t)) throw UsageError(std::string(opt) + " " + path.string() + ": " + *why);
    };
    check("--applied", o.applied, applied);
    check("--base", o.base, base);
    const vexnar_mesh_t *lens = falloff ? &*falloff : nullptr;

    out << "vexnar demo: " << g.width << "x" << g.height << " frame, " << g.elem_width << "x" << g.elem_height
        << " regions, thres_level " << o.thres << ", " << o.frames << " frames, seed " << o.seed << "\n";
    out << "lens: " << (o.lens.empty() ? std::string("built-in") : "the one " + o.lens.string() + " corrects")
        << "; applied table: " << (o.applied.empty() ? std::string("default") : o.applied.string())
        << "; base table: " << (o.base.empty() ? std::string("default") : o.base.string()) << "\n";
    out << "vexnar_init: " << rc_name(lib.rc) << " (" << lib.rc << ")\n";
    make_folder(o.out);
    make_folder(o.out / "frames");

    const FrameStats grey = render_statistics(g, Scene::kGreyCard, 0, o.seed, applied, lens);
    DemoReport rep;
    rep.grey_before = chroma_residual(g, grey, applied);
    ReportTable per_frame{"per frame: the scene frame's estimation, and the grey card through its output table",
                          {"frame", "result", "time (us)", "grey card after R/G (%)", "grey card after B/G (%)"},
                          {}};
    FrameStats last{};
    vexnar_mesh_t last_out{};
    int saturated_regions = 0;
    // Every frame is rendered before the first estimation, and the estimations
    // run back to back: the time per estimation is then the library's own, not
    // that of caches the multi-threaded renderer has just emptied. (The log
    // capture is set up before the clock starts; the library's own log line
    // is part of the call.)
    std::vector<FrameStats> sequence;
    sequence.reserve(std::size_t(o.frames));
    for (int f = 0; f < o.frames; ++f) sequence.push_back(render_statistics(g, Scene::kTextured, f, o.seed, applied, lens));
    std::vector<vexnar_mesh_t> outs(std::size_t(o.frames));
    std::vector<Timed> timed;
    for (int f = 0; f < o.frames; ++f) timed.push_back(timed_entry(sequence[std::size_t(f)], applied, base, outs[std::size_t(f)]));
    for (int f = 0; f < o.frames; ++f) {
        const FrameStats &s = sequence[std::size_t(f)];
        const vexnar_mesh_t &t = outs[std::size_t(f)];
        const Timed &r = timed[std::size_t(f)];
        rep.rc.push_back(r.rc);
        rep.time_us.push_back(r.us);
        write_frame(o.out / "frames", f, s, applied, base);
        out << "  frame " << f << ": " << rc_name(r.rc) << " (" << r.rc << ")  " << std::fixed << std::setprecision(1)
            << r.us << " us";
        if (r.rc == VEXNAR_OK) {
            write_file_atomic(o.out / "frames" / dump_file_name(kOutName, f), encode_table_raw(t));
            const ChromaResidual a = chroma_residual(g, grey, applied, &t);
            out << "   grey card after: R/G " << pct(a.rg_worst) << " %  B/G " << pct(a.bg_worst) << " %";
            last_out = t;
            per_frame.rows.push_back({std::to_string(f), std::string(rc_name(r.rc)), fixed1(r.us), pct(a.rg_worst),
                                      pct(a.bg_worst)});
        } else {
            per_frame.rows.push_back({std::to_string(f), std::string(rc_name(r.rc)), fixed1(r.us), "", ""});
        }
        out << "\n";
        last = s;
        saturated_regions = 0;
        for (int k = 0; k < VEXNAR_STATS_SIZE; ++k)
            saturated_regions += s.ch[kGr].cnt[k] < g.channel_sites() ? 1 : 0;
    }
    const bool ok = rep.rc.back() == VEXNAR_OK;
    const vexnar_mesh_t &result = ok ? last_out : applied;
    rep.grey_after = chroma_residual(g, grey, applied, &result);
    rep.scene_before = chroma_residual(g, last, applied);
    rep.scene_after = chroma_residual(g, last, applied, &result);

    // Pictures, tables and the report.
    write_table(o.out / "applied.csv", applied);
    write_table(o.out / "base.csv", base);
    if (ok) write_table(o.out / "out.csv", result);
    Report html("vexnar demo");
    html.add_note(std::to_string(g.width) + " x " + std::to_string(g.height) + " frame, " +
                  std::to_string(g.elem_width) + " x " + std::to_string(g.elem_height) + " regions, thres_level " +
                  std::to_string(o.thres) + ", " + std::to_string(o.frames) + " frames, seed " +
                  std::to_string(o.seed) + ".");
    html.add_table(per_frame);
    html.add_table({"residual colour shading, worst corner vs centre (%)",
                    {"", "R/G before", "R/G after", "B/G before", "B/G after"},
                    {{"grey card (the lens alone)", pct(rep.grey_before.rg_worst), pct(rep.grey_after.rg_worst),
                      pct(rep.grey_before.bg_worst), pct(rep.grey_after.bg_worst)},
                     {"last scene frame", pct(rep.scene_before.rg_worst), pct(rep.scene_after.rg_worst),
                      pct(rep.scene_before.bg_worst), pct(rep.scene_after.bg_worst)}}});
    const auto picture = [&](const Picture &p, const std::string &file, const std::string &caption) {
        p.write_png(o.out / file);
        html.add_picture(p, caption, file);
    };
    // The three tables' colour gains on one scale, so that the pictures compare.
    const TableView colour{{}, true};
    std::vector<MeshField> all = table_fields(applied, colour);
    for (const vexnar_mesh_t *t : std::initializer_list<const vexnar_mesh_t *>{&base, &result})
        for (MeshField &f : table_fields(*t, colour)) all.push_back(std::move(f));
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
    picture(draw_before_after(region_colours(g, last, applied, nullptr), region_colours(g, last, applied, &result),
                              rep.scene_before, rep.scene_after, "scene, frame " + std::to_string(o.frames - 1)),
            "scene_before_after.png", "last scene frame, before and after");
    html.write(o.out / "report.html");

    std::vector<double> times = rep.time_us;
    std::sort(times.begin(), times.end());
    double mean = 0;
    for (double t : times) mean += t / double(times.size());
    const int good = int(std::count(rep.rc.begin(), rep.rc.end(), VEXNAR_OK));
    out << "\nsummary\n"
        << "  estimations: " << good << " of " << o.frames << " VEXNAR_OK; " << std::fixed << std::setprecision(1)
        << mean << " us per estimation (mean), " << times.front() << " us (fastest)\n"
        << "  last frame: " << saturated_regions << " of " << VEXNAR_STATS_SIZE
        << " regions lost Gr pixels to saturation\n";
    print_residual_table(out, "residual colour shading on a grey card (the lens alone):", rep.grey_before,
                         rep.grey_after);
    print_residual_table(out, "on the last scene frame (includes the scene's colours):", rep.scene_before,
                         rep.scene_after);

    json j;
    j["geometry"] = {g.width, g.height, g.elem_width, g.elem_height};
    j["thres_level"] = o.thres;
    j["seed"] = o.seed;
    j["rc"] = rep.rc;
    j["time_us"] = rep.time_us;
    j["grey_card"] = {{"before", residual_json(rep.grey_before)}, {"after", residual_json(rep.grey_after)}};
    j["scene_last_frame"] = {{"before", residual_json(rep.scene_before)}, {"after", residual_json(rep.scene_after)}};
    write_file_atomic(o.out / "summary.json", j.dump(2) + "\n");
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
}  // namespace

int run_cli(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
    CLI::App app{"vexnar workbench: simulate, estimate, replay and plot lens colour-shading tables"};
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
        return code == 0 ? kExitOk : kExitBadInput;
    }
    const auto warn_thres = [&](unsigned level) {
        if (level > 10)
            err << "vexnar-workbench: warning: --thres " << level << ": levels above 10 act as 10\n";
    };
    try {
        if (*est || *rep) warn_thres(thres);
        if (!*est && !*rep && !*plt) warn_thres(demo_opt.thres);
        if (*est) {
            const Geometry g = parse_geometry(frame, region);
            std::map<std::string, fs::path> in;
            for (const auto &n : frame_buffer_names()) {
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
            fs::path png = plt_out.empty() ? fs::path(plt_in.stem().string() + ".png") : plt_out;
            return plot(plt_in, plt_plane, plt_against, png, out);
        }
        demo_opt.geometry = parse_geometry(demo_frame, demo_region);
        const DemoReport r = run_demo(demo_opt, out);
        return std::all_of(r.rc.begin(), r.rc.end(), [](int32_t c) { return c == VEXNAR_OK; }) ? kExitOk
                                                                                               : kExitFailedEstimation;
    } catch (const std::runtime_error &e) {  // FileError and UsageError: bad input, named
        err << "vexnar-workbench: " << e.what() << "\n";
        return kExitBadInput;
    }
}

}  // namespace workbench
