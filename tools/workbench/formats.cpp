// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/formats.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace workbench {
namespace {

// Gains lie row by row, so gain (r, c) of a plane is at r * kPlaneCols + c, and kPlaneRows *
// kPlaneCols has to equal VEXNAR_MESH_NODES (13 * 17 = 221). The messages below spell these sizes
// out as text and have to be changed along with them.
constexpr int kPlaneRows = VEXNAR_MESH_ROWS;
constexpr int kPlaneCols = VEXNAR_MESH_COLS;
constexpr int kCsvRows = VEXNAR_MESH_PLANES * kPlaneRows;  // 52
// Indexed by the same plane number as mesh_plane. The keys serve both as JSON member names and as
// the text put in place of {plane} in file names, so changing one changes both.
constexpr std::string_view kPlaneKeys[4] = {"r", "gr", "gb", "b"};
constexpr std::string_view kPlaneTitles[4] = {"R", "Gr", "Gb", "B"};

[[noreturn]] void fail(const std::string &name, const std::string &problem) { throw FileError(name + ": " + problem); }

// The caller has checked that four bytes are there. Going through unsigned char keeps a byte of
// 0x80 or more from spreading its sign into the higher bits. The bytes 01 02 00 00 give 0x0201, or
// 513, whatever the machine's byte order.
uint32_t load_le32(const char *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Lowest byte first, the inverse of load_le32.
void store_le32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

// At most a few dozen characters of the input, for a message.
std::string excerpt(std::string_view s) {
    constexpr std::size_t kMax = 40;
    if (s.size() <= kMax) return std::string(s);
    return std::string(s.substr(0, kMax)) + "...";
}

// nlohmann's message without its "[json.exception...] " prefix and with the
// token it quotes cut short.
std::string json_error_text(const char *what) {
    std::string m = what;
    // Turns "[json.exception.parse_error.101] parse error at ..." into "parse error at ...".
    if (m.rfind("[json.exception.", 0) == 0) {
        const auto k = m.find("] ");
        if (k != std::string::npos) m.erase(0, k + 2);
    }
    static constexpr std::string_view kToken = "last read: '";
    const auto t = m.find(kToken);
    if (t != std::string::npos) {
        const std::size_t from = t + kToken.size();
        std::string_view token = std::string_view(m).substr(from);
        // Everything after the opening quote counts as the token. Its closing quote comes off
        // before the cut, so that the one added back is not doubled.
        if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
        m = m.substr(0, from) + excerpt(token) + "'";
    }
    // A second limit, on the message as a whole, since text other than the token can be long too.
    constexpr std::size_t kMax = 120;
    return m.size() <= kMax ? m : m.substr(0, kMax) + "...";
}

// A table is nested three deep (the object, a plane, its rows); deeper input
// is refused before it is parsed, so that neither parsing nor a message about
// it recurses without bound.
constexpr int kMaxJsonDepth = 8;

bool nested_too_deep(std::string_view text) {
    // Goes below zero on a stray closing bracket; that is left to the parser, which reports it as
    // a syntax error.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        // Brackets inside a string do not nest, so strings are skipped. A backslash shields the
        // next character, so that \" does not end the string.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Eight open brackets pass; the ninth stops the scan at once.
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Shortest text that reads back as the same float; non-finite values as
// nan, inf and -inf (a NaN's payload is not kept).
std::string float_text(float v) {
    // Taken before to_chars, which may write a NaN with its sign bit set as "-nan".
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[32];
    // The shortest form needs at most 15 characters, as in "-1.17549435e-38", so the buffer cannot
    // run out and r.ec is not looked at. to_chars writes no terminating zero; the length comes
    // from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Only a double below 2^128 - 2^103 in magnitude rounds to a finite float.
constexpr double kFloatOverflowsFrom = 0x1.ffffffp+127;

// A text read as a float, refused where the same text read as a double (as the
// JSON reader and the Python package read it) would round to an infinity:
// "3.4028235677973366e38" is just below the midpoint above FLT_MAX as a
// decimal, but is that midpoint as a double, so the readers would disagree.
bool parse_float(std::string_view s, float &v) {
    // from_chars does not accept a leading plus sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    // The number must take up the whole text: "1.5x" stops short of the end and is refused, as is
    // a value out of float's range.
    if (r.ec != std::errc() || r.ptr != end) return false;
    double d = 0;
    const auto rd = std::from_chars(s.data(), end, d);
    // The double is only a check; v keeps the value read directly as a float. A spelled-out nan or
    // inf is not finite as a double and passes here, so callers that want finite gains have to
    // test for that themselves.
    return rd.ec != std::errc() || !std::isfinite(d) || std::fabs(d) < kFloatOverflowsFrom;
}

bool parse_u32(std::string_view s, uint32_t &v) {
    int base = 10;
    // from_chars does not know the 0x prefix, so it is taken off here: "0x1F" gives 31. A bare
    // "0x" keeps base 10 and fails at the x. A leading zero alone does not mean octal: "010" is
    // 10.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // A minus sign, trailing text or a value above 4294967295 is refused.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The carriage return is stripped only at the end, where it is left over from a CRLF line cut at
// its line feed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Empty cells are kept, so "1,,3" gives three cells and "1,2," gives three with the last one
// empty; the count of columns can then be checked. The cells are views into the text of s and hold
// only as long as it does.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto k = s.find(sep);
        out.push_back(trim(s.substr(0, k)));
        if (k == std::string_view::npos) return out;
        s.remove_prefix(k + 1);
    }
}

}  // namespace

// The extension is compared as written, case included. Since fail does not return, callers get one
// of the three formats or a FileError.
TableFormat table_format_for(const fs::path &p) {
    const std::string ext = p.extension().string();
    if (ext == ".bin") return TableFormat::kRaw;
    if (ext == ".csv") return TableFormat::kCsv;
    if (ext == ".json") return TableFormat::kJson;
    fail(p.string(), "unknown table format '" + ext + "' (use .bin for raw words, .csv or .json)");
}

StatsGrid decode_stats_grid(std::string_view bytes, const std::string &name) {
    // Comes before the copy, which reads kStatsGridBytes bytes without looking at the length
    // again.
    check_size(bytes.size(), kStatsGridBytes, name, kStatsGridWhat);
    StatsGrid g;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(g.data(), bytes.data(), kStatsGridBytes);  // the dump's words as they are
    } else {
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = load_le32(bytes.data() + 4 * i);
    }
    return g;
}

// Writes the words in the order and byte order that decode_stats_grid reads.
std::string encode_stats_grid(const StatsGrid &g) {
    std::string out;
    out.reserve(kStatsGridBytes);
    for (uint32_t v : g) store_le32(out, v);
    return out;
}

vexnar_mesh_t decode_table_raw(std::string_view bytes, const std::string &name) {
    check_size(bytes.size(), kTableBytes, name, kTableRawWhat);
    vexnar_mesh_t t;
    // The host word is word 0, and the planes follow without gaps: gain n of plane p is word 1 + p
    // * 221 + n, so plane 1 starts at word 222, byte 888. Gains are taken as bit patterns, and
    // non-finite ones are not refused.
    t.host_word = load_le32(bytes.data());
    for (int p = 0; p < 4; ++p) {
        float *plane = mesh_plane(t, p);
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            plane[n] = std::bit_cast<float>(load_le32(bytes.data() + 4 * (1 + p * VEXNAR_MESH_NODES + n)));
    }
    return t;
}

// The same layout as decode_table_raw reads: the host word, then the four planes as bit patterns.
std::string encode_table_raw(const vexnar_mesh_t &t) {
    std::string out;
    out.reserve(kTableBytes);
    store_le32(out, t.host_word);
    for (int p = 0; p < 4; ++p) {
        const float *plane = mesh_plane(t, p);
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) store_le32(out, std::bit_cast<uint32_t>(plane[n]));
    }
    return out;
}

