// SPDX-License-Identifier: BSD-2-Clause
// --mode: the instance's estimation mode on every command, in the tuning
// file, in the summaries, and recorded with the frames so that replays
// reproduce.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/dump.h"
#include "test_util.h"
#include "workbench/session.h"
#include "workbench/formats.h"

namespace workbench {
namespace {

using test::cli;
using test::TempDir;

// The demo's own geometry, on whose scene the robust mode departs from the defined one.
constexpr Geometry kGeom = kSensor13M;
constexpr int kFrames = 3;

// Whether this library build has `mode` (the temporal mode may not be there yet).
bool library_has(uint32_t mode) {
    const vexnar_config_t cfg{kGeom.width, kGeom.height, kGeom.elem_width, kGeom.elem_height, 8};
    vexnar_ctx_t *ctx = nullptr;
    if (vexnar_ctx_create_ex(nullptr, &cfg, &ctx) != VEXNAR_OK) return false;
    const bool has = vexnar_ctx_set_mode(ctx, mode) == VEXNAR_OK;
    vexnar_ctx_destroy(ctx);
    return has;
}

std::string bytes_of(const vexnar_mesh_t &t) {
    std::string s(sizeof t, '\0');
    std::memcpy(s.data(), &t, sizeof t);
    return s;
}

nlohmann::json json_of(const test::CliResult &r) { return nlohmann::json::parse(r.out); }

// A host on the device running a robust-mode instance: every buffer of every
// frame dumped, with the instance's mode and its outputs.
class RobustRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        // The demo's frames as the device's statistics (their scene has the
        // colour edges on which the modes differ); its outputs are dropped.
        ASSERT_EQ(cli({"demo", "--out", (src_ / "d").string(), "--frames", std::to_string(kFrames), "--quiet"}).code,
                  kExitOk);
        const vexnar_config_t cfg{kGeom.width, kGeom.height, kGeom.elem_width, kGeom.elem_height, 8};
        vexnar_ctx_t *ctx = nullptr;
        ASSERT_EQ(vexnar_ctx_create_ex(nullptr, &cfg, &ctx), VEXNAR_OK);
        ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST), VEXNAR_OK);
        const std::string dir = rec_.path().string();
        const uint8_t mode_le[4] = {uint8_t(VEXNAR_MODE_ROBUST), 0, 0, 0};
        for (int f = 0; f < kFrames; ++f) {
            std::map<std::string, fs::path> files;
            for (const auto &n : frame_buffer_names()) {
                files[n] = src_ / "d" / "frames" / dump_file_name(n, f);
                fs::copy_file(files[n], rec_ / dump_file_name(n, f));
            }
            const FrameInputs s = read_inputs(files);
            vexnar_bg_channel_t ch[4];
            for (int c = 0; c < 4; ++c) ch[c] = {s.stats.ch[c].cnt.data(), s.stats.ch[c].sum.data()};
            vexnar::dump_data_to(dir.c_str(), mode_le, sizeof mode_le, "mode", f);
            vexnar_mesh_t out{};
            out.host_word = s.applied.host_word;
            ASSERT_EQ(vexnar_ctx_estimate(ctx, &ch[kR], &ch[kGr], &ch[kGb], &ch[kB], &s.applied, &s.base, &out),
                      VEXNAR_OK);
            vexnar::dump_data_to(dir.c_str(), &out, sizeof out, "out", f);
            outputs_.push_back(out);
        }
        vexnar_ctx_destroy(ctx);
    }

    test::CliResult replay(std::initializer_list<std::string> extra) {
        std::vector<std::string> a{"replay", rec_.path().string(),       "--frame", "4208x3120", "--region", "64x64",
                                   "--out",  (out_ / "replay").string(), "--json"};
        a.insert(a.end(), extra.begin(), extra.end());
        // cli() takes an initializer list; run the few shapes this fixture needs.
        if (a.size() == 9) return cli({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]});
        return cli({a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]});
    }

    TempDir src_, rec_, out_;
    std::vector<vexnar_mesh_t> outputs_;
};

