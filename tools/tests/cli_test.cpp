// SPDX-License-Identifier: BSD-2-Clause
// The commands as a user runs them: exit codes, messages, files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "test_util.h"
#include "workbench/formats.h"
#include "workbench/plot.h"
#include "kit/synth.h"

namespace workbench {
namespace {

using kit::SynthFrame;

using test::cli;
using test::CliResult;
using test::TempDir;

// Must agree with the --frame and --region strings in estimate(): direct_output() uses this
// constant, and the tests compare the two results byte for byte.
constexpr Geometry kGeom = kSensor1080p;

// A frame written under the dump names, as estimate --from reads it.
class Cli : public ::testing::Test {
  protected:
    // Leaves a complete input set for frame 4: a count and a sum file for each of four channels
    // plus two tables, ten files in all. The same data stays in frame_ for direct library calls.
    void SetUp() override {
        // The frame index 4 is repeated in the file names below and in the --index option;
        // changing one without the others leaves the command without its inputs.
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
        std::vector<std::string> a{"estimate",           "--frame", "1920x1080", "--region", "30x22", "--from",
                                   dir_.path().string(), "--index", "4"};
        a.insert(a.end(), extra.begin(), extra.end());
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &s : a) argv.push_back(s.c_str());
        std::ostringstream out, err;
        const int code = run_cli(int(argv.size()), argv.data(), out, err);
        return {code, out.str(), err.str()};
    }

    // The reference result: the same frame put through the library without files or option
    // parsing. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    vexnar_mesh_t direct_output() {
        // The final 8 is the threshold level. It matches what the command reports when --thres is
        // not given, so both paths run with equal settings.
        const vexnar_config_t cfg{kGeom.width, kGeom.height, kGeom.elem_width, kGeom.elem_height, 8};
        EXPECT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        vexnar_mesh_t o{};
        EXPECT_EQ(run_entry(frame_.stats, frame_.applied, frame_.base, o), VEXNAR_OK);
        vexnar_deinit();
        return o;
    }

    // GoogleTest builds a new fixture object per test, so files written by one test are not seen
    // by the next.
    TempDir dir_;
    SynthFrame frame_;
};