namespace {

// Rows of kPlaneCols gains into dst (rows x kPlaneCols floats); returns the
// rows read. A UTF-8 byte-order mark at the start is skipped; blank lines
// and lines starting with '#' are ignored. The first
// other line may be a header row, in which every cell is a word, not a
// number (tuners' spreadsheets write column names there); with `host`, one
// "host_word,N" line may come before the gains too. A line with some numbers
// and some words is refused: it is no header, and which cells were meant
// cannot be told.
int parse_gain_rows(std::string_view text, const std::string &name, int rows, float *dst, uint32_t *host,
                    const std::string &layout) {
    // Spreadsheets' "CSV UTF-8" begins with a byte-order mark.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // Left in place, the mark would stick to the first cell: a host_word line would not be
    // recognised, and a first row of numbers would be refused at its first value.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    int row = 0;
    // Counts blank and comment lines too, so that messages give the line number an editor shows.
    int line_no = 0;
    bool host_seen = false, first = true;
    while (!text.empty()) {
        const auto k = text.find('\n');
        const std::string_view line = trim(text.substr(0, k));
        // A last line without a line feed takes all that is left, which ends the loop.
        text.remove_prefix(k == std::string_view::npos ? text.size() : k + 1);
        ++line_no;
        const std::string where = "line " + std::to_string(line_no);
        // Skipped before `first` is touched, so comments above a header row do not use up its
        // place.
        if (line.empty() || line.front() == '#') continue;
        const auto cells = split(line, ',');
        const bool was_first = first;
        first = false;
        // Without `host` such a line gets no special treatment: in a plane file "host_word,5" is
        // no header, as 5 is a number, and is refused for having 2 values rather than 17.
        if (host != nullptr && cells[0] == "host_word") {
            if (host_seen || row > 0) fail(name, where + ": host_word must come once, before the gains");
            if (cells.size() != 2 || !parse_u32(cells[1], *host))
                fail(name, where + ": host_word needs one unsigned 32-bit value");
            host_seen = true;
            // Restores the earlier state instead of setting true, so the header row may stand
            // before or after the host_word line, but there can be only one.
            first = was_first;  // a header row may still follow
            continue;
        }
        // nan and inf read as numbers, so a first row made of them is taken as gains. An empty
        // cell also rules out a header. The number of cells in a header row is not checked.
        if (was_first && std::all_of(cells.begin(), cells.end(), [](std::string_view c) {
                float v;
                return !c.empty() && !parse_float(c, v);
            })) {
            continue;  // a header row
        }
        // Tested before anything of this row is stored, so at most rows * kPlaneCols floats are
        // written to dst.
        if (row == rows) fail(name, where + ": more than " + std::to_string(rows) + " rows of gains; " + layout);
        // The loop below reads kPlaneCols cells without checking, so the count has to be right
        // first.
        if (cells.size() != kPlaneCols) {
            fail(name, where + ": " + std::to_string(cells.size()) + " values, expected " + std::to_string(kPlaneCols) +
                           "; " + layout);
        }
        for (int c = 0; c < kPlaneCols; ++c) {
            float v;
            if (!parse_float(cells[c], v)) {
                fail(name, where + ", value " + std::to_string(c + 1) + ": '" + excerpt(cells[c]) +
                               "' is not a single-precision number");
            }
            dst[row * kPlaneCols + c] = v;
        }
        ++row;
    }
    // Too few rows is not an error here; each caller compares the count and words its own message.
    return row;
}

constexpr const char *kTableCsvLayout =
    "a table is 52 rows of 17 gains (planes R, Gr, Gb, B of 13 rows each) after an optional host_word line and "
    "header row";
constexpr const char *kPlaneCsvLayout = "a plane is 13 rows of 17 gains, after an optional header row";

}  // namespace