// The recorded mode is the replay's unless --mode says otherwise, and the
// summary says which it used; only the recorded one reproduces the device.
TEST_F(RobustRecording, ReplayUsesTheRecordedModeUnlessToldAndSaysWhich) {
    const auto recorded = replay({});
    ASSERT_EQ(recorded.code, kExitOk) << recorded.out << recorded.err;
    const auto j = json_of(recorded);
    EXPECT_EQ(j["mode"], "robust");
    EXPECT_EQ(j["mode_from"], "recorded");
    EXPECT_EQ(j["matched"], kFrames);
    // What the robust frames gave, counted by the library: the grey card's
    // frames are all fitted.
    EXPECT_EQ(j["robust_fit"]["fitted"], kFrames);
    EXPECT_EQ(j["robust_fit"]["none"], 0);
    for (int f = 0; f < kFrames; ++f)
        EXPECT_EQ(read_file(out_ / "replay" / dump_file_name("out", f)), bytes_of(outputs_[std::size_t(f)]))
            << "frame " << f;

    const auto defined = replay({"--mode", "defined"});
    EXPECT_EQ(defined.code, kExitFailedEstimation) << "the defined mode does not reproduce a robust device";
    const auto jd = json_of(defined);
    EXPECT_EQ(jd["mode"], "defined");
    EXPECT_EQ(jd["mode_from"], "--mode");
    EXPECT_LT(jd["matched"].get<int>(), kFrames);
    EXPECT_FALSE(jd.contains("robust_fit"));
}

// The sweep takes the recorded mode as the replay does, unless told.
TEST_F(RobustRecording, SweepUsesTheRecordedModeUnlessTold) {
    for (const bool told : {false, true}) {
        std::vector<std::string> a{"sweep", rec_.path().string(), "--frame", "4208x3120", "--region",
                                   "64x64", "--levels",           "8",       "--out",     (out_ / "sweep").string(),
                                   "--json"};
        if (told) a.insert(a.end(), {"--mode", "defined"});
        const auto r = cli(a);
        ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
        EXPECT_EQ(json_of(r)["mode"], told ? "defined" : "robust");
    }
}

