// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/formats.h"
#include "workbench/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "test_util.h"

namespace workbench {
namespace {

using test::TempDir;

// Gives node n of plane p the gain 1 + (p * 221 + n) / 3, so no two nodes share a value and a
// swapped plane or shifted node shows up. Two thirds of these gains have no exact binary form:
// plane 0, node 4 is 2.333..., which comes back only if the text keeps enough digits. A few nodes
// are then overwritten with harder values.
vexnar_mesh_t awkward_table() {
    vexnar_mesh_t t{};
    // Four different bytes, so a wrong byte order is visible, and above INT32_MAX, so a reader
    // that goes through a signed 32-bit integer would not return it.
    t.host_word = 0xDEADBEEFu;
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] = 1.0f + float(p * 221 + n) / 3.0f;
    // Values whose text form is easy to get wrong.
    t.r[0] = std::numeric_limits<float>::denorm_min();
    // Equal to 0.0f under ==, so only a comparison of bits notices when a text form drops the
    // sign.
    t.r[1] = -0.0f;
    t.r[2] = std::numeric_limits<float>::max();
    t.r[3] = 0.1f;
    // The float just below 8 is 8 - 2^-21, about 7.9999995; printed with six digits it becomes 8.
    // It also sits in the last node of the last plane, where a reader that stops early would miss
    // it.
    t.b[220] = std::nextafter(8.0f, 0.0f);
    return t;
}

// Compares bit patterns rather than values, so -0 differs from 0 and a NaN can equal itself. The
// ASSERT leaves only this helper, at the first node that differs: one message instead of up to
// 884, and the calling test goes on.
void expect_same_bits(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    EXPECT_EQ(a.host_word, b.host_word);
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            ASSERT_EQ(std::bit_cast<uint32_t>(mesh_plane(a, p)[n]), std::bit_cast<uint32_t>(mesh_plane(b, p)[n]))
                << "plane " << p << " node " << n;
}

// The extension alone selects the format in both write_table and read_table, so one loop covers
// raw, CSV and JSON. The raw file is then checked byte by byte, because a writer and a reader that
// agree on a wrong layout would still pass the round trip.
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
    // 4 bytes of host word plus 4 planes of 221 floats of 4 bytes: 4 + 3536 = 3540.
    ASSERT_EQ(raw.size(), kTableBytes);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0xEF);
    EXPECT_EQ(static_cast<unsigned char>(raw[3]), 0xDE);
    // The first gain starts at byte 4, behind the host word. The smallest denormal has the bits
    // 0x00000001, so its low byte comes first as 0x01.
    EXPECT_EQ(static_cast<unsigned char>(raw[4 + 0]), 0x01);  // r[0] = smallest denormal
}

// Infinities written as text must come back as infinities, although a finite number that
// overflows, such as 1e39 in the bad-input cases, is refused. The readers therefore have to tell
// the two apart.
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
        // Only NaN-ness is required, not the same payload bits, which is why expect_same_bits is
        // not used on this table.
        EXPECT_TRUE(std::isnan(back.gr[5]));
        EXPECT_EQ(back.gb[6], t.gb[6]);
        EXPECT_EQ(back.b[7], t.b[7]);
    }
}

TEST(Formats, StatsGridRoundTripsAndIsLittleEndian) {
    TempDir dir;
    StatsGrid g;
    // The cast keeps the low 32 bits of the product. The multiplier is odd, so different indices
    // give different words, and a displaced or repeated cell cannot go unnoticed.
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint32_t>(i * 2654435761u);
    g[0] = 0x01020304u;
    // The last of the 3072 cells (12288 bytes / 4) holds the largest count a cell can take.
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
        // The text is still the lone "{" before the first key, so a size above 1 means a plane
        // came before and a comma is due.
        j += std::string(j.size() > 1 ? "," : "") + "\"" + k + "\":[";
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) j += (n ? ",1.5" : "1.5");
        j += "]";
    }
    j += "}";
    const vexnar_mesh_t t = parse_table_json(j, "flat.json");
    EXPECT_EQ(t.host_word, 0u);
    // 1.5 is exact in binary, so plain equality is enough. b[220] is the last number of the last
    // plane, which shows that the flat arrays were read to their end.
    EXPECT_EQ(t.b[220], 1.5f);
}