// One optional "host_word,N" line and one optional header row before the
// gains, then 52 rows of 17 gains (13 rows per plane, planes R, Gr, Gb, B).
vexnar_mesh_t parse_table_csv(std::string_view text, const std::string &name) {
    // The host word stays 0 when the file has no host_word line.
    vexnar_mesh_t t{};
    // One array for all planes, because rows are counted straight through the file: row 13,
    // counted from 0, is the first of Gr and starts at gain 221.
    float gains[kCsvRows * kPlaneCols] = {};
    const int rows = parse_gain_rows(text, name, kCsvRows, gains, &t.host_word, kTableCsvLayout);
    // Told apart from other wrong counts because a single plane's file is an easy mistake that has
    // its own remedy.
    if (rows == kPlaneRows) {
        fail(name, "13 rows of gains: one plane, not a table; " + std::string(kTableCsvLayout) +
                       "; for one file per plane give NAME_{plane}.csv to read NAME_r.csv, NAME_gr.csv, "
                       "NAME_gb.csv and NAME_b.csv");
    }
    if (rows != kCsvRows) fail(name, std::to_string(rows) + " rows of gains; " + kTableCsvLayout);
    for (int p = 0; p < 4; ++p) std::copy_n(gains + p * VEXNAR_MESH_NODES, VEXNAR_MESH_NODES, mesh_plane(t, p));
    return t;
}

