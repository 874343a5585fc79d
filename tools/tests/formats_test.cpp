// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/formats.h"

#include <bit>
#include <cmath>
#include <limits>

#include "test_util.h"

namespace workbench {
namespace {

using test::TempDir;

vexnar_mesh_t awkward_table() {
    vexnar_mesh_t t{};
    t.host_word = 0xDEADBEEFu;
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] = 1.0f + float(p * 221 + n) / 3.0f;
    // Values whose text form is easy to get wrong.
    t.r[0] = std::numeric_limits<float>::denorm_min();
    t.r[1] = -0.0f;
    t.r[2] = std::numeric_limits<float>::max();
    t.r[3] = 0.1f;
    t.b[220] = std::nextafter(8.0f, 0.0f);
    return t;
}

void expect_same_bits(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    EXPECT_EQ(a.host_word, b.host_word);
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            ASSERT_EQ(std::bit_cast<uint32_t>(mesh_plane(a, p)[n]), std::bit_cast<uint32_t>(mesh_plane(b, p)[n]))
                << "plane " << p << " node " << n;
}

TEST(Formats, TablesRoundTripBitForBitInEveryFormat) {
    TempDir dir;
    const vexnar_mesh_t t = awkward_table();
    for (const char *name : {"t.bin", "t.csv", "t.json"}) {
        SCOPED_TRACE(name);
        write_table(dir / name, t);
        expect_same_bits(read_table(dir / name), t);
    }
    // Raw words are little-endian, the leading word first.
    const std::string raw = read_file(dir / "t.bin");
    ASSERT_EQ(raw.size(), kTableBytes);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xEF);
    EXPECT_EQ(static_cast<unsigned char>(raw[3]), 0xDE);
    EXPECT_EQ(static_cast<unsigned char>(raw[4 + 0]), 0x01);  // r[0] = smallest denormal
}

TEST(Formats, NonFiniteGainsSurviveTextForms) {
    TempDir dir;
    vexnar_mesh_t t = awkward_table();
    t.gr[5] = std::numeric_limits<float>::quiet_NaN();
    t.gb[6] = std::numeric_limits<float>::infinity();
    t.b[7] = -std::numeric_limits<float>::infinity();
    for (const char *name : {"t.csv", "t.json"}) {
        SCOPED_TRACE(name);
        write_table(dir / name, t);
        const vexnar_mesh_t back = read_table(dir / name);
        EXPECT_TRUE(std::isnan(back.gr[5]));
        EXPECT_EQ(back.gb[6], t.gb[6]);
        EXPECT_EQ(back.b[7], t.b[7]);
    }
}

TEST(Formats, StatsGridRoundTripsAndIsLittleEndian) {
    TempDir dir;
    StatsGrid g;
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint32_t>(i * 2654435761u);
    g[0] = 0x01020304u;
    g[3071] = UINT32_MAX;
    write_stats_grid(dir / "s.bin", g);
    EXPECT_EQ(read_stats_grid(dir / "s.bin"), g);
    const std::string raw = read_file(dir / "s.bin");
    ASSERT_EQ(raw.size(), kStatsGridBytes);
    EXPECT_EQ(raw.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
}

TEST(Formats, JsonAcceptsFlatPlanesAndOmittedHostWord) {
    std::string j = "{";
    for (const char *k : {"r", "gr", "gb", "b"}) {
        j += std::string(j.size() > 1 ? "," : "") + "\"" + k + "\":[";
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) j += (n ? ",1.5" : "1.5");
        j += "]";
    }
    j += "}";
    const vexnar_mesh_t t = parse_table_json(j, "flat.json");
    EXPECT_EQ(t.host_word, 0u);
    EXPECT_EQ(t.b[220], 1.5f);
}

// Every kind of bad input: the message names the file and says what is wrong.
struct BadInput {
    const char *file;
    std::string content;
    const char *problem;
};

void PrintTo(const BadInput &b, std::ostream *os) { *os << b.file << " (" << b.content.size() << " bytes)"; }

std::string csv_rows(int rows, int cols, const char *value = "1") {
    std::string s;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) s += std::string(c ? "," : "") + value;
        s += "\n";
    }
    return s;
}

std::string csv_with_cell(const char *cell) {
    std::string s = csv_rows(51, 17);
    s += cell;
    s += csv_rows(1, 16).insert(0, ",");
    return s;
}

class FormatsBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(FormatsBadInput, IsRejectedWithFileAndProblem) {
    TempDir dir;
    const BadInput &b = GetParam();
    const auto path = dir / b.file;
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.content.data(), 1, b.content.size(), f);
        std::fclose(f);
    }
    try {
        if (std::string(b.file).rfind("stats", 0) == 0)
            read_stats_grid(path);
        else
            read_table(path);
        FAIL() << "accepted";
    } catch (const FileError &e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(b.problem), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatsBadInput,
    ::testing::Values(
        BadInput{"stats_short.bin", std::string(kStatsGridBytes - 1, '\0'), "wrong size: 12287 bytes, expected 12288"},
        BadInput{"stats_long.bin", std::string(kStatsGridBytes + 4, '\0'), "wrong size: 12292 bytes"},
        BadInput{"stats_empty.bin", "", "wrong size: 0 bytes"},
        BadInput{"table_short.bin", std::string(kTableBytes - 4, '\0'), "wrong size: 3536 bytes, expected 3540"},
        BadInput{"letters.csv", csv_with_cell("abc"), "line 52, value 1: 'abc' is not a"},
        BadInput{"half_number.csv", csv_with_cell("1.5x"), "'1.5x' is not a"},
        BadInput{"empty_cell.csv", csv_with_cell(""), "value 1: '' is not a"},
        BadInput{"out_of_range.csv", csv_with_cell("1e39"), "'1e39' is not a"},
        BadInput{"short_row.csv", csv_rows(10, 17) + csv_rows(1, 16), "line 11: 16 values, expected 17"},
        BadInput{"few_rows.csv", csv_rows(51, 17), "51 rows of gains, expected 52"},
        BadInput{"many_rows.csv", csv_rows(53, 17), "line 53: more than 52 rows"},
        BadInput{"late_host.csv", csv_rows(1, 17) + "host_word,3\n", "host_word must come once"},
        BadInput{"broken.json", "{\"r\": [1, 2", "not valid JSON"},
        BadInput{"array.json", "[1, 2]", "expected a JSON object"},
        BadInput{"missing_plane.json", "{}", "plane 'r' is missing"},
        BadInput{"empty_plane.json", "{\"r\": []}", "plane 'r' has 0 entries"},
        BadInput{"typo.json", "{\"R\": []}", "unknown key 'R'"},
        BadInput{"bad_host.json", "{\"host_word\": -1}", "host_word must be an unsigned 32-bit integer"},
        BadInput{"table.txt", "1", "unknown table format '.txt'"}),
    [](const auto &info) {
        std::string n = info.param.file;
        for (char &c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Formats, JsonValuesAreCheckedOneByOne) {
    const auto plane = [](const std::string &v) {
        std::string s = "[";
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) s += (n ? "," : "") + (n == 7 ? v : std::string("1"));
        return s + "]";
    };
    const auto table = [&](const std::string &v) {
        return "{\"r\":" + plane(v) + ",\"gr\":" + plane("1") + ",\"gb\":" + plane("1") + ",\"b\":" + plane("1") + "}";
    };
    for (const auto &[value, problem] : std::vector<std::pair<std::string, std::string>>{
             {"\"1.0\"", "value 8: \"1.0\" is not a number"},
             {"true", "value 8: true is not a number"},
             {"1e300", "value 8: 1e+300 is out of single-precision range"}}) {
        SCOPED_TRACE(value);
        try {
            parse_table_json(table(value), "t.json");
            FAIL() << "accepted";
        } catch (const FileError &e) {
            EXPECT_NE(std::string(e.what()).find("t.json: plane 'r' " + problem), std::string::npos) << e.what();
        }
    }
}

TEST(Formats, MissingFileAndFolderAreNamed) {
    TempDir dir;
    EXPECT_THROW(
        {
            try {
                read_table(dir / "nothing.csv");
            } catch (const FileError &e) {
                EXPECT_NE(std::string(e.what()).find("nothing.csv: no such file"), std::string::npos);
                throw;
            }
        },
        FileError);
    EXPECT_THROW(read_stats_grid(dir.path()), FileError);  // a folder, not a file
}

TEST(Formats, UnwritableOutputLeavesNothingBehind) {
    TempDir dir;
    const vexnar_mesh_t t = awkward_table();
    // A folder that does not exist, and a "folder" that is a file.
    write_file_atomic(dir / "plain", "x");
    for (const auto &target : {dir / "no" / "t.csv", dir / "plain" / "t.csv"}) {
        SCOPED_TRACE(target.string());
        try {
            write_table(target, t);
            FAIL() << "written";
        } catch (const FileError &e) {
            EXPECT_NE(std::string(e.what()).find(target.string() + ": cannot write"), std::string::npos) << e.what();
        }
    }
    // An existing file is replaced whole, and no temporary file stays.
    write_table(dir / "t.csv", t);
    write_table(dir / "t.csv", t);
    EXPECT_EQ(test::files_in(dir.path()).size(), 2u);
}

}  // namespace
}  // namespace workbench
