// SPDX-License-Identifier: BSD-2-Clause
// Configuration, re-configuration, teardown and version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/log_capture.h"

namespace vexnar::test {
namespace {

using Lifecycle = Unconfigured;

// Drives the global vexnar_init, vexnar_deinit and vexnar_entry calls and reads the single state
// behind them through state(). Tests configure, then compare derived fields, arena contents or
// captured log lines with fixed expectations. Floats are compared by their bits, so a change of
// rounding or of the sign of zero shows. Because the state and the host debug switch are
// process-wide, a test that turns the switch on also turns it off, and several tests call init
// again over a live configuration.
struct Derived {
    uint32_t w, h, ew, eh;
    uint32_t offset_h, offset_v, full_cnt;
};

// The frame is divided into 64 x 48 regions. Each offset is half of the pixels left over, and
// FullCnt is half of 3 * ew * eh, all truncated. For 1920x1080 with 20x20 regions: (1920 - 1280) /
// 2 = 320, (1080 - 960) / 2 = 60 and 3 * 400 / 2 = 600. A 1x1 region gives 3 / 2 = 1.
TEST_F(Lifecycle, DerivesMarginsAndCellCountFromTheGeometry) {
    const Derived cases[] = {
        {640, 480, 10, 10, 0, 0, 150}, {1920, 1080, 20, 20, 320, 60, 600}, {4208, 3120, 64, 64, 56, 24, 6144},
        {641, 481, 10, 10, 0, 0, 150},  // odd margins truncate
        {64, 48, 1, 1, 0, 0, 1},       {128, 96, 2, 2, 0, 0, 6},           {4096, 3072, 4, 6, 1920, 1392, 36},
    };
    for (const Derived &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " / " << c.ew << "x" << c.eh);
        const vexnar_config_t cfg = config(c.w, c.h, c.ew, c.eh);
        // No teardown between cases, so each init after the first must also replace the values of
        // the one before.
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        EXPECT_EQ(state().camif_width, c.w);
        EXPECT_EQ(state().camif_height, c.h);
        EXPECT_EQ(state().offsetH, c.offset_h);
        EXPECT_EQ(state().offsetV, c.offset_v);
        EXPECT_EQ(state().FullCnt, c.full_cnt);
    }
}

// The level counts hundredths and stops at 10: 11, 200 and 255 give the same bits as 10. Squaring
// 0.1f in single precision gives 0x3C23D70B, one step above the float nearest to 0.01, so
// computing in double and rounding at the end would fail here.
TEST_F(Lifecycle, ThresholdIsTheSquaredLevelInSinglePrecision) {
    const struct {
        uint8_t level;
        uint32_t bits;
    } cases[] = {{0, 0x00000000},  {5, 0x3B23D70B},   {10, 0x3C23D70B},
                 {11, 0x3C23D70B}, {200, 0x3C23D70B}, {255, 0x3C23D70B}};
    for (const auto &c : cases) {
        const vexnar_config_t cfg = config(640, 480, 10, 10, c.level);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        EXPECT_EQ(bits(state().thres), c.bits) << "level " << int{c.level};
    }
}

// Every rejected configuration leaves the previous one working unchanged.
TEST_F(Lifecycle, RejectedConfigurationChangesNothing) {
    const vexnar_config_t good = config(1920, 1080, 20, 20, 7);
    ASSERT_EQ(vexnar_init(&good), VEXNAR_OK);
    Arena *const arena = state().arena;
    // A full copy, so the comparisons below also catch a field written before the refusal. It
    // holds the arena pointer, not the arena's contents.
    const EstimatorState before = state();

    // Most entries break one rule only. With elem_width 0x08000000, 64 * 2^27 = 2^33 becomes 0 in
    // 32 bits and would pass as narrower than 1920, while the height (48) and the cell (3 * 2^27)
    // are within bounds. In the last entry the huge frame has room for the regions, so only the
    // cell size can refuse it.
    const vexnar_config_t bad[] = {
        config(1920, 0, 20, 20),
        config(0, 1080, 20, 20),
        config(1920, 1080, 20, 0),
        config(1920, 1080, 0, 20),
        config(64 * 20 - 1, 1080, 20, 20),               // window one pixel wider than the frame
        config(1920, 48 * 20 - 1, 20, 20),               // one pixel taller
        config(1920, 1080, 0x08000000u, 1),              // 64 * elem_width wraps in 32 bits
        config(0xFFFFFFFFu, 0xFFFFFFFFu, 65536, 65536),  // cell of 3 * 2^32 pixel pairs
    };
    for (const vexnar_config_t &cfg : bad) {
        SCOPED_TRACE(testing::Message() << cfg.camif_width << "x" << cfg.camif_height << " / " << cfg.elem_width << "x"
                                        << cfg.elem_height);
        EXPECT_EQ(vexnar_init(&cfg), VEXNAR_BAD_PARAM);
        EXPECT_EQ(std::memcmp(&state(), &before, sizeof before), 0);
        EXPECT_EQ(state().arena, arena);
    }
    EXPECT_EQ(vexnar_init(nullptr), VEXNAR_BAD_PARAM);
    EXPECT_EQ(std::memcmp(&state(), &before, sizeof before), 0);
}

// The frame grows with the region and leaves no margin, so the width and height checks pass in
// both cases and the cell limit alone decides.
TEST_F(Lifecycle, LargestCellThatFitsIsAccepted) {
    // 3 * w * h on either side of 2^32: 3 * 37837^2 = 4294915707, 3 * 37838^2 = 4295142732.
    const vexnar_config_t fits = config(64 * 37837, 48 * 37837, 37837, 37837);
    EXPECT_EQ(vexnar_init(&fits), VEXNAR_OK);
    const vexnar_config_t too_big = config(64 * 37838, 48 * 37838, 37838, 37838);
    EXPECT_EQ(vexnar_init(&too_big), VEXNAR_BAD_PARAM);
}

TEST_F(Lifecycle, ReinitialisationKeepsTheArenaAndForgetsTheReference) {
    const vexnar_config_t first = config(640, 480, 10, 10);
    ASSERT_EQ(vexnar_init(&first), VEXNAR_OK);
    Arena *const arena = state().arena;
    state().ref_ready = true;  // as an estimation would leave it
    // Filled with a pattern so that the values checked below can only come from the second init,
    // not from the first one's tables.
    std::memset(arena->at(Slot::tw32), 0xA5, 192);
    std::memset(arena->at(Slot::denom), 0xA5, kGridBytes);

    const vexnar_config_t second = config(4208, 3120, 64, 64, 3);
    ASSERT_EQ(vexnar_init(&second), VEXNAR_OK);
    EXPECT_EQ(state().arena, arena);
    EXPECT_FALSE(state().ref_ready);
    EXPECT_EQ(state().camif_width, 4208u);
    EXPECT_EQ(bits(arena->f32(Slot::tw32)[0]), bits(1.0f));  // twiddles rebuilt
    // Compared as bits because -0.0f == 0.0f would hold for either sign.
    EXPECT_EQ(bits(arena->f32(Slot::tw16)[1]), bits(-0.0f));
    EXPECT_EQ(bits(arena->f32(Slot::denom)[0]), 0x358637BDu);  // denominator rebuilt
}

TEST_F(Lifecycle, DeinitIsIdempotentAndLeavesEntryUnconfigured) {
    const vexnar_config_t cfg = config(640, 480, 10, 10);
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    state().ref_ready = true;
    vexnar_deinit();
    vexnar_deinit();
    EXPECT_EQ(state().arena, nullptr);
    EXPECT_EQ(state().camif_width, 0u);
    EXPECT_TRUE(state().ref_ready);  // harmless: every successful init clears it
    // Recognisable contents, so that any write to the table by the refused call shows in the
    // memcmp.
    vexnar_mesh_t out = uniform_table(3.0f, 3.0f, 3.0f, 3.0f, 0xC0FFEEu);
    const vexnar_mesh_t before = out;
    // The other arguments are null as well, so this also fixes the order of checks: a missing
    // configuration is reported ahead of bad arguments.
    EXPECT_EQ(vexnar_entry(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &out), VEXNAR_NOT_INITIALISED);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
    // And a fresh init brings it back.
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    EXPECT_FALSE(state().ref_ready);
}

TEST_F(Lifecycle, VersionIsReportedWhetherOrNotConfigured) {
    uint32_t v = 0;
    vexnar_get_version(&v);
    EXPECT_EQ(v, 0x00350002u);
    const vexnar_config_t cfg = config(640, 480, 10, 10);
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    // Cleared so that the second check cannot pass on the value left by the first call.
    v = 0;
    vexnar_get_version(&v);
    EXPECT_EQ(v, VEXNAR_VERSION_WORD);
}

// The package version, patch number included, with the word's major and
// minor number, and no log line (a version check must not log an error).
TEST_F(Lifecycle, VersionStringIsThePackageVersionAndLogsNothing) {
    LogCapture log;
    const std::string v = vexnar_version_string();
    EXPECT_EQ(v, VEXNAR_PROJECT_VERSION);
    EXPECT_EQ(v, VEXNAR_VERSION_STRING);
    // Compares addresses, not text: repeated calls must return the same string.
    EXPECT_EQ(static_cast<const void *>(vexnar_version_string()), static_cast<const void *>(vexnar_version_string()));
    // For the word 0x00350002 this is 53 and 2, giving "53.2."; the closing dot keeps "53.20" from
    // matching.
    const std::string major_minor =
        std::to_string(VEXNAR_VERSION_WORD >> 16) + "." + std::to_string(VEXNAR_VERSION_WORD & 0xFFFFu) + ".";
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(v.rfind(major_minor, 0), 0u) << v;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.finish().empty());
}