// Every kind of bad input: the message names the file and says what is wrong.
struct BadInput {
    // The name steers the test: a leading "stats" selects the stats grid reader, "{plane}" the
    // layout with one file per plane, and otherwise the extension decides the table format. It
    // also becomes the test's name, so it must stay unique once its punctuation is replaced.
    const char *file;
    std::string content;
    // A part of the expected message, not the whole of it; the file name is checked separately.
    const char *problem;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Name and size
// stand in for the content, which can be thousands of zero bytes.
void PrintTo(const BadInput &b, std::ostream *os) { *os << b.file << " (" << b.content.size() << " bytes)"; }

// Each row ends with a newline, the last one too, so results can be joined with + and still count
// as whole rows.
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
    // The reader gets this path with "{plane}" still in it and fills in the plane itself; the name
    // with the placeholder replaced is where the content goes and what the message must contain.
    const auto path = dir / b.file;
    // A per-plane name: the R plane's file (the first read) holds the content, and the message names it.
    std::string file = path.string();
    if (const auto k = file.find("{plane}"); k != std::string::npos) file.replace(k, 7, "r");
    {
        // The file must be closed before the read, since fwrite may still hold the bytes in its
        // buffer. Empty content still creates a file, as the case of 0 bytes needs.
        std::FILE *f = std::fopen(file.c_str(), "wb");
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
        // Only FileError is caught. Any other exception type leaves the test body and is reported
        // as a failure, so the type is part of what is checked.
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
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
        BadInput{"few_rows.csv", csv_rows(51, 17),
                 "51 rows of gains; a table is 52 rows of 17 gains (planes R, Gr, Gb, B"},
        BadInput{"one_plane.csv", "c0,c1\n" + csv_rows(13, 17), "13 rows of gains: one plane, not a table"},
        BadInput{"mixed_header.csv", "x,1" + csv_rows(1, 15).insert(0, ",") + csv_rows(52, 17), "'x' is not a"},
        BadInput{"two_headers.csv", "a,b\nc,d\n" + csv_rows(52, 17), "line 2: 2 values, expected 17; a table is"},
        BadInput{"plane_{plane}.csv", csv_rows(12, 17), "12 rows of gains; a plane is 13 rows of 17 gains"},
        BadInput{"plane_{plane}.bin", std::string(kTableBytes, '\0'), "a plane is 221 little-endian 32-bit floats"},
        BadInput{"plane_{plane}.json", "{\"r\": []}", "the plane must be an array"},
        BadInput{"many_rows.csv", csv_rows(53, 17), "line 53: more than 52 rows"},
        BadInput{"late_host.csv", csv_rows(1, 17) + "host_word,3\n", "host_word must come once"},
        BadInput{"broken.json", "{\"r\": [1, 2", "not valid JSON"},
        BadInput{"array.json", "[1, 2]", "an array: one plane, not a table"},
        BadInput{"number.json", "1", "expected a JSON object"},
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
    // The value under test goes to index 7, which the messages count from one as value 8. The
    // other 220 entries are valid, so nothing else can be refused first.
    const auto plane = [](const std::string &v) {
        std::string s = "[";
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) s += (n ? "," : "") + (n == 7 ? v : std::string("1"));
        return s + "]";
    };
    const auto table = [&](const std::string &v) {
        return "{\"r\":" + plane(v) + ",\"gr\":" + plane("1") + ",\"gb\":" + plane("1") + ",\"b\":" + plane("1") + "}";
    };
    // The string looks like a number and must still not be converted. 1e300 is a valid JSON number
    // and fits a double, so it passes the parser and is refused only when it is narrowed to float.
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
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the
    // type. A read that succeeds throws nothing and fails the outer check.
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
    // In the first target the parent folder is missing, in the second the parent is a regular
    // file. Both must end in the same "cannot write" message with the full target path.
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
    // The two entries are "plain" and "t.csv". A temporary file left by the failed write below the
    // test folder or by either good write would raise the count.
    EXPECT_EQ(test::files_in(dir.path()).size(), 2u);
}

