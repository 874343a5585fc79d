// SPDX-License-Identifier: BSD-2-Clause
// The demo end to end: the figures it prints must show the cast reduced.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>

#include "test_util.h"
#include "workbench/formats.h"
#include "workbench/plot.h"

namespace workbench {
namespace {

using test::cli;
using test::TempDir;
namespace fs = std::filesystem;

TEST(Demo, PrintsASmallerResidualAfterCorrectionAndLeavesThePictures) {
    TempDir dir;
    const fs::path out = dir / "demo";
    const auto r = cli({"demo", "--out", out.string(), "--frames", "3"});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;

    // The printed grey-card figures, read back from the text.
    const std::regex line(R"((R|B)/G worst corner vs centre: before +([-+0-9.]+) %   after +([-+0-9.]+) %)");
    std::vector<std::array<double, 2>> printed;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        printed.push_back({std::stod((*it)[2]), std::stod((*it)[3])});
    ASSERT_EQ(printed.size(), 4u) << r.out;  // grey card R/G, B/G; scene R/G, B/G
    for (int i = 0; i < 2; ++i) {
        const double before = printed[size_t(i)][0], after = printed[size_t(i)][1];
        EXPECT_GT(std::fabs(before), 3.0) << "the applied table leaves a visible cast";
        EXPECT_LT(std::fabs(after), 0.7 * std::fabs(before)) << r.out;
    }

    // The same figures in summary.json, and every estimation succeeded.
    std::ifstream in(out / "summary.json");
    const auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["rc"], nlohmann::json::array({0, 0, 0}));
    EXPECT_NEAR(j["grey_card"]["before"]["rg_worst_pct"].get<double>(), printed[0][0], 0.006);
    EXPECT_NEAR(j["grey_card"]["after"]["rg_worst_pct"].get<double>(), printed[0][1], 0.006);
    EXPECT_NEAR(j["grey_card"]["after"]["bg_worst_pct"].get<double>(), printed[1][1], 0.006);

    for (const char *png : {"applied.png", "base.png", "out.png", "correction.png", "greycard_before_after.png",
                            "scene_before_after.png", "frames.png"}) {
        const Picture img = Picture::read_png(out / png);
        EXPECT_GT(img.width(), 300) << png;
    }
    // The report holds every picture itself, and the figures of every frame.
    std::ifstream rin(out / "report.html");
    const std::string html((std::istreambuf_iterator<char>(rin)), std::istreambuf_iterator<char>());
    std::size_t images = 0;
    for (std::size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1)) ++images;
    EXPECT_EQ(images, 7u);
    for (int f = 0; f < 3; ++f)
        EXPECT_NE(html.find("<tr><td>" + std::to_string(f) + "</td><td>VEXNAR_OK"), std::string::npos);
    for (int f = 0; f < 3; ++f) EXPECT_TRUE(fs::exists(out / "frames" / dump_file_name("stats_b_sum", f)));
    // The last line names the folder.
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_NE(last.find(out.string()), std::string::npos) << last;
}

// The before/after picture shows what its caption claims: on the grey card
// the corner is redder-deficient (cyan) before and close to the centre after.
TEST(Demo, GreyCardPictureShowsTheCastAndItsRemoval) {
    TempDir dir;
    ASSERT_EQ(
        cli({"demo", "--out", (dir / "d").string(), "--frames", "1", "--frame", "1920x1080", "--region", "30x22"}).code,
        kExitOk);
    const Picture img = Picture::read_png(dir / "d" / "greycard_before_after.png");
    // Cast panels: second row; left before, right after. Corner region (1, 1)
    // against the centre region (32, 24), red minus green.
    const BeforeAfterLayout l = before_after_layout();
    const auto red_excess = [&](int ox, int rx, int ry) {
        const Rgb c = img.at(ox + rx * l.region_px + l.region_px / 2, l.cast_top + ry * l.region_px + l.region_px / 2);
        return int(c.r) - int(c.g);
    };
    const int before_corner = red_excess(l.left[0], 1, 1), before_centre = red_excess(l.left[0], 32, 24);
    const int after_corner = red_excess(l.left[1], 1, 1), after_centre = red_excess(l.left[1], 32, 24);
    EXPECT_LT(before_corner, before_centre - 10) << "before: the corner lacks red";
    EXPECT_LT(std::abs(after_corner - after_centre), std::abs(before_corner - before_centre));
}

