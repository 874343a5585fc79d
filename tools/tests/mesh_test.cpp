// SPDX-License-Identifier: BSD-2-Clause
// mesh: a module's calibration into the 17 x 13 table, checked against the
// tables the tests' measured lenses were made from, between calibrated
// colour temperatures, outside them and as the calibration file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "test_util.h"
#include "workbench/formats.h"

namespace workbench {
namespace {

using test::cli;
using test::TempDir;

const fs::path kData = fs::path(VEXNAR_WORKBENCH_TEST_DATA);
const std::string kAlsc = (kData / ".." / ".." / ".." / "data" / "alsc_tables.json").string();
constexpr int kCentre = 6 * VEXNAR_MESH_COLS + 8;

vexnar_mesh_t mesh(const TempDir &dir, const std::vector<std::string> &args, std::string *err = nullptr) {
    std::vector<std::string> a{"mesh", kAlsc, "--out", (dir / "t.bin").string()};
    a.insert(a.end(), args.begin(), args.end());
    const auto r = cli(a);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    if (err) *err = r.err;
    return read_table(dir / "t.bin");
}

// The measured lenses of the tests were made from this file at full
// luminance strength; the fixtures keep 6 significant digits.
TEST(Mesh, ReproducesTheMeasuredLensFixtures) {
    const TempDir dir;
    struct Case {
        const char *sensor, *kelvin, *fixture;
    };
    for (const Case c :
         {Case{"imx219", "3850", "lens_imx219/cal.csv"}, Case{"imx219", "3000", "lens_imx219/cal_3000.csv"},
          Case{"imx219", "6000", "lens_imx219/cal_6000.csv"}, Case{"imx477", "4850", "lens_imx477/cal.csv"}}) {
        const vexnar_mesh_t got = mesh(dir, {"--sensor", c.sensor, "--grid", "vc4", "--kelvin", c.kelvin});
        const vexnar_mesh_t want = read_table(kData / c.fixture);
        for (int p = 0; p < 4; ++p)
            for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
                ASSERT_NEAR(mesh_plane(got, p)[n], mesh_plane(want, p)[n], 1e-5)
                    << c.fixture << " plane " << p << " node " << n;
    }
}

// Midway in mired between 3850 K and 6000 K, each colour gain is the mean of
// the two (the luminance does not change with the illuminant); midway in
// kelvin it is not. Up to float rounding of the planes.
TEST(Mesh, InterpolatesLinearlyInMired) {
    const TempDir dir;
    const auto at = [&](const std::string &k) {
        return mesh(dir, {"--sensor", "imx219", "--grid", "16x12", "--kelvin", k});
    };
    const vexnar_mesh_t a = at("3850"), b = at("6000"), mid = at(std::to_string(2.0 / (1.0 / 3850 + 1.0 / 6000)));
    double worst = 0.0;
    for (int p : {int(kR), int(kB)})
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const auto ratio = [&](const vexnar_mesh_t &t) { return double(mesh_plane(t, p)[n]) / double(t.gr[n]); };
            EXPECT_EQ(mid.gr[n], a.gr[n]);
            worst = std::max(worst, std::abs(ratio(mid) - (ratio(a) + ratio(b)) / 2));
        }
    EXPECT_LT(worst, 1e-6);
    const vexnar_mesh_t in_kelvin = at("4925");
    EXPECT_GT(std::abs(double(in_kelvin.r[0]) - double(mid.r[0])), 1e-3);
}

// Outside the calibrated range (imx296's vc4 tables are of 4000 K and
// 6000 K) the nearest table, bit for bit, with a warning; inside, none.
TEST(Mesh, OutsideTheCalibratedRangeTakesTheNearestTableAndWarns) {
    const TempDir dir;
    std::string err;
    const vexnar_mesh_t edge = mesh(dir, {"--sensor", "imx296", "--grid", "vc4", "--kelvin", "4000"}, &err);
    EXPECT_EQ(err, "");
    const vexnar_mesh_t below = mesh(dir, {"--sensor", "imx296", "--grid", "vc4", "--kelvin", "3000"}, &err);
    EXPECT_NE(err.find("warning: 3000 K is outside the calibrated 4000-6000 K"), std::string::npos) << err;
    EXPECT_EQ(encode_table_raw(below), encode_table_raw(edge));
}

// A base table keeps the file's luminance strength (imx219 vc4: 0.7), and
// --luminance-strength overrides either default.
TEST(Mesh, LuminanceStrength) {
    const TempDir dir;
    const std::vector<std::string> at{"--sensor", "imx219", "--grid", "vc4", "--kelvin", "3850"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), at.begin(), at.end());
        return mesh(dir, more);
    };
    const vexnar_mesh_t lens = with({}), base = with({"--as-base"}), flat = with({"--luminance-strength", "0"});
    EXPECT_EQ(encode_table_raw(with({"--as-base", "--luminance-strength", "1"})), encode_table_raw(lens));
    for (int n : {0, kCentre, 220}) {
        EXPECT_EQ(flat.gr[n], 1.0f);
        // (lut - 1) x S + 1 is linear in the lut, so in the resampled value too.
        EXPECT_NEAR(base.gr[n], (double(lens.gr[n]) - 1) * 0.7 + 1, 1e-6) << n;
    }
}

