// SPDX-License-Identifier: BSD-2-Clause
// replay: the estimation over a folder of frames recorded on a device.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>

#include "workbench/commands.h"
#include "workbench/figures.h"
#include "workbench/formats.h"
#include "workbench/jobs.h"
#include "workbench/plot.h"
#include "workbench/text.h"

namespace workbench {
namespace {

struct ReplayOptions {
    fs::path in, out = "out/replay";
    Geometry geometry;
    unsigned thres = kDefaultThres;
    bool compare = true;  // with the recorded outputs, where present
    // --damping; else each frame's recorded speed (a frame without one keeps
    // the speed before it), else off.
    std::optional<uint32_t> damping_q16;
    std::optional<uint32_t> mode;           // --mode; else the recorded one, else defined
    std::vector<std::string> also_formats;  // csv, json: each output table also in these
    unsigned jobs = 0;                      // threads for several recordings; 0: the number of CPUs
    unsigned scan_jobs = 1;                 // threads for checking one recording's files
    std::optional<CalibrationPrior> calibration;
    std::vector<fs::path> calibration_files;  // read, so never written
};

// What a replay gave over the whole recording (each frame's own figures go
// to summary.jsonl as they come): the record the text and JSON forms are
// made of.
struct ReplayResult {
    uint32_t mode = VEXNAR_MODE_DEFINED;
    std::string mode_from;               // "--mode", "recorded", "default"
    uint32_t damping_q16 = kDampingOff;  // the first frame's
    std::string damping_from;            // "--damping", "recorded", "default"
    bool damping_changed = false;        // the recording changes speed between frames
    bool damping_recorded = false;       // some frame holds its speed
    int32_t create_rc = VEXNAR_OK;
    std::vector<std::string> create_log;
    std::size_t frames = 0;
    int failed = 0, matched = 0, compared = 0;
    double total_us = 0;
    vexnar_ctx_stats_t fit{};
    Stability stability;
    ResidualSummary before, after;
    std::optional<KelvinEstimate> kelvin;  // the last frame's, along the calibration
};

// A recording has no grey card: the headline is the scene's residual over every frame.
Headline replay_headline(const ReplayResult &r) {
    return headline_of("scene, every frame, mean |worst corner|", r.before, r.after);
}

// What the likely cause adds about the damping speed: the recording's, or
// the one the device's instance needs and the recording does not hold.
const char *damping_hint(const ReplayResult &r) {
    const bool told = r.damping_from == "--damping";
    if (r.damping_recorded) return told ? "; --damping overrides the speeds the recording holds" : "";
    return told ? "" : " (a device instance that damps needs its --damping here, as the recording holds no speed)";
}

void render_text(const ReplayOptions &o, const ReplayResult &r, std::ostream &out) {
    out << geometry_line(o.geometry, o.thres, r.mode) << "\n";
    out << "mode: " << mode_name(r.mode) << " ("
        << (r.mode_from == "--mode"     ? "--mode"
            : r.mode_from == "recorded" ? "as recorded in bayer_mode_<n>.bin"
                                        : "the default; the recording holds no mode")
        << ")\n";
    out << damping_text(r.damping_q16) << " ("
        << (r.damping_from == "--damping"  ? "--damping"
            : r.damping_from == "recorded" ? "as recorded in bayer_damping_<n>.bin"
                                           : "the default; the recording holds no damping speed")
        << (r.damping_changed ? "; the recording changes it between frames, and the replay follows" : "") << ")\n";
    for (const auto &l : r.create_log) out << "  log: " << l << "\n";
    if (r.create_rc != VEXNAR_OK) {
        out << "vexnar_ctx_create: " << rc_name(r.create_rc) << " (" << r.create_rc << ")\n";
        return;
    }
    const Geometry &g = o.geometry;
    out << "replayed " << r.frames << " frames from " << o.in.string() << ": " << r.frames - std::size_t(r.failed)
        << " VEXNAR_OK, " << r.failed << " failed; " << std::fixed << std::setprecision(1)
        << r.total_us / double(r.frames) << " us per estimation\n";
    if (const std::string fit = robust_fit_line(r.mode, r.fit, r.frames); !fit.empty()) out << "  " << fit << "\n";
    if (r.kelvin) out << "  last frame's " << kelvin_text(r.kelvin) << "\n";
    out << "  " << headline_text(replay_headline(r)) << "\n";
    print_stability(out, r.stability);
    out << "  residual, every frame, |worst corner vs centre| mean (max): " << residual_means_text(r.before, r.after)
        << "\n";
    if (r.compared > 0) out << "recorded outputs reproduced bit for bit: " << r.matched << " of " << r.compared << "\n";
    if (r.matched != r.compared) {
        out << "the likely cause: --thres " << o.thres << " or the geometry (--frame " << g.width << "x" << g.height
            << " --region " << g.elem_width << "x" << g.elem_height
            << ") differs from the device's configuration, which the recording does not hold; for a what-if run with "
               "another threshold or geometry add --no-compare"
            << damping_hint(r)
            << (o.calibration ? "; --calibration changes a robust mode's outputs, which a device without it did not"
                              : "")
            << "\n";
    }
    if (!o.compare) out << "--no-compare: a what-if run, not compared with the recorded outputs\n";
    out << "output tables, summary.jsonl and frames.png (the figures against the frame number): " << o.out.string()
        << "\n";
}

json render_json(const ReplayOptions &o, const ReplayResult &r) {
    json j;
    j["command"] = "replay";
    j["recording"] = o.in.string();
    j["out"] = o.out.string();
    j["geometry"] = {o.geometry.width, o.geometry.height, o.geometry.elem_width, o.geometry.elem_height};
    j["thres_level"] = o.thres;
    j["damping_q16"] = r.damping_q16;
    j["damping_from"] = r.damping_from;
    j["damping_changes"] = r.damping_changed;  // each frame's speed is in summary.jsonl
    j["mode"] = mode_name(r.mode);
    j["mode_from"] = r.mode_from;
    j["create_rc"] = r.create_rc;
    j["log"] = r.create_log;
    j["frames"] = r.frames;
    j["failed"] = r.failed;
    if (r.mode != VEXNAR_MODE_DEFINED) j["robust_fit"] = fit_json(r.fit);
    j["time_us"] = r.frames > 0 ? json(std::round(r.total_us / double(r.frames) * 10.0) / 10.0) : json(nullptr);
    j["headline"] = headline_json(replay_headline(r));
    j["stability"] = stability_json(r.stability);
    j["residual_before"] = summary_json(r.before);
    j["residual_after"] = summary_json(r.after);
    j["compared"] = r.compared;
    j["matched"] = r.matched;
    return j;
}

// What the replay carries from frame to frame.
struct ReplayRun {
    explicit ReplayRun(const Geometry &g) : zones(g) {}
    ZoneSampling zones;
    ReplayResult r;
    StabilityMeter stability;
    FrameSeries series;  // a few figures a frame, for frames.png
    std::optional<vexnar_mesh_t> prev;
    uint32_t speed = kDampingOff;  // the instance's damping speed now
};

// The output of a frame that succeeded: written (and in the extra formats),
// measured against the previous output, its figures into the frame's line.
void record_output(const ReplayOptions &o, const RecordedFrame &f, const FrameResidual &residual,
                   const vexnar_mesh_t &out, ReplayRun &run, json &j) {
    const fs::path dst = o.out / dump_file_name(kOutName, f.index);
    write_file_atomic(dst, encode_table_raw(out));
    j["out"] = dst.filename().string();
    for (const auto &ext : o.also_formats) {
        const fs::path text = fs::path(dst).replace_extension("." + ext);
        write_table(text, out);
        j["out_" + ext] = text.filename().string();
    }
    const ChromaResidual after = residual.after(out);
    j["residual_after"] = residual_json(after);
    run.r.after.add(after);
    const std::optional<Stability> step =
        run.prev ? std::optional(StabilityMeter::between(*run.prev, out)) : std::nullopt;
    j["change_from_previous"] = step ? stability_json(*step) : json(nullptr);
    const CentreGains c = centre_gains(out);
    run.series.add(f.index, residual.before(), &after, step, c);
    j["centre_gains"] = {{"rg", gain_json(c.rg)}, {"bg", gain_json(c.bg)}};
    run.stability.add(out);
    run.prev = out;
}

// One frame estimated, measured and compared with the device's output: its
// line of summary.jsonl.
json replay_frame(const ReplayOptions &o, const RecordedFrame &f, const std::optional<uint32_t> &recorded_speed,
                  Session &lib, ReplayRun &run) {
    const FrameInputs in = read_recorded_inputs(f);
    // The device's speed of this frame, unless --damping holds one for all.
    if (!o.damping_q16 && recorded_speed && *recorded_speed != run.speed) {
        run.speed = *recorded_speed;
        run.r.damping_changed = true;
        if (lib.set_damping(run.speed) != VEXNAR_OK)
            throw FileError((o.in / dump_file_name(kDampingName, f.index)).string() + ": the library refuses it");
    }
    vexnar_mesh_t out{};
    out.host_word = in.applied.host_word;
    const Timed t = lib.estimate(in.stats, in.applied, in.base, out);
    run.r.total_us += t.us;
    json j;
    j["frame"] = f.index;
    j["rc"] = t.rc;
    j["result"] = std::string(rc_name(t.rc));
    j["time_us"] = std::round(t.us * 10.0) / 10.0;
    j["damping_q16"] = run.speed;
    j["log"] = t.log;
    run.r.kelvin = lib.estimated_kelvin();
    add_kelvin_json(j, run.r.kelvin);
    const FrameResidual residual(run.zones, in.stats, in.applied);
    const ChromaResidual &before = residual.before();
    j["residual_before"] = residual_json(before);
    run.r.before.add(before);
    if (t.rc == VEXNAR_OK) {
        record_output(o, f, residual, out, run, j);
    } else {
        run.series.add(f.index, before, nullptr, std::nullopt, std::nullopt);
        ++run.r.failed;
    }
    if (const auto it = f.files.find(kOutName); o.compare && it != f.files.end()) {
        // The device's own output of this frame: the replay must reproduce it bit for bit.
        const bool same = same_gains(read_recorded_table(it->second), out);
        j["matches_recorded_out"] = same;
        ++run.r.compared;
        run.r.matched += same ? 1 : 0;
    }
    return j;
}

// Each frame's recorded damping speed, kNoSpeed where it holds none (no
// speed is 0).
constexpr uint32_t kNoSpeed = 0;
static_assert(!is_damping(kNoSpeed));
std::vector<uint32_t> recorded_speeds(const Recording &frames) {
    std::vector<uint32_t> v(frames.size(), kNoSpeed);
    for (std::size_t k = 0; k < frames.size(); ++k) v[k] = recorded_damping(frames.frame(k)).value_or(kNoSpeed);
    return v;
}
std::optional<uint32_t> recorded_speed(const std::vector<uint32_t> &speeds, std::size_t k) {
    return speeds[k] == kNoSpeed ? std::nullopt : std::optional(speeds[k]);
}

int run_replay(const ReplayOptions &o, RunContext &ctx) {
    const auto frames = scan_recording(o.in, o.scan_jobs);
    ReplayRun run(o.geometry);
    ReplayResult &r = run.r;
    const std::optional<uint32_t> recorded = o.mode ? std::nullopt : recorded_mode(frames, o.scan_jobs);
    r.mode = o.mode ? *o.mode : recorded.value_or(VEXNAR_MODE_DEFINED);
    r.mode_from = o.mode ? "--mode" : recorded ? "recorded" : "default";
    // Each frame's recorded speed, all checked before anything is written
    // and kept, a word a frame as the index is, so that no file is read twice.
    const std::vector<uint32_t> speeds = recorded_speeds(frames);
    const std::optional<uint32_t> first_speed = recorded_speed(speeds, 0);
    r.damping_recorded = std::any_of(speeds.begin(), speeds.end(), [](uint32_t v) { return v != kNoSpeed; });
    r.damping_q16 = o.damping_q16 ? *o.damping_q16 : first_speed.value_or(kDampingOff);
    r.damping_from = o.damping_q16 ? "--damping" : first_speed ? "recorded" : "default";
    run.speed = r.damping_q16;
    Session lib(o.geometry, o.thres, r.damping_q16, r.mode,
                o.mode ? "--mode" : (o.in / "bayer_mode_<n>.bin").string() + ": recorded mode");
    check_output_folder(o.in, o.out, "replay");
    check_recorded_geometry(o.geometry, frames);
    const ProtectedInputs inputs(o.calibration_files, {o.in});
    lib.set_calibration(o.calibration);
    r.create_rc = lib.rc;
    r.create_log = lib.log;
    const auto finish = [&] {
        render_text(o, r, ctx.text());
        if (ctx.json) ctx.out << json_text(render_json(o, r), 2);
    };
    if (lib.rc != VEXNAR_OK) {
        finish();
        return kExitFailedEstimation;
    }
    make_folder(o.out);
    check_output_folder(o.in, o.out, "replay");
    // One line a frame, written as the frames go: memory does not grow with the recording.
    AtomicFileWriter summary(o.out / "summary.jsonl");
    std::size_t done = 0;
    const PartialSummary partial([&] {
        summary.append(json_text({{"incomplete", true}, {"frames_done", done}, {"frames", frames.size()}}, -1));
        summary.commit();
    });
    {
        Progress progress(ctx, "replay: frame", frames.size());
        const FrameLoop loop;  // a signal ends the run after the frame in progress
        for (std::size_t k = 0; k < frames.size(); ++k, done = k) {
            FrameLoop::stop_point();
            progress.step(k + 1);
            const RecordedFrame f = frames.frame(k);
            summary.append(json_text(replay_frame(o, f, recorded_speed(speeds, k), lib, run), -1));
        }
    }
    summary.commit();
    frames_chart(
        "replay of " + std::to_string(frames.size()) + " frames of " + valid_utf8(o.in.lexically_normal().string()),
        run.series)
        .write_png(o.out / "frames.png");
    r.frames = frames.size();
    r.fit = lib.fit_stats();
    r.stability = run.stability.result();
    finish();
    return r.failed > 0 || r.matched != r.compared ? kExitFailedEstimation : kExitOk;
}

// Several recordings, one instance each side by side, each writing under
// OUT/<the recording's folder name>; their summaries come in the order given.
// A recording that cannot be replayed (bad input) is reported and does not
// stop the others.
int run_replays(const ReplayOptions &o, const std::vector<fs::path> &recordings, RunContext &ctx) {
    if (recordings.size() == 1) {
        // Alone, the replay checks its recording on every thread it has.
        ReplayOptions one = o;
        one.in = recordings.front();
        one.scan_jobs = jobs_or_cpus(o.jobs);
        return run_replay(one, ctx);
    }
    std::vector<ReplayOptions> each(recordings.size(), o);
    std::map<std::string, fs::path> names;
    for (std::size_t k = 0; k < recordings.size(); ++k) {
        fs::path folder = fs::absolute(recordings[k]).lexically_normal();
        if (!folder.has_filename()) folder = folder.parent_path();  // "REC/"
        const fs::path name = folder.filename();
        if (name.empty() || name == "." || name == "..")
            throw UsageError(recordings[k].string() +
                             ": a recording replayed beside others needs a folder name to "
                             "write under");
        if (const auto [it, fresh] = names.emplace(name.string(), recordings[k]); !fresh)
            throw UsageError(it->second.string() + " and " + recordings[k].string() + " both write under " +
                             (o.out / name).string() + "; replay folders of different names");
        each[k].in = recordings[k];
        each[k].out = o.out / name;
    }
    // No recording's output folder is one of the recordings.
    for (const ReplayOptions &a : each)
        for (const ReplayOptions &b : each) check_output_folder(b.in, a.out, "replay");
    std::vector<std::ostringstream> outs(each.size()), errs(each.size());
    std::vector<int> codes(each.size(), kExitOk);
    std::vector<std::string> failures(each.size());
    run_jobs(jobs_or_cpus(o.jobs), each.size(), [&](std::size_t k) {
        RunContext c{outs[k], errs[k]};
        c.json = ctx.json;
        c.quiet = ctx.quiet;
        try {
            codes[k] = run_replay(each[k], c);
        } catch (const Stopped &) {
            throw;  // a signal ends them all once each has committed its summary
        } catch (const std::exception &e) {
            failures[k] = e.what();
            codes[k] = kExitBadInput;
        }
    });
    json all = json::array();
    for (std::size_t k = 0; k < each.size(); ++k) {
        ctx.err << errs[k].str();
        if (!failures[k].empty()) ctx.err << "vexnar-workbench: " << failures[k] << "\n";
        if (ctx.json) {
            all.push_back(failures[k].empty() ? json::parse(outs[k].str())
                                              : json{{"recording", each[k].in.string()}, {"error", failures[k]}});
        } else {
            ctx.out << outs[k].str();
        }
    }
    if (ctx.json) ctx.out << json_text({{"command", "replay"}, {"recordings", all}}, 2);
    return *std::max_element(codes.begin(), codes.end());
}

// The replay's options over the tuning file: a device's recording needs the
// device's geometry, threshold and damping to be reproduced.
struct ReplayCli {
    ReplayOptions o;
    Settings set;
    bool no_compare = false;
    std::vector<fs::path> recordings;