TEST_F(Lifecycle, LogsEveryCallAndTheConfigurationWhenTheHostAsks) {
    set_host_debug_enabled(true);
    {
        LogCapture log;
        const vexnar_config_t good = config(1920, 1080, 20, 20, 8);
        // A refused call still logs its name, hence two vexnar_init entries in the expected lines.
        EXPECT_EQ(vexnar_init(nullptr), VEXNAR_BAD_PARAM);
        EXPECT_EQ(vexnar_init(&good), VEXNAR_OK);
        uint32_t v;
        vexnar_get_version(&v);
        vexnar_deinit();
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"vexnar_init", "vexnar_init", "vexnar_get_version", "vexnar_deinit"}));
        // Raw text and priorities are compared only where the capture can supply them exactly; the
        // names above are checked either way.
        if (LogCapture::exact()) {
            EXPECT_EQ(log.raw(), (std::vector<std::string>{"vexnar_init\n", "vexnar_init\n", "vexnar_get_version\n",
                                                           "vexnar_deinit\n"}));
            EXPECT_EQ(log.priorities(), (std::vector<int>{6, 6, 6, 6}));
        }
        const std::vector<HostLine> host = log.host();
        ASSERT_EQ(host.size(), 2u);  // the rejected call logs no configuration
        EXPECT_EQ(host[0].module, 0);
        EXPECT_EQ(host[0].level, 1);
        EXPECT_EQ(host[0].function, "vexnar_init");
        // The reported source line is part of the expected output, here and for the second line.
        EXPECT_EQ(host[0].line, 804);
        // Height before width, for the frame and for the region.
        EXPECT_EQ(host[0].text, "vexnar_init  cfg: camif 1080x1920, elem 20x20, thres 0.006400");
        EXPECT_EQ(host[1].line, 807);
        EXPECT_EQ(host[1].text, "vexnar_init  cfg: FullCnt 600, offsetH 320, offsetV 60");
    }
    // The switch governs the host lines only: the same call still logs its name below.
    set_host_debug_enabled(false);
    {
        LogCapture log;
        const vexnar_config_t cfg = config(4208, 3120, 64, 48, 10);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        EXPECT_TRUE(log.host().empty());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"vexnar_init"});
    }
}

// Region sides differ here, unlike the 20x20 above, so swapped values would show. The second line
// follows from 3 * 64 * 48 / 2 = 4608, (4208 - 4096) / 2 = 56 and (3120 - 2304) / 2 = 408.
TEST_F(Lifecycle, ConfigurationLinePrintsRegionHeightBeforeWidth) {
    set_host_debug_enabled(true);
    LogCapture log;
    const vexnar_config_t cfg = config(4208, 3120, 64, 48, 10);
    ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    set_host_debug_enabled(false);
    const std::vector<HostLine> host = log.host();
    ASSERT_EQ(host.size(), 2u);
    EXPECT_EQ(host[0].text, "vexnar_init  cfg: camif 3120x4208, elem 48x64, thres 0.010000");
    EXPECT_EQ(host[1].text, "vexnar_init  cfg: FullCnt 4608, offsetH 56, offsetV 408");
}

}  // namespace
}  // namespace vexnar::test
