// SPDX-License-Identifier: BSD-2-Clause
// The commands as a user runs them: exit codes, messages, files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_util.h"
#include "workbench/formats.h"
#include "workbench/image.h"
#include "workbench/synth.h"

namespace workbench {
namespace {

using test::cli;
using test::CliResult;
using test::TempDir;

constexpr Geometry kGeom = kSensor1080p;

// A frame written under the dump names, as estimate --from reads it.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = synth_frame(kGeom, 4, 3);
        for (int c = 0; c < 4; ++c) {
            const std::string ch(kChannelNames[c]);
            write_stats_grid(dir_ / dump_file_name("stats_" + ch + "_cnt", 4), frame_.stats.ch[c].cnt);
            write_stats_grid(dir_ / dump_file_name("stats_" + ch + "_sum", 4), frame_.stats.ch[c].sum);
        }
        write_table(dir_ / dump_file_name("applied", 4), frame_.applied);
        write_table(dir_ / dump_file_name("base", 4), frame_.base);
    }

    CliResult estimate(std::initializer_list<std::string> extra) {
        std::vector<std::string> a{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from",
                                   dir_.path().string(), "--index", "4"};
        a.insert(a.end(), extra.begin(), extra.end());
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &s : a) argv.push_back(s.c_str());
        std::ostringstream out, err;
        const int code = run_cli(int(argv.size()), argv.data(), out, err);
        return {code, out.str(), err.str()};
    }

    vexnar_mesh_t direct_output() {
        const vexnar_config_t cfg{kGeom.width, kGeom.height, kGeom.elem_width, kGeom.elem_height, 8};
        EXPECT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        vexnar_mesh_t o{};
        EXPECT_EQ(run_entry(frame_.stats, frame_.applied, frame_.base, o), VEXNAR_OK);
        vexnar_deinit();
        return o;
    }

    TempDir dir_;
    SynthFrame frame_;
};

TEST_F(Cli, EstimateWritesTheLibrarysTableInTheChosenFormat) {
    const vexnar_mesh_t want = direct_output();
    for (const char *name : {"o.bin", "o.csv", "o.json"}) {
        SCOPED_TRACE(name);
        const CliResult r = estimate({"--out", (dir_ / name).string()});
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
        EXPECT_NE(r.out.find("vexnar_entry: VEXNAR_OK (0)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("log: "), std::string::npos) << "the library's log lines are shown";
        const vexnar_mesh_t got = read_table(dir_ / name);
        EXPECT_EQ(std::memcmp(got.r, want.r, sizeof got - 4), 0);
    }
    // A single input given on its own replaces the one from --from.
    write_table(dir_ / "applied.csv", frame_.applied);
    const CliResult r = estimate({"--applied", (dir_ / "applied.csv").string(), "--out", (dir_ / "p.bin").string()});
    EXPECT_EQ(r.code, kExitOk) << r.err;
}

TEST_F(Cli, EstimateFailureIsReportedAndWritesNothing) {
    vexnar_mesh_t bad = frame_.applied;
    bad.gb[30] = std::numeric_limits<float>::quiet_NaN();
    write_table(dir_ / "bad.csv", bad);
    const CliResult r = estimate({"--applied", (dir_ / "bad.csv").string(), "--out", (dir_ / "o.csv").string()});
    EXPECT_EQ(r.code, kExitFailedEstimation);
    EXPECT_NE(r.out.find("VEXNAR_BAD_PARAM (-3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bad.csv: Gb row 1 column 13 is nan"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
}

TEST_F(Cli, BadInputExitsWithTwoAndNamesTheProblem) {
    write_file_atomic(dir_ / "bayer_stats_gb_sum_5.bin", "short");
    write_file_atomic(dir_ / "overflow.json", R"({"r":[1e400],"gr":1,"gb":1,"b":1})");
    write_file_atomic(dir_ / "letters.csv", "host_word,1\nabc,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n");
    const std::string d = dir_.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "9", "--out", d + "/o.csv"},
         d + "/bayer_stats_r_cnt_9.bin: no such file"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "4", "--stats-gb-sum",
          d + "/bayer_stats_gb_sum_5.bin", "--out", d + "/o.csv"},
         "bayer_stats_gb_sum_5.bin: wrong size: 5 bytes, expected 12288"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "4", "--out", d + "/o.txt"},
         "o.txt: unknown table format '.txt'"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "4", "--out",
          d + "/missing/o.csv"},
         d + "/missing/o.csv: cannot write"},
        {{"estimate", "--frame", "1920x1080", "--region", "31x23", "--from", d, "--out", d + "/o.csv"},
         "--frame 1920x1080 --region 31x23: vexnar_init refuses this geometry (VEXNAR_BAD_PARAM)"},
        {{"estimate", "--frame", "1920by1080", "--region", "30x22", "--from", d, "--out", d + "/o.csv"},
         "--frame: '1920by1080' is not WIDTHxHEIGHT"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--out", d + "/o.csv"}, "--stats-r-cnt: missing"},
        {{"plot", d + "/letters.csv"}, "letters.csv: line 2, value 1: 'abc' is not a"},
        {{"plot", d + "/nothing.json"}, "nothing.json: no such file"},
        {{"plot", d + "/overflow.json"}, d + "/overflow.json: not valid JSON"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "4", "--base",
          d + "/overflow.json", "--out", d + "/o.csv"},
         d + "/overflow.json: not valid JSON"},
        {{"plot", d + "/" + dump_file_name("base", 4), "--plane", "g"}, "--plane: 'g' is not one of"},
        {{"replay", d + "/none", "--frame", "1920x1080", "--region", "30x22"}, "none: no such folder"},
        {{"replay", d, "--frame", "1920x1080", "--region", "30x22", "--out", d + "/r"},
         "bayer_stats_r_cnt_5.bin: no such file (frame 5 needs it)"},
        {{"demo", "--frames", "0"}, "--frames"},
        {{"frobnicate"}, "frobnicate"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--out", d + "/o.csv", "--bogus"}, "--bogus"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &s : c.args) argv.push_back(s.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(run_cli(int(argv.size()), argv.data(), out, err), kExitBadInput);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "r"));
}