// One robust estimation through the workbench gives the C API's bits, and
// the text header names the mode.
TEST_F(RobustRecording, EstimateInRobustModeGivesTheLibrarysBits) {
    const fs::path out = out_ / "o.bin";
    const auto r = cli({"estimate", "--frame", "4208x3120", "--region", "64x64", "--from", rec_.path().string(),
                        "--index", "0", "--mode", "robust", "--out", out.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("geometry: --frame 4208x3120 --region 64x64 --thres 8 --mode robust\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(out), bytes_of(outputs_[0]));
}

// estimate --from takes the frame's recorded mode as replay does, and says so.
TEST_F(RobustRecording, EstimateFromARecordingUsesTheFramesRecordedMode) {
    const fs::path out = out_ / "o.bin";
    const auto r = cli({"estimate", "--frame", "4208x3120", "--region", "64x64", "--from", rec_.path().string(),
                        "--index", "1", "--out", out.string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.out.find("mode: robust (as recorded in " + (rec_ / dump_file_name("mode", 1)).string() + ")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(out), bytes_of(outputs_[1]));
}

// A frame without a mode file is in the defined mode: beside robust frames
// that is a disagreement, refused with the frames of each, unless --mode is given.
TEST_F(RobustRecording, FramesThatDisagreeOnTheModeAreRefused) {
    fs::remove(rec_ / dump_file_name("mode", 2));
    const auto missing = replay({});
    EXPECT_EQ(missing.code, kExitBadInput);
    EXPECT_NE(missing.err.find("robust in frames 0, 1; defined in frame 2"), std::string::npos) << missing.err;
    const auto told = replay({"--mode", "robust"});
    EXPECT_EQ(told.code, kExitOk) << told.err;  // every frame was in fact robust: all reproduce
    const uint8_t defined[4] = {0, 0, 0, 0};
    vexnar::dump_data_to(rec_.path().string().c_str(), defined, sizeof defined, "mode", 2);
    const auto r = replay({});
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("robust in frames 0, 1; defined in frame 2"), std::string::npos) << r.err;
    std::ofstream(rec_ / "bayer_mode_1.bin", std::ios::binary) << "abc";  // not 4 bytes
    EXPECT_EQ(replay({}).code, kExitBadInput);
}

// Every command takes --mode and puts it in its JSON summary; a mode this
// library build does not have is refused with exit 2, naming the option.
TEST(Mode, EveryCommandTakesItAndRefusesAModeTheLibraryLacks) {
    TempDir dir;
    const auto demo = cli({"demo", "--out", (dir / "demo").string(), "--frames", "2", "--frame", "1920x1080",
                           "--region", "30x22", "--mode", "robust", "--json"});
    ASSERT_EQ(demo.code, kExitOk) << demo.err;
    EXPECT_EQ(json_of(demo)["mode"], "robust");
    const std::string frames = (dir / "demo" / "frames").string();
    EXPECT_EQ(read_file(dir / "demo" / "frames" / dump_file_name("mode", 1)), std::string("\x01\0\0\0", 4))
        << "the demo records its mode as one little-endian uint32";

    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases{
        {"demo", {"demo", "--out", (dir / "d").string(), "--frames", "1", "--frame", "1920x1080", "--region", "30x22"}},
        {"estimate",
         {"estimate", "--frame", "1920x1080", "--region", "30x22", "--from", frames, "--out",
          (dir / "e.bin").string()}},
        {"replay", {"replay", frames, "--frame", "1920x1080", "--region", "30x22", "--out", (dir / "r").string()}},
        {"step", {"step", "--out", (dir / "s").string(), "--frames", "3", "--step-at", "1", "--damping", "65536"}},
    };
    const bool has_temporal = library_has(VEXNAR_MODE_ROBUST_TEMPORAL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *mode : {"defined", "robust", "temporal"}) {
            SCOPED_TRACE(mode);
            std::vector<std::string> a{"vexnar-workbench"};
            a.insert(a.end(), c.args.begin(), c.args.end());
            for (const char *x : {"--mode", mode, "--json"}) a.push_back(x);
            std::vector<const char *> argv;
            for (const auto &s : a) argv.push_back(s.c_str());
            std::ostringstream out, err;
            const int code = run_cli(int(argv.size()), argv.data(), out, err);
            if (std::string(mode) == "temporal" && !has_temporal) {
                EXPECT_EQ(code, kExitBadInput);
                EXPECT_NE(err.str().find("--mode temporal: this library does not have that mode"), std::string::npos)
                    << err.str();
                continue;
            }
            // A replay in another mode than recorded does not reproduce: exit 1, still a summary.
            EXPECT_TRUE(code == kExitOk || (c.what == std::string("replay") && code == kExitFailedEstimation))
                << code << err.str();
            const auto j = nlohmann::json::parse(out.str());
            EXPECT_EQ(j["mode"], mode);
        }
    }
    EXPECT_EQ(cli({"demo", "--mode", "fast"}).code, kExitBadInput);
    // A number no build has: the instance is refused at once, naming the option.
    try {
        const Session s(kGeom, 8, VEXNAR_DAMPING_OFF, 7);
        ADD_FAILURE() << "mode 7 accepted";
    } catch (const UsageError &e) {
        EXPECT_STREQ(e.what(), "--mode mode 7: this library does not have that mode");
    }
}

TEST(Mode, TheTuningFileHoldsItAndTheOptionOverridesIt) {
    TempDir dir;
    const auto write = [&](const std::string &text) {
        std::ofstream(dir / "t.json") << text;
        return (dir / "t.json").string();
    };
    const std::vector<std::string> demo{"demo", "--frames", "1", "--frame", "1920x1080", "--region", "30x22", "--json"};
    const auto robust = cli({"--config", write(R"({"mode": "robust"})"), demo[0], "--out", (dir / "a").string(),
                             demo[1], demo[2], demo[3], demo[4], demo[5], demo[6], demo[7]});
    ASSERT_EQ(robust.code, kExitOk) << robust.err;
    EXPECT_EQ(json_of(robust)["mode"], "robust");
    const auto over = cli({"--config", write(R"({"mode": "robust"})"), demo[0], "--out", (dir / "b").string(), demo[1],
                           demo[2], demo[3], demo[4], demo[5], demo[6], demo[7], "--mode", "defined"});
    ASSERT_EQ(over.code, kExitOk) << over.err;
    EXPECT_EQ(json_of(over)["mode"], "defined");
    const auto bad = cli({"--config", write(R"({"mode": "fast"})"), "demo", "--out", (dir / "c").string()});
    EXPECT_EQ(bad.code, kExitBadInput);
    EXPECT_NE(bad.err.find("\"mode\": \"fast\" is not a mode"), std::string::npos) << bad.err;
}

// --mode on the sweep takes a list: every level in each mode, each mode's
// levels ranked on their own, every row in sweep.csv with its mode.
TEST(Mode, TheSweepRanksEachModesLevelsOnTheirOwn) {
    TempDir dir;
    ASSERT_EQ(cli({"demo", "--out", (dir / "demo").string(), "--frames", "3", "--quiet"}).code, kExitOk);
    const fs::path out = dir / "sweep";
    const auto r = cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "4208x3120", "--region", "64x64",
                        "--levels", "7-8", "--mode", "defined,robust", "--out", out.string()});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    std::ifstream in(out / "sweep.json");
    const auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["mode"], "defined");
    ASSERT_EQ(j["dampings"].size(), 2u);
    EXPECT_EQ(j["dampings"][1]["mode"], "robust");
    EXPECT_NE(j["dampings"][0]["levels"][0]["residual_after"], j["dampings"][1]["levels"][0]["residual_after"])
        << "the robust mode is another estimator";
    std::ifstream csv(out / "sweep.csv");
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(csv, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);  // the header, two levels in each mode
    EXPECT_NE(lines[0].find(",mode,damping_q16"), std::string::npos) << lines[0];
    EXPECT_NE(lines[4].find(",robust,65536"), std::string::npos) << lines[4];
    EXPECT_TRUE(fs::exists(out / "robust_sweep_damping_65536.png"));
    // The report puts the modes side by side, one row per level, each pick marked.
    std::ifstream hin(out / "report.html");
    const std::string html((std::istreambuf_iterator<char>(hin)), std::istreambuf_iterator<char>());
    const auto side = html.find("the modes and speeds side by side");
    ASSERT_NE(side, std::string::npos);
    const std::string table = html.substr(side, html.find("</table>", side) - side);
    EXPECT_NE(table.find("<th>mode defined, damping off: removed</th><th>mode defined, damping off: change</th>"
                         "<th>mode robust, damping off: removed</th>"),
              std::string::npos)
        << table;
    int picks = 0, marked = 0;
    for (const auto &d : j["dampings"]) picks += d["recommended_thres_level"].is_null() ? 0 : 1;
    for (auto at = table.find(" *</td>"); at != std::string::npos; at = table.find(" *</td>", at + 1)) ++marked;
    EXPECT_GT(picks, 0);
    EXPECT_EQ(marked, picks) << table;
    EXPECT_EQ(cli({"sweep", (dir / "demo" / "frames").string(), "--frame", "1920x1080", "--region", "30x22", "--mode",
                   "defined,fast", "--out", (dir / "bad").string()})
                  .code,
              kExitBadInput);
}

}  // namespace
}  // namespace workbench