TEST_F(Cli, EstimateWritesTheLibrarysTableInTheChosenFormat) {
    const vexnar_mesh_t want = direct_output();
    for (const char *name : {"o.bin", "o.csv", "o.json"}) {
        SCOPED_TRACE(name);
        const CliResult r = estimate({"--out", (dir_ / name).string()});
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
        EXPECT_NE(r.out.find("vexnar_ctx_estimate: VEXNAR_OK (0)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("log: "), std::string::npos) << "the library's log lines are shown";
        // The geometry in the user's order (width x height) comes first; the
        // library's own line, in its order, follows unchanged.
        EXPECT_LT(r.out.find("geometry: --frame 1920x1080 --region 30x22 --thres 8 --mode defined\n"),
                  r.out.find("log: "))
            << r.out;
        EXPECT_NE(r.out.find("camif 1080x1920"), std::string::npos) << r.out;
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
    // With 17 columns, index 30 is 1 * 17 + 13, which is the row 1, column 13 that the message
    // below has to name.
    bad.gb[30] = std::numeric_limits<float>::quiet_NaN();
    write_table(dir_ / "bad.csv", bad);
    const CliResult r = estimate({"--applied", (dir_ / "bad.csv").string(), "--out", (dir_ / "o.csv").string()});
    // The table file itself parses, so this is a failed estimation and not bad input: the library
    // returns the error and the command adds which value caused it.
    EXPECT_EQ(r.code, kExitFailedEstimation);
    EXPECT_NE(r.out.find("VEXNAR_BAD_PARAM (-3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bad.csv: Gb row 1 column 13 is nan"), std::string::npos) << r.out;
    // A refused estimate must not leave an output file that could pass for a result.
    EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
}

TEST_F(Cli, BadInputExitsWithTwoAndNamesTheProblem) {
    // Serves two cases: as a 5-byte file where 12288 bytes are expected, and as a stray file of
    // frame 5 that makes replay ask for the rest of that frame. Index 5 keeps frame 4 intact.
    write_file_atomic(dir_ / "bayer_stats_gb_sum_5.bin", "short");
    // 1e400 is valid JSON grammar but lies beyond the range of a double, about 1.8e308, so the
    // parser has to report it instead of passing on infinity.
    write_file_atomic(dir_ / "overflow.json", R"({"r":[1e400],"gr":1,"gb":1,"b":1})");
    write_file_atomic(dir_ / "letters.csv", "host_word,1\nabc,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n");
    const std::string d = dir_.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is searched for as a substring of the error stream. Those that begin with d
    // also require the path to appear as the user typed it.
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
         "--frame 1920x1080 --region 31x23: the library refuses this geometry (VEXNAR_BAD_PARAM)"},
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
        // The pointers refer to strings owned by cases, which outlives the loop body.
        for (const auto &s : c.args) argv.push_back(s.c_str());
        std::ostringstream out, err;
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
        EXPECT_EQ(run_cli(int(argv.size()), argv.data(), out, err), kExitBadInput);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    // Checked once after the loop, so it covers every case that named this output; the replay case
    // must likewise not have created its folder.
    EXPECT_FALSE(fs::exists(dir_ / "o.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "r"));
}

// Options are checked before any work: a geometry the library refuses names
// the options and exits 2 without creating a folder; so does a negative seed.
TEST_F(Cli, OptionsAreCheckedBeforeAnyWork) {
    const std::string d = dir_.path().string();
    // The window fits, but a cell of 2 x 3 regions holds 2^32 pixels or more.
    const std::string frame = "4194304x1048608", region = "65536x21846";
    const std::string named = "--frame " + frame + " --region " + region + ": the library refuses this geometry";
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
         "--frame 1920x0 --region 30x22: the library refuses this geometry"},
        {{"demo", "--seed", "-1", "--frame", "1920x1080", "--region", "30x22", "--out", d + "/new"},
         "--seed: not negative"},
        // CLI11 alone would read both as 2^64 - 1.
        {{"step", "--seed", "-1", "--frames", "3", "--step-at", "1", "--out", d + "/new"}, "--seed: not negative"},
        {{"step", "--seed", "18446744073709551616", "--frames", "3", "--step-at", "1", "--out", d + "/new"},
         "--seed: not a whole number 0 to 2^64 - 1"},
        {{"demo", "--frame", "1920x1080", "--region", "1x1", "--out", d + "/new"},
         "--region 1x1: a region must be at least 2x2 pixels, so that it holds a pixel of each Bayer channel"},
        {{"replay", d, "--frame", "1920x1080", "--region", "30x1", "--out", d + "/new"}, "--region 30x1: a region"},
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

// No output file ever replaces a file the command reads, whatever the
// spelling: demo's tables inside its own output folder, estimate's output
// onto one of its inputs (also through a hard link).
TEST_F(Cli, NoOutputReplacesAnInput) {
    const std::string d = dir_.path().string();
    fs::create_directories(dir_ / "demo");
    write_table(dir_ / "demo" / "applied.csv", frame_.applied);
    write_table(dir_ / "demo" / "base.csv", frame_.base);
    fs::create_hard_link(dir_ / dump_file_name("base", 4), dir_ / "linked.bin");
    struct Case {
        std::vector<std::string> args;
        fs::path victim;
    };
    const std::vector<Case> cases{
        {{"demo", "--frames", "1", "--frame", "1920x1080", "--region", "30x22", "--applied", d + "/demo/applied.csv",
          "--out", d + "/demo"},
         dir_ / "demo" / "applied.csv"},
        {{"demo", "--frames", "1", "--frame", "1920x1080", "--region", "30x22", "--base", d + "/demo/base.csv", "--out",
          d + "/demo/x/.."},
         dir_ / "demo" / "base.csv"},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "4", "--out",
          d + "/" + dump_file_name("applied", 4)},
         dir_ / dump_file_name("applied", 4)},
        {{"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", d, "--index", "4", "--out",
          d + "/linked.bin"},
         dir_ / dump_file_name("base", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const std::string before = read_file(c.victim);
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &s : c.args) argv.push_back(s.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(run_cli(int(argv.size()), argv.data(), out, err), kExitBadInput) << out.str();
        EXPECT_NE(err.str().find("would replace the input"), std::string::npos) << err.str();
        EXPECT_EQ(read_file(c.victim), before);
    }
}

TEST_F(Cli, AnOutputThatIsAFolderIsReportedWithTheReason) {
    // The folder has a valid table extension, so the format check passes and the failure comes
    // from the write itself.
    fs::create_directory(dir_ / "o.csv");
    const CliResult r = estimate({"--out", (dir_ / "o.csv").string()});
    EXPECT_EQ(r.code, kExitBadInput);
    // The part after "cannot write" is the operating system's own error text, which tells this
    // case from a missing parent folder.
    EXPECT_NE(r.err.find("o.csv: cannot write: Is a directory"), std::string::npos) << r.err;
}

// "line 10: got '...', want '...'": where two texts part, for a readable failure.
std::string first_difference(const std::string &got, const std::string &want) {
    std::istringstream g(got), w(want);
    std::string a, b;
    for (int line = 1;; ++line) {
        const bool more_g = bool(std::getline(g, a)), more_w = bool(std::getline(w, b));
        if (!more_g && !more_w) return "the same lines, other line ends";
        if (!more_g || !more_w || a != b)
            return "line " + std::to_string(line) + ": got '" + (more_g ? a : "(end)") + "', want '" +
                   (more_w ? b : "(end)") + "'";
    }
}

// The help of the program and of every command, the manual page and the
// bash completion are the reviewed ones in data/cli, byte for byte: a change
// of any option shows there as a diff (data/cli/README.md says how to
// rewrite them when the change is meant).
TEST(CliHelp, HelpManualPageAndCompletionAreTheReviewedOnes) {
    const fs::path dir = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "cli";
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    std::vector<Case> cases{{{"--help"}, "help.txt"},
                            {{"--print-man-page"}, "vexnar-workbench.1"},
                            {{"--print-bash-completion"}, "vexnar-workbench.bash-completion"}};
    for (const char *c : {"demo", "estimate", "replay", "sweep", "step", "plot", "mesh"})
        cases.push_back({{c, "--help"}, std::string(c) + ".help.txt"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = test::cli(c.args);
        EXPECT_EQ(r.code, kExitOk) << r.err;
        std::string want = read_file(dir / c.file);
        if (const auto at = want.find("@VERSION@"); at != std::string::npos)
            want.replace(at, 9, VEXNAR_WORKBENCH_VERSION);
        EXPECT_TRUE(r.out == want) << first_difference(r.out, want);
    }
}

// Needs no input files, so it uses TEST and skips the cost of rendering a frame in SetUp.
TEST(CliHelp, EveryCommandHasHelp) {
    for (const char *cmd : {"demo", "estimate", "replay", "plot"}) {
        SCOPED_TRACE(cmd);
        const CliResult r = cli({cmd, "--help"});
        EXPECT_EQ(r.code, kExitOk);
        // Looks for an option prefix and nothing more, so help texts can be reworded without
        // touching this test.
        EXPECT_NE(r.out.find("--"), std::string::npos) << r.out;
    }
    EXPECT_EQ(cli({"--help"}).code, kExitOk);
}

TEST_F(Cli, PlotDrawsTheChosenPlanes) {
    const fs::path table = dir_ / dump_file_name("base", 4);
    // Without --plane the picture holds several panels. It serves as the larger of the two
    // pictures whose sizes are compared below.
    ASSERT_EQ(cli({"plot", table.string(), "--out", (dir_ / "all.png").string()}).code, kExitOk);
    ASSERT_EQ(cli({"plot", table.string(), "--plane", "b", "--out", (dir_ / "b.png").string()}).code, kExitOk);
    const Picture all = Picture::read_png(dir_ / "all.png"), b = Picture::read_png(dir_ / "b.png");
    // Being larger in both directions means the panels are laid out in more than one row and more
    // than one column.
    EXPECT_GT(all.width(), b.width());
    EXPECT_GT(all.height(), b.height());
    // The base table's blue corner gain is its largest: the top of the colour
    // scale, yellow, at node (0, 0); the centre is near the bottom, dark.
    const Point corner = heatmap_node_centre(1, 0, 0, 0), centre = heatmap_node_centre(1, 0, 6, 8);
    const Rgb c = b.at(corner.x, corner.y), m = b.at(centre.x, centre.y);
    // Loose limits on the channels test for yellow without fixing the exact colour map entry.
    EXPECT_TRUE(c.r > 200 && c.g > 200 && c.b < 80) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    EXPECT_LT(int(m.r) + m.g + m.b, 300);
}

// Panels side by side share one scale: a flat plane is not stretched to the
// full colour range of its own.
TEST_F(Cli, PlanesShareOneScale) {
    // Red spans 1.0 to 2.0 and blue 1.0 to 1.5, with the low value at node (0, 0) in both. On a
    // shared scale of 1.0 to 2.0, blue's high value sits at (1.5 - 1.0) / (2.0 - 1.0) = 0.5.
    vexnar_mesh_t t{};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        t.r[n] = n == 0 ? 1.0f : 2.0f;
        t.gr[n] = t.gb[n] = 1.0f;
        t.b[n] = n == 0 ? 1.0f : 1.5f;
    }
    write_table(dir_ / "t.csv", t);
    ASSERT_EQ(cli({"plot", (dir_ / "t.csv").string(), "--plane", "rb", "--out", (dir_ / "t.png").string()}).code,
              kExitOk);
    const Picture p = Picture::read_png(dir_ / "t.png");
    // Panel 0 is red and panel 1 is blue, following the order of the letters in --plane rb.
    const auto at = [&](int panel, int row, int col) {
        const Point q = heatmap_node_centre(2, panel, row, col);
        return p.at(q.x, q.y);
    };
    const Rgb r_low = at(0, 0, 0), r_high = at(0, 6, 8), b_low = at(1, 0, 0), b_mid = at(1, 6, 8);
    EXPECT_TRUE(r_high.r > 200 && r_high.g > 200 && r_high.b < 80) << "2.0 is the top of the shared scale";
    // Equal gains must give identical pixels, so this compares all bytes of the colour instead of
    // using limits.
    EXPECT_EQ(std::memcmp(&r_low, &b_low, sizeof r_low), 0) << "1.0 has one colour in both panels";
    // This is the check that fails if blue gets its own scale: 1.5 would then be the largest value
    // and be drawn yellow.
    EXPECT_LT(b_mid.r, 150) << "1.5 is mid-scale (teal), not the top (yellow)";
    EXPECT_GT(b_mid.g, b_mid.r);
}

// Two colour temperatures' tables differ mostly in their white balance (R
// +41.6 % here): divided by their centres first, the ratio shows the
// shading's change, 1 (white) at the centre and a few percent at the rim.
TEST_F(Cli, PlotAgainstNormalisedToTheCentreShowsTheShadingChange) {
    const fs::path d = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219";
    const auto centre_of_r = [&](const std::vector<std::string> &more) {
        std::vector<std::string> a{"plot",  (d / "cal_6000.csv").string(), "--against", (d / "cal_3000.csv").string(),
                                   "--out", (dir_ / "r.png").string()};
        a.insert(a.end(), more.begin(), more.end());
        EXPECT_EQ(cli(a).code, kExitOk);
        const Picture p = Picture::read_png(dir_ / "r.png");
        const Point q = heatmap_node_centre(2, 0, 6, 8);
        return p.at(q.x, q.y);
    };
    const Rgb raw = centre_of_r({}), centred = centre_of_r({"--normalise", "centre"});
    EXPECT_GT(int(raw.r), int(raw.b) + 100) << "the white balance's change: red";
    EXPECT_TRUE(centred.r > 235 && centred.g > 235 && centred.b > 235)
        << int(centred.r) << " " << int(centred.g) << " " << int(centred.b);
    EXPECT_EQ(cli({"plot", (d / "cal.csv").string(), "--normalise", "edge"}).code, kExitBadInput);
}

// The colour gains are the exception: R/G and B/G differ several-fold in
// their spread, so each gets its own scale and bar, and a B/G of a few
// percent spans its whole map instead of looking flat.
TEST_F(Cli, ColourGainsHaveAScaleEach) {
    // With both greens at 1.0 the ratios equal the red and blue gains themselves. On a shared
    // scale of 1.0 to 1.5, a B/G of 1.02 would sit at 0.02 / 0.5 = 4% and look as dark as 1.0.
    vexnar_mesh_t t{};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        t.gr[n] = t.gb[n] = 1.0f;
        t.r[n] = n == 0 ? 1.5f : 1.0f;   // R/G 1.0 to 1.5
        t.b[n] = n == 0 ? 1.02f : 1.0f;  // B/G 1.0 to 1.02
    }
    write_table(dir_ / "c.csv", t);
    ASSERT_EQ(cli({"plot", (dir_ / "c.csv").string(), "--plane", "colour", "--out", (dir_ / "c.png").string()}).code,
              kExitOk);
    const Picture p = Picture::read_png(dir_ / "c.png");
    const auto at = [&](int panel, int row, int col) {
        // The final true selects the layout in which each panel has its own colour bar; without it
        // the sampled points would follow the shared-bar layout.
        const Point q = heatmap_node_centre(2, panel, row, col, true);
        return p.at(q.x, q.y);
    };
    for (int panel = 0; panel < 2; ++panel) {
        // Here node (0, 0) holds the largest value, the reverse of the shared-scale test above.
        const Rgb top = at(panel, 0, 0), low = at(panel, 6, 8);
        EXPECT_TRUE(top.r > 200 && top.g > 200 && top.b < 80) << "panel " << panel << ": its largest is its top";
        EXPECT_LT(int(low.r) + low.g + low.b, 300) << "panel " << panel << ": its smallest is dark";
    }
}

// --against draws the ratio on the diverging map: 1.0 white, a node where
// the first table's R/G is lower than the second's blue, higher red.
TEST_F(Cli, PlotAgainstDrawsTheRatioCentredOnOne) {
    vexnar_mesh_t a = frame_.applied, b = frame_.applied;
    b.r[6 * VEXNAR_MESH_COLS + 8] *= 1.1f;  // a / b = 0.91 there
    a.r[0] *= 1.1f;                         // 1.1 at node (0, 0)
    write_table(dir_ / "a.json", a);
    write_table(dir_ / "b.bin", b);
    const CliResult r = cli({"plot", (dir_ / "a.json").string(), "--against", (dir_ / "b.bin").string(), "--plane",
                             "colour", "--out", (dir_ / "ab.png").string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const Picture p = Picture::read_png(dir_ / "ab.png");
    const auto at = [&](int panel, int row, int col) {
        const Point q = heatmap_node_centre(2, panel, row, col, true);  // the colour ratios: a scale each
        return p.at(q.x, q.y);
    };
    const Rgb low = at(0, 6, 8), high = at(0, 0, 0), same = at(0, 3, 3), bg = at(1, 6, 8);
    EXPECT_GT(int(low.b), int(low.r) + 60) << "below 1: blue";
    EXPECT_GT(int(high.r), int(high.b) + 60) << "above 1: red";
    for (const Rgb &w : {same, bg}) EXPECT_TRUE(w.r > 235 && w.g > 235 && w.b > 235) << "1.0: white";
    // A missing second table is bad input, named.
    const CliResult bad = cli({"plot", (dir_ / "a.json").string(), "--against", (dir_ / "nope.csv").string(), "--out",
                               (dir_ / "x.png").string()});
    EXPECT_EQ(bad.code, kExitBadInput);
    EXPECT_NE(bad.err.find("nope.csv"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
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
        const bool warned =
            r.err.find(std::string("warning: --thres ") + c.level + ": levels above 10 act as 10") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << r.err;
    }
    EXPECT_EQ(read_file(dir_ / "t11.bin"), read_file(dir_ / "t10.bin"));
    EXPECT_EQ(read_file(dir_ / "t255.bin"), read_file(dir_ / "t10.bin"));
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

using test::cli;
using test::CliResult;

TEST(CliVersion, NamesTheWorkbenchAndTheLibrary) {
    const CliResult r = cli({"--version"});
    EXPECT_EQ(r.code, kExitOk);
    uint32_t word = 0;
    // The expected text is built from the library's own answer, so this test needs no edit when
    // the version changes.
    vexnar_get_version(&word);
    char lib[32];
    std::snprintf(lib, sizeof lib, "0x%08x", unsigned(word));
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // starts-with test.
    EXPECT_EQ(r.out.rfind("vexnar-workbench ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(lib), std::string::npos) << r.out;
}

// --json puts the summary on standard output as one JSON document and no
// text; --quiet prints nothing there; either goes before or after the command.
TEST_F(Cli, JsonAndQuietReplaceTheTextSummary) {
    const CliResult j = estimate({"--json", "--out", (dir_ / "j.csv").string()});
    ASSERT_EQ(j.code, kExitOk) << j.err;
    // parse throws on anything besides one complete document, so a stray line of text on standard
    // output fails the test here.
    const auto doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["command"], "estimate");
    EXPECT_EQ(doc["rc"], 0);
    EXPECT_EQ(doc["out"], (dir_ / "j.csv").string());
    EXPECT_TRUE(doc["residual_after"]["rg_worst_pct"].is_number());

    const CliResult q = estimate({"--quiet", "--out", (dir_ / "q.csv").string()});
    ASSERT_EQ(q.code, kExitOk) << q.err;
    EXPECT_EQ(q.out, "");
    // Quiet silences the summary but must not skip the work, hence the check for the file.
    EXPECT_TRUE(fs::exists(dir_ / "q.csv"));

    // Here --json stands before the command, while the runs above pass their option after it. The
    // input is the table written by the first run.
    const CliResult p = cli({"--json", "plot", (dir_ / "j.csv").string(), "--out", (dir_ / "j.png").string()});
    ASSERT_EQ(p.code, kExitOk) << p.err;
    EXPECT_EQ(nlohmann::json::parse(p.out)["out"], (dir_ / "j.png").string());
    // Errors still reach the error stream, with their exit code.
    const CliResult bad = estimate({"--quiet", "--out", (dir_ / "o.txt").string()});
    EXPECT_EQ(bad.code, kExitBadInput);
    EXPECT_NE(bad.err.find("unknown table format"), std::string::npos) << bad.err;
}

// A tuning file holds the geometry, threshold, damping and tables; the
// options override it, relative paths in it are the file's, and an unknown
// key is refused by name.
TEST_F(Cli, ATuningFileSetsWhatTheOptionsDoNotGive) {
    fs::create_directories(dir_ / "cam");
    write_table(dir_ / "cam" / "applied.csv", frame_.applied);
    write_file_atomic(dir_ / "cam" / "camera.json",
                      R"({"frame": "1920x1080", "region": "30x22", "thres": 8, "applied": "applied.csv"})");
    const std::string config = (dir_ / "cam" / "camera.json").string();
    const std::string d = dir_.path().string();
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "estimate");
        std::vector<const char *> argv{"vexnar-workbench"};
        for (const auto &s : args) argv.push_back(s.c_str());
        std::ostringstream out, err;
        const int code = run_cli(int(argv.size()), argv.data(), out, err);
        return CliResult{code, out.str(), err.str()};
    };
    const CliResult r = run({"--config", config, "--from", d, "--index", "4", "--out", d + "/c.bin"});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    EXPECT_NE(r.out.find("geometry: --frame 1920x1080 --region 30x22 --thres 8"), std::string::npos) << r.out;
    const vexnar_mesh_t want = direct_output();
    const vexnar_mesh_t got = read_table(dir_ / "c.bin");
    EXPECT_EQ(std::memcmp(got.r, want.r, sizeof got - 4), 0);
    // The option wins over the file.
    const CliResult over =
        run({"--config", config, "--thres", "3", "--from", d, "--index", "4", "--out", d + "/t.bin"});
    ASSERT_EQ(over.code, kExitOk) << over.err;
    EXPECT_NE(over.out.find("--thres 3"), std::string::npos) << over.out;

    struct Case {
        std::string text, problem;
    };
    for (const Case &c :
         std::vector<Case>{{R"({"frame": "1920x1080", "treshold": 8})", "unknown key \"treshold\""},
                           {R"({"thres": "8"})", "\"thres\" must be a whole number 0 to 255"},
                           {R"({"damping": 0})", "\"damping\" must be a whole number 1 to 65536"},
                           {"[1]", "a tuning file is a JSON object"},
                           {R"({"thres": 4, "frame": "1920x1080", "thres": 9})", "key \"thres\" given twice"},
                           {"{", "not valid JSON"}}) {
        SCOPED_TRACE(c.text);
        write_file_atomic(dir_ / "bad.json", c.text);
        const CliResult b = run({"--config", d + "/bad.json", "--from", d, "--index", "4", "--out", d + "/b.bin"});
        EXPECT_EQ(b.code, kExitBadInput);
        EXPECT_NE(b.err.find(d + "/bad.json: " + c.problem), std::string::npos) << b.err;
    }
    // A NUL inside a value shows escaped, not as the end of the message.
    write_file_atomic(dir_ / "nul.json", R"({"frame": "1920\u0000x1080", "region": "30x22"})");
    const CliResult nul = run({"--config", d + "/nul.json", "--from", d, "--index", "4", "--out", d + "/b.bin"});
    EXPECT_EQ(nul.code, kExitBadInput);
    EXPECT_NE(nul.err.find("--frame: '1920\\u0000x1080' is not WIDTHxHEIGHT"), std::string::npos) << nul.err;
    EXPECT_FALSE(fs::exists(dir_ / "b.bin"));
    // No output replaces the tuning file.
    const CliResult onto = run({"--config", config, "--from", d, "--index", "4", "--out", d + "/cam/x/../camera.json"});
    EXPECT_EQ(onto.code, kExitBadInput);
    EXPECT_NE(onto.err.find("would replace the input"), std::string::npos) << onto.err;
    // Without the file the geometry is missing, and named.
    const CliResult none = run({"--from", d, "--index", "4", "--out", d + "/b.bin"});
    EXPECT_EQ(none.code, kExitBadInput);
    EXPECT_NE(none.err.find("--frame: missing"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace workbench
