// SPDX-License-Identifier: BSD-2-Clause
// The work arena: what a failed allocation leaves behind, and the budget of
// one heap allocation for the library's lifetime.
//
// Counted here through the allocation seam, which stands in for malloc
// exactly where the library asks for the arena. The seam cannot see an
// allocation made anywhere else, so scripts/check-allocations.sh counts every
// malloc-family call and operator new made from inside the shipped shared
// library, by interposition, over the same kind of lifetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/test_seams.h"
#include "support/fixtures.h"

namespace vexnar::test {
namespace {

struct Requests {
    int calls = 0;
    std::size_t last_size = 0;
    void *last_block = nullptr;
    bool fail = false;
};
Requests g_requests;

void *recording_allocate(std::size_t n) {
    ++g_requests.calls;
    g_requests.last_size = n;
    g_requests.last_block = g_requests.fail ? nullptr : std::malloc(n);
    return g_requests.last_block;
}

class Allocation : public Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        g_requests = Requests{};
        test_seams::set_arena_allocator(recording_allocate);
    }
    void TearDown() override {
        Unconfigured::TearDown();
        test_seams::set_arena_allocator(nullptr);
    }
    Frame frame = Frame::flat(10, 10, 120, 128, 110);
};

TEST_F(Allocation, FailedArenaAllocationLeavesTheLibraryUnconfiguredAndIsRetried) {
    // A configuration that estimated once, then ended: ref_ready stays set.
    const vexnar_config_t first = config(640, 480, 10, 10);
    ASSERT_EQ(vexnar_init(&first), VEXNAR_OK);
    vexnar_mesh_t out = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_EQ(frame.estimate(out), VEXNAR_OK);
    vexnar_deinit();
    ASSERT_TRUE(state().ref_ready);

    g_requests.fail = true;
    const vexnar_config_t cfg = config(1920, 1080, 20, 20, 4);
    EXPECT_EQ(vexnar_init(&cfg), VEXNAR_NO_MEMORY);
    EXPECT_EQ(g_requests.last_size, kArenaBytes);
    EXPECT_EQ(state().arena, nullptr);
    EXPECT_EQ(state().camif_width, 0u);
    // The geometry of step 3 stays stored; the cached-reference flag is not touched.
    EXPECT_EQ(state().camif_height, 1080u);
    EXPECT_EQ(state().offsetH, 320u);
    EXPECT_EQ(state().offsetV, 60u);
    EXPECT_EQ(state().FullCnt, 600u);
    EXPECT_TRUE(state().ref_ready);

    const vexnar_mesh_t marker = uniform_table(-3.0f, -3.0f, -3.0f, -3.0f, 0x5A5A5A5Au);
    out = marker;
    EXPECT_EQ(frame.estimate(out), VEXNAR_NOT_INITIALISED);
    EXPECT_EQ(std::memcmp(&out, &marker, sizeof out), 0);

    // Every later init asks again; the first that gets memory configures with its own geometry.
    EXPECT_EQ(vexnar_init(&cfg), VEXNAR_NO_MEMORY);
    g_requests.fail = false;
    const vexnar_config_t retry = config(640, 480, 10, 10, 6);
    ASSERT_EQ(vexnar_init(&retry), VEXNAR_OK);
    EXPECT_EQ(g_requests.calls, 4);  // first init, two failures, the retry
    EXPECT_EQ(static_cast<void *>(state().arena), g_requests.last_block);
    EXPECT_EQ(state().camif_width, 640u);
    EXPECT_EQ(state().FullCnt, 150u);
    EXPECT_FALSE(state().ref_ready);
    EXPECT_EQ(frame.estimate(out), VEXNAR_OK);
}

TEST_F(Allocation, ReinitialisationDoesNotAllocateSoCannotRunOutOfMemory) {
    const vexnar_config_t cfg = config(640, 480, 10, 10);
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    g_requests.fail = true;
    const vexnar_config_t other = config(4208, 3120, 64, 64, 10);
    EXPECT_EQ(vexnar_init(&other), VEXNAR_OK);
    EXPECT_EQ(g_requests.calls, 1);
    EXPECT_EQ(state().camif_width, 4208u);
}

// One block of 22,720 bytes per configuration, whatever runs in it: many
// estimations (accepted, rejected and failing validation), re-inits and
// rejected inits.
TEST_F(Allocation, OneArenaForTheLifetimeAndNothingPerFrame) {
    Frame unusable = frame;
    unusable.base.r[17] = 0.0f;  // rejected at the door
    Frame excessive = frame;
    for (float &g : excessive.base.b) g = 9.0f;  // computed, fails validation
    const vexnar_config_t geometries[] = {config(640, 480, 10, 10, 8), config(1920, 1080, 20, 20, 3),
                                          config(4208, 3120, 64, 64, 200)};
    const vexnar_config_t rejected = config(640, 480, 20, 20);  // window wider than the frame
    std::vector<int32_t> results;
    results.reserve(400);
    vexnar_mesh_t out = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);

    for (const vexnar_config_t &cfg : geometries) {
        results.push_back(vexnar_init(&cfg));
        for (int i = 0; i < 40; ++i) {
            results.push_back(frame.estimate(out));
            results.push_back(unusable.estimate(out));
            results.push_back(excessive.estimate(out));
        }
        results.push_back(vexnar_init(&rejected));
    }

    EXPECT_EQ(g_requests.calls, 1);
    EXPECT_EQ(g_requests.last_size, std::size_t{22720});
    EXPECT_EQ(static_cast<void *>(state().arena), g_requests.last_block);
    ASSERT_EQ(results.size(), 3u * (2 + 3 * 40));
    std::size_t k = 0;
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(results[k++], VEXNAR_OK);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(results[k++], VEXNAR_OK);
            EXPECT_EQ(results[k++], VEXNAR_BAD_PARAM);
            EXPECT_EQ(results[k++], VEXNAR_BAD_OUTPUT_TABLE);
        }
        EXPECT_EQ(results[k++], VEXNAR_BAD_PARAM);
    }

    // After a deinit the next configuration has a block of its own again.
    vexnar_deinit();
    ASSERT_EQ(vexnar_init(&geometries[0]), VEXNAR_OK);
    EXPECT_EQ(g_requests.calls, 2);
}

}  // namespace
}  // namespace vexnar::test
