// SPDX-License-Identifier: BSD-2-Clause
// Replays a short sequence recorded by the library's own dump code.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/dump.h"
#include "test_util.h"
#include "workbench/formats.h"
#include "workbench/synth.h"

namespace workbench {
namespace {

using test::cli;
using test::TempDir;
using test::CliResult;

constexpr Geometry kGeom = kSensor1080p;
constexpr int kFrames = 3;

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
            for (int c = 0; c < 4; ++c) {
                const std::string ch(kChannelNames[c]);
                vexnar::dump_data_to(dir.c_str(), s.stats.ch[c].cnt.data(), kStatsGridBytes,
                                     ("stats_" + ch + "_cnt").c_str(), f);
                vexnar::dump_data_to(dir.c_str(), s.stats.ch[c].sum.data(), kStatsGridBytes,
                                     ("stats_" + ch + "_sum").c_str(), f);
            }
            vexnar::dump_data_to(dir.c_str(), &s.applied, sizeof s.applied, "applied", f);
            vexnar::dump_data_to(dir.c_str(), &s.base, sizeof s.base, "base", f);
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
        return cli({"replay", rec_.path().string(), "--frame", "1920x1080", "--region", "30x22", "--out", out.string()});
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
    EXPECT_NE(r.out.find("reproduced bit for bit: 3 of 3"), std::string::npos) << r.out;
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
        EXPECT_FALSE(j["log"].empty()) << "the library's entry line is kept with its frame";
        ++frame;
    }
    EXPECT_EQ(frame, kFrames);
    expect_recording_untouched();
}

TEST_F(Replay, NeverWritesIntoTheRecording) {
    const CliResult r = run(rec_.path());
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("never writes among its inputs"), std::string::npos) << r.err;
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