// --all: the calibration file, a JSON list of {"kelvin", "table"} at every
// calibrated colour temperature, each table the one --kelvin writes.
TEST(Mesh, AllWritesTheCalibrationFile) {
    const TempDir dir;
    const auto r =
        cli({"mesh", kAlsc, "--sensor", "ov5647", "--grid", "vc4", "--all", "--out", (dir / "cal.json").string()});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::ifstream in(dir / "cal.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    ASSERT_TRUE(j.is_array());
    std::vector<int> kelvins;
    for (const auto &e : j) {
        ASSERT_EQ(e.size(), 2u);
        kelvins.push_back(e.at("kelvin").get<int>());
        const vexnar_mesh_t single =
            mesh(dir, {"--sensor", "ov5647", "--grid", "vc4", "--kelvin", std::to_string(kelvins.back())});
        EXPECT_EQ(encode_table_raw(parse_table_json(e.at("table").dump(), "table")), encode_table_raw(single));
    }
    EXPECT_EQ(kelvins, (std::vector<int>{3000, 5000, 6500}));
}

// What cannot be made is refused by name, and nothing is written.
TEST(Mesh, RefusesWhatItCannotMake) {
    const TempDir dir;
    const std::string out = (dir / "t.csv").string();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<Case> cases{
        {{"--sensor", "imx219", "--kelvin", "3850"},
         "holds several cell grids, pisp (32x32), vc4 (16x12): choose one with --grid"},
        {{"--sensor", "imx219", "--grid", "8x8", "--kelvin", "3850"}, "has no grid '8x8'"},
        {{"--sensor", "nosuch", "--kelvin", "3850"}, "no sensor 'nosuch'; it has imx219"},
        {{"--sensor", "imx219", "--grid", "vc4"}, "give --kelvin K for one table, or --all"},
        {{"--sensor", "imx219", "--grid", "vc4", "--kelvin", "3850", "--all"},
         "give --kelvin K for one table, or --all"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> a{"mesh", kAlsc, "--out", out};
        a.insert(a.end(), c.args.begin(), c.args.end());
        const auto r = cli(a);
        EXPECT_EQ(r.code, kExitBadInput) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // A damaged file: a colour table one cell short.
    nlohmann::json j = nlohmann::json::parse(std::ifstream(kAlsc));
    j["sensors"]["imx219"]["vc4"]["calibrations_Cr"][1]["table"].erase(0);
    std::ofstream(dir / "bad.json") << j.dump();
    const auto r = cli(
        {"mesh", (dir / "bad.json").string(), "--sensor", "imx219", "--grid", "vc4", "--kelvin", "3850", "--out", out});
    EXPECT_EQ(r.code, kExitBadInput);
    EXPECT_NE(r.err.find("imx219.vc4.calibrations_Cr at 3850 K: expected a list of 192 gains"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace workbench
