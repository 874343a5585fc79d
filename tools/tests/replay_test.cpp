// SPDX-License-Identifier: BSD-2-Clause
// Replays a short sequence recorded by the library's own dump code.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <limits>
#include <fstream>
#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/dump.h"
#include "test_util.h"
#include "workbench/plot.h"
#include "workbench/formats.h"
#include "workbench/jobs.h"
#include "workbench/recording.h"
#include "kit/synth.h"

namespace workbench {
namespace {

using kit::SynthFrame;

using test::cli;
using test::CliResult;
using test::TempDir;

constexpr Geometry kGeom = kSensor1080p;
constexpr int kFrames = 3;

// The inputs of frame f as a host dumps them on the device.
void dump_inputs(const std::string &dir, const SynthFrame &s, int f) {
    for (int c = 0; c < 4; ++c) {
        const std::string ch(kChannelNames[c]);
        vexnar::dump_data_to(dir.c_str(), s.stats.ch[c].cnt.data(), kStatsGridBytes, ("stats_" + ch + "_cnt").c_str(),
                             f);
        vexnar::dump_data_to(dir.c_str(), s.stats.ch[c].sum.data(), kStatsGridBytes, ("stats_" + ch + "_sum").c_str(),
                             f);
    }
    vexnar::dump_data_to(dir.c_str(), &s.applied, sizeof s.applied, "applied", f);
    vexnar::dump_data_to(dir.c_str(), &s.base, sizeof s.base, "base", f);
}

// What a host does on the device: dump every buffer of every frame, and the
// library's output too, under the documented names.
class Replay : public ::testing::Test {
  protected:
    void SetUp() override {
        const vexnar_config_t cfg{kGeom.width, kGeom.height, kGeom.elem_width, kGeom.elem_height, 8};
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        const std::string dir = rec_.path().string();
        for (int f = 0; f < kFrames; ++f) {
            const SynthFrame s = synth_frame(kGeom, f, 11);
            dump_inputs(dir, s, f);
            vexnar_mesh_t out{};
            out.host_word = 0x51u;
            ASSERT_EQ(run_entry(s.stats, s.applied, s.base, out), VEXNAR_OK);
            vexnar::dump_data_to(dir.c_str(), &out, sizeof out, "out", f);
            outputs_.push_back(out);
        }
        vexnar_deinit();
        for (const auto &n : test::files_in(rec_.path())) before_[n.string()] = read_file(rec_ / n.string());
    }

    CliResult run(const fs::path &out) {
        return cli(
            {"replay", rec_.path().string(), "--frame", "1920x1080", "--region", "30x22", "--out", out.string()});
    }

    void expect_recording_untouched() {
        std::map<std::string, std::string> now;
        for (const auto &n : test::files_in(rec_.path())) now[n.string()] = read_file(rec_ / n.string());
        EXPECT_EQ(now, before_);
    }