// Rows go straight into the caller's plane, which must have room for 221 floats and may be partly
// filled when this throws.
void parse_plane_csv(std::string_view text, const std::string &name, float *plane) {
    const int rows = parse_gain_rows(text, name, kPlaneRows, plane, nullptr, kPlaneCsvLayout);
    if (rows != kPlaneRows) fail(name, std::to_string(rows) + " rows of gains; " + kPlaneCsvLayout);
}

std::string table_to_csv(const vexnar_mesh_t &t) {
    std::string out = "# vexnar mesh table: planes R, Gr, Gb, B, each 13 rows of 17 gains\n";
    out += "host_word," + std::to_string(t.host_word) + "\n";
    for (int p = 0; p < 4; ++p) {
        // parse_gain_rows skips lines starting with '#', so the plane titles do not get in the way
        // when the file is read back.
        out += "# ";
        out += kPlaneTitles[p];
        out += "\n";
        const float *plane = mesh_plane(t, p);
        for (int r = 0; r < kPlaneRows; ++r) {
            for (int c = 0; c < kPlaneCols; ++c) {
                if (c > 0) out += ',';
                out += float_text(plane[r * kPlaneCols + c]);
            }
            out += '\n';
        }
    }
    return out;
}

namespace {

// One plane: 13 arrays of 17 numbers, or 221 numbers in one array;
// non-finite gains as the strings "nan", "inf", "-inf". `what` names the
// plane in messages.
void json_plane(const nlohmann::json &plane, const std::string &name, const std::string &what, float *dst) {
    using nlohmann::json;
    // Both accepted shapes are flattened into one list, so the values are checked and converted in
    // one place. The pointers refer into `plane`, which outlives them.
    std::vector<const json *> values;
    if (!plane.is_array()) fail(name, what + " must be an array (13 arrays of 17 numbers, or 221 numbers)");
    // The first entry decides the shape. A flat array of 13 numbers is not taken for rows and ends
    // in the message about the number of entries.
    if (plane.size() == kPlaneRows && !plane.empty() && plane[0].is_array()) {
        for (std::size_t r = 0; r < plane.size(); ++r) {
            if (!plane[r].is_array() || plane[r].size() != kPlaneCols) {
                fail(name, what + " row " + std::to_string(r + 1) + ": expected 17 values");
            }
            for (const json &v : plane[r]) values.push_back(&v);
        }
    } else if (plane.size() == VEXNAR_MESH_NODES) {
        for (const json &v : plane) values.push_back(&v);
    } else {
        fail(name, what + " has " + std::to_string(plane.size()) + " entries, expected 13 rows of 17 or 221 values");
    }
    for (std::size_t n = 0; n < values.size(); ++n) {
        const json &v = *values[n];
        float f;
        if (v.is_number()) {
            const double d = v.get<double>();
            // Written as a negated comparison so that a NaN, which compares false, is refused too.
            // Below the limit the conversion to float gives a finite value. Values are numbered
            // through the whole plane: the third of row 2 is value 20.
            if (!(std::fabs(d) < kFloatOverflowsFrom))
                fail(name, what + " value " + std::to_string(n + 1) + ": " + excerpt(v.dump()) +
                               " is out of single-precision range");
            f = static_cast<float>(d);
        } else if (!v.is_string() || !parse_float(v.get<std::string>(), f) || std::isfinite(f)) {
            // Besides true, null or a word, this refuses a finite number in quotes such as "1.5":
            // only non-finite gains may be strings.
            fail(name, what + " value " + std::to_string(n + 1) + ": " + excerpt(v.dump()) + " is not a number");
        }
        dst[n] = f;
    }
}

// {"host_word": N, "r": [...], "gr": [...], "gb": [...], "b": [...]}: each
// plane 13 arrays of 17 numbers, or 221 numbers in one array; non-finite
// gains as the strings "nan", "inf", "-inf".
vexnar_mesh_t parse_table_json_value(const nlohmann::json &j, const std::string &name) {
    using nlohmann::json;
    // An array is caught ahead of the general check, because it is probably one plane's file and
    // the message can say how to read those.
    if (j.is_array()) {
        fail(name,
             "an array: one plane, not a table (a JSON object with keys host_word, r, gr, gb, b); for one "
             "file per plane give NAME_{plane}.json to read NAME_r.json, NAME_gr.json, NAME_gb.json and "
             "NAME_b.json");
    }
    if (!j.is_object()) fail(name, "expected a JSON object with keys host_word, r, gr, gb, b");
    for (const auto &[key, value] : j.items()) {
        (void)value;
        // Refusing unknown keys catches a misspelled host_word, which would otherwise be dropped
        // and leave the word at 0.
        if (key != "host_word" && key != "r" && key != "gr" && key != "gb" && key != "b")
            fail(name, "unknown key '" + excerpt(key) + "' (keys are host_word, r, gr, gb, b)");
    }
    vexnar_mesh_t t{};
    if (j.contains("host_word")) {
        const json &h = j["host_word"];
        // Compared as 64 bits before narrowing, so 4294967296 is refused instead of wrapping to 0.
        // A negative number or one written 1.0 is not of the unsigned kind and is refused too.
        if (!h.is_number_unsigned() || h.get<uint64_t>() > UINT32_MAX)
            fail(name, "host_word must be an unsigned 32-bit integer");
        t.host_word = static_cast<uint32_t>(h.get<uint64_t>());
    }
    for (int p = 0; p < 4; ++p) {
        const std::string key(kPlaneKeys[p]);
        // Has to come before j[key], which on a const object requires the key to exist.
        if (!j.contains(key)) fail(name, "plane '" + key + "' is missing");
        json_plane(j[key], name, "plane '" + key + "'", mesh_plane(t, p));
    }
    return t;
}

}  // namespace