// Closed loop, each output applied to the next frame: damping at the
// recommended 16384 must calm the table (every stability figure lower) and
// correct the grey card as well as the undamped loop. The undamped loop's
// last frame is one noisy sample (its grey card R/G moves between -1.9 and
// -5.6 % from frame to frame), so the correction is compared as the mean
// |worst corner| over every frame's output. 24 frames: the damped filter
// needs 9 to follow a step to 90 %, so its start weighs little.
TEST(Demo, ClosedLoopDampingCalmsTheTableAndCorrectsAsWell) {
    TempDir dir;
    const auto run = [&](const std::string &damping) {
        const fs::path out = dir / ("d" + damping);
        const auto r = cli({"demo", "--out", out.string(), "--frames", "24", "--closed-loop", "--damping", damping});
        EXPECT_EQ(r.code, kExitOk) << r.out << r.err;
        std::ifstream in(out / "summary.json");
        return nlohmann::json::parse(in);
    };
    const auto off = run("65536"), on = run("16384");
    for (const auto *j : {&off, &on}) {
        EXPECT_TRUE((*j)["closed_loop"].get<bool>());
        EXPECT_EQ((*j)["frames"].size(), 24u) << "the summary covers every frame";
        EXPECT_EQ((*j)["stability"]["pairs"], 23);
    }
    for (const char *k : {"inner_mean_pct", "inner_max_pct", "edge_mean_pct", "edge_max_pct"})
        EXPECT_LT(on["stability"][k].get<double>(), off["stability"][k].get<double>()) << k;
    for (const char *k : {"rg_abs_worst_mean_pct", "bg_abs_worst_mean_pct"})
        EXPECT_NEAR(on["grey_card_every_frame_after"][k].get<double>(),
                    off["grey_card_every_frame_after"][k].get<double>(), 0.5)
            << k;
    // Closed loop: frame f + 1 was gathered through frame f's output.
    const fs::path frames = dir / "d16384" / "frames";
    std::ifstream a(frames / dump_file_name("applied", 5), std::ios::binary),
        o(frames / dump_file_name("out", 4), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(o), {}));
}

// Held still, a frame differs from the last only by its noise: without
// noise every output is the same, with it the change is the estimation's own
// flicker, and a quarter-speed damping cuts it as the filter predicts
// (a / sqrt(2 - a) = 0.19; measured 0.19 at 13 M, 24 frames, 0.5 %).
TEST(Demo, AStillSceneWithNoiseMeasuresTheFlickerDampingCuts) {
    TempDir dir;
    const auto run = [&](const std::vector<std::string> &more) {
        std::vector<std::string> a{"demo",    "--out",     (dir / "d").string(), "--frames", "12",
                                   "--frame", "1920x1080", "--region",           "30x22",    "--quiet"};
        a.insert(a.end(), more.begin(), more.end());
        EXPECT_EQ(cli(a).code, kExitOk);
        std::ifstream in(dir / "d" / "summary.json");
        return nlohmann::json::parse(in);
    };
    const auto quiet = run({"--scene", "still"});
    EXPECT_EQ(quiet["scene"], "still");
    EXPECT_EQ(quiet["stability"]["inner_max_pct"].get<double>(), 0.0) << "nothing moves, nothing changes";
    const double flicker = run({"--scene", "still", "--noise", "0.5"})["stability"]["inner_mean_pct"];
    EXPECT_GT(flicker, 0.05);
    const double off = run({"--scene", "still", "--noise", "0.5", "--closed-loop"})["stability"]["inner_mean_pct"];
    const double on = run(
        {"--scene", "still", "--noise", "0.5", "--closed-loop", "--damping", "16384"})["stability"]["inner_mean_pct"];
    EXPECT_NEAR(on / off, 0.19, 0.08) << on << " / " << off;
    // Patches on a grey card are still too; the default scene pans.
    EXPECT_EQ(run({"--scene", "patches"})["stability"]["inner_max_pct"].get<double>(), 0.0);
    EXPECT_GT(run({})["stability"]["inner_max_pct"].get<double>(), 0.0);
    EXPECT_EQ(cli({"demo", "--scene", "walk", "--out", (dir / "bad").string()}).code, kExitBadInput);
    EXPECT_EQ(cli({"demo", "--noise", "-1", "--out", (dir / "bad").string()}).code, kExitBadInput);
}