    TempDir rec_, out_;
    std::vector<vexnar_mesh_t> outputs_;
    std::map<std::string, std::string> before_;
};

TEST_F(Replay, ReproducesTheRecordedOutputsAndSummarisesEachFrame) {
    const fs::path out = out_ / "replay";
    const CliResult r = run(out);
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    // The recording was made through the global API, the replay runs an instance: the same bits.
    EXPECT_NE(r.out.find("reproduced bit for bit: 3 of 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame-to-frame change of the output table over 2 frame pairs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("residual, every frame"), std::string::npos) << r.out;
    // The headline opens the summary, and the figures are drawn against the frame number.
    EXPECT_LT(r.out.find("headline (scene, every frame"), r.out.find("frame-to-frame change")) << r.out;
    EXPECT_GT(Picture::read_png(out / "frames.png").height(), 400);
    for (int f = 0; f < kFrames; ++f) {
        const vexnar_mesh_t t = decode_table_raw(read_file(out / dump_file_name("out", f)), "out");
        EXPECT_EQ(std::memcmp(t.r, outputs_[size_t(f)].r, sizeof t - 4), 0) << "frame " << f;
    }
    std::ifstream in(out / "summary.jsonl");
    std::string line;
    int frame = 0;
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["frame"], frame);
        EXPECT_EQ(j["rc"], 0);
        EXPECT_EQ(j["matches_recorded_out"], true);
        // On a scene the figures include the scene's colours; they are reported, not judged.
        EXPECT_TRUE(j["residual_after"]["rg_worst_pct"].is_number());
        // The replay's instance writes no trace lines; a failure line would be kept with its frame.
        EXPECT_TRUE(j["log"].is_array() && j["log"].empty()) << j["log"];
        // Stability beside the residuals: the change from the previous frame's output, the centre gains.
        EXPECT_EQ(j["change_from_previous"].is_null(), frame == 0) << j;
        if (frame > 0) {
            EXPECT_GT(j["change_from_previous"]["inner_mean_pct"].get<double>(), 0.0);
        }
        EXPECT_NEAR(j["centre_gains"]["rg"].get<double>(), 1.0, 0.2);
        ++frame;
    }
    EXPECT_EQ(frame, kFrames);
    expect_recording_untouched();
}

// A host whose instance damps, and changes speed at frame 2, dumps the speed
// the instance reports beside each frame's buffers (as the demo does). The
// replay takes each frame's recorded speed, and so reproduces the device,
// unless --damping names one for all; a recorded word that is no speed is
// refused before anything is written.
TEST(DampedReplay, FollowsTheRecordedSpeedUnlessDampingIsGiven) {
    TempDir rec, out;
    const std::string dir = rec.path().string();
    const vexnar_config_t cfg{kGeom.width, kGeom.height, kGeom.elem_width, kGeom.elem_height, 8};
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    constexpr int kDampedFrames = 4;
    for (int f = 0; f < kDampedFrames; ++f) {
        if (f == 0 || f == 2) {
            ASSERT_EQ(vexnar_ctx_set_damping(ctx, f == 0 ? 16384 : 40000), VEXNAR_OK);
        }
        const SynthFrame s = synth_frame(kGeom, f, 11);
        dump_inputs(dir, s, f);
        uint32_t speed = 0;
        ASSERT_EQ(vexnar_ctx_get_damping(ctx, &speed), VEXNAR_OK);
        vexnar::dump_data_to(dir.c_str(), &speed, sizeof speed, "damping", f);  // little-endian on every target here
        vexnar_mesh_t t{};
        const vexnar_bg_channel_t ch[4] = {{s.stats.ch[kR].cnt.data(), s.stats.ch[kR].sum.data()},
                                           {s.stats.ch[kGr].cnt.data(), s.stats.ch[kGr].sum.data()},
                                           {s.stats.ch[kGb].cnt.data(), s.stats.ch[kGb].sum.data()},
                                           {s.stats.ch[kB].cnt.data(), s.stats.ch[kB].sum.data()}};
        ASSERT_EQ(vexnar_ctx_estimate(ctx, &ch[0], &ch[1], &ch[2], &ch[3], &s.applied, &s.base, &t), VEXNAR_OK);
        vexnar::dump_data_to(dir.c_str(), &t, sizeof t, "out", f);
    }
    vexnar_ctx_destroy(ctx);

    const auto replay = [&](const char *to, std::initializer_list<std::string> damping) {
        std::vector<std::string> a{"replay", dir,      "--frame", "1920x1080",        "--region",
                                   "30x22",  "--json", "--out",   (out / to).string()};
        a.insert(a.end(), damping.begin(), damping.end());
        return a.size() == 9 ? cli({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]})
                             : cli({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]});
    };
    const CliResult recorded = replay("recorded", {});
    ASSERT_EQ(recorded.code, kExitOk) << recorded.out << recorded.err;
    const auto j = nlohmann::json::parse(recorded.out);
    EXPECT_EQ(j["damping_from"], "recorded");
    EXPECT_EQ(j["damping_q16"], 16384);
    EXPECT_EQ(j["matched"], kDampedFrames);
    EXPECT_EQ(j["damping_changes"], true);
    std::ifstream frames(out / "recorded" / "summary.jsonl");
    std::vector<uint32_t> speeds;
    for (std::string line; std::getline(frames, line);) speeds.push_back(nlohmann::json::parse(line)["damping_q16"]);
    EXPECT_EQ(speeds, (std::vector<uint32_t>{16384, 16384, 40000, 40000}));

