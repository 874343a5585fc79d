// SPDX-License-Identifier: BSD-2-Clause
// replay: the estimation over a folder of frames recorded on a device.
#include <iomanip>

#include "workbench/command_support.h"
#include "workbench/plot.h"
#include "workbench/text.h"

namespace workbench {
namespace {

// What a replay gave over the whole recording (each frame's own figures go
// to summary.jsonl as they come): the record the text and JSON forms are
// made of.
struct ReplayResult {
    uint32_t mode = VEXNAR_MODE_DEFINED;
    std::string mode_from;  // "--mode", "recorded", "default"
    int32_t create_rc = VEXNAR_OK;
    std::vector<std::string> create_log;
    // Set only after the last frame, so it is still 0 when the context could not be created.
    std::size_t frames = 0;
    // matched and compared grow only for frames whose recorded output is compared, so the two are
    // also equal, at 0, when nothing was compared.
    int failed = 0, matched = 0, compared = 0;
    // Sums failed estimations as well, which is why the mean divides by all the frames.
    double total_us = 0;
    Stability stability;
    // before takes every frame, after only those whose estimation succeeded, so after a failure
    // the two cover different numbers of frames.
    ResidualSummary before, after;
};

// A recording has no grey card: the headline is the scene's residual over every frame.
Headline replay_headline(const ReplayResult &r) {
    return headline_of("scene, every frame, mean |worst corner|", r.before, r.after);
}

void render_text(const ReplayOptions &o, const ReplayResult &r, std::ostream &out) {
    out << geometry_line(o.geometry, o.thres, r.mode) << "\n";
    out << "mode: " << mode_name(r.mode) << " ("
        << (r.mode_from == "--mode"     ? "--mode"
            : r.mode_from == "recorded" ? "as recorded in bayer_mode_<n>.bin"
                                        : "the default; the recording holds no mode")
        << ")\n";
    for (const auto &l : r.create_log) out << "  log: " << l << "\n";
    // Ends the report here because no frame was run: the lines below divide by r.frames, which is
    // 0 in this case.
    if (r.create_rc != VEXNAR_OK) {
        out << "vexnar_ctx_create: " << rc_name(r.create_rc) << " (" << r.create_rc << ")\n";
        return;
    }
    const Geometry &g = o.geometry;
    // The cast keeps the subtraction in std::size_t; 10 frames with 2 failed print 8 VEXNAR_OK.
    out << "replayed " << r.frames << " frames from " << o.in.string() << ": " << r.frames - std::size_t(r.failed)
        << " VEXNAR_OK, " << r.failed << " failed; " << std::fixed << std::setprecision(1)
        << r.total_us / double(r.frames) << " us per estimation\n";
    out << "  " << headline_text(replay_headline(r)) << "\n";
    print_stability(out, r.stability);
    out << "  residual, every frame, |worst corner vs centre| mean (max): " << residual_means_text(r.before, r.after)
        << "\n";
    if (r.compared > 0) out << "recorded outputs reproduced bit for bit: " << r.matched << " of " << r.compared << "\n";
    if (r.matched != r.compared) {
        out << "the likely cause: --thres " << o.thres << " or the geometry (--frame " << g.width << "x" << g.height
            << " --region " << g.elem_width << "x" << g.elem_height
            << ") differs from the device's configuration, which the recording does not hold; for a what-if run with "
               "another threshold or geometry add --no-compare (a device instance that damps needs its --damping here, "
               "now "
            << o.damping_q16 << ")\n";
    }
    if (!o.compare) out << "--no-compare: a what-if run, not compared with the recorded outputs\n";
    out << "output tables, summary.jsonl and frames.png (the figures against the frame number): " << o.out.string() << "\n";
}

// Also serves the run whose context could not be created; the counts are then 0 and the time is
// null.
json render_json(const ReplayOptions &o, const ReplayResult &r) {
    json j;
    j["command"] = "replay";
    j["recording"] = o.in.string();
    j["out"] = o.out.string();
    j["geometry"] = {o.geometry.width, o.geometry.height, o.geometry.elem_width, o.geometry.elem_height};
    j["thres_level"] = o.thres;
    j["damping_q16"] = o.damping_q16;
    j["mode"] = mode_name(r.mode);
    j["mode_from"] = r.mode_from;
    j["create_rc"] = r.create_rc;
    j["log"] = r.create_log;
    j["frames"] = r.frames;
    j["failed"] = r.failed;
    // Rounds to one decimal: 1234.56 is scaled to 12345.6, rounded to 12346 and written as 1234.6.
    // Null avoids a division by zero when no frame ran.
    j["time_us"] = r.frames > 0 ? json(std::round(r.total_us / double(r.frames) * 10.0) / 10.0) : json(nullptr);
    j["headline"] = headline_json(replay_headline(r));
    j["stability"] = stability_json(r.stability);
    j["residual_before"] = summary_json(r.before);
    j["residual_after"] = summary_json(r.after);
    j["compared"] = r.compared;
    j["matched"] = r.matched;
    return j;
}

}  // namespace

// Feeds the frames in recorded order through one session, writing each output table and summary
// line as it goes, and gathers the totals in r for the final report. The exit code is a failure if
// the context was not created, a frame failed, or a compared output differs from the recorded one.
int replay_command(const ReplayOptions &o, RunContext &ctx) {
    const Geometry &g = o.geometry;
    const auto frames = scan_recording(o.in);
    ReplayResult r;
    const std::optional<uint32_t> recorded = recorded_mode(frames);
    // A mode given on the command line wins over the recorded one, and the default applies only
    // when neither exists; mode_from follows the same order.
    r.mode = o.mode ? *o.mode : recorded.value_or(VEXNAR_MODE_DEFINED);
    r.mode_from = o.mode ? "--mode" : recorded ? "recorded" : "default";
    Session lib(g, o.thres, o.damping_q16, r.mode,
                o.mode ? "--mode" : (o.in / "bayer_mode_<n>.bin").string() + ": recorded mode");
    check_output_folder(o.in, o.out, "replay");
    const ProtectedInputs inputs(recording_files(frames));
    r.create_rc = lib.rc;
    r.create_log = lib.log;
    // Captures r by reference and prints what it holds at the time of the call, so frames and
    // stability must be stored in r before the last call.
    const auto finish = [&] {
        render_text(o, r, ctx.text());
        if (ctx.json) ctx.out << json_text(render_json(o, r), 2);
    };
    // The return code and log are still reported, but no output folder is made.
    if (lib.rc != VEXNAR_OK) {
        finish();
        return kExitFailedEstimation;
    }
    make_folder(o.out);
    // Checked a second time once make_folder has returned and before the first file is written
    // there.
    check_output_folder(o.in, o.out, "replay");
    // One line a frame, written as the frames go: memory does not grow with the recording.
    AtomicFileWriter summary(o.out / "summary.jsonl");
    StabilityMeter stability;
    FrameSeries series;  // a few figures a frame, for frames.png
    // Holds the last successful output, not simply the previous frame's: if frame 4 fails, frame 5
    // is compared with frame 3.
    vexnar_mesh_t prev{};
    bool have_prev = false;
    std::size_t done = 0;
    // Ends the summary with a line that marks it incomplete and commits the lines already
    // appended. The callback reads done and summary by reference; partial is declared after both
    // and so is destroyed before them.
    const PartialSummary partial([&] {
        summary.append(json_text({{"incomplete", true}, {"frames_done", done}, {"frames", frames.size()}}, -1));
        summary.commit();
    });
    {
        Progress progress(ctx, "replay: frame", frames.size());
        // done moves only after a whole pass of the body, so an exception in the eighth frame (k =
        // 7) leaves it at 7.
        for (std::size_t k = 0; k < frames.size(); ++k, done = k) {
            const RecordedFrame &f = frames[k];
            progress.step(k + 1);
            const auto [s, applied, base] = read_inputs(f.files);
            vexnar_mesh_t out{};
            // Carried over from the applied table before the call; the rest of out starts zeroed.
            out.host_word = applied.host_word;
            const Timed t = lib.estimate(s, applied, base, out);
            r.total_us += t.us;
            json j;
            j["frame"] = f.index;
            j["rc"] = t.rc;
            j["result"] = std::string(rc_name(t.rc));
            j["time_us"] = std::round(t.us * 10.0) / 10.0;
            j["log"] = t.log;
            // Measured before the return code is looked at, so a failed frame also has its
            // uncorrected residual.
            const ChromaResidual before = chroma_residual(g, s, applied);
            j["residual_before"] = residual_json(before);
            r.before.add(before);
            // A failed frame still enters the chart's series under its own number, with only the
            // residual before correction.
            if (t.rc != VEXNAR_OK) series.add(f.index, before, nullptr, std::nullopt, std::nullopt);
            if (t.rc == VEXNAR_OK) {
                // Named after the recording's frame index, not the loop counter, so an output can
                // be matched to its inputs when the numbering has gaps.
                const fs::path dst = o.out / dump_file_name(kOutName, f.index);
                write_file_atomic(dst, encode_table_raw(out));
                j["out"] = dst.filename().string();
                for (const auto &ext : o.also_formats) {
                    const fs::path text = fs::path(dst).replace_extension("." + ext);
                    write_table(text, out);
                    j["out_" + ext] = text.filename().string();
                }
                const ChromaResidual after = chroma_residual(g, s, applied, &out);
                j["residual_after"] = residual_json(after);
                r.after.add(after);
                // Empty for the first successful frame, which has nothing to be compared with; the
                // JSON then says null.
                const std::optional<Stability> step =
                    have_prev ? std::optional(StabilityMeter::between(prev, out)) : std::nullopt;
                j["change_from_previous"] = step ? stability_json(*step) : json(nullptr);
                const CentreGains c = centre_gains(out);
                series.add(f.index, before, &after, step, c);
                j["centre_gains"] = {{"rg", gain_json(c.rg)}, {"bg", gain_json(c.bg)}};
                // The meter sees successful outputs only, in the same order as prev, so its pairs
                // are the steps reported per frame.
                stability.add(out);
                prev = out;
                have_prev = true;
            } else {
                ++r.failed;
            }
            if (const auto it = f.files.find(kOutName); o.compare && it != f.files.end()) {
                // The device's own output of this frame: the replay must reproduce it bit for bit.
                const bool same = same_gains(read_table(it->second), out);
                j["matches_recorded_out"] = same;
                ++r.compared;
                r.matched += same ? 1 : 0;
            }
            summary.append(json_text(j, -1));
        }
    }
    // Comes after the last frame and before the chart, so a failure while drawing does not cost
    // the finished summary.
    summary.commit();
    frames_chart("replay of " + std::to_string(frames.size()) + " frames of " + valid_utf8(o.in.lexically_normal().string()),
                 series)
        .write_png(o.out / "frames.png");
    r.frames = frames.size();
    r.stability = stability.result();
    finish();
    // With --no-compare both counts stay 0, so only failed frames can change the exit code.
    return r.failed > 0 || r.matched != r.compared ? kExitFailedEstimation : kExitOk;
}

}  // namespace workbench