TEST(Demo, DampingOutsideItsRangeIsBadInput) {
    TempDir dir;
    for (const char *s : {"0", "65537", "0.25"}) {
        const auto r = cli({"demo", "--out", (dir / "d").string(), "--frames", "1", "--damping", s});
        EXPECT_EQ(r.code, kExitBadInput) << s;
    }
    EXPECT_FALSE(fs::exists(dir / "d"));
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

std::string file_bytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Closed loop with every frame failing (a base table of R gains 9 makes every
// output table fail validation): a failed frame's table never comes into
// effect, so every frame is gathered through the first frame's applied table;
// and with no output table at all, no figure claims to be measured through one.
TEST(DemoClosedLoop, AFailedFramesTableNeverComesIntoEffect) {
    TempDir dir;
    vexnar_mesh_t base{};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        base.r[n] = 9.0f;
        base.gr[n] = base.gb[n] = base.b[n] = 1.0f;
    }
    write_table(dir / "base_r9.csv", base);
    const fs::path out = dir / "d";
    const auto r = cli(
        {"demo", "--out", out.string(), "--frames", "3", "--closed-loop", "--base", (dir / "base_r9.csv").string()});
    EXPECT_EQ(r.code, kExitFailedEstimation) << r.out << r.err;
    std::ifstream in(out / "summary.json");
    const auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["rc"],
              nlohmann::json::array({VEXNAR_BAD_OUTPUT_TABLE, VEXNAR_BAD_OUTPUT_TABLE, VEXNAR_BAD_OUTPUT_TABLE}));
    EXPECT_EQ(j["headline"]["subject"], "grey card, no output table, every estimation failed");
    EXPECT_TRUE(j["headline"]["rg"]["after"].is_null() && j["headline"]["bg"]["after"].is_null()) << j["headline"];
    EXPECT_TRUE(j["grey_card"]["after"]["rg_worst_pct"].is_null()) << j["grey_card"];
    EXPECT_EQ(r.out.find("last output table"), std::string::npos) << r.out;
    const fs::path frames = out / "frames";
    const std::string first = file_bytes(frames / dump_file_name("applied", 0));
    ASSERT_EQ(first.size(), std::size_t(VEXNAR_MESH_BYTES));
    for (int f = 1; f < 3; ++f) {
        // Compared as a whole, so that a failure names the frame instead of printing 3540 bytes twice.
        EXPECT_TRUE(file_bytes(frames / dump_file_name("applied", f)) == first) << "frame " << f << "'s applied table";
        EXPECT_FALSE(fs::exists(frames / dump_file_name("out", f))) << "frame " << f;
    }
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// The headline opens every summary: the grey card before -> after per ratio,
// and a ratio the correction made worse is flagged in the text, the JSON and
// the report. imx477 has so little shading (about 1 % R/G) that the estimate
// overshoots: R/G goes from about -1 % to about +2 %; imx219's is reduced.
TEST(Demo, HeadlineFlagsARatioTheCorrectionMadeWorse) {
    struct Case {
        const char *lens;
        bool rg_worse;
    };
    for (const Case c : {Case{"lens_imx219/cal.csv", false}, Case{"lens_imx477/cal.csv", true}}) {
        test::TempDir dir;
        const fs::path out = dir / "demo";
        const std::string lens = (fs::path(VEXNAR_WORKBENCH_TEST_DATA) / c.lens).string();
        const auto r = test::cli({"demo", "--out", out.string(), "--frames", "2", "--frame", "1920x1080", "--region",
                                  "30x22", "--lens", lens});
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
        // First in the summary, before any other figure.
        const std::size_t summary = r.out.find("\nsummary (");
        ASSERT_NE(summary, std::string::npos) << r.out;
        const std::size_t head = r.out.find("\n  headline (grey card", summary);
        EXPECT_EQ(head, r.out.find('\n', summary + 1)) << r.out;
        const std::string line = r.out.substr(head + 1, r.out.find('\n', head + 1) - head - 1);
        EXPECT_EQ(line.find("WORSE") != std::string::npos, c.rg_worse) << line;

        std::ifstream in(out / "summary.json");
        const auto j = nlohmann::json::parse(in);
        const auto &h = j["headline"];
        EXPECT_EQ(h["rg"]["worse"].get<bool>(), c.rg_worse) << h;
        EXPECT_EQ(h["worse"].get<bool>(), c.rg_worse || h["bg"]["worse"].get<bool>()) << h;
        // The headline is the grey card's figures, and "worse" compares magnitudes.
        const double before = h["rg"]["before"], after = h["rg"]["after"];
        EXPECT_EQ(before, j["grey_card"]["before"]["rg_worst_pct"].get<double>());
        EXPECT_EQ(after, j["grey_card"]["after"]["rg_worst_pct"].get<double>());
        EXPECT_EQ(std::fabs(after) > std::fabs(before) + 0.01, c.rg_worse) << before << " -> " << after;

        std::ifstream rin(out / "report.html");
        const std::string html((std::istreambuf_iterator<char>(rin)), std::istreambuf_iterator<char>());
        const std::size_t div = html.find("<div class=\"headline");
        ASSERT_NE(div, std::string::npos);
        EXPECT_LT(div, html.find("<table")) << "the headline comes before the figures";
        const std::string flagged = "<div class=\"headline worse\"";
        EXPECT_EQ(html.compare(div, flagged.size(), flagged) == 0, h["worse"].get<bool>());
    }
}

}  // namespace
}  // namespace workbench
