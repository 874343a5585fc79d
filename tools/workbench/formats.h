// SPDX-License-Identifier: BSD-2-Clause
// The encodings of what the workbench reads and writes: statistics grids and
// mesh tables as the device dumps them (raw little-endian words, no header),
// and tables as text (CSV or JSON). A bad input throws FileError with a
// message that names the file and the problem and quotes at most a few dozen
// characters of the input; the files themselves are read and written
// through files.h.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/files.h"
#include "workbench/frame.h"

namespace workbench {

inline constexpr std::size_t kStatsGridBytes = VEXNAR_STATS_SIZE * 4;  // 12,288
inline constexpr std::size_t kTableBytes = VEXNAR_MESH_BYTES;          // 3,540

enum class TableFormat { kRaw, kCsv, kJson };

// By extension: .bin raw, .csv, .json.
TableFormat table_format_for(const fs::path &p);

inline constexpr const char *kStatsGridWhat = "a statistics grid is 3072 little-endian uint32";
inline constexpr const char *kTableRawWhat = "a mesh table is 885 little-endian 32-bit words";

StatsGrid read_stats_grid(const fs::path &p);
void write_stats_grid(const fs::path &p, const StatsGrid &g);

// A plane alone, raw: 221 little-endian floats.
inline constexpr std::size_t kPlaneBytes = VEXNAR_MESH_NODES * 4;  // 884
inline constexpr const char *kPlaneRawWhat = "a plane is 221 little-endian 32-bit floats";

// A table in one file, or, where the name holds "{plane}", in four files of
// one plane each: "{plane}" replaced by r, gr, gb and b (host word 0).
vexnar_mesh_t read_table(const fs::path &p);
// The files read_table(p) reads: p, or its four per-plane files.
std::vector<fs::path> table_files(const fs::path &p);
void write_table(const fs::path &p, const vexnar_mesh_t &t);

// The encodings themselves; `name` is the file name used in messages.
StatsGrid decode_stats_grid(std::string_view bytes, const std::string &name);
std::string encode_stats_grid(const StatsGrid &g);
vexnar_mesh_t decode_table_raw(std::string_view bytes, const std::string &name);
std::string encode_table_raw(const vexnar_mesh_t &t);
vexnar_mesh_t parse_table_csv(std::string_view text, const std::string &name);
std::string table_to_csv(const vexnar_mesh_t &t);
// One plane of 13 rows of 17 gains, as text; into plane[0..220].
void parse_plane_csv(std::string_view text, const std::string &name, float *plane);
void parse_plane_json(std::string_view text, const std::string &name, float *plane);
vexnar_mesh_t parse_table_json(std::string_view text, const std::string &name);
// A table already parsed, as one value of a larger document (a calibration file).
vexnar_mesh_t table_of_json(const nlohmann::json &j, const std::string &name);
// Text parsed as JSON, refused (FileError naming `name`) where it is not
// valid JSON or is nested deeper than any of the workbench's documents.
nlohmann::json parse_json_document(std::string_view text, const std::string &name);
std::string table_to_json(const vexnar_mesh_t &t);

}  // namespace workbench