    const CliResult told = replay("told", {"--damping", "16384"});
    EXPECT_EQ(told.code, kExitFailedEstimation) << "one speed for all does not reproduce the change";
    const auto jt = nlohmann::json::parse(told.out);
    EXPECT_EQ(jt["damping_from"], "--damping");
    EXPECT_EQ(jt["matched"], 2);

    const uint32_t none = 0;
    vexnar::dump_data_to(dir.c_str(), &none, sizeof none, "damping", 3);
    const CliResult bad = replay("bad", {});
    EXPECT_EQ(bad.code, kExitBadInput);
    EXPECT_NE(bad.err.find("bayer_damping_3.bin: damping 0 is no Q16 speed"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(out / "bad"));

    // The demo records its speed likewise.
    const CliResult demo = cli({"demo", "--out", (out / "demo").string(), "--frames", "1", "--frame", "1920x1080",
                                "--region", "30x22", "--damping", "16384", "--quiet"});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
    EXPECT_EQ(read_file(out / "demo" / "frames" / dump_file_name("damping", 0)), std::string("\0\x40\0\0", 4));
}

TEST_F(Replay, NeverWritesIntoTheRecording) {
    const CliResult r = run(rec_.path());
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("never writes among its inputs"), std::string::npos) << r.err;
    expect_recording_untouched();
}

// An output folder that resolves to the recording only once it exists
// ("REC/missing/..") or through a link is the recording's folder too; a
// folder inside the recording is a fine output. Both commands that read a
// recording refuse alike.
TEST_F(Replay, AnOutputFolderThatResolvesToTheRecordingIsRefused) {
    const std::string rec = rec_.path().string();
    fs::create_directory_symlink(rec_.path(), out_ / "link");
    for (const std::string command : {"replay", "sweep"}) {
        for (const std::string &o : {rec + "/missing/..", rec + "/.", (out_ / "link").string(), rec + "/a/b/../.."}) {
            SCOPED_TRACE(command + " --out " + o);
            const CliResult r =
                command == "replay"
                    ? cli({command, rec, "--frame", "1920x1080", "--region", "30x22", "--thres", "3", "--no-compare",
                           "--out", o})
                    : cli({command, rec, "--frame", "1920x1080", "--region", "30x22", "--levels", "3", "--out", o});
            EXPECT_EQ(r.code, kExitBadInput) << r.out << r.err;
            EXPECT_NE(r.err.find("is the recording's folder; " + command + " never writes among its inputs"),
                      std::string::npos)
                << r.err;
            expect_recording_untouched();
        }
    }
    const CliResult inside =
        cli({"replay", rec, "--frame", "1920x1080", "--region", "30x22", "--out", rec + "/replayed"});
    EXPECT_EQ(inside.code, kExitOk) << inside.out << inside.err;
    EXPECT_TRUE(fs::exists(rec_ / "replayed" / dump_file_name("out", 0)));
    fs::remove_all(rec_ / "replayed");
    expect_recording_untouched();
}