// Options are checked before any work: a geometry the library refuses names
// the options and exits 2 without creating a folder; so does a negative seed.
TEST_F(Cli, OptionsAreCheckedBeforeAnyWork) {
    const std::string d = dir_.path().string();
    // The window fits, but a cell of 2 x 3 regions holds 2^32 pixels or more.
    const std::string frame = "4194304x1048608", region = "65536x21846";
    const std::string named = "--frame " + frame + " --region " + region + ": vexnar_init refuses this geometry";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"estimate", "--frame", frame, "--region", region, "--from", d, "--index", "4", "--out", d + "/new/o.csv"},
         named},
        {{"replay", d, "--frame", frame, "--region", region, "--out", d + "/new"}, named},
        {{"demo", "--frame", frame, "--region", region, "--frames", "1", "--out", d + "/new"}, named},
        {{"demo", "--frame", "1920x0", "--region", "30x22", "--out", d + "/new"},
         "--frame 1920x0 --region 30x22: vexnar_init refuses this geometry"},
        {{"demo", "--seed", "-1", "--frame", "1920x1080", "--region", "30x22", "--out", d + "/new"}, "--seed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &s : c.args) argv.push_back(s.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(run_cli(int(argv.size()), argv.data(), out, err), kExitBadInput) << out.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(dir_ / "new")) << "no folder is created";
        fs::remove_all(dir_ / "new");
    }
}

TEST_F(Cli, AnOutputThatIsAFolderIsReportedWithTheReason) {
    fs::create_directory(dir_ / "o.csv");
    const CliResult r = estimate({"--out", (dir_ / "o.csv").string()});
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("o.csv: cannot write: Is a directory"), std::string::npos) << r.err;
}

TEST(CliHelp, EveryCommandHasHelp) {
    for (const char *cmd : {"demo", "estimate", "replay", "plot"}) {
        SCOPED_TRACE(cmd);
        const CliResult r = cli({cmd, "--help"});
        EXPECT_EQ(r.code, kExitOk);
        EXPECT_NE(r.out.find("--"), std::string::npos) << r.out;
    }
    EXPECT_EQ(cli({"--help"}).code, kExitOk);
}

TEST_F(Cli, PlotDrawsTheChosenPlanes) {
    const fs::path table = dir_ / dump_file_name("base", 4);
    ASSERT_EQ(cli({"plot", table.string(), "--out", (dir_ / "all.png").string()}).code, kExitOk);
    ASSERT_EQ(cli({"plot", table.string(), "--plane", "b", "--out", (dir_ / "b.png").string()}).code, kExitOk);
    const Image all = read_png(dir_ / "all.png"), b = read_png(dir_ / "b.png");
    EXPECT_GT(all.width, b.width);
    EXPECT_GT(all.height, b.height);
    // The base table's blue corner gain is its largest: the top of the colour
    // scale, yellow, at the heatmap's top-left corner.
    bool yellow = false;
    for (int y = 30; y < 70 && !yellow; ++y)
        for (int x = 10; x < 40 && !yellow; ++x) {
            const Rgb c = b.at(x, y);
            yellow = c.r > 200 && c.g > 200 && c.b < 80;
        }
    EXPECT_TRUE(yellow);
}


// --thres states its range and the meaning of 0; above 10 it still runs, with
// a warning, and gives the output of 10 (levels above 10 act as 10).
TEST_F(Cli, ThresholdRangeIsStatedAndLevelsAboveTenWarn) {
    const CliResult help = cli({"estimate", "--help"});
    EXPECT_NE(help.out.find("thres_level 0 to 10"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("returns the base table"), std::string::npos) << help.out;
    struct Case {
        const char *level;
        bool warns;
    };
    for (const Case &c : {Case{"0", false}, Case{"10", false}, Case{"11", true}, Case{"255", true}}) {
        SCOPED_TRACE(c.level);
        const fs::path o = dir_ / (std::string("t") + c.level + ".bin");
        const CliResult r = estimate({"--thres", c.level, "--out", o.string()});
        ASSERT_EQ(r.code, kExitOk) << r.err;
        const bool warned = r.err.find(std::string("warning: --thres ") + c.level + ": levels above 10 act as 10") !=
                            std::string::npos;
        EXPECT_EQ(warned, c.warns) << r.err;
    }
    EXPECT_EQ(read_file(dir_ / "t11.bin"), read_file(dir_ / "t10.bin"));
    EXPECT_EQ(read_file(dir_ / "t255.bin"), read_file(dir_ / "t10.bin"));
}

}  // namespace
}  // namespace workbench