    void declare(CLI::App &c) {
        c.add_option("folder", recordings,
                     "Folder of bayer_<name>_<frame>.bin files; several are replayed side by side, each writing "
                     "under OUT/<its folder name>")
            ->required();
        add_geometry(c, set);
        add_thres(c, set);
        add_out_folder(c, o.out, "Output folder (never the recording's)");
        c.add_flag("--no-compare", no_compare,
                   "A what-if run (another --thres or geometry): do not compare with the recorded outputs");
        c.add_option("--tables", o.also_formats,
                     "Also write each output table as bayer_out_N.csv and/or .json (csv, json; repeatable)")
            ->check(CLI::IsMember({"csv", "json"}));
        add_damping(c, set, " (default: the speed recorded in bayer_damping_<n>.bin, else 65536)");
        add_mode(c, set, " (default: the mode recorded in bayer_mode_<n>.bin, else defined)");
        add_calibration(c, set);
        add_jobs(c, o.jobs, "the recordings' instances (one per recording)");
    }

    int run(const Settings &file, RunContext &ctx) {
        const Settings s = merged(set, file);
        o.geometry = geometry_of(s);
        o.thres = thres_of(s, ctx.err);
        o.damping_q16 = s.damping;
        if (s.mode) o.mode = parse_mode(*s.mode);
        o.compare = !no_compare;
        o.calibration = calibration_of(s);
        o.calibration_files = calibration_files(s);
        return run_replays(o, recordings, ctx);
    }
};

}  // namespace

Command replay_command() {
    return command_of<ReplayCli>("replay", "Run the estimation over a folder of frames recorded on a device");
}

}  // namespace workbench