vexnar_mesh_t parse_table_json(std::string_view text, const std::string &name) {
    using nlohmann::json;
    // Must run before json::parse, as the depth limit is there to protect the parser.
    if (nested_too_deep(text))
        fail(name, "not valid JSON for a table: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        // The FileErrors thrown in here are not json::exceptions, so they pass the catch below
        // with their own message.
        return parse_table_json_value(json::parse(text), name);
    } catch (const json::exception &e) {
        fail(name, "not valid JSON: " + json_error_text(e.what()));
    }
}

// For a value that is already parsed: no depth check is made here, and `name` only serves the
// messages. A host_word built in code must be stored as an unsigned number, since a signed one is
// refused even when positive.
vexnar_mesh_t table_of_json(const nlohmann::json &j, const std::string &name) {
    return parse_table_json_value(j, name);
}

nlohmann::json parse_json_document(std::string_view text, const std::string &name) {
    // The table's limit applies to these documents as well, so a format read through here cannot
    // nest deeper than eight levels.
    if (nested_too_deep(text))
        fail(name, "not valid JSON here: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        fail(name, "not valid JSON: " + json_error_text(e.what()));
    }
}

void parse_plane_json(std::string_view text, const std::string &name, float *plane) {
    using nlohmann::json;
    if (nested_too_deep(text))
        fail(name, "not valid JSON for a plane: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        // Values are stored as they are checked, so the caller's plane may be partly overwritten
        // when this throws.
        json_plane(json::parse(text), name, "the plane", plane);
    } catch (const json::exception &e) {
        fail(name, "not valid JSON: " + json_error_text(e.what()));
    }
}

std::string table_to_json(const vexnar_mesh_t &t) {
    std::string out = "{\n  \"host_word\": " + std::to_string(t.host_word);
    for (int p = 0; p < 4; ++p) {
        out += ",\n  \"";
        out += kPlaneKeys[p];
        out += "\": [";
        const float *plane = mesh_plane(t, p);
        for (int r = 0; r < kPlaneRows; ++r) {
            // The comma goes in front of each row but the first, as JSON allows none after the
            // last.
            out += r == 0 ? "\n    [" : ",\n    [";
            for (int c = 0; c < kPlaneCols; ++c) {
                if (c > 0) out += ", ";
                const float v = plane[r * kPlaneCols + c];
                if (!std::isfinite(v)) {
                    // JSON has no literal for these values; json_plane takes them back as strings.
                    out += "\"" + float_text(v) + "\"";
                } else if (v == 0.0f && std::signbit(v)) {
                    out += "-0.0";  // "-0" would read back as the integer 0
                } else {
                    out += float_text(v);
                }
            }
            out += "]";
        }
        out += "\n  ]";
    }
    out += "\n}\n";
    return out;
}

