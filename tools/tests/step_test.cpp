// SPDX-License-Identifier: BSD-2-Clause
// The illuminant step: a measured module's tables at two colour temperatures,
// closed loop on a grey card, settled per damping speed as a tuner measures it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "test_util.h"
#include "workbench/files.h"
#include "workbench/mode_choice.h"
#include "workbench/settling.h"

namespace workbench {
namespace {

namespace fs = std::filesystem;

TEST(Step, Imx219From3000KTo6000KSettlesInTheFramesEachDampingSpeedImplies) {
    test::TempDir dir;
    const fs::path data = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219";
    const auto r = test::cli({"step", "--lens", (data / "cal_3000.csv").string(), "--lens-after",
                              (data / "cal_6000.csv").string(), "--out", (dir / "step").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    std::ifstream in(dir / "step" / "step.json");
    const auto j = nlohmann::json::parse(in);
    // A tuner measured 1 / 3-4 / 7-9 / 15-18 frames by hand on this module.
    struct Expect {
        uint32_t damping;
        int lo, hi;
    };
    const Expect expect[] = {{65536, 1, 1}, {32768, 3, 4}, {16384, 7, 9}, {8192, 15, 18}};
    ASSERT_EQ(j["speeds"].size(), std::size(expect));
    for (std::size_t k = 0; k < std::size(expect); ++k) {
        const auto &s = j["speeds"][k];
        EXPECT_EQ(s["damping_q16"].get<uint32_t>(), expect[k].damping);
        ASSERT_TRUE(s["settle_frames"].is_number()) << s["damping_q16"];
        const int n = s["settle_frames"];
        EXPECT_GE(n, expect[k].lo) << "damping " << expect[k].damping;
        EXPECT_LE(n, expect[k].hi) << "damping " << expect[k].damping;
        EXPECT_NE(r.out.find("damping " + std::to_string(expect[k].damping) + ": " + std::to_string(n) + " frame"),
                  std::string::npos)
            << r.out;
        // Per frame the grey card and the change; the step frame's change is the big one.
        const auto &frames = s["per_frame"];
        ASSERT_EQ(frames.size(), 40u);
        const double at_step = frames[10]["change_from_previous"]["inner_max_pct"];
        const double before = frames[9]["change_from_previous"]["inner_max_pct"];
        EXPECT_LT(before, at_step);
    }
    // The new light's cast is corrected: the headline goes down, not up.
    EXPECT_FALSE(j["headline"]["worse"].get<bool>()) << j["headline"];
    EXPECT_GT(std::fabs(j["headline"]["rg"]["before"].get<double>()), 3.0) << j["headline"];
    EXPECT_TRUE(fs::exists(dir / "step" / "step.png"));
    EXPECT_TRUE(fs::exists(dir / "step" / "report.html"));
}

// The built-in lens has a second light, and the options are checked before any work.
TEST(Step, BuiltInLensHasASecondLightAndBadOptionsAreRefused) {
    test::TempDir dir;
    const auto ok = test::cli(
        {"step", "--frames", "12", "--step-at", "4", "--damping", "65536,16384", "--out", (dir / "s").string()});
    ASSERT_EQ(ok.code, kExitOk) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("built-in, second light"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("damping 65536: 1 frame"), std::string::npos) << ok.out;
    struct Bad {
        std::vector<std::string> args;
        const char *says;
    };
    const fs::path cal = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219" / "cal.csv";
    for (const Bad &b : {Bad{{"--damping", "65536,0"}, "--damping"}, Bad{{"--damping", "16384,x"}, "--damping"},
                         Bad{{"--step-at", "0"}, "--step-at"}, Bad{{"--frames", "5", "--step-at", "5"}, "--step-at"},
                         Bad{{"--lens", cal.string()}, "--lens-after"}}) {
        std::vector<std::string> args{"step", "--out", (dir / "bad").string()};
        args.insert(args.end(), b.args.begin(), b.args.end());
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(run_cli(int(argv.size()), argv.data(), out, err), kExitBadInput) << b.args.back();
        EXPECT_NE(err.str().find(b.says), std::string::npos) << err.str();
    }
    EXPECT_FALSE(fs::exists(dir / "bad"));
}

nlohmann::json step_json(const fs::path &out) {
    std::ifstream in(out / "step.json");
    return nlohmann::json::parse(in);
}

// In the robust mode the grey card's worst corner switches between two
// corners of opposite sign as the loop moves, so a count on the signed worst
// corner jumped (29 / 7 / 16 / 18 frames on this module); counted per corner
// and unsigned, against the step's size, the speeds settle as the damping
// implies. Every run is a recording that replay reproduces bit for bit.
TEST(Step, RobustModeSettlesPerCornerUnsignedAndReplayReScoresItsRecording) {
    test::TempDir dir;
    const fs::path data = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219";
    const auto r = test::cli({"step", "--mode", "robust", "--lens", (data / "cal_3000.csv").string(), "--lens-after",
                              (data / "cal_6000.csv").string(), "--out", (dir / "step").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const auto j = step_json(dir / "step");
    const int lo[] = {1, 3, 7, 15}, hi[] = {1, 4, 9, 18};
    ASSERT_EQ(j["speeds"].size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const auto &s = j["speeds"][k];
        EXPECT_EQ(s["mode"], "robust");
        ASSERT_TRUE(s["settle_frames"].is_number()) << s["damping_q16"];
        EXPECT_GE(s["settle_frames"].get<int>(), lo[k]) << s["damping_q16"];
        EXPECT_LE(s["settle_frames"].get<int>(), hi[k]) << s["damping_q16"];
        // The share still to go: all of it through the table in effect, nothing at the end.
        const auto &to_go = s["to_go_pct"];
        ASSERT_EQ(to_go.size(), 30u);
        EXPECT_EQ(to_go.back().get<double>(), 0.0);
        const std::size_t settled = std::size_t(s["settle_frames"].get<int>() - 1);
        for (std::size_t f = settled; f < to_go.size(); ++f) EXPECT_LE(to_go[f].get<double>(), 10.0) << f;
        if (settled > 0) {
            EXPECT_GT(to_go[settled - 1].get<double>(), 10.0);
        }
    }
    const auto replay =
        test::cli({"replay", (dir / "step" / "frames" / "robust_damping_16384").string(), "--frame", "1920x1080",
                   "--region", "30x22", "--damping", "16384", "--out", (dir / "replay").string()});
    EXPECT_EQ(replay.code, kExitOk) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("reproduced bit for bit: 40 of 40"), std::string::npos) << replay.out;
}

// A step smaller than the absolute band reads as settled at once at every
// speed by that band: it is warned about, and the count to 10 % of the step
// still tells the speeds apart.
TEST(Step, AStepInsideTheAbsoluteBandIsWarnedAndCountedAgainstItsOwnSize) {
    test::TempDir dir;
    const fs::path data = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx296";
    const auto r =
        test::cli({"step", "--lens", (data / "cal_4000.csv").string(), "--lens-after", (data / "cal_6000.csv").string(),
                   "--damping", "65536,16384", "--frames", "30", "--out", (dir / "step").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const auto j = step_json(dir / "step");
    ASSERT_EQ(j["speeds"].size(), 2u);
    for (const auto &s : j["speeds"]) {
        EXPECT_TRUE(s["step_inside_band"].get<bool>()) << s["step_pts"];
        EXPECT_EQ(s["settle_frames_absolute"], 1) << s["damping_q16"];
    }
    EXPECT_EQ(j["speeds"][0]["settle_frames"], 1);
    EXPECT_GE(j["speeds"][1]["settle_frames"].get<int>(), 5) << "a quarter-speed filter follows 90 % in 8 frames";
    ASSERT_EQ(j["warnings"].size(), 1u);
    EXPECT_NE(r.out.find("lies inside the 0.5-point band in every run"), std::string::npos) << r.out;
}

// The modes side by side in one step: one headline names the mode and speed
// by the stated rule, every run and its chart line named by its mode, and the
// temporal mode's heading gives its measured response, not the filter's.
TEST(Step, TheModesAreRankedInOneHeadline) {
    test::TempDir dir;
    const fs::path data = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219";
    const auto r = test::cli({"step", "--mode", "defined,robust,temporal", "--damping", "65536,16384", "--lens",
                              (data / "cal_3000.csv").string(), "--lens-after", (data / "cal_6000.csv").string(),
                              "--out", (dir / "step").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const auto j = step_json(dir / "step");
    ASSERT_EQ(j["speeds"].size(), 6u);
    const auto &c = j["mode_choice"];
    // The rule on the candidates' own figures: each mode at its lowest figure, the lowest mode first.
    std::map<std::string, double> best;
    for (const auto &x : c["candidates"])
        if (x["usable"].get<bool>()) {
            const std::string m = x["mode"];
            const double f = x["figure_pts"];
            best[m] = best.count(m) ? std::min(best[m], f) : f;
        }
    ASSERT_EQ(best.size(), 3u) << c.dump(2);
    const auto winner =
        std::min_element(best.begin(), best.end(), [](auto &a, auto &b) { return a.second < b.second; });
    EXPECT_EQ(c["best"]["mode"], winner->first) << c.dump(2);
    EXPECT_EQ(c["decided"].get<bool>(), c["margin_pts"].get<double>() >= c["noise_pts"].get<double>());
    const std::string head = c["headline"];
    EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
    EXPECT_EQ(head.rfind(c["decided"].get<bool>() ? "recommended: " + winner->first + ", damping "
                                                  : std::string("recommended: undecided between "),
                         0),
              0u)
        << head;
    EXPECT_NE(r.out.find("mode temporal, damping 16384 (measured: 90 % of the step in"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("mode temporal, damping 16384 (a = "), std::string::npos) << r.out;
    EXPECT_NE(read_file(dir / "step" / "report.html").find("robust, damping 16384"), std::string::npos);
}

// The rule itself on a table of candidates (figures in points).
TEST(ModeChoice, DecidesOverTheNoiseSaysUndecidedUnderItAndNamesTheFastestOfEqualSpeeds) {
    struct Case {
        const char *what;
        std::vector<ModeCandidate> c;
        const char *headline_starts;
    };
    const uint32_t kDef = VEXNAR_MODE_DEFINED, kRob = VEXNAR_MODE_ROBUST;
    const Case cases[] = {
        {"clear margin",
         {{kDef, 65536, 1.5, 0.01, 1}, {kRob, 65536, 0.5, 0.01, 1}},
         "recommended: robust, damping off ("},
        {"margin under twice the combined standard error",
         {{kDef, 65536, 0.52, 0.02, 1}, {kRob, 65536, 0.5, 0.02, 1}},
         "recommended: undecided between robust, damping off and defined, damping off"},
        {"margin under the resolution with no spread",
         {{kDef, 65536, 0.505, 0, 1}, {kRob, 65536, 0.5, 0, 1}},
         "recommended: undecided"},
        {"of a mode's speeds within the noise, the lowest second figure",
         {{kRob, 65536, 0.30, 0.001, 9},
          {kRob, 16384, 0.302, 0.001, 4},
          {kRob, 8192, 0.2, 0.001, 12, false},
          {kDef, 65536, 2.0, 0.01, 1}},
         "recommended: robust, damping 16384 ("},
        {"one mode usable",
         {{kDef, 65536, 0.1, 0, 1, false}, {kRob, 32768, 0.5, 0, 1}},
         "recommended: robust, damping 32768 (x 0.50 points; the only mode that estimated every frame)"},
    };
    for (const Case &k : cases) {
        const ModeChoice m = choose_mode(k.c, "x", "y");
        EXPECT_EQ(m.headline.rfind(k.headline_starts, 0), 0u) << k.what << ": " << m.headline;
    }
    EXPECT_DOUBLE_EQ(standard_error({1.0, 3.0}), 1.0);  // sd sqrt(2) over sqrt(2)
}

// A tuning file that names the module before and after the step runs as the
// options do, and its damping speed joins the four compared instead of
// replacing them; a list given on the command line is run as given.
TEST(Step, TakesTheTuningFilesLensesAndKeepsTheComparisonOfSpeeds) {
    test::TempDir dir;
    const fs::path data = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219";
    std::ofstream(dir / "tuning.json") << nlohmann::json{
        {"lens", (data / "cal_3000.csv").string()},
        {"lens_after", (data / "cal_6000.csv").string()},
        {"damping", 4096}}.dump();
    const auto speeds = [&](const std::vector<std::string> &more) {
        std::vector<std::string> a{
            "--config",          (dir / "tuning.json").string(), "step", "--frames", "8", "--step-at", "4", "--out",
            (dir / "s").string()};
        a.insert(a.end(), more.begin(), more.end());
        const auto r = test::cli(a);
        EXPECT_EQ(r.code, kExitOk) << r.err;
        EXPECT_NE(r.out.find("cal_6000.csv corrects"), std::string::npos) << r.out;
        std::vector<uint32_t> v;
        const auto j = nlohmann::json::parse(std::ifstream(dir / "s" / "step.json"));
        for (const auto &s : j["speeds"]) v.push_back(s["damping_q16"]);
        return v;
    };
    EXPECT_EQ(speeds({}), (std::vector<uint32_t>{65536, 32768, 16384, 8192, 4096}));
    EXPECT_EQ(speeds({"--damping", "4096"}), (std::vector<uint32_t>{4096}));
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// The speeds' instances side by side give what one after another gives,
// every file byte for byte (step measures no times).
TEST(StepJobs, EveryOutputIsTheOneOfASingleThread) {
    test::TempDir dir;
    std::map<std::string, std::string> first;
    for (const char *jobs : {"1", "4"}) {
        const fs::path out = dir / (std::string("jobs") + jobs);
        const auto r = test::cli({"step", "--frames", "12", "--step-at", "4", "--scene", "scene", "--mode",
                                  "defined,robust", "--jobs", jobs, "--out", out.string()});
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
        std::map<std::string, std::string> files;
        // The summary, the pictures and every run's recording.
        for (const auto &e : fs::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            files[fs::relative(e.path(), out).string()] = {std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>()};
        }
        ASSERT_EQ(files.count("step.json"), 1u);
        ASSERT_GT(files.size(), 8u * 12u) << "the eight runs' recordings";
        if (first.empty())
            first = files;
        else
            EXPECT_TRUE(files == first) << "--jobs " << jobs;
    }
}

}  // namespace
}  // namespace workbench
