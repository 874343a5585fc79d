// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/formats.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace workbench {
namespace {

constexpr int kPlaneRows = VEXNAR_MESH_ROWS;
constexpr int kPlaneCols = VEXNAR_MESH_COLS;
constexpr int kCsvRows = VEXNAR_MESH_PLANES * kPlaneRows;  // 52
constexpr std::string_view kPlaneKeys[4] = {"r", "gr", "gb", "b"};
constexpr std::string_view kPlaneTitles[4] = {"R", "Gr", "Gb", "B"};

[[noreturn]] void fail(const std::string &name, const std::string &problem) {
    throw FileError(name + ": " + problem);
}

uint32_t load_le32(const char *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

void store_le32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

void check_size(std::string_view bytes, std::size_t want, const std::string &name, const char *what) {
    if (bytes.size() != want) {
        fail(name, "wrong size: " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(want) +
                       " (" + what + ")");
    }
}

// Shortest text that reads back as the same float; non-finite values as
// nan, inf and -inf (a NaN's payload is not kept).
std::string float_text(float v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool parse_float(std::string_view s, float &v) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_u32(std::string_view s, uint32_t &v) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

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

TableFormat table_format_for(const fs::path &p) {
    const std::string ext = p.extension().string();
    if (ext == ".bin") return TableFormat::kRaw;
    if (ext == ".csv") return TableFormat::kCsv;
    if (ext == ".json") return TableFormat::kJson;
    fail(p.string(), "unknown table format '" + ext + "' (use .bin for raw words, .csv or .json)");
}

std::string read_file(const fs::path &p) {
    std::error_code ec;
    if (!fs::exists(p, ec)) fail(p.string(), "no such file");
    if (fs::is_directory(p, ec)) fail(p.string(), "is a folder, expected a file");
    std::ifstream in(p, std::ios::binary);
    if (!in) fail(p.string(), std::string("cannot open: ") + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) fail(p.string(), "read error");
    return std::move(ss).str();
}

void write_file_atomic(const fs::path &p, std::string_view bytes) {
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) fail(p.string(), "cannot write: folder " + dir.string() + " does not exist");
    const fs::path tmp = dir / ("." + p.filename().string() + ".tmp" + std::to_string(::getpid()));
    std::FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) fail(p.string(), std::string("cannot write: ") + std::strerror(errno));
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        fs::remove(tmp, ec);
        fail(p.string(), std::string("cannot write: ") + std::strerror(wrote ? errno : saved));
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        fs::remove(tmp, ec);
        fail(p.string(), "cannot write: " + ec.message());
    }
}

StatsGrid decode_stats_grid(std::string_view bytes, const std::string &name) {
    check_size(bytes, kStatsGridBytes, name, "a statistics grid is 3072 little-endian uint32");
    StatsGrid g;
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = load_le32(bytes.data() + 4 * i);
    return g;
}

std::string encode_stats_grid(const StatsGrid &g) {
    std::string out;
    out.reserve(kStatsGridBytes);
    for (uint32_t v : g) store_le32(out, v);
    return out;
}

vexnar_mesh_t decode_table_raw(std::string_view bytes, const std::string &name) {
    check_size(bytes, kTableBytes, name, "a mesh table is 885 little-endian 32-bit words");
    vexnar_mesh_t t;
    t.host_word = load_le32(bytes.data());
    for (int p = 0; p < 4; ++p) {
        float *plane = mesh_plane(t, p);
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n)
            plane[n] = std::bit_cast<float>(load_le32(bytes.data() + 4 * (1 + p * VEXNAR_MESH_NODES + n)));
    }
    return t;
}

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

// One optional "host_word,N" line before the gains, then 52 rows of 17 gains
// (13 rows per plane, planes R, Gr, Gb, B); blank lines and lines starting
// with '#' are ignored.
vexnar_mesh_t parse_table_csv(std::string_view text, const std::string &name) {
    vexnar_mesh_t t{};
    int row = 0;
    int line_no = 0;
    bool host_seen = false;
    while (!text.empty()) {
        const auto k = text.find('\n');
        const std::string_view line = trim(text.substr(0, k));
        text.remove_prefix(k == std::string_view::npos ? text.size() : k + 1);
        ++line_no;
        const std::string where = "line " + std::to_string(line_no);
        if (line.empty() || line.front() == '#') continue;
        const auto cells = split(line, ',');
        if (cells[0] == "host_word") {
            if (host_seen || row > 0) fail(name, where + ": host_word must come once, before the gains");
            if (cells.size() != 2 || !parse_u32(cells[1], t.host_word))
                fail(name, where + ": host_word needs one unsigned 32-bit value");
            host_seen = true;
            continue;
        }
        if (row == kCsvRows) fail(name, where + ": more than " + std::to_string(kCsvRows) + " rows of gains");
        if (cells.size() != kPlaneCols) {
            fail(name, where + ": " + std::to_string(cells.size()) + " values, expected " +
                           std::to_string(kPlaneCols));
        }
        float *plane = mesh_plane(t, row / kPlaneRows);
        for (int c = 0; c < kPlaneCols; ++c) {
            float v;
            if (!parse_float(cells[c], v)) {
                fail(name, where + ", value " + std::to_string(c + 1) + ": '" + std::string(cells[c]) +
                               "' is not a single-precision number");
            }
            plane[(row % kPlaneRows) * kPlaneCols + c] = v;
        }
        ++row;
    }
    if (row != kCsvRows) {
        fail(name, std::to_string(row) + " rows of gains, expected " + std::to_string(kCsvRows) +
                       " (planes R, Gr, Gb, B of 13 rows of 17)");
    }
    return t;
}

