// SPDX-License-Identifier: BSD-2-Clause
// The threshold sweep over the demo's recording: one row per level, the
// pictures, the recommendation and its rule, the report.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "test_util.h"
#include "workbench/jobs.h"
#include "workbench/plot.h"

namespace workbench {
namespace {

using test::cli;
using test::TempDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
    return cells;
}

// One demo recording for the suite (TempDir names itself after a running test).
class Sweep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("vexnar-wb-Sweep-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        const auto r = cli({"demo", "--out", (dir_ / "demo").string(), "--frames", "4"});
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static fs::path recording() { return dir_ / "demo" / "frames"; }
    static inline fs::path dir_;
};

TEST_F(Sweep, OneRowPerLevelAPictureAndARecommendationThatFollowsItsRule) {
    TempDir out;
    const auto r = cli(
        {"sweep", recording().string(), "--frame", "4208x3120", "--region", "64x64", "--out", (out / "s").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;

    std::istringstream csv(slurp(out / "s" / "sweep.csv"));
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    const std::vector<std::string> header = split(line);
    for (const char *col : {"thres_level", "rg_before_pct", "rg_after_pct", "bg_before_pct", "bg_after_pct",
                            "inner_change_mean_pct", "inner_change_max_pct", "edge_change_mean_pct",
                            "edge_change_max_pct", "centre_rg_drift_pct", "centre_bg_drift_pct", "failed", "time_us"})
        EXPECT_NE(std::find(header.begin(), header.end(), col), header.end()) << col;
    const auto at = [&](const std::vector<std::string> &row, const char *col) {
        return std::stod(row[std::size_t(std::find(header.begin(), header.end(), col) - header.begin())]);
    };
    std::vector<std::vector<std::string>> rows;
    while (std::getline(csv, line)) rows.push_back(split(line));
    ASSERT_EQ(rows.size(), 11u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), header.size()) << i;
        EXPECT_EQ(at(rows[i], "thres_level"), double(i));
        EXPECT_EQ(at(rows[i], "failed"), 0.0);
    }
    // Level 0 counts every step as a scene edge: the base table every frame, nothing moves.
    EXPECT_EQ(at(rows[0], "inner_change_max_pct"), 0.0);
    EXPECT_GT(at(rows[10], "inner_change_mean_pct"), at(rows[1], "inner_change_mean_pct"));

    // The recommendation, in the companion JSON and printed, obeys the stated
    // rule on the CSV's own figures.
    const auto j = nlohmann::json::parse(slurp(out / "s" / "sweep.json"));
    ASSERT_TRUE(j["recommended_thres_level"].is_number()) << j.dump(2);
    const int pick = j["recommended_thres_level"];
    EXPECT_NE(r.out.find("recommended: thres_level " + std::to_string(pick)), std::string::npos) << r.out;
    EXPECT_NE(j["reason"].get<std::string>().find("rule:"), std::string::npos);
    const double share = j["rule_share_of_best_correction"];
    double best = 0;
    for (const auto &row : rows) best = std::max(best, at(row, "correction_pts"));
    // Rounded to two decimals in the CSV: allow that much.
    EXPECT_GE(at(rows[std::size_t(pick)], "correction_pts"), share * best - 0.01);
    for (const auto &row : rows)
        if (at(row, "correction_pts") >= share * best + 0.01) {
            EXPECT_LE(at(rows[std::size_t(pick)], "inner_change_mean_pct"), at(row, "inner_change_mean_pct") + 0.005)
                << "level " << at(row, "thres_level") << " corrects as well and moves less";
        }

    const Picture png = Picture::read_png(out / "s" / "sweep.png");
    EXPECT_GT(png.width(), 600);
    const std::string html = slurp(out / "s" / "report.html");
    EXPECT_NE(html.find("Recommendation: thres_level " + std::to_string(pick)), std::string::npos);
    EXPECT_NE(html.find("<h2>Threshold sweep</h2>"), std::string::npos);
    EXPECT_NE(html.find("<img "), std::string::npos);
}

// A folder whose name is not UTF-8 (here Latin-1 "é", byte 0xE9) is a
// valid folder: the sweep runs, its JSON and HTML name it with the byte
// replaced.
// On the demo's scene of four frames the pick clears the threshold by about
// half a point against a noise of about 1: undecided, in every form. With
// one frame no noise is measured, and none is claimed.
TEST_F(Sweep, AMarginUnderTheMeasuresNoiseIsCalledUndecided) {
    TempDir out;
    const auto r = cli({"sweep", recording().string(), "--frame", "4208x3120", "--region", "64x64", "--levels", "5-9",
                        "--out", (out / "s").string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const auto j = nlohmann::json::parse(slurp(out / "s" / "sweep.json"));
    EXPECT_EQ(j["decided"], false) << j["reason"];
    const double noise = j["margin"]["noise_pts"], margin = j["margin"]["qualifies_by_pts"];
    EXPECT_GT(noise, margin) << "the pick itself lies within the noise of the threshold";
    EXPECT_NE(r.out.find("recommended: thres_level " + std::to_string(j["recommended_thres_level"].get<int>()) +
                         " (undecided)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(slurp(out / "s" / "report.html").find("(undecided)"), std::string::npos);

    TempDir one;
    ASSERT_EQ(cli({"demo", "--out", (one / "demo").string(), "--frames", "1", "--quiet"}).code, kExitOk);
    ASSERT_EQ(cli({"sweep", (one / "demo" / "frames").string(), "--frame", "4208x3120", "--region", "64x64", "--levels",
                   "7-8", "--out", (one / "s").string(), "--quiet"})
                  .code,
              kExitOk);
    const auto j1 = nlohmann::json::parse(slurp(one / "s" / "sweep.json"));
    EXPECT_TRUE(j1["decided"].is_null());
    EXPECT_TRUE(j1["margin"]["noise_pts"].is_null());
}

TEST_F(Sweep, ARecordingWhoseNameIsNotUtf8IsSweptAndNamedInValidText) {
    TempDir out;
    const fs::path rec = out / "caf\xE9";
    fs::copy(recording(), rec);
    const auto r = cli({"sweep", rec.string(), "--frame", "4208x3120", "--region", "64x64", "--levels", "7-8", "--out",
                        (out / "s\xE9").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const auto j = nlohmann::json::parse(slurp(out / "s\xE9" / "sweep.json"));
    const std::string named = j["recording"];
    EXPECT_NE(named.find("caf\xEF\xBF\xBD"), std::string::npos) << named;
    const std::string html = slurp(out / "s\xE9" / "report.html");
    EXPECT_NE(html.find("caf\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(html.find("caf\xE9"), std::string::npos);
}

// Reports are shared: report.html names the recording as it was given
// (relative here), not by an absolute path of this machine.
TEST_F(Sweep, TheReportNamesTheRecordingAsGiven) {
    TempDir out;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    const auto r = cli({"sweep", "demo/frames", "--frame", "4208x3120", "--region", "64x64", "--levels", "8", "--out",
                        (out / "s").string()});
    fs::current_path(cwd);
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const std::string html = slurp(out / "s" / "report.html");
    EXPECT_NE(html.find("Recording demo/frames: 4 frames"), std::string::npos);
    EXPECT_EQ(html.find(dir_.string()), std::string::npos) << "no absolute path";
}

TEST_F(Sweep, LevelsAreCheckedAndTheRecordingIsNeverWritten) {
    TempDir out;
    struct Case {
        std::string levels, problem;
    };
    for (const Case &c :
         {Case{"0-11", "levels above 10 act as 10"}, Case{"7-3", "is not LOW-HIGH"}, Case{"x", "is not LOW-HIGH"}}) {
        const auto r = cli({"sweep", recording().string(), "--frame", "4208x3120", "--region", "64x64", "--levels",
                            c.levels, "--out", (out / "s").string()});
        EXPECT_EQ(r.code, kExitBadInput) << c.levels;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(out / "s"));
    const auto same = cli(
        {"sweep", recording().string(), "--frame", "4208x3120", "--region", "64x64", "--out", recording().string()});
    EXPECT_EQ(same.code, kExitBadInput);
    EXPECT_NE(same.err.find("never writes among its inputs"), std::string::npos) << same.err;
    // One level: the header and one row.
    const auto one = cli({"sweep", recording().string(), "--frame", "4208x3120", "--region", "64x64", "--levels", "8",
                          "--out", (out / "one").string(), "--json"});
    ASSERT_EQ(one.code, kExitOk) << one.out << one.err;
    // --json: the summary on standard output is sweep.json's, for scripts.
    const auto j = nlohmann::json::parse(one.out);
    EXPECT_EQ(j["command"], "sweep");
    EXPECT_EQ(j["levels"].size(), 1u);
    EXPECT_EQ(j["recommended_thres_level"],
              nlohmann::json::parse(slurp(out / "one" / "sweep.json"))["recommended_thres_level"]);
    std::istringstream csv(slurp(out / "one" / "sweep.csv"));
    std::string line;
    int n = 0;
    while (std::getline(csv, line)) ++n;
    EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// A one-frame recording: no level's table can change from frame to frame,
// so every level that corrects well enough ties on the change, and the tie
// goes to the one that corrects most, never to the lowest for being lowest. The levels that qualify are worked out from
// sweep.json's own figures and its stated share; at least two must, or there
// would be no tie to break.
TEST(SweepOneFrame, EveryLevelTiesOnTheChangeAndTheLargestCorrectionIsPicked) {
    TempDir dir;
    const auto demo = cli({"demo", "--out", (dir / "demo").string(), "--frames", "1"});
    ASSERT_EQ(demo.code, kExitOk) << demo.out << demo.err;
    const auto r = cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "4208x3120", "--region", "64x64",
                        "--out", (dir / "s").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    std::ifstream in(dir / "s" / "sweep.json");
    const auto j = nlohmann::json::parse(in);
    const auto &levels = j["levels"];
    ASSERT_EQ(levels.size(), 11u);
    double best = 0;
    for (const auto &l : levels) {
        EXPECT_EQ(l["stability"]["pairs"], 0) << l["thres_level"];
        EXPECT_EQ(l["stability"]["inner_mean_pct"].get<double>(), 0.0) << l["thres_level"];
        if (l["failed"] == 0) best = std::max(best, l["correction_pts"].get<double>());
    }
    const double share = j["rule_share_of_best_correction"];
    std::vector<int> qualifying;
    std::vector<int> largest;  // the qualifying levels of the largest correction
    for (const auto &l : levels)
        if (l["failed"] == 0 && l["correction_pts"].get<double>() > 0 &&
            l["correction_pts"].get<double>() >= share * best) {
            qualifying.push_back(l["thres_level"].get<int>());
            if (l["correction_pts"].get<double>() == best) largest.push_back(l["thres_level"].get<int>());
        }
    ASSERT_GE(qualifying.size(), 2u) << j.dump(2);
    ASSERT_TRUE(j["recommended_thres_level"].is_number()) << j.dump(2);
    const int pick = j["recommended_thres_level"];
    EXPECT_NE(std::find(largest.begin(), largest.end(), pick), largest.end()) << j["reason"];
    EXPECT_NE(pick, qualifying.front()) << "the tie went to the lowest level: " << j["reason"];
    EXPECT_NE(r.out.find("recommended: thres_level " + std::to_string(pick) + "\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// A recording made with the library in the loop is recognised by its applied
// table changing from frame to frame, and said so; with --lens the levels are
// ranked on a grey card through that lens, which shows the correction the
// scene's residual hides. The margin of the recommendation is given.
TEST(SweepHonest, ClosedLoopRecordingsAreFlaggedAndTheLensRanksOnTheGreyCard) {
    test::TempDir dir;
    const std::string lens = (fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219" / "cal.csv").string();
    struct Case {
        const char *name;
        bool closed_loop, with_lens;
    };
    for (const Case c : {Case{"open", false, true}, Case{"closed", true, true}, Case{"closed_scene", true, false}}) {
        const fs::path demo = dir / (std::string(c.name) + "_demo"), out = dir / c.name;
        std::vector<std::string> args{"demo",      "--out",    demo.string(), "--frames", "4", "--frame",
                                      "1920x1080", "--region", "30x22",       "--lens",   lens};
        if (c.closed_loop) args.push_back("--closed-loop");
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &a : args) argv.push_back(a.c_str());
        std::ostringstream o, e;
        ASSERT_EQ(run_cli(int(argv.size()), argv.data(), o, e), kExitOk) << e.str();
        const auto r = c.with_lens ? cli({"sweep", (demo / "frames").string(), "--frame", "1920x1080", "--region",
                                          "30x22", "--levels", "2-9", "--lens", lens, "--out", out.string()})
                                   : cli({"sweep", (demo / "frames").string(), "--frame", "1920x1080", "--region",
                                          "30x22", "--levels", "2-9", "--out", out.string()});
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
        std::ifstream in(out / "sweep.json");
        const auto j = nlohmann::json::parse(in);
        EXPECT_EQ(j["closed_loop_recording"].get<bool>(), c.closed_loop) << c.name;
        EXPECT_EQ(r.out.find("warning: the applied table changes from frame to frame") != std::string::npos,
                  c.closed_loop)
            << r.out;
        // The warning states the rule as it was applied, never that the corrections went uncompared.
        if (c.closed_loop) {
            EXPECT_NE(r.out.find(c.with_lens ? "The rule applied here ranks on the grey card through --lens"
                                             : "The rule applied here still compares it"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("not compared"), std::string::npos) << r.out;
        }
        std::ifstream hin(out / "report.html");
        const std::string html((std::istreambuf_iterator<char>(hin)), std::istreambuf_iterator<char>());
        EXPECT_EQ(html.find("<div class=\"warning\">") != std::string::npos, c.closed_loop) << c.name;

        EXPECT_EQ(j["ranked_on"], c.with_lens ? "grey_card" : "scene") << c.name;
        ASSERT_FALSE(j["recommended_thres_level"].is_null()) << j["reason"];
        const auto &pick = j["levels"][j["recommended_thres_level"].get<std::size_t>() - 2];
        if (c.with_lens) {
            // The ranked figure is the grey card's, and it is the larger: the scene hides the correction.
            const auto &b = pick["grey_card_before"], &a = pick["grey_card_after"];
            const double grey = b["rg_abs_worst_mean_pct"].get<double>() - a["rg_abs_worst_mean_pct"].get<double>() +
                                b["bg_abs_worst_mean_pct"].get<double>() - a["bg_abs_worst_mean_pct"].get<double>();
            EXPECT_NEAR(pick["correction_pts"].get<double>(), grey, 0.002);
            EXPECT_GT(grey, pick["scene_correction_pts"].get<double>()) << c.name;
            EXPECT_NE(j["headline"]["subject"].get<std::string>().find("grey card"), std::string::npos);
        } else {
            EXPECT_EQ(pick["correction_pts"], pick["scene_correction_pts"]);
        }
        // The margin: by how much the pick clears the threshold, and how much steadier it is.
        const auto &m = j["margin"];
        EXPECT_GE(m["qualifies_by_pts"].get<double>(), 0.0);
        EXPECT_NEAR(pick["correction_pts"].get<double>() - m["threshold_pts"].get<double>(),
                    m["qualifies_by_pts"].get<double>(), 0.002);
        EXPECT_NE(r.out.find("Margin: level"), std::string::npos) << r.out;
    }
}

// A recording whose applied table is its base and corrects the lens exactly:
// level 0 gives the applied table back, removing nothing (0 points), and
// every other level only adds a cast to the grey card. A level that removes
// nothing is no correction, so none is recommended.
TEST(SweepHonest, NoLevelThatRemovesNothingIsRecommended) {
    test::TempDir dir;
    const std::string lens = (fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219" / "cal.csv").string();
    const std::vector<std::string> geometry{"--frame", "1920x1080", "--region", "30x22", "--lens", lens};
    std::vector<std::string> demo{
        "demo", "--out", (dir / "demo").string(), "--frames", "3", "--applied", lens, "--base", lens, "--quiet"};
    demo.insert(demo.end(), geometry.begin(), geometry.end());
    ASSERT_EQ(cli(demo).code, kExitOk);
    std::vector<std::string> sweep{"sweep", (dir / "demo" / "frames").string(), "--out", (dir / "s").string()};
    sweep.insert(sweep.end(), geometry.begin(), geometry.end());
    const auto r = cli(sweep);
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const auto j = nlohmann::json::parse(slurp(dir / "s" / "sweep.json"));
    EXPECT_EQ(j["levels"][0]["correction_pts"].get<double>(), 0.0);
    EXPECT_TRUE(j["recommended_thres_level"].is_null()) << j["reason"];
    EXPECT_NE(j["reason"].get<std::string>().find("reduced its residual, so none is recommended"), std::string::npos)
        << j["reason"];
    EXPECT_NE(r.out.find("recommended: none\n"), std::string::npos) << r.out;
}

// The text table and the report's table show the same columns in the same
// order, each named for its subject; the "removed" the rule ranks on adds up
// from the columns beside it (the grey card's with --lens, else the scene's).
TEST(SweepHonest, TheTextAndTheReportShowTheSameColumnsAndRemovedAddsUp) {
    test::TempDir dir;
    const std::string lens = (fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219" / "cal.csv").string();
    ASSERT_EQ(cli({"demo", "--out", (dir / "demo").string(), "--frames", "3", "--frame", "1920x1080", "--region",
                   "30x22", "--lens", lens, "--quiet"})
                  .code,
              kExitOk);
    for (const bool with_lens : {true, false}) {
        std::vector<std::string> a{"sweep",    (dir / "demo" / "frames").string(),
                                   "--frame",  "1920x1080",
                                   "--region", "30x22",
                                   "--levels", "3-5",
                                   "--out",    (dir / "sweep").string()};
        if (with_lens) a.insert(a.end(), {"--lens", lens});
        const auto r = cli(a);
        ASSERT_EQ(r.code, kExitOk) << r.err;
        std::istringstream text(r.out);
        std::string line;
        while (std::getline(text, line) && line.rfind("     level", 0) != 0) {
        }
        std::vector<std::string> names;  // the text header's, split where two spaces or more stand
        for (std::size_t at = 0; at < line.size();) {
            const auto start = line.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            auto end = line.find("  ", start);
            if (end == std::string::npos) end = line.size();
            names.push_back(line.substr(start, end - start));
            at = end;
        }
        std::ifstream hin(dir / "sweep" / "report.html");
        const std::string html((std::istreambuf_iterator<char>(hin)), std::istreambuf_iterator<char>());
        std::vector<std::string> th;
        for (auto at = html.find("<th>"); at != std::string::npos; at = html.find("<th>", at + 1))
            th.push_back(html.substr(at + 4, html.find("</th>", at) - at - 4));
        ASSERT_EQ(names.size(), th.size()) << line;
        const std::string subject = with_lens ? "grey" : "scene";
        const std::string full = with_lens ? "grey card" : "scene";
        // The residual columns: "grey R/G bef" in the text is "grey card R/G before" in the report.
        const int groups = with_lens ? 2 : 1;
        for (int c = 2; c < 2 + 4 * groups; ++c) {
            std::string longer = std::regex_replace(names[std::size_t(c)], std::regex("^grey "), "grey card ");
            longer = std::regex_replace(longer, std::regex(" bef$"), " before");
            EXPECT_EQ(th[std::size_t(c)], std::regex_replace(longer, std::regex(" aft$"), " after"));
        }
        EXPECT_EQ(th[std::size_t(2 + 4 * groups)], "removed (points)");
        EXPECT_EQ(names[2], subject + " R/G bef");
        EXPECT_EQ(th[2], full + " R/G before");
        EXPECT_EQ(std::count(th.begin(), th.end(), "scene R/G before"), 1);
        const auto removed_at = std::find(names.begin(), names.end(), "removed") - names.begin();
        for (int row = 0; row < 3; ++row) {
            std::getline(text, line);
            std::istringstream cells(line);
            std::vector<double> v;
            for (double x; cells >> x;) v.push_back(x);
            ASSERT_EQ(v.size(), names.size()) << line;
            // Each figure is rounded to 0.01 on its own: the sum within 0.03.
            EXPECT_NEAR(v[std::size_t(removed_at)], v[2] - v[3] + v[4] - v[5], 0.03) << line;
        }
    }
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// A list of damping speeds sweeps every level at each, each speed ranked by
// the rule on its own; the first speed's figures stand where a single speed's
// did, and the rows of every speed are in sweep.csv with their speed.
TEST(SweepDampings, EveryLevelAtEachSpeedEachRankedOnItsOwn) {
    test::TempDir dir;
    const auto demo =
        cli({"demo", "--out", (dir / "demo").string(), "--frames", "3", "--frame", "1920x1080", "--region", "30x22"});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
    const fs::path out = dir / "sweep";
    const auto r = cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "1920x1080", "--region", "30x22",
                        "--levels", "6-8", "--damping", "65536,16384", "--out", out.string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    std::ifstream in(out / "sweep.json");
    const auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["damping_q16"], 65536);
    ASSERT_EQ(j["dampings"].size(), 2u);
    EXPECT_EQ(j["dampings"][0]["recommended_thres_level"], j["recommended_thres_level"]);
    EXPECT_EQ(j["dampings"][1]["damping_q16"], 16384);
    // Damping calms the output at every level: the same level changes less at the slower speed.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_LT(j["dampings"][1]["levels"][k]["stability"]["inner_mean_pct"].get<double>(),
                  j["dampings"][0]["levels"][k]["stability"]["inner_mean_pct"].get<double>())
            << "level " << 6 + k;
    std::ifstream csv(out / "sweep.csv");
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(csv, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u);  // the header, three levels at each speed
    EXPECT_EQ(split(lines[0]).back(), "damping_q16");
    EXPECT_EQ(split(lines[1]).back(), "65536");
    EXPECT_EQ(split(lines[6]).back(), "16384");
    EXPECT_TRUE(fs::exists(out / "sweep_damping_16384.png"));
    // A bad speed in the list is bad input, named; so is a speed or a mode
    // given twice, and a list longer than the runs it asks for can be.
    std::string many;
    for (int s = 1; s <= 17; ++s) many += (s > 1 ? "," : "") + std::to_string(s);
    for (const auto &[option, list, says] : std::vector<std::array<std::string, 3>>{
             {"--damping", "65536,70000", "--damping"},
             {"--damping", "16384,65536,16384", "--damping: 16384 is given twice"},
             {"--damping", many, "--damping: more than 16 speeds"},
             {"--mode", "defined,robust,defined", "--mode: defined is given twice"}}) {
        const auto bad = cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "1920x1080", "--region", "30x22",
                              option, list, "--out", (dir / "bad").string()});
        EXPECT_EQ(bad.code, kExitBadInput) << list;
        EXPECT_NE(bad.err.find(says), std::string::npos) << bad.err;
    }
    EXPECT_FALSE(fs::exists(dir / "bad"));
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// In the robust mode the threshold acts on no frame: every level gives the
// same figures, so none is recommended and the sweep says why, instead of
// naming level 0 (no correction at all where it would act) by a tie. The
// modes are ranked in one headline besides, on the stated rule.
TEST(SweepModes, AThresholdWithNoEffectIsSaidSoAndTheModesAreRankedInOneHeadline) {
    TempDir dir;
    ASSERT_EQ(cli({"demo", "--out", (dir / "demo").string(), "--frames", "3"}).code, kExitOk);
    const auto r = cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "4208x3120", "--region", "64x64",
                        "--mode", "robust,defined", "--out", (dir / "s").string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const auto j = nlohmann::json::parse(slurp(dir / "s" / "sweep.json"));
    ASSERT_EQ(j["dampings"].size(), 2u);
    const auto &robust = j["dampings"][0], &defined = j["dampings"][1];
    EXPECT_EQ(robust["mode"], "robust");
    EXPECT_TRUE(robust["thres_level_has_no_effect"].get<bool>()) << robust["reason"];
    EXPECT_TRUE(robust["recommended_thres_level"].is_null()) << robust["reason"];
    EXPECT_NE(robust["headline"]["subject"].get<std::string>().find("every thres_level"), std::string::npos);
    EXPECT_NE(r.out.find("recommended: none: thres_level has no effect in the robust mode\n"), std::string::npos)
        << r.out;
    // The defined mode's levels differ, and one of them is recommended.
    EXPECT_FALSE(defined["thres_level_has_no_effect"].get<bool>());
    EXPECT_TRUE(defined["recommended_thres_level"].is_number()) << defined["reason"];
    // One headline over both modes: the lower residual left, by the margin and noise stated.
    const auto &c = j["mode_choice"];
    ASSERT_EQ(c["candidates"].size(), 2u);
    const double fr = c["candidates"][0]["figure_pts"], fd = c["candidates"][1]["figure_pts"];
    EXPECT_EQ(c["best"]["mode"], fr < fd ? "robust" : "defined") << c.dump(2);
    EXPECT_EQ(c["decided"].get<bool>(), std::fabs(fr - fd) >= c["noise_pts"].get<double>() - 0.005) << c.dump(2);
    const std::string head = c["headline"];
    EXPECT_NE(r.out.find("\n" + head + "\n"), std::string::npos) << r.out;
    // Every chart and table names its mode.
    const std::string html = slurp(dir / "s" / "report.html");
    EXPECT_NE(html.find("mode robust, damping off: one row per thres_level"), std::string::npos);
    EXPECT_NE(html.find("mode defined, damping off: one row per thres_level"), std::string::npos);
    EXPECT_NE(html.find("Mode: " + head.substr(0, 20)), std::string::npos);
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// The figures without the times, which are measured and differ from run to
// run: sweep.csv without its time_us column, sweep.json without time_us keys.
std::string csv_without_times(const fs::path &p) {
    std::istringstream in(slurp(p));
    std::string line, kept;
    std::optional<std::size_t> time_col;
    while (std::getline(in, line)) {
        std::vector<std::string> cells = split(line);
        if (!time_col) time_col = std::size_t(std::find(cells.begin(), cells.end(), "time_us") - cells.begin());
        if (*time_col < cells.size()) cells.erase(cells.begin() + std::ptrdiff_t(*time_col));
        for (const auto &c : cells) kept += c + ",";
        kept += "\n";
    }
    return kept;
}

void drop_times(nlohmann::json &j) {
    if (j.is_object()) {
        j.erase("time_us");
        for (auto &[k, v] : j.items()) drop_times(v);
    } else if (j.is_array()) {
        for (auto &v : j) drop_times(v);
    }
}

// The levels' instances run side by side on several threads, each level's
// frames in order: every result is the one a single thread gives, the
// pictures byte for byte. The recording is longer than the frames a sweep
// holds at once (it reads ahead in blocks), and there are more instances
// (levels x modes x speeds) than threads, so that levels drift apart.
TEST(SweepJobs, EveryResultIsTheOneOfASingleThread) {
    test::TempDir dir;
    const std::string lens = (fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219" / "cal.csv").string();
    const auto demo = cli({"demo", "--out", (dir / "demo").string(), "--frames", "75", "--frame", "1000x700",
                           "--region", "14x12", "--lens", lens});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
    // Also where the system starts fewer threads than asked, or none: the
    // work goes on the threads that started (or this one), and still finishes.
    struct Run {
        const char *name, *jobs;
        std::size_t thread_starts;
    };
    constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();
    const Run runs[] = {{"1", "1", kAny}, {"4", "4", kAny}, {"4, two started", "4", 2}, {"4, none started", "4", 0}};
    std::map<std::string, std::vector<std::string>> results;
    for (const Run &run : runs) {
        const char *jobs = run.jobs;
        const fs::path out = dir / (std::string("jobs") + std::to_string(results.size()));
        seam::limit_thread_starts(run.thread_starts);
        const auto r = cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "1000x700", "--region", "14x12",
                            "--levels", "0-10", "--mode", "defined,robust,temporal", "--damping",
                            "65536,32768,16384,8192", "--lens", lens, "--jobs", jobs, "--out", out.string()});
        seam::limit_thread_starts(kAny);
        ASSERT_EQ(r.code, kExitOk) << run.name << ": " << r.out << r.err;
        auto j = nlohmann::json::parse(slurp(out / "sweep.json"));
        ASSERT_EQ(j["frames"], 75);
        drop_times(j);
        std::vector<std::string> &got = results[run.name];
        got = {csv_without_times(out / "sweep.csv"), j.dump(2)};
        for (const fs::path &f : test::files_in(out))
            if (f.extension() == ".png") got.push_back(f.filename().string() + ":" + slurp(f));
    }
    ASSERT_GT(results["1"].size(), 3u);  // the pictures of every mode and speed
    for (const Run &run : runs) {
        const auto &got = results[run.name];
        ASSERT_EQ(results["1"].size(), got.size()) << run.name;
        for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_TRUE(results["1"][k] == got[k]) << run.name << ": result " << k << " differs:\n"
                                                   << got[k].substr(0, 200);
    }
}

}  // namespace
}  // namespace workbench
