// SPDX-License-Identifier: BSD-2-Clause
// Composition, normalisation and validation of the output table, driven
// directly with chosen Q16 correction planes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/output_table.h"
#include "support/fixtures.h"
#include "support/log_capture.h"

namespace vexnar::test {
namespace {

constexpr float kOneQ16 = 65536.0f;

vexnar_mesh_t corrections(float q16_r, float q16_b) {
    vexnar_mesh_t out = uniform_table(q16_r, -1.0f, -1.0f, q16_b, 0xABCD0123u);
    return out;
}

void expect_planes(const vexnar_mesh_t &t, float r, float gr, float gb, float b) {
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        ASSERT_EQ(bits(t.r[n]), bits(r)) << n;
        ASSERT_EQ(bits(t.gr[n]), bits(gr)) << n;
        ASSERT_EQ(bits(t.gb[n]), bits(gb)) << n;
        ASSERT_EQ(bits(t.b[n]), bits(b)) << n;
    }
}

TEST(OutputTable, UnitCorrectionOnAUnitBaseIsTheBase) {
    const vexnar_mesh_t base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    LogCapture log;
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_OK);
    expect_planes(out, 1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(out.host_word, 0xABCD0123u);
    EXPECT_TRUE(log.lines().empty());
}

TEST(OutputTable, NormalisesBySmallestRedOrBlueGainGreensIncluded) {
    const vexnar_mesh_t base = uniform_table(0.5f, 1.0f, 1.0f, 2.0f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_OK);
    expect_planes(out, 1.0f, 2.0f, 2.0f, 4.0f);
}

TEST(OutputTable, GreensDoNotTakePartInTheMinimum) {
    const vexnar_mesh_t base = uniform_table(1.5f, 0.25f, 0.5f, 1.25f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_OK);
    expect_planes(out, 1.5f, 0.25f, 0.5f, 1.25f);  // m stays 1.0: nothing scaled
}

TEST(OutputTable, TooLargeAfterNormalisationFailsAtTheFirstOffendingValue) {
    const vexnar_mesh_t base = uniform_table(0.1f, 1.0f, 1.0f, 2.0f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    LogCapture log;
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_BAD_OUTPUT_TABLE);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"VEXNAR_BAD_OUTPUT_TABLE - 2"});
    const float s = 1.0f / 0.1f;
    EXPECT_EQ(bits(out.b[0]), bits(2.0f * s));  // normalised before it was judged
    EXPECT_EQ(bits(out.gr[0]), bits(s));
}

TEST(OutputTable, EightFailsAndTheFloatBelowPasses) {
    const float below = std::nextafter(8.0f, 0.0f);
    for (float g : {8.0f, below}) {
        const vexnar_mesh_t base = uniform_table(1.0f, g, 1.0f, 1.0f);
        vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
        EXPECT_EQ(finish_output_table(base, out), g == 8.0f ? VEXNAR_BAD_OUTPUT_TABLE : VEXNAR_OK) << g;
    }
}

TEST(OutputTable, ZeroGainSkipsNormalisationAndFails) {
    const vexnar_mesh_t base = uniform_table(0.5f, 1.0f, 1.0f, 1.0f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    out.b[100] = 0.0f;  // a correction that underflowed
    LogCapture log;
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_BAD_OUTPUT_TABLE);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"VEXNAR_BAD_OUTPUT_TABLE - 1"});
    EXPECT_EQ(bits(out.r[0]), bits(0.5f));  // not normalised
    EXPECT_EQ(bits(out.b[100]), bits(0.0f));
}

TEST(OutputTable, ZeroGainAndExcessiveGainLogBothMessages) {
    const vexnar_mesh_t base = uniform_table(1.0f, 9.0f, 1.0f, 1.0f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    out.r[5] = 0.0f;
    LogCapture log;
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_BAD_OUTPUT_TABLE);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"VEXNAR_BAD_OUTPUT_TABLE - 1", "VEXNAR_BAD_OUTPUT_TABLE - 2"}));
}

// A NaN never becomes the minimum, and fails validation like a huge gain:
// returning success for it would hide a broken table.
TEST(OutputTable, NaNGainFailsValidation) {
    const vexnar_mesh_t base = uniform_table(0.5f, 1.0f, 1.0f, 1.0f);
    vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
    out.r[220] = std::numeric_limits<float>::quiet_NaN();
    LogCapture log;
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_BAD_OUTPUT_TABLE);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"VEXNAR_BAD_OUTPUT_TABLE - 2"});
    EXPECT_EQ(bits(out.r[0]), bits(1.0f));  // normalised by 0.5 all the same
}

TEST(OutputTable, ScalesQ16PlanesExactlyBeforeCombining) {
    const vexnar_mesh_t base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    vexnar_mesh_t out = corrections(98304.0f, 131072.0f);  // 1.5 and 2.0
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_OK);
    expect_planes(out, 1.5f, 1.0f, 1.0f, 2.0f);
}

}  // namespace
}  // namespace vexnar::test
