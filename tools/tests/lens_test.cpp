// SPDX-License-Identifier: BSD-2-Clause
// The tuner's own lens: a calibration table turned into the lens it corrects,
// the demo's tables derived from it, and the demo run through a measured lens.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "test_util.h"
#include "workbench/formats.h"
#include "workbench/lens.h"

namespace workbench {
namespace {

using test::cli;
using test::TempDir;

const fs::path kMeasured = fs::path(VEXNAR_WORKBENCH_TEST_DATA) / "lens_imx219" / "cal.csv";
constexpr int kCentre = 6 * VEXNAR_MESH_COLS + 8;

// A table whose planes differ in scale and shape: the lens is its inverse,
// each plane 1 at the centre whatever its scale (a white-balance ratio in the
// table says nothing about the lens).
TEST(Lens, FalloffIsTheInverseOfTheTableNormalisedToItsCentre) {
    vexnar_mesh_t cal{};
    const float scale[4] = {1.8f, 1.0f, 1.0f, 2.5f};
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            mesh_plane(cal, p)[n] =
                scale[p] * (1.0f + 0.01f * float((n % VEXNAR_MESH_COLS - 8) * (n % VEXNAR_MESH_COLS - 8) + p));
    const vexnar_mesh_t f = lens_falloff(cal, "cal.csv");
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(mesh_plane(f, p)[kCentre], 1.0f) << p;
        for (int n : {0, 100, 220}) {
            // Exact up to the two roundings of a double quotient to float.
            const double want = double(mesh_plane(cal, p)[kCentre]) / double(mesh_plane(cal, p)[n]);
            EXPECT_NEAR(mesh_plane(f, p)[n], want, 1e-6 * want) << p << " " << n;
        }
    }
    // The derived tables: smallest gain 1, the base correcting more than the applied.
    const vexnar_mesh_t applied = lens_applied_table(cal, "cal"), base = lens_base_table(cal, "cal");
    for (const vexnar_mesh_t *t : {&applied, &base}) {
        float m = t->r[0];
        for (int p = 0; p < 4; ++p)
            for (int n = 0; n < VEXNAR_MESH_NODES; ++n) m = std::min(m, mesh_plane(*t, p)[n]);
        EXPECT_EQ(m, 1.0f);
    }
    EXPECT_GT(base.gr[0] / base.gr[kCentre], applied.gr[0] / applied.gr[kCentre]);
}

TEST(Lens, UnusableCalibrationGainIsNamed) {
    for (const float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        vexnar_mesh_t cal{};
        for (int p = 0; p < 4; ++p) std::fill_n(mesh_plane(cal, p), VEXNAR_MESH_NODES, 1.0f);
        cal.b[VEXNAR_MESH_COLS + 2] = bad;
        try {
            lens_falloff(cal, "cal.csv");
            FAIL() << "accepted " << bad;
        } catch (const FileError &e) {
            EXPECT_NE(std::string(e.what()).find("cal.csv: B row 1 column 2"), std::string::npos) << e.what();
        }
    }
}

// Finite, positive gains whose ratios no float holds: the lens made from
// them is refused, naming the lens table (not --applied or --base), before anything
// is rendered or written.
TEST(Lens, ALensWhoseGainsSpanTooWideARangeIsNamed) {
    TempDir dir;
    struct Case {
        const char *name;
        std::function<void(vexnar_mesh_t &)> make;
        const char *problem;
    };
    const std::vector<Case> cases{
        {"subnormal", [](vexnar_mesh_t &t) { t.gr[3] = 1e-40f; },
         "fall-off (the table's inverse, 1 at the centre) at Gr row 0 column 3 is inf"},
        {"alternating",
         [](vexnar_mesh_t &t) {
             for (int p = 0; p < 4; ++p)
                 for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] = n % 2 ? 1e20f : 1e-20f;
         },
         "gains span too wide a range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vexnar_mesh_t cal{};
        for (int p = 0; p < 4; ++p) std::fill_n(mesh_plane(cal, p), VEXNAR_MESH_NODES, 1.0f);
        c.make(cal);
        const fs::path lens = dir / (std::string(c.name) + ".bin");
        write_table(lens, cal);
        const auto r = cli({"demo", "--lens", lens.string(), "--out", (dir / "e").string(), "--frames", "1", "--frame",
                            "1920x1080", "--region", "30x22"});
        EXPECT_EQ(r.code, kExitBadInput) << r.out;
        EXPECT_NE(r.err.find(lens.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        for (const char *other : {"--applied", "--base"}) EXPECT_EQ(r.err.find(other), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "e"));
    }
}

std::vector<std::array<double, 2>> printed_residuals(const std::string &out) {
    const std::regex line(R"((R|B)/G worst corner vs centre: before +([-+0-9.]+) %   after +([-+0-9.]+) %)");
    std::vector<std::array<double, 2>> v;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        v.push_back({std::stod((*it)[2]), std::stod((*it)[3])});
    return v;
}

// A measured module's lens, not the built-in one: the demo runs through it and
// the grey card's colour shading is smaller after the estimation than before.
TEST(Lens, DemoThroughAMeasuredLensReducesTheResidual) {
    TempDir dir;
    const fs::path out = dir / "demo";
    const auto r = cli({"demo", "--lens", kMeasured.string(), "--out", out.string(), "--frames", "2", "--frame",
                        "1920x1080", "--region", "30x22"});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    EXPECT_NE(r.out.find("lens: the one " + kMeasured.string() +
                         " corrects; applied table: made from the lens; base table: made from the lens\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("default"), std::string::npos) << r.out;
    const auto printed = printed_residuals(r.out);
    ASSERT_EQ(printed.size(), 4u) << r.out;
    const double before = printed[0][0], after = printed[0][1];  // grey card R/G
    EXPECT_GT(std::fabs(before), 5.0) << "the default applied table leaves a visible cast";
    EXPECT_LT(std::fabs(after), 0.5 * std::fabs(before)) << r.out;

    // Not the built-in lens: the grey card before differs from the built-in demo's.
    const auto builtin =
        cli({"demo", "--out", (dir / "b").string(), "--frames", "1", "--frame", "1920x1080", "--region", "30x22"});
    ASSERT_EQ(builtin.code, kExitOk);
    EXPECT_NE(printed_residuals(builtin.out)[1][0], printed[1][0]) << "B/G before";

    // The tables written are the defaults derived from the lens.
    const vexnar_mesh_t cal = read_table(kMeasured);
    const vexnar_mesh_t applied = read_table(out / "applied.csv"), base = read_table(out / "base.csv");
    const vexnar_mesh_t want_applied = lens_applied_table(cal, "cal"), want_base = lens_base_table(cal, "cal");
    EXPECT_EQ(std::memcmp(&applied, &want_applied, sizeof applied), 0);
    EXPECT_EQ(std::memcmp(&base, &want_base, sizeof base), 0);
}

// --applied and --base replace the defaults; unusable tables are bad input.
TEST(Lens, DemoTakesAppliedAndBaseTables) {
    TempDir dir;
    vexnar_mesh_t flat{};
    for (int p = 0; p < 4; ++p) std::fill_n(mesh_plane(flat, p), VEXNAR_MESH_NODES, 1.0f);
    write_table(dir / "flat.json", flat);
    const auto r = cli({"demo", "--lens", kMeasured.string(), "--applied", (dir / "flat.json").string(), "--out",
                        (dir / "d").string(), "--frames", "1", "--frame", "1920x1080", "--region", "30x22"});
    ASSERT_EQ(r.code, kExitOk) << r.out << r.err;
    const vexnar_mesh_t applied = read_table(dir / "d" / "applied.csv");
    EXPECT_EQ(std::memcmp(&applied, &flat, sizeof flat), 0);
    // Nothing corrects the lens: the cast before is the lens's whole colour shading.
    EXPECT_GT(std::fabs(printed_residuals(r.out)[0][0]), 10.0) << r.out;

    flat.gb[7] = 0.0f;
    write_table(dir / "bad.csv", flat);
    for (const char *opt : {"--applied", "--base", "--lens"}) {
        const auto bad = cli({"demo", opt, (dir / "bad.csv").string(), "--out", (dir / "e").string(), "--frames", "1",
                              "--frame", "1920x1080", "--region", "30x22"});
        EXPECT_EQ(bad.code, kExitBadInput) << opt;
        EXPECT_NE(bad.err.find("bad.csv"), std::string::npos) << opt << bad.err;
        EXPECT_NE(bad.err.find("Gb row 0 column 7"), std::string::npos) << opt << bad.err;
        EXPECT_FALSE(fs::exists(dir / "e")) << opt << ": nothing written for bad input";
    }
}

}  // namespace
}  // namespace workbench
