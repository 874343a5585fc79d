// SPDX-License-Identifier: BSD-2-Clause
// Estimation writes inside what the caller passed and nowhere else: the
// instance's block in caller memory and the output table, each framed by
// guard bytes that must come back as they were. A stray write past either
// would otherwise show only as a crash, if at all (in the instance's block
// on the heap, or past a table on the stack).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "api/instance_support.h"

namespace vexnar::test {
namespace {

constexpr unsigned char kGuardByte = 0xA5;
constexpr std::size_t kGuardBytes = 256;  // a multiple of VEXNAR_CTX_ALIGN

bool all_guard(const unsigned char *p, std::size_t n) {
    return std::all_of(p, p + n, [](unsigned char b) { return b == kGuardByte; });
}

// Caller memory for one instance, with guard bytes on both sides.
struct GuardedBlock {
    std::vector<unsigned char> bytes =
        std::vector<unsigned char>(kGuardBytes + vexnar_ctx_size() + kGuardBytes, kGuardByte);
    void *instance() { return bytes.data() + kGuardBytes; }
    bool guards_intact() const {
        return all_guard(bytes.data(), kGuardBytes) &&
               all_guard(bytes.data() + kGuardBytes + vexnar_ctx_size(), kGuardBytes);
    }
};

// An output table between two guard tables.
struct GuardedTable {
    vexnar_mesh_t tables[3];
    GuardedTable() { std::fill_n(reinterpret_cast<unsigned char *>(tables), sizeof tables, kGuardByte); }
    vexnar_mesh_t &out() { return tables[1]; }
    bool guards_intact() const {
        return all_guard(reinterpret_cast<const unsigned char *>(&tables[0]), sizeof tables[0]) &&
               all_guard(reinterpret_cast<const unsigned char *>(&tables[2]), sizeof tables[2]);
    }
};

// Geometries of every kind (the full sensor, odd regions, the smallest
// regions, odd margins), each with damping off and on, through good frames
// and one whose table fails validation.
TEST(CallerMemory, EstimationWritesNothingOutsideTheInstanceOrTheOutputTable) {
    struct Case {
        Geometry g;
        uint8_t level;
    };
    const Case cases[] = {
        {{4208, 3120, 64, 64}, 8}, {{1920, 1080, 30, 21}, 6}, {{640, 480, 5, 5}, 10}, {{4000, 3000, 62, 62}, 3}};
    for (const Case &c : cases) {
        for (const uint32_t speed : {uint32_t{VEXNAR_DAMPING_OFF}, 16384u}) {
            SCOPED_TRACE(testing::Message() << c.g.width << "x" << c.g.height << " regions " << c.g.elem_width << "x"
                                            << c.g.elem_height << ", damping " << speed);
            GuardedBlock block;
            const vexnar_config_t cfg = config(c.g.width, c.g.height, c.g.elem_width, c.g.elem_height, c.level);
            vexnar_ctx_t *ctx = nullptr;
            ASSERT_EQ(vexnar_ctx_create_in(block.instance(), vexnar_ctx_size(), &cfg, &ctx), VEXNAR_OK);
            ASSERT_EQ(vexnar_ctx_set_damping(ctx, speed), VEXNAR_OK);
            Frame failing = noisy(shaded_grey(c.g), 0.02, 9);
            failing.base = uniform_table(9.0f, 1.0f, 1.0f, 1.0f);
            const Frame frames[] = {noisy(shaded_grey(c.g), 0.02, 1), failing,
                                    noisy(shaded_grey(c.g, 0.3, 0.05), 0.02, 2)};
            const int32_t want[] = {VEXNAR_OK, VEXNAR_BAD_OUTPUT_TABLE, VEXNAR_OK};
            for (std::size_t k = 0; k < std::size(frames); ++k) {
                GuardedTable out;
                EXPECT_EQ(estimate_on(ctx, frames[k], out.out()), want[k]) << "frame " << k;
                EXPECT_TRUE(out.guards_intact()) << "frame " << k << " wrote beside its output table";
            }
            vexnar_ctx_destroy(ctx);
            EXPECT_TRUE(block.guards_intact()) << "the instance wrote outside its memory";
        }
    }
}

}  // namespace
}  // namespace vexnar::test
