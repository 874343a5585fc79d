// SPDX-License-Identifier: BSD-2-Clause
// The HTML report: everything it shows is its own (no reference outside the
// file), text is escaped, and the parts appear in the reader's order.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "workbench/chart.h"
#include "workbench/figures.h"
#include "workbench/report.h"

namespace workbench {
namespace {

// A long recording's series stays bounded and evenly spaced, from its first frame.
TEST(FrameSeries, KeepsAtMostItsPointsEvenlySpaced) {
    FrameSeries s;
    const ChromaResidual before{};
    constexpr int kFrames = 3 * int(FrameSeries::kMaxPoints) + 5;
    for (int f = 0; f < kFrames; ++f) s.add(f, before, &before, std::nullopt, std::nullopt);
    ASSERT_LE(s.frame.size(), FrameSeries::kMaxPoints);
    ASSERT_GE(s.frame.size(), FrameSeries::kMaxPoints / 2);
    EXPECT_EQ(s.frame.front(), 0.0);
    for (std::size_t i = 1; i < s.frame.size(); ++i) ASSERT_EQ(s.frame[i] - s.frame[i - 1], double(s.stride)) << i;
    EXPECT_EQ(s.rg_after.size(), s.frame.size());
    EXPECT_EQ(s.centre_bg.size(), s.frame.size());
    EXPECT_TRUE(s.grey_rg.empty());
}

TEST(Report, Base64MatchesTheStandardVectors) {
    // The test vectors of RFC 4648, section 10.
    const std::pair<const char *, const char *> cases[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto &[in, out] : cases) EXPECT_EQ(base64(in), out) << in;
    EXPECT_EQ(base64(std::string("\xff\x00\xfe", 3)), "/wD+");
}

TEST(Report, EscapesTextAndKeepsEverythingInTheFile) {
    Report r("a <b> & \"c\"");
    r.set_recommendation("thres_level 2", "smallest residual with change <= 1.2 x best");
    r.add_note("note 'one'");
    r.add_table({"per frame", {"frame", "R/G"}, {{"0", "-1.0"}, {"1", "<script>"}}});
    r.add_sweep({"sweep", {"thres_level"}, {{"0"}, {"1"}}});
    r.add_picture(Picture(30, 20), "a picture", "p.png");
    r.add_picture(Picture(10, 10), "another");
    const std::string h = r.html();

    EXPECT_EQ(h.find("<script"), std::string::npos);
    EXPECT_NE(h.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(h.find("<h1>a &lt;b&gt; &amp; &quot;c&quot;</h1>"), std::string::npos);
    EXPECT_NE(h.find("note &#39;one&#39;"), std::string::npos);
    // Every source and link is embedded; no address outside the file.
    const std::regex ref(R"re((src|href)="([^"]*)")re");
    int images = 0;
    for (std::sregex_iterator it(h.begin(), h.end(), ref), end; it != end; ++it) {
        EXPECT_EQ((*it)[2].str().rfind("data:image/png;base64,", 0), 0u) << (*it)[0];
        ++images;
    }
    EXPECT_EQ(images, 2);
    EXPECT_EQ(h.find("://"), std::string::npos);
    EXPECT_NE(h.find("Content-Security-Policy"), std::string::npos);
    // The recommendation first, then notes, the sweep, the figures, the pictures.
    const std::size_t rec = h.find("Recommendation: thres_level 2"), note = h.find("note "),
                      sweep = h.find("Threshold sweep"), figs = h.find("per frame"), pics = h.find("<img ");
    EXPECT_LT(rec, note);
    EXPECT_LT(note, sweep);
    EXPECT_LT(sweep, figs);
    EXPECT_LT(figs, pics);
    EXPECT_NE(pics, std::string::npos);
}

// The embedded picture is the PNG itself: decoding the data URI gives back its bytes.
TEST(Report, EmbedsThePngBytes) {
    const Picture p(40, 30);
    Report r("t");
    r.add_picture(p, "c");
    EXPECT_NE(r.html().find("base64," + base64(p.png()) + "\""), std::string::npos);
    EXPECT_EQ(p.png().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// The line chart puts each point where its axes say, draws nothing where a
// value is missing, and scales each panel on its own.
TEST(LineChart, PointsLieOnTheirAxesAndGapsStayEmpty) {
    LineChart chart;
    chart.title = "figures against the level";
    chart.x_label = "thres_level";
    chart.x = {0, 1, 2, 3, 4};
    const double nan = std::nan("");
    // Panel 0 runs 0-4 (step 1), panel 1 0-200 (step 50).
    chart.panels.push_back({"small", {{"a", {0, 1, 2, 3, 4}}}});
    chart.panels.push_back({"large", {{"b", {200, nan, nan, 100, 0}}}});
    const Picture p = draw_line_charts(chart);
    const ChartGeometry g = line_chart_geometry(chart);
    ASSERT_EQ(g.top.size(), 2u);
    const auto px = [&](double x) { return int(std::lround(g.x0 + x / 4 * (g.x1 - g.x0))); };
    const auto white = [&](int x, int y) {
        const Rgb c = p.at(x, y);
        return c.r > 240 && c.g > 240 && c.b > 240;
    };
    // Panel 0: y = x on 0-4, so point 2 sits half way up.
    EXPECT_FALSE(white(px(2), int(std::lround(g.top[0] + g.plot_h / 2))));
    EXPECT_TRUE(white(px(2), int(std::lround(g.top[0] + g.plot_h * 0.2))));
    // Panel 1: 100 at x = 3 is half way up. The points at x = 1 and 2 are
    // missing, so no line joins 200 at x = 0 to 100 at x = 3: where it would
    // cross x = 1.5 (at 150, a quarter down) there is no line colour.
    const auto line_colour = [&](int x, int y) {
        const Rgb c = p.at(x, y);
        return int(c.b) - int(c.r) > 60;  // the first series is blue
    };
    EXPECT_TRUE(line_colour(px(3), int(std::lround(g.top[1] + g.plot_h / 2))));
    for (int dy = -2; dy <= 2; ++dy)
        EXPECT_FALSE(line_colour(px(1.5), int(std::lround(g.top[1] + g.plot_h * 0.25)) + dy)) << dy;
}

}  // namespace
}  // namespace workbench
