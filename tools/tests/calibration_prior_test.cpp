// SPDX-License-Identifier: BSD-2-Clause
// --calibration and the tuning file's "calibration": the calibration file
// that mesh --all writes read back as written, a file that is not one
// refused by entry and problem, tables the library refuses reported with its
// reason by every command that estimates (so each sets them on its
// instance), and the colour temperature in each frame's summary only where
// the library gives one.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "kit/synth.h"
#include "test_util.h"
#include "workbench/formats.h"
#include "workbench/prior.h"
#include "workbench/recording.h"

namespace workbench {
namespace {

using nlohmann::json;
using test::cli;
using test::CliResult;
using test::TempDir;

const fs::path kData = fs::path(VEXNAR_WORKBENCH_TEST_DATA);
const std::string kAlsc = (kData / ".." / ".." / ".." / "data" / "alsc_tables.json").string();
constexpr const char *kFrame = "1920x1080", *kRegion = "30x22";

void write_text(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

json read_json(const fs::path &p) {
    std::ifstream in(p);
    return json::parse(in);
}

bool same_bits(const vexnar_mesh_t &a, const vexnar_mesh_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// imx219's calibration (3000, 3850 and 6000 K) as mesh --all writes it, and
// a two-frame recording of a grey card through the built-in lens.
class Prior : public ::testing::Test {
  protected:
    void SetUp() override {
        const CliResult m =
            cli({"mesh", kAlsc, "--sensor", "imx219", "--grid", "vc4", "--all", "--out", cal().string()});
        ASSERT_EQ(m.code, kExitOk) << m.err;
        fs::create_directories(rec());
        const Geometry g = kSensor1080p;
        const vexnar_mesh_t applied = kit::partial_applied_table(g), base = kit::base_table(g);
        for (int f = 0; f < 2; ++f)
            write_recorded_frame(rec(), f, kit::render_statistics(g, kit::Scene::kGreyCard, 0, 1, applied), applied,
                                 base, VEXNAR_MODE_ROBUST, kDampingOff);
    }
    fs::path cal() const { return dir_ / "cal.json"; }
    fs::path rec() const { return dir_ / "rec"; }

    // The calibration file with `edit` applied to its JSON.
    fs::path edited(const std::string &name, const std::function<void(json &)> &edit) const {
        json j = read_json(cal());
        edit(j);
        write_text(dir_ / name, j.dump());
        return dir_ / name;
    }

    // Each command that estimates, on the recording or its first frame, with `extra` options.
    std::vector<std::vector<std::string>> every_command(const std::vector<std::string> &extra) const {
        const std::string r = rec().string(), out = (dir_ / "out").string();
        std::vector<std::vector<std::string>> v{
            {"demo", "--frames", "1", "--frame", kFrame, "--region", kRegion, "--mode", "robust", "--out", out},
            {"estimate", "--frame", kFrame, "--region", kRegion, "--from", r, "--index", "0", "--out", out + ".csv"},
            {"replay", r, "--frame", kFrame, "--region", kRegion, "--out", out},
            {"sweep", r, "--frame", kFrame, "--region", kRegion, "--levels", "8", "--out", out},
            {"step", "--frames", "2", "--step-at", "1", "--damping", "65536", "--mode", "robust", "--out", out}};
        for (auto &c : v) c.insert(c.end(), extra.begin(), extra.end());
        return v;
    }

    // Whether the library places a robust frame's scene along this
    // calibration, asked of an instance directly on the recording's first frame.
    bool library_places_the_scene() const {
        Session lib(kSensor1080p, kDefaultThres, kDampingOff, VEXNAR_MODE_ROBUST);
        lib.set_calibration(read_calibration_prior(cal()));
        const FrameInputs in = read_recorded_inputs(scan_recording(rec()).frame(0));
        vexnar_mesh_t out{};
        EXPECT_EQ(lib.estimate(in.stats, in.applied, in.base, out).rc, VEXNAR_OK);
        return lib.estimated_kelvin().has_value();
    }

    TempDir dir_;
};

// The file mesh --all writes is read back with its colour temperatures in
// order and each table bit for bit as mesh --kelvin writes it alone.
TEST_F(Prior, ReadsTheFileMeshAllWrites) {
    const CalibrationPrior p = read_calibration_prior(cal());
    EXPECT_EQ(p.kelvin, (std::vector<uint32_t>{3000, 3850, 6000}));
    ASSERT_EQ(p.tables.size(), 3u);
    for (std::size_t k = 0; k < p.kelvin.size(); ++k) {
        const fs::path one = dir_ / ("t" + std::to_string(k) + ".json");
        ASSERT_EQ(cli({"mesh", kAlsc, "--sensor", "imx219", "--grid", "vc4", "--kelvin", std::to_string(p.kelvin[k]),
                       "--out", one.string()})
                      .code,
                  kExitOk);
        EXPECT_TRUE(same_bits(p.tables[k], read_table(one))) << p.kelvin[k] << " K";
    }
}

// A file that is not a calibration is refused before any work, by the
// entry and what is wrong with it, with exit 2.
TEST_F(Prior, AFileThatIsNotACalibrationIsRefusedByEntry) {
    struct Case {
        std::string name;
        std::function<void(json &)> edit;
        std::string said;
    };
    const std::vector<Case> cases{
        {"object.json", [](json &j) { j = j[0]; }, "a calibration is a list of {\"kelvin\": K, \"table\": TABLE}"},
        {"empty.json", [](json &j) { j = json::array(); }, "the list is empty"},
        {"extra.json", [](json &j) { j[1]["lux"] = 100; }, "entry 2: expected {\"kelvin\": K, \"table\": TABLE}"},
        {"no_table.json", [](json &j) { j[2].erase("table"); }, "entry 3: expected"},
        {"zero.json", [](json &j) { j[0]["kelvin"] = 0; }, "entry 1: \"kelvin\" must be a whole number"},
        {"half.json", [](json &j) { j[0]["kelvin"] = 2999.5; }, "entry 1: \"kelvin\" must be a whole number"},
        {"text.json", [](json &j) { j[0]["kelvin"] = "3000"; }, "entry 1: \"kelvin\" must be a whole number"},
        {"plane.json", [](json &j) { j[1]["table"].erase("b"); }, "entry 2 \"table\": plane 'b' is missing"},
    };
    for (const Case &c : cases) {
        const fs::path bad = edited(c.name, c.edit);
        const CliResult r = cli({"estimate", "--frame", kFrame, "--region", kRegion, "--from", rec().string(),
                                 "--index", "0", "--calibration", bad.string(), "--out", (dir_ / "o.csv").string()});
        EXPECT_EQ(r.code, kExitBadInput) << c.name;
        EXPECT_NE(r.err.find(bad.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "o.csv")) << c.name;
    }
    write_text(dir_ / "broken.json", "[{\"kelvin\": 3000,");
    const CliResult r =
        cli({"estimate", "--frame", kFrame, "--region", kRegion, "--from", rec().string(), "--index", "0",
             "--calibration", (dir_ / "broken.json").string(), "--out", (dir_ / "o.csv").string()});
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("broken.json: not valid JSON"), std::string::npos) << r.err;
}

// Tables in the right form that the library does not take as a calibration
// (colour temperatures out of order; a single table) are refused by every
// command with the library's own reason: each command hands them to its
// instance, and nothing is estimated.
TEST_F(Prior, EveryCommandGivesTheLibrarysReasonForACalibrationItRefuses) {
    const fs::path swapped = edited("swapped.json", [](json &j) { std::swap(j[0]["kelvin"], j[1]["kelvin"]); });
    const fs::path single = edited("single.json", [](json &j) { j = json::array({j[0]}); });
    for (const fs::path &bad : {swapped, single})
        for (const auto &args : every_command({"--calibration", bad.string()})) {
            const CliResult r = cli(args);
            EXPECT_EQ(r.code, kExitBadInput) << args[0] << " " << bad.filename() << ": " << r.out;
            const std::string said = bad.string() + ": the library refuses this calibration: ";
            const auto at = r.err.find(said);
            ASSERT_NE(at, std::string::npos) << args[0] << ": " << r.err;
            EXPECT_GT(r.err.size(), at + said.size() + 2) << args[0] << ": no reason given: " << r.err;
            EXPECT_FALSE(fs::exists(dir_ / "out" / "summary.json")) << args[0];
        }
}

// The calibration accepted: every command runs with it. A robust frame's
// summary carries the colour temperature exactly where the library gives
// one with a calibration (the library's estimate may not place scenes yet),
// on the calibration's path (the calibrated range and 20 % of it beyond
// either end, in mired) and with a confidence in [0, 1]; without a
// calibration it is absent.
TEST_F(Prior, TheEstimatedColourTemperatureIsInTheFramesSummaryWhereTheLibraryGivesIt) {
    for (const bool with : {false, true}) {
        const std::vector<std::string> extra = with
                                                   ? std::vector<std::string>{"--calibration", cal().string(), "--json"}
                                                   : std::vector<std::string>{"--json"};
        for (const auto &args : every_command(extra)) {
            fs::remove_all(dir_ / "out");
            const CliResult r = cli(args);
            ASSERT_EQ(r.code, kExitOk) << args[0] << ": " << r.err;
            const json j = json::parse(r.out);
            // The frame's summary: estimate's document, replay's summary.jsonl line, sweep's level,
            // step's and the demo's frame.
            json frame;
            if (args[0] == "estimate") frame = j;
            if (args[0] == "demo") frame = j["frames"][0];
            if (args[0] == "step") frame = j["speeds"][0]["per_frame"][1];
            if (args[0] == "sweep") frame = j["levels"][0];
            if (args[0] == "replay") {
                std::ifstream lines(dir_ / "out" / "summary.jsonl");
                std::string last, line;
                while (std::getline(lines, line)) last = line;
                frame = json::parse(last);
            }
            if (!with) {
                EXPECT_FALSE(frame.contains("estimated_kelvin")) << args[0];
                continue;
            }
            ASSERT_EQ(frame.contains("estimated_kelvin"), library_places_the_scene())
                << args[0] << ": " << frame.dump();
            if (!library_places_the_scene()) continue;
            // The path runs 20 % of its span beyond either end, in mired (1e6 / K), rounded to whole kelvin.
            const double hot = 1e6 / 6000, cold = 1e6 / 3000, beyond = 0.2 * (cold - hot);
            EXPECT_GE(frame["estimated_kelvin"].get<double>(), std::floor(1e6 / (cold + beyond))) << args[0];
            EXPECT_LE(frame["estimated_kelvin"].get<double>(), std::ceil(1e6 / (hot - beyond))) << args[0];
            EXPECT_GE(frame["kelvin_confidence"].get<double>(), 0.0) << args[0];
            EXPECT_LE(frame["kelvin_confidence"].get<double>(), 1.0) << args[0];
        }
    }
}

// A tuning file gives the calibration inline or as a path relative to its
// folder; a bad inline list is refused naming the tuning file's key, and
// --calibration stands over either.
TEST_F(Prior, ATuningFileGivesTheCalibrationInlineOrAsAPath) {
    const std::string inline_list = read_json(cal()).dump();
    json swapped = read_json(cal());
    std::swap(swapped[0]["kelvin"], swapped[1]["kelvin"]);
    const auto estimate = [&](const std::string &config, const std::vector<std::string> &extra) {
        write_text(dir_ / "camera.json", config);
        std::vector<std::string> a{"--config",
                                   (dir_ / "camera.json").string(),
                                   "estimate",
                                   "--frame",
                                   kFrame,
                                   "--region",
                                   kRegion,
                                   "--from",
                                   rec().string(),
                                   "--index",
                                   "0",
                                   "--out",
                                   (dir_ / "o.csv").string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return cli(a);
    };
    EXPECT_EQ(estimate(R"({"calibration": )" + inline_list + "}", {}).code, kExitOk);
    EXPECT_EQ(estimate(R"({"calibration": "cal.json"})", {}).code, kExitOk);
    const CliResult refused = estimate(R"({"calibration": )" + swapped.dump() + "}", {});
    EXPECT_EQ(refused.code, kExitBadInput);
    EXPECT_NE(refused.err.find("camera.json: \"calibration\": the library refuses this calibration: "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(estimate(R"({"calibration": [{"kelvin": 3000}]})", {}).err.find("camera.json: \"calibration\": entry 1"),
              std::string::npos);
    EXPECT_NE(estimate(R"({"calibration": 3000})", {}).err.find("\"calibration\" must be a calibration file's path"),
              std::string::npos);
    EXPECT_EQ(estimate(R"({"calibration": )" + swapped.dump() + "}", {"--calibration", cal().string()}).code, kExitOk);
}

// The calibration file is one of the command's inputs: no output replaces it.
TEST_F(Prior, NoOutputReplacesTheCalibrationFile) {
    const std::string before = read_json(cal()).dump();
    const CliResult r = cli({"estimate", "--frame", kFrame, "--region", kRegion, "--from", rec().string(), "--index",
                             "0", "--calibration", cal().string(), "--out", cal().string()});
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_EQ(read_json(cal()).dump(), before);
}

// The demo's sky, with a calibration, beside the same frames through an
// instance without it: that instance's grey card is exactly what the demo
// gives without --calibration. The sky itself is bluer at the top: its log
// R/G rises from the top corners to the bottom ones by its 0.12 span times
// 0.86, where the corner blocks' median regions lie (0.86 of the way out).
TEST_F(Prior, TheDemoShowsTheSkyWithAndWithoutTheCalibration) {
    const auto demo = [&](const std::vector<std::string> &more) {
        std::vector<std::string> a{"demo",
                                   "--scene",
                                   "sky",
                                   "--mode",
                                   "robust",
                                   "--frames",
                                   "2",
                                   "--frame",
                                   kFrame,
                                   "--region",
                                   kRegion,
                                   "--lens",
                                   (kData / "lens_imx219" / "cal.csv").string(),
                                   "--out",
                                   (dir_ / "sky").string(),
                                   "--json"};
        a.insert(a.end(), more.begin(), more.end());
        const CliResult r = cli(a);
        EXPECT_EQ(r.code, kExitOk) << r.err;
        return json::parse(r.out);
    };
    const json with = demo({"--calibration", cal().string()}), without = demo({});
    EXPECT_EQ(with["scene"], "sky");
    EXPECT_EQ(with["calibration"]["kelvin"], json::array({3000, 3850, 6000}));
    EXPECT_EQ(with["calibration"]["grey_card_every_frame_after_without"], without["grey_card_every_frame_after"]);
    for (std::size_t f = 0; f < 2; ++f)
        EXPECT_EQ(with["frames"][f]["grey_card_after_without_calibration"], without["frames"][f]["grey_card_after"]);
    EXPECT_FALSE(without.contains("calibration"));
    // The sky's own log R/G at a corner: the scene's corner over the grey card's.
    const auto sky = [&](const char *corner) {
        const auto ratio = [&](const json &r) { return 1.0 + r["rg_corner_pct"][corner].get<double>() / 100.0; };
        return std::log(ratio(with["scene_last_frame"]["before"]) / ratio(with["grey_card"]["before"]));
    };
    for (const auto &[bottom, top] : {std::pair{"bottom_left", "top_left"}, {"bottom_right", "top_right"}})
        EXPECT_NEAR(sky(bottom) - sky(top), 2 * 0.86 * 0.06, 0.005) << bottom;
}

}  // namespace
}  // namespace workbench
