// SPDX-License-Identifier: BSD-2-Clause
// The illuminant step: a measured module's tables at two colour temperatures,
// closed loop on a grey card, settled per damping speed as a tuner measures it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "test_util.h"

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
    const auto ok = test::cli({"step", "--frames", "12", "--step-at", "4", "--damping", "65536,16384", "--out",
                               (dir / "s").string()});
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

}  // namespace
}  // namespace workbench