std::string table_to_csv(const vexnar_mesh_t &t) {
    std::string out = "# vexnar mesh table: planes R, Gr, Gb, B, each 13 rows of 17 gains\n";
    out += "host_word," + std::to_string(t.host_word) + "\n";
    for (int p = 0; p < 4; ++p) {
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

// {"host_word": N, "r": [...], "gr": [...], "gb": [...], "b": [...]}: each
// plane 13 arrays of 17 numbers, or 221 numbers in one array; non-finite
// gains as the strings "nan", "inf", "-inf".
vexnar_mesh_t parse_table_json(std::string_view text, const std::string &name) {
    using nlohmann::json;
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error &e) {
        fail(name, std::string("not valid JSON: ") + e.what());
    }
    if (!j.is_object()) fail(name, "expected a JSON object with keys host_word, r, gr, gb, b");
    for (const auto &[key, value] : j.items()) {
        (void)value;
        if (key != "host_word" && key != "r" && key != "gr" && key != "gb" && key != "b")
            fail(name, "unknown key '" + key + "' (keys are host_word, r, gr, gb, b)");
    }
    vexnar_mesh_t t{};
    if (j.contains("host_word")) {
        const json &h = j["host_word"];
        if (!h.is_number_unsigned() || h.get<uint64_t>() > UINT32_MAX)
            fail(name, "host_word must be an unsigned 32-bit integer");
        t.host_word = static_cast<uint32_t>(h.get<uint64_t>());
    }
    for (int p = 0; p < 4; ++p) {
        const std::string key(kPlaneKeys[p]);
        if (!j.contains(key)) fail(name, "plane '" + key + "' is missing");
        std::vector<const json *> values;
        const json &plane = j[key];
        if (!plane.is_array()) fail(name, "plane '" + key + "' must be an array");
        if (plane.size() == kPlaneRows && !plane.empty() && plane[0].is_array()) {
            for (std::size_t r = 0; r < plane.size(); ++r) {
                if (!plane[r].is_array() || plane[r].size() != kPlaneCols) {
                    fail(name, "plane '" + key + "' row " + std::to_string(r + 1) + ": expected 17 values");
                }
                for (const json &v : plane[r]) values.push_back(&v);
            }
        } else if (plane.size() == VEXNAR_MESH_NODES) {
            for (const json &v : plane) values.push_back(&v);
        } else {
            fail(name, "plane '" + key + "' has " + std::to_string(plane.size()) +
                           " entries, expected 13 rows of 17 or 221 values");
        }
        float *dst = mesh_plane(t, p);
        for (std::size_t n = 0; n < values.size(); ++n) {
            const json &v = *values[n];
            float f;
            if (v.is_number()) {
                // Range-checked: only a double below 2^128 - 2^103 rounds to a finite float.
                const double d = v.get<double>();
                if (!(std::fabs(d) < 0x1.ffffffp+127))
                    fail(name, "plane '" + key + "' value " + std::to_string(n + 1) + ": " + v.dump() +
                                   " is out of single-precision range");
                f = static_cast<float>(d);
            } else if (!v.is_string() || !parse_float(v.get<std::string>(), f) || std::isfinite(f)) {
                fail(name, "plane '" + key + "' value " + std::to_string(n + 1) + ": " + v.dump() +
                               " is not a number");
            }
            dst[n] = f;
        }
    }
    return t;
}

std::string table_to_json(const vexnar_mesh_t &t) {
    std::string out = "{\n  \"host_word\": " + std::to_string(t.host_word);
    for (int p = 0; p < 4; ++p) {
        out += ",\n  \"";
        out += kPlaneKeys[p];
        out += "\": [";
        const float *plane = mesh_plane(t, p);
        for (int r = 0; r < kPlaneRows; ++r) {
            out += r == 0 ? "\n    [" : ",\n    [";
            for (int c = 0; c < kPlaneCols; ++c) {
                if (c > 0) out += ", ";
                const float v = plane[r * kPlaneCols + c];
                if (!std::isfinite(v)) {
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

StatsGrid read_stats_grid(const fs::path &p) { return decode_stats_grid(read_file(p), p.string()); }

void write_stats_grid(const fs::path &p, const StatsGrid &g) { write_file_atomic(p, encode_stats_grid(g)); }

vexnar_mesh_t read_table(const fs::path &p) {
    const TableFormat f = table_format_for(p);
    const std::string bytes = read_file(p);
    switch (f) {
        case TableFormat::kRaw: return decode_table_raw(bytes, p.string());
        case TableFormat::kCsv: return parse_table_csv(bytes, p.string());
        case TableFormat::kJson: return parse_table_json(bytes, p.string());
    }
    fail(p.string(), "unknown table format");
}

void write_table(const fs::path &p, const vexnar_mesh_t &t) {
    switch (table_format_for(p)) {
        case TableFormat::kRaw: write_file_atomic(p, encode_table_raw(t)); return;
        case TableFormat::kCsv: write_file_atomic(p, table_to_csv(t)); return;
        case TableFormat::kJson: write_file_atomic(p, table_to_json(t)); return;
    }
}

}  // namespace workbench
