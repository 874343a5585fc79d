// SPDX-License-Identifier: BSD-2-Clause
// The workbench's readers of statistics grids, mesh tables (raw, CSV, JSON)
// and single planes (CSV, JSON) on arbitrary bytes. A reader either accepts, and then the table it
// returns survives every writer and reader bit for bit (a NaN stays a NaN;
// its payload is not kept by the text forms), or refuses with a FileError
// whose message names the input and stays short. Nothing else may escape.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "workbench/formats.h"

namespace {

using workbench::FileError;

constexpr const char *kName = "in.table";
constexpr std::size_t kMaxMessage = 300;

bool same_gain(float a, float b, bool text) {
    if (text && std::isnan(a)) return std::isnan(b);
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

void expect_same(const vexnar_mesh_t &a, const vexnar_mesh_t &b, bool text, const char *how) {
    FUZZ_CHECK(a.host_word == b.host_word, "%s: host word %u became %u", how, a.host_word, b.host_word);
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const float x = workbench::mesh_plane(a, p)[n], y = workbench::mesh_plane(b, p)[n];
            FUZZ_CHECK(same_gain(x, y, text), "%s: plane %d node %d: %a became %a", how, p, n, double(x), double(y));
        }
}

// Every writer, then its reader, gives the table back.
void round_trip(const vexnar_mesh_t &t) {
    expect_same(t, workbench::decode_table_raw(workbench::encode_table_raw(t), kName), false, "raw");
    const std::string csv = workbench::table_to_csv(t);
    const vexnar_mesh_t from_csv = workbench::parse_table_csv(csv, kName);
    expect_same(t, from_csv, true, "csv");
    FUZZ_CHECK(workbench::table_to_csv(from_csv) == csv, "csv text is not a fixed point");
    const std::string json = workbench::table_to_json(t);
    const vexnar_mesh_t from_json = workbench::parse_table_json(json, kName);
    expect_same(t, from_json, true, "json");
    FUZZ_CHECK(workbench::table_to_json(from_json) == json, "json text is not a fixed point");
}

void check_refusal(const FileError &e) {
    const std::string_view m = e.what();
    FUZZ_CHECK(m.rfind(std::string(kName) + ": ", 0) == 0, "the message does not name the input: %.80s", e.what());
    FUZZ_CHECK(m.size() <= kMaxMessage, "a message of %zu characters: %.80s...", m.size(), e.what());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the reader; the rest is its input.
    const std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        switch (data[0] % 6) {
            case 0: {
                const workbench::StatsGrid g = workbench::decode_stats_grid(in, kName);
                FUZZ_CHECK(workbench::encode_stats_grid(g) == in, "a statistics grid does not round-trip");
                break;
            }
            case 1: {
                const vexnar_mesh_t t = workbench::decode_table_raw(in, kName);
                FUZZ_CHECK(workbench::encode_table_raw(t) == in, "a raw table does not round-trip");
                round_trip(t);
                break;
            }
            case 2: round_trip(workbench::parse_table_csv(in, kName)); break;
            case 3: round_trip(workbench::parse_table_json(in, kName)); break;
            case 4:
            case 5: {
                // One plane of a table kept as one file per plane.
                vexnar_mesh_t t{};
                if (data[0] % 6 == 4)
                    workbench::parse_plane_csv(in, kName, t.gb);
                else
                    workbench::parse_plane_json(in, kName, t.gb);
                round_trip(t);
                break;
            }
        }
    } catch (const FileError &e) {
        check_refusal(e);
    }
    return 0;
}