StatsGrid read_stats_grid(const fs::path &p) {
    // The size is checked on the file before it is read, and once more in decoding, which can also
    // be called on bytes from elsewhere.
    return decode_stats_grid(read_file_exact(p, kStatsGridBytes, kStatsGridWhat), p.string());
}

void write_stats_grid(const fs::path &p, const StatsGrid &g) { write_file_atomic(p, encode_stats_grid(g)); }

namespace {

constexpr std::string_view kPlaceholder = "{plane}";

vexnar_mesh_t read_table_per_plane(const fs::path &p) {
    const std::string pattern = p.string();
    // read_table comes here only when the placeholder is in the path, so `at` is a valid position.
    const auto at = pattern.find(kPlaceholder);
    if (pattern.find(kPlaceholder, at + 1) != std::string::npos) fail(pattern, "{plane} may appear once in the name");
    // Plane files carry no host word, so it stays 0.
    vexnar_mesh_t t{};
    for (int k = 0; k < 4; ++k) {
        std::string name = pattern;
        // "mesh_{plane}.csv" becomes mesh_r.csv, mesh_gr.csv, mesh_gb.csv and mesh_b.csv in turn.
        // Messages then name the file at fault, not the pattern.
        name.replace(at, kPlaceholder.size(), kPlaneKeys[k]);
        const fs::path file(name);
        float *plane = mesh_plane(t, k);
        switch (table_format_for(file)) {
            case TableFormat::kRaw: {
                // A raw plane has no host word in front, so gain n starts at byte 4 * n.
                const std::string bytes = read_file_exact(file, kPlaneBytes, kPlaneRawWhat);
                for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
                    plane[n] = std::bit_cast<float>(load_le32(bytes.data() + 4 * n));
                break;
            }
            case TableFormat::kCsv: parse_plane_csv(read_file(file), name, plane); break;
            case TableFormat::kJson: parse_plane_json(read_file(file), name, plane); break;
        }
    }
    return t;
}

}  // namespace

// The files read_table opens for p, in the same order, without opening them. Its replacement rule
// has to stay the same as in read_table_per_plane. A second placeholder is not refused here but
// when the table is read.
std::vector<fs::path> table_files(const fs::path &p) {
    const std::string pattern = p.string();
    const auto at = pattern.find(kPlaceholder);
    if (at == std::string::npos) return {p};
    std::vector<fs::path> v;
    for (int k = 0; k < 4; ++k) {
        std::string name = pattern;
        name.replace(at, kPlaceholder.size(), kPlaneKeys[k]);
        v.emplace_back(name);
    }
    return v;
}

vexnar_mesh_t read_table(const fs::path &p) {
    // Comes first, since a pattern also has a known extension and would otherwise be opened as one
    // file under its literal name.
    if (p.string().find(kPlaceholder) != std::string::npos) return read_table_per_plane(p);
    switch (table_format_for(p)) {
        case TableFormat::kRaw: return decode_table_raw(read_file_exact(p, kTableBytes, kTableRawWhat), p.string());
        case TableFormat::kCsv: return parse_table_csv(read_file(p), p.string());
        case TableFormat::kJson: return parse_table_json(read_file(p), p.string());
    }
    fail(p.string(), "unknown table format");
}

// The whole table goes into one file; {plane} is not expanded here. An unknown extension throws
// before anything is written.
void write_table(const fs::path &p, const vexnar_mesh_t &t) {
    switch (table_format_for(p)) {
        case TableFormat::kRaw: write_file_atomic(p, encode_table_raw(t)); return;
        case TableFormat::kCsv: write_file_atomic(p, table_to_csv(t)); return;
        case TableFormat::kJson: write_file_atomic(p, table_to_json(t)); return;
    }
}

}  // namespace workbench