// Appends are gathered before they are written: pieces smaller than, about
// and larger than what is gathered at once arrive whole and in order, and
// nothing is there before the commit.
TEST(Formats, AppendedPiecesArriveWholeAndInOrder) {
    TempDir dir;
    const fs::path p = dir / "summary.jsonl";
    std::string expected;
    {
        AtomicFileWriter w(p);
        char fill = 'a';
        for (const std::size_t n : {std::size_t{10}, std::size_t{40000}, std::size_t{30000}, std::size_t{200000},
                                    std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{3}}) {
            const std::string piece(n, fill++);
            w.append(piece);
            expected += piece;
        }
        EXPECT_FALSE(fs::exists(p));
        w.commit();
    }
    EXPECT_EQ(read_file(p, expected.size()), expected);
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

// Runs a read that must fail and returns the message, copied while the exception still exists. If
// the read succeeds, the test is marked as failed and the empty string returned makes the caller's
// search for the expected text fail too. Exceptions of other types pass through.
std::string rejection(const std::function<void()> &read) {
    try {
        read();
    } catch (const FileError &e) {
        return e.what();
    }
    ADD_FAILURE() << "accepted";
    return {};
}

// A message quotes at most a few dozen characters of the input, however much
// of it there is, and still names the file.
constexpr std::size_t kShortMessage = 200;

// ",1" n times.
std::string ones(int n) {
    // Every element brings its comma in front, so the result continues a list that already has
    // one: a first value followed by ones(220) makes the 221 entries of a plane.
    std::string s;
    for (int i = 0; i < n; ++i) s += ",1";
    return s;
}

std::string json_table_with_r(const std::string &r) { return "{\"r\":" + r + ",\"gr\":1,\"gb\":1,\"b\":1}"; }

TEST(FormatsHostile, JsonErrorsOfEveryKindAreFileErrorsWithShortMessages) {
    const std::size_t deep = 100000, deepish = 60000;
    struct Case {
        const char *what;
        std::string text;
        const char *problem;
    };
    const std::vector<Case> cases{
        {"a number beyond double", json_table_with_r("[1e400]"), "1e400"},
        {"a negative one", json_table_with_r("[-1e400]"), "1e400"},
        {"a plane nested 100,000 deep", json_table_with_r(std::string(deep, '[') + "1" + std::string(deep, ']')),
         "nested deeper than"},
        {"nested 60,000 deep, never closed", json_table_with_r(std::string(deepish, '[')), "nested deeper than"},
        {"a long string value", json_table_with_r("[\"" + std::string(100000, 'x') + "\"" + ones(220) + "]"),
         "value 1: \"xxxx"},
        {"a long array value", json_table_with_r("[[1" + ones(50000) + "]" + ones(220) + "]"), "value 1: [1,1,1,"},
        {"a long unknown key", "{\"" + std::string(100000, 'k') + "\":1}", "unknown key"},
        {"a long broken token", json_table_with_r("[" + std::string(100000, '7') + "x]"), "not valid JSON"},
        {"a long invalid string", "{\"" + std::string(100000, 'k') + "\n\":1}", "not valid JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m = rejection([&] { parse_table_json(c.text, "t.json"); });
        EXPECT_EQ(m.rfind("t.json: ", 0), 0u) << m.substr(0, 300);
        EXPECT_NE(m.find(c.problem), std::string::npos) << m.substr(0, 300);
        EXPECT_LE(m.size(), kShortMessage) << m.substr(0, 300);
    }
}

TEST(FormatsHostile, CsvQuotesOnlyTheStartOfALongCell) {
    // The cell is the first of row 52, as in the short cases, so the position must still be right
    // when the quoted text is cut.
    const std::string m = rejection([] { parse_table_csv(csv_with_cell(std::string(100000, 'x').c_str()), "t.csv"); });
    EXPECT_NE(m.find("t.csv: line 52, value 1: 'xxxx"), std::string::npos) << m.substr(0, 300);
    EXPECT_LE(m.size(), kShortMessage);
}

// Inputs that are not regular files, or far too large, are refused from
// their metadata: nothing is read from them (a FIFO would block, a device or
// a sparse file would fill the memory).
TEST(FormatsHostile, OnlyRegularFilesOfAPlausibleSizeAreRead) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.bin");
    fs::create_symlink("/dev/zero", dir / "zero.json");
    // A link to nothing counts as a missing file, unlike the links to a device, which do lead to
    // something.
    fs::create_symlink(dir / "nowhere.csv", dir / "dangling.csv");
    for (const char *name : {"huge.bin", "huge.csv", "stats_huge.bin"}) {
        std::FILE *f = std::fopen((dir / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // 3 * 2^30 = 3221225472 bytes, the figure the messages must show. The shift needs the wide
        // type because the result does not fit a 32-bit int.
        fs::resize_file(dir / name, uintmax_t{3} << 30);  // sparse: no disk used
    }
    struct Case {
        const char *file;
        const char *problem;
    };
    // The raw formats have one valid size and report it. A CSV file has no fixed length, so it is
    // held to an upper limit and the message says "too large" instead.
    for (const Case &c : {Case{"fifo.csv", "is not a regular file"}, Case{"zero.bin", "is not a regular file"},
                          Case{"zero.json", "is not a regular file"}, Case{"dangling.csv", "no such file"},
                          Case{"huge.bin", "wrong size: 3221225472 bytes, expected 3540"},
                          Case{"stats_huge.bin", "wrong size: 3221225472 bytes, expected 12288"},
                          Case{"huge.csv", "too large: 3221225472 bytes"}}) {
        SCOPED_TRACE(c.file);
        const fs::path p = dir / c.file;
        const std::string m = rejection([&] {
            if (std::string(c.file).rfind("stats", 0) == 0)
                read_stats_grid(p);
            else
                read_table(p);
        });
        // The path must be the one the caller gave, so for a link its own name is reported.
        EXPECT_NE(m.find(p.string() + ": " + c.problem), std::string::npos) << m;
    }
}

// The temporary file is created afresh under a name nobody can plant a link
// at, and the finished file has the mode the umask gives a new file.
TEST(FormatsHostile, WritingFollowsNoPlantedLinkAndKeepsTheUsualMode) {
    TempDir dir;
    const fs::path victim = dir / "victim";
    write_file_atomic(victim, "precious");
    // Every name the program could have used for its temporary file, for
    // this process and a few around it.
    for (int pid = ::getpid() - 8; pid <= ::getpid() + 8; ++pid)
        fs::create_symlink(victim, dir / (".t.csv.tmp" + std::to_string(pid)));
    // The umask belongs to the whole process, so it is changed for this one write and put back
    // before any ASSERT can leave the test.
    const mode_t old = ::umask(027);
    write_table(dir / "t.csv", awkward_table());
    ::umask(old);
    // If a temporary file had been opened through one of the links, the table would have replaced
    // this text.
    EXPECT_EQ(read_file(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "t.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A new file asks for 0666, and 0666 without the bits of 027 is 0640. A file left with the
    // private mode 0600 that mkstemp gives would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    expect_same_bits(read_table(dir / "t.csv"), awkward_table());
}

// The folder takes the target's own name, so the error comes from the rename, after the temporary
// file has been written. That file then has to be removed, which leaves the folder as the single
// entry.
TEST(FormatsHostile, ReplacingAFolderNamesTheRenamesError) {
    TempDir dir;
    fs::create_directory(dir / "t.csv");
    const std::string m = rejection([&] { write_table(dir / "t.csv", awkward_table()); });
    EXPECT_NE(m.find("t.csv: cannot write: Is a directory"), std::string::npos) << m;
    EXPECT_EQ(test::files_in(dir.path()).size(), 1u) << "no temporary file stays";
}

// The layouts tuners keep tables in: a header row of column names, a UTF-8
// byte-order mark, and one file per plane (CSV, JSON or raw) named through
// {plane}. Each reads as the same table as the workbench's own CSV.
TEST(Formats, HeaderRowAndOneFilePerPlaneReadAsTheSameTable) {
    TempDir dir;
    vexnar_mesh_t t{};
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] = 1.0f + 0.001f * float(p * 1000 + n);
    std::string header = "col0";
    for (int c = 1; c < VEXNAR_MESH_COLS; ++c) header += ",col" + std::to_string(c);
    const auto plane_csv = [&](int p) {
        std::string s;
        for (int r = 0; r < VEXNAR_MESH_ROWS; ++r) {
            for (int c = 0; c < VEXNAR_MESH_COLS; ++c) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%s%.9g", c ? "," : "",
                              double(mesh_plane(t, p)[r * VEXNAR_MESH_COLS + c]));
                s += buf;
            }
            s += "\n";
        }
        return s;
    };
    std::string whole = "host_word,0\n" + header + "\n";
    for (int p = 0; p < 4; ++p) whole += plane_csv(p);
    write_file_atomic(dir / "whole.csv", whole);
    // Spreadsheets' "CSV UTF-8" starts with a byte-order mark, before the
    // header row or the host_word line.
    const std::string bom = "\xEF\xBB\xBF";
    write_file_atomic(dir / "bom_whole.csv", bom + whole);
    write_file_atomic(dir / "bom_header.csv", bom + whole.substr(whole.find('\n') + 1));
    static constexpr const char *kKeys[4] = {"r", "gr", "gb", "b"};
    for (int p = 0; p < 4; ++p) {
        write_file_atomic(dir / ("csv_" + std::string(kKeys[p]) + ".csv"),
                          "# a plane\n" + header + "\n" + plane_csv(p));
        write_file_atomic(dir / ("bom_" + std::string(kKeys[p]) + ".csv"), bom + header + "\n" + plane_csv(p));
        nlohmann::json j = nlohmann::json::array();
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) j.push_back(mesh_plane(t, p)[n]);
        write_file_atomic(dir / ("json_" + std::string(kKeys[p]) + ".json"), j.dump());
        write_file_atomic(dir / ("raw_" + std::string(kKeys[p]) + ".bin"),
                          encode_table_raw(t).substr(4 + std::size_t(p) * kPlaneBytes, kPlaneBytes));
    }
    for (const char *name : {"whole.csv", "csv_{plane}.csv", "json_{plane}.json", "raw_{plane}.bin", "bom_whole.csv",
                             "bom_header.csv", "bom_{plane}.csv"}) {
        const vexnar_mesh_t got = read_table(dir / name);
        EXPECT_EQ(std::memcmp(&got, &t, sizeof t), 0) << name;
    }
    // A missing plane file is named.
    fs::remove(dir / "csv_gb.csv");
    try {
        read_table(dir / "csv_{plane}.csv");
        FAIL() << "accepted";
    } catch (const FileError &e) {
        EXPECT_NE(std::string(e.what()).find("csv_gb.csv"), std::string::npos) << e.what();
    }
}

// The largest float plus half an ulp, 2^128 - 2^103, is where rounding to
// single precision turns to +inf (the tie goes to the even neighbour, 2^128):
// every text reader refuses it, above it and their negatives, and takes the
// nearest values below it as FLT_MAX, bit for bit. JSON numbers are doubles
// before they are gains, so there the shortest text of that double,
// 3.4028235677973366e38, is the boundary itself and refused too; CSV text is
// rounded to single precision directly, and that text lies below the
// boundary (which takes 39 digits to write).
TEST(Formats, GainsFromTheLargestFloatPlusHalfAnUlpOnAreRefusedInEveryTextReader) {
    const auto json_plane = [](const std::string &v) {
        std::string s = "[";
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) s += (n ? "," : "") + (n == 7 ? v : std::string("1"));
        return s + "]";
    };
    const auto csv_plane = [](const std::string &v) {
        std::string s;
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            s += (n == 7 ? v : std::string("1")) + (n % VEXNAR_MESH_COLS == VEXNAR_MESH_COLS - 1 ? "\n" : ",");
        return s;
    };
    // Each reader with the value at R plane node 7 (or the plane's node 7).
    // Every reader refuses what rounds to an infinity through a double, as the
    // Python package's readers do, so that one file reads alike everywhere.
    struct Reader {
        const char *name;
        std::function<float(const std::string &)> read;
    };
    const Reader readers[] = {
        {"table JSON",
         [&](const std::string &v) {
             return parse_table_json("{\"r\":" + json_plane(v) + ",\"gr\":" + json_plane("1") +
                                         ",\"gb\":" + json_plane("1") + ",\"b\":" + json_plane("1") + "}",
                                     "t.json")
                 .r[7];
         }},
        {"plane JSON",
         [&](const std::string &v) {
             float plane[VEXNAR_MESH_NODES];
             parse_plane_json(json_plane(v), "p.json", plane);
             return plane[7];
         }},
        {"table CSV",
         [&](const std::string &v) {
             return parse_table_csv(csv_plane(v) + csv_plane("1") + csv_plane("1") + csv_plane("1"), "t.csv").r[7];
         }},
        {"plane CSV",
         [&](const std::string &v) {
             float plane[VEXNAR_MESH_NODES];
             parse_plane_csv(csv_plane(v), "p.csv", plane);
             return plane[7];
         }},
    };
    const uint32_t kMaxBits = std::bit_cast<uint32_t>(std::numeric_limits<float>::max());
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> refused{"340282356779733661637539395458142568448",  // 2^128 - 2^103 exactly
                                         "-3.40282356779733661637539395458142568448e38", "3.4028236e38",
                                         "3.4028235677973366e38", "-3.4028235677973366e38"};
        for (const std::string &text : refused) {
            try {
                const float got = r.read(text);
                ADD_FAILURE() << text << " accepted as " << got;
            } catch (const FileError &e) {
                EXPECT_NE(std::string(e.what()).find("value 8"), std::string::npos) << text << ": " << e.what();
            }
        }
        struct Accepted {
            const char *text;
            uint32_t bits;
        };
        for (const Accepted &a : {Accepted{"3.4028235677973362e38", kMaxBits},  // the double just below the tie
                                  Accepted{"3.4028234663852886e38", kMaxBits},  // FLT_MAX itself
                                  Accepted{"-3.4028235677973362e38", kMaxBits | 0x80000000u}}) {
            float got = 0;
            EXPECT_NO_THROW(got = r.read(a.text)) << a.text;
            EXPECT_EQ(std::bit_cast<uint32_t>(got), a.bits) << a.text;
        }
    }
}

}  // namespace
}  // namespace workbench

namespace workbench {
namespace {

TEST(Text, ValidUtf8ReplacesEveryByteThatIsNotText) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (const Case &c : std::vector<Case>{{"plain", "plain"},
                                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                                           {"caf\xE9", "caf" + r},
                                           {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
                                           {"\xC0\xAF", r + r},                  // overlong '/'
                                           {"\xED\xA0\x80", r + r + r},          // a surrogate
                                           {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
                                           {"\xE2\x82", r + r},                  // cut short
                                           {"a\x80z", "a" + r + "z"}}) {
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace workbench