TEST_F(Replay, MissingOrShortFileStopsBeforeAnyOutput) {
    struct Case {
        const char *file;
        bool remove;
        const char *problem;
    };
    for (const Case c : {Case{"bayer_stats_b_sum_1.bin", true, "no such file (frame 1 needs it)"},
                         Case{"bayer_base_2.bin", false, "wrong size: 3539 bytes, expected 3540"},
                         Case{"bayer_stats_gr_cnt_0.bin", false, "wrong size: 12287 bytes, expected 12288"}}) {
        SCOPED_TRACE(c.file);
        const fs::path victim = rec_ / c.file;
        const std::string keep = read_file(victim);
        if (c.remove) {
            fs::remove(victim);
        } else {
            write_file_atomic(victim, std::string_view(keep).substr(0, keep.size() - 1));
        }
        const fs::path out = out_ / "r";
        const CliResult r = run(out);
        EXPECT_EQ(r.code, kExitBadInput);
        EXPECT_NE(r.err.find(victim.string() + ": " + c.problem), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << "nothing written";
        write_file_atomic(victim, keep);
    }
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// Every file of the recording, the device's own outputs included, is checked
// before anything is written: a bad one stops the run with exit 2 and no
// output folder, whichever frame it belongs to.
TEST_F(Replay, BrokenRecordedFileStopsBeforeAnyOutput) {
    enum class Plant { kShort, kDevZero, kFifo, kFolder };
    struct Case {
        const char *file;
        Plant plant;
        const char *problem;
    };
    for (const Case c : {Case{"bayer_out_1.bin", Plant::kShort, "wrong size: 100 bytes, expected 3540"},
                         Case{"bayer_out_1.bin", Plant::kDevZero, "is not a regular file"},
                         Case{"bayer_out_1.bin", Plant::kFifo, "is not a regular file"},
                         Case{"bayer_out_2.bin", Plant::kFolder, "is a folder"},
                         Case{"bayer_stats_r_sum_2.bin", Plant::kDevZero, "is not a regular file"},
                         Case{"bayer_applied_2.bin", Plant::kFifo, "is not a regular file"}}) {
        SCOPED_TRACE(c.file);
        const fs::path victim = rec_ / c.file;
        const std::string keep = read_file(victim);
        fs::remove(victim);
        switch (c.plant) {
            case Plant::kShort: write_file_atomic(victim, keep.substr(0, 100)); break;
            case Plant::kDevZero: fs::create_symlink("/dev/zero", victim); break;
            case Plant::kFifo: ASSERT_EQ(::mkfifo(victim.c_str(), 0600), 0); break;
            case Plant::kFolder: fs::create_directory(victim); break;
        }
        const fs::path out = out_ / "r";
        const CliResult r = run(out);
        EXPECT_EQ(r.code, kExitBadInput) << r.out;
        EXPECT_NE(r.err.find(victim.string() + ": " + c.problem), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << "nothing written";
        fs::remove_all(victim);
        write_file_atomic(victim, keep);
    }
    expect_recording_untouched();
}

TEST_F(Replay, TwoSpellingsOfOneFrameAreRefused) {
    write_file_atomic(rec_ / "bayer_base_00.bin", read_file(rec_ / "bayer_base_0.bin"));
    const fs::path out = out_ / "r";
    const CliResult r = run(out);
    EXPECT_EQ(r.code, kExitBadInput) << r.out;
    EXPECT_NE(r.err.find("bayer_base_0.bin and bayer_base_00.bin both name buffer base of frame 0"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// Every estimation refused: the summary says that nothing was measured
// rather than giving figures "over 1 tables".
TEST_F(Replay, NoSuccessfulEstimationIsSaidSo) {
    for (int f = 0; f < kFrames; ++f) {
        vexnar_mesh_t t = read_table(rec_ / dump_file_name("applied", f));
        t.r[0] = std::numeric_limits<float>::quiet_NaN();
        write_table(rec_ / dump_file_name("applied", f), t);
    }
    const CliResult r = cli({"replay", rec_.path().string(), "--frame", "1920x1080", "--region", "30x22",
                             "--no-compare", "--out", (out_ / "r").string()});
    EXPECT_EQ(r.code, kExitFailedEstimation) << r.out << r.err;
    EXPECT_NE(r.out.find("0 VEXNAR_OK, 3 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no estimation succeeded: no output table"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("over 1 tables"), std::string::npos) << r.out;
}

// What-if runs: another threshold differs from the device's outputs, and the
// message says why and names the option; --no-compare runs it without the
// comparison. The corner figures are labelled, and --tables writes text too.
TEST_F(Replay, WhatIfRunsNameTheCauseAndSkipTheComparisonOnRequest) {
    const std::string rec = rec_.path().string();
    const CliResult differ = cli(
        {"replay", rec, "--frame", "1920x1080", "--region", "30x22", "--thres", "3", "--out", (out_ / "a").string()});
    EXPECT_EQ(differ.code, kExitFailedEstimation) << differ.out << differ.err;
    EXPECT_NE(differ.out.find("0 of 3"), std::string::npos) << differ.out;
    EXPECT_NE(differ.out.find("likely cause: --thres 3 or the geometry"), std::string::npos) << differ.out;
    EXPECT_NE(differ.out.find("add --no-compare"), std::string::npos) << differ.out;

    const fs::path out = out_ / "b";
    const CliResult whatif = cli({"replay", rec, "--frame", "1920x1080", "--region", "30x22", "--thres", "3",
                                  "--no-compare", "--tables", "csv", "--tables", "json", "--out", out.string()});
    ASSERT_EQ(whatif.code, kExitOk) << whatif.out << whatif.err;
    EXPECT_EQ(whatif.out.find("reproduced"), std::string::npos) << whatif.out;
    std::ifstream in(out / "summary.jsonl");
    std::string line;
    int frame = 0;
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_FALSE(j.contains("matches_recorded_out"));
        for (const char *corner : {"top_left", "top_right", "bottom_left", "bottom_right"})
            EXPECT_TRUE(j["residual_before"]["rg_corner_pct"][corner].is_number()) << corner;
        const vexnar_mesh_t bin = read_table(out / dump_file_name("out", frame));
        for (const char *ext : {"csv", "json"}) {
            const fs::path text = out / ("bayer_out_" + std::to_string(frame) + "." + ext);
            EXPECT_EQ(j[std::string("out_") + ext], text.filename().string());
            const vexnar_mesh_t t = read_table(text);
            EXPECT_EQ(std::memcmp(&t, &bin, sizeof t), 0) << text;
        }
        ++frame;
    }
    EXPECT_EQ(frame, kFrames);
    expect_recording_untouched();
}

// estimate warns when the applied table is not the one recorded with the
// statistics, and stays quiet when it is.
TEST_F(Replay, EstimateWarnsWhenTheAppliedTableIsNotTheRecordedOne) {
    const std::string rec = rec_.path().string();
    const fs::path other = out_ / "other.csv";
    vexnar_mesh_t t = read_table(rec_ / dump_file_name("applied", 1));
    t.r[100] *= 1.01f;
    write_table(other, t);
    const fs::path same = out_ / "same.csv";
    write_table(same, read_table(rec_ / dump_file_name("applied", 1)));
    struct Case {
        std::vector<std::string> extra;
        bool warns;
    };
    for (const Case &c :
         {Case{{}, false}, Case{{"--applied", same.string()}, false}, Case{{"--applied", other.string()}, true}}) {
        std::vector<std::string> a{"vexnar-workbench", "estimate", "--frame", "1920x1080",
                                   "--region",         "30x22",    "--from",  rec,
                                   "--index",          "1",        "--out",   (out_ / "o.csv").string()};
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        std::vector<const char *> argv;
        for (const auto &x : a) argv.push_back(x.c_str());
        std::ostringstream o, e;
        EXPECT_EQ(run_cli(int(argv.size()), argv.data(), o, e), kExitOk) << o.str() << e.str();
        const bool warned = e.str().find("warning: " + other.string() + " differs from") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << e.str();
        if (c.warns) {
            EXPECT_NE(e.str().find(dump_file_name("applied", 1)), std::string::npos) << e.str();
        }
    }
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// The output file at which the seam below acts, and how.
std::string g_stop_at;
int g_stop_signal = 0;

void stop_at_temporary(const fs::path &target, const fs::path &) {
    if (target.filename() != g_stop_at) return;
    if (g_stop_signal != 0) {
        std::raise(g_stop_signal);  // in a frame loop the run goes on to the end of the frame
        return;
    }
    throw FileError(target.string() + ": cannot write: No space left on device (test seam)");
}

struct SeamGuard {
    SeamGuard(std::string at, int sig) {
        g_stop_at = std::move(at);
        g_stop_signal = sig;
        seam::after_temporary_created(stop_at_temporary);
    }
    ~SeamGuard() { seam::after_temporary_created(nullptr); }
};

// Runs body in a forked child, which exits with what body returns: the
// child's wait status, or -1 when there is no child.
int in_child(const std::function<int()> &body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) ::_exit(body());
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

// The lines of a replay's summary.jsonl, each a JSON document.
std::vector<nlohmann::json> summary_lines(const fs::path &out) {
    std::ifstream in(out / "summary.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

std::vector<std::string> hidden_files(const fs::path &dir) {
    std::vector<std::string> v;
    for (const auto &n : test::files_in(dir))
        if (n.string().front() == '.') v.push_back(n.string());
    return v;
}

// A recording made at 1920x1080 with 30x22 regions, given as 4208x3120 with
// 64x64 regions (or the other way round: counts beyond what a region holds),
// is refused by every command that reads it, naming both region sizes, and
// nothing is written.
TEST_F(Replay, StatisticsOfAnotherGeometryAreRefusedNamingBoth) {
    const std::string rec = rec_.path().string(), out = (out_ / "g").string();
    struct Case {
        std::vector<std::string> geometry;
        std::string names;
    };
    for (const Case &c : {Case{{"--frame", "4208x3120", "--region", "64x64"}, "a 64x64 region"},
                          Case{{"--frame", "1920x1080", "--region", "20x20"}, "a 20x20 region"}}) {
        const std::vector<std::vector<std::string>> commands{
            {"replay", rec, "--out", out},
            {"sweep", rec, "--out", out},
            {"estimate", "--from", rec, "--index", "1", "--out", out + ".csv"}};
        for (std::vector<std::string> a : commands) {
            a.insert(a.end(), c.geometry.begin(), c.geometry.end());
            const CliResult r = cli(a);
            EXPECT_EQ(r.code, kExitBadInput) << a[0] << ": " << r.out << r.err;
            EXPECT_NE(r.err.find("the fullest region counts 165 pixels a channel, but " + c.names), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("e.g. 30x22"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(out)) << a[0];
            EXPECT_FALSE(fs::exists(out + ".csv")) << a[0];
        }
    }
    expect_recording_untouched();
}

// Interrupted once frame 1's output exists as a temporary: frame 1 finishes,
// the loop stops before frame 2, the summary is committed marked incomplete,
// and the process ends by that signal with no temporary left behind.
TEST_F(Replay, ASignalEndsTheRunAfterTheFrameInProgressWithASummaryMarkedIncomplete) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const fs::path out = out_ / ("r" + std::to_string(sig));
        const int status = in_child([&] {
            const SeamGuard seam(dump_file_name("out", 1), sig);
            run(out);
            return 0;  // not reached: the signal ends the run
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(fs::exists(out / dump_file_name("out", 1)));
        EXPECT_FALSE(fs::exists(out / dump_file_name("out", 2)));
        EXPECT_EQ(hidden_files(out), std::vector<std::string>{});
        const std::vector<nlohmann::json> lines = summary_lines(out);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1]["frame"], 1);
        EXPECT_EQ(lines[2]["incomplete"], true);
        EXPECT_EQ(lines[2]["frames_done"], 2);
    }
    expect_recording_untouched();
}

// A signal the caller ignores (nohup, a shell's background job) stays
// ignored: the run goes on to its last frame and ends as if none had come.
TEST_F(Replay, ASignalTheCallerIgnoresDoesNotEndTheRun) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const fs::path out = out_ / ("r" + std::to_string(sig));
        const int status = in_child([&] {
            std::signal(sig, SIG_IGN);
            const SeamGuard seam(dump_file_name("out", 1), sig);
            return run(out).code;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), kExitOk);
        EXPECT_TRUE(fs::exists(out / dump_file_name("out", kFrames - 1)));
        for (const nlohmann::json &line : summary_lines(out)) EXPECT_FALSE(line.contains("incomplete")) << line;
    }
}

// A run that fails midway keeps what it wrote and leaves a summary that says
// it is incomplete; the failed write leaves no temporary.
TEST_F(Replay, ARunThatFailsMidwayLeavesASummaryMarkedIncomplete) {
    const fs::path out = out_ / "r";
    CliResult r;
    {
        const SeamGuard seam(dump_file_name("out", 1), 0);
        r = run(out);
    }
    EXPECT_EQ(r.code, kExitBadInput) << r.out;
    EXPECT_NE(r.err.find("No space left on device (test seam)"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out / dump_file_name("out", 0)));
    EXPECT_EQ(hidden_files(out), std::vector<std::string>{});
    const std::vector<nlohmann::json> lines = summary_lines(out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["frame"], 0);
    EXPECT_EQ(lines[1]["incomplete"], true);
    EXPECT_EQ(lines[1]["frames_done"], 1);
    EXPECT_EQ(lines[1]["frames"], kFrames);

    // The demo alike: its summary.json says how far it came.
    const fs::path demo = out_ / "demo";
    {
        const SeamGuard seam(dump_file_name("out", 1), 0);
        r = cli({"demo", "--frames", "3", "--frame", "1920x1080", "--region", "30x22", "--out", demo.string()});
    }
    EXPECT_EQ(r.code, kExitBadInput) << r.out;
    std::ifstream sin(demo / "summary.json");
    const auto j = nlohmann::json::parse(sin);
    EXPECT_EQ(j["incomplete"], true);
    EXPECT_EQ(j["frames_done"], 1);
    EXPECT_TRUE(fs::exists(demo / "frames" / dump_file_name("out", 0)));
    EXPECT_EQ(hidden_files(demo / "frames"), std::vector<std::string>{});
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

std::string without_times(const std::string &jsonl) {
    std::istringstream in(jsonl);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line);
        j.erase("time_us");
        kept += j.dump() + "\n";
    }
    return kept;
}

// Several recordings are replayed side by side, one instance each, each
// writing under OUT/<its folder name> exactly what a replay of it alone
// writes; one that cannot be replayed is reported without stopping the
// others, and two that would write under one name are refused up front.
TEST_F(Replay, SeveralRecordingsSideBySideWriteWhatEachWritesAlone) {
    TempDir recs;
    for (const char *name : {"one", "two", "broken"}) fs::copy(rec_.path(), recs / name);
    fs::resize_file(recs / "broken" / "bayer_base_1.bin", 100);
    ASSERT_EQ(run(out_ / "alone").code, kExitOk);
    const std::vector<std::string> geometry{"--frame", "1920x1080", "--region", "30x22"};
    std::vector<std::string> args{
        "replay", (recs / "one").string(), (recs / "broken").string(), (recs / "two").string(), "--jobs", "3",
        "--out",  (out_ / "side").string()};
    args.insert(args.end(), geometry.begin(), geometry.end());
    const CliResult r = cli(args);
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("bayer_base_1.bin: wrong size"), std::string::npos) << r.err;
    EXPECT_LT(r.out.find("from " + (recs / "one").string()), r.out.find("from " + (recs / "two").string())) << r.out;
    for (const char *name : {"one", "two"}) {
        const fs::path side = out_ / "side" / name;
        EXPECT_EQ(test::files_in(side), test::files_in(out_ / "alone")) << name;
        for (int f = 0; f < kFrames; ++f) {
            const std::string out = "bayer_out_" + std::to_string(f) + ".bin";
            EXPECT_EQ(read_file(side / out), read_file(out_ / "alone" / out)) << name << " " << out;
        }
        EXPECT_EQ(without_times(read_file(side / "summary.jsonl")),
                  without_times(read_file(out_ / "alone" / "summary.jsonl")));
    }
    EXPECT_FALSE(fs::exists(out_ / "side" / "broken" / "summary.jsonl"));

    fs::create_directories(recs / "elsewhere");
    fs::copy(rec_.path(), recs / "elsewhere" / "one");
    const CliResult same = cli({"replay", (recs / "one").string(), (recs / "elsewhere" / "one").string(), "--frame",
                                "1920x1080", "--region", "30x22", "--out", (out_ / "same").string()});
    EXPECT_EQ(same.code, kExitBadInput);
    EXPECT_NE(same.err.find("replay folders of different names"), std::string::npos) << same.err;
    EXPECT_FALSE(fs::exists(out_ / "same"));
}

// A recording of more frames than one thread's share of the checks, with a
// fault in an early frame and another in a late one: on several threads the
// scan names the early one, as on one, and the frames' modes are judged in
// frame order. The statistics are sparse files of the right size, as the
// scan reads only the sizes.
TEST(RecordingScan, OnSeveralThreadsTheFirstFaultInFrameOrderIsReported) {
    constexpr int kMany = int(3 * kFramesPerChunk);
    // The early fault last in its share, the late one first in its own: the
    // late one is found first.
    constexpr int kEarly = int(kFramesPerChunk) - 1, kLate = int(2 * kFramesPerChunk);
    TempDir rec;
    const auto sized = [&](const std::string &name, int f, std::size_t bytes) {
        const fs::path p = rec / dump_file_name(name, f);
        std::ofstream{p};
        fs::resize_file(p, bytes);
    };
    for (int f = 0; f < kMany; ++f) {
        for (const std::string &name : frame_buffer_names())
            sized(name, f, name.rfind("stats_", 0) == 0 ? kStatsGridBytes : kTableBytes);
        write_word_file(rec / dump_file_name(kModeName, f), f == kLate ? VEXNAR_MODE_ROBUST : VEXNAR_MODE_DEFINED);
    }
    const auto fault = [&](unsigned jobs) {
        try {
            scan_recording(rec.path(), jobs);
        } catch (const FileError &e) {
            return std::string(e.what());
        }
        return std::string("no fault");
    };
    const auto modes = [&](unsigned jobs) {
        try {
            recorded_mode(scan_recording(rec.path(), jobs), jobs);
        } catch (const FileError &e) {
            return std::string(e.what());
        }
        return std::string("no disagreement");
    };
    const std::string disagreement = modes(1);
    EXPECT_NE(disagreement.find("robust in frame " + std::to_string(kLate)), std::string::npos) << disagreement;
    EXPECT_EQ(modes(4), disagreement);

    sized("base", kEarly, kTableBytes - 1);
    fs::remove(rec / dump_file_name("stats_b_sum", kLate));
    const std::string first = fault(1);
    EXPECT_NE(first.find(dump_file_name("base", kEarly) + ": wrong size"), std::string::npos) << first;
    for (const unsigned jobs : {2u, 4u, 16u}) EXPECT_EQ(fault(jobs), first) << jobs << " threads";
    sized("base", kEarly, kTableBytes);
    const std::string late = fault(4);
    EXPECT_NE(late.find("no such file (frame " + std::to_string(kLate) + " needs it)"), std::string::npos) << late;
}

// --jobs' default is the CPUs the process may run on, as nproc counts them:
// one under `taskset -c 0`, not the machine's.
TEST(Jobs, TheDefaultIsTheCpusTheProcessMayRunOn) {
    cpu_set_t all, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned on_one = jobs_or_cpus(0);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(on_one, 1u);
    EXPECT_EQ(jobs_or_cpus(0), unsigned(CPU_COUNT(&all)));
    EXPECT_EQ(jobs_or_cpus(3), 3u);
}

}  // namespace
}  // namespace workbench
