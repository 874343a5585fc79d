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

// Every plane is judged, greens included, at every position of the four-node
// groups and at the last node, which only the overlapping tail group covers.
TEST(OutputTable, EightFailsAndTheFloatBelowPassesInEveryPlaneAndPosition) {
    const float below = std::nextafter(8.0f, 0.0f);
    for (int plane = 0; plane < 4; ++plane) {
        for (int node : {0, 1, 2, 3, 218, 220}) {
            for (float g : {8.0f, below}) {
                vexnar_mesh_t base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
                float *planes[] = {base.r, base.gr, base.gb, base.b};
                planes[plane][node] = g;
                vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
                EXPECT_EQ(finish_output_table(base, out), g == 8.0f ? VEXNAR_BAD_OUTPUT_TABLE : VEXNAR_OK)
                    << "plane " << plane << " node " << node << " gain " << g;
            }
        }
    }
}

// The smallest red or blue gain m is found wherever it lies: in any lane of
// the four-node groups or at the last node. Every gain of the four planes is
// then multiplied by 1.0f / m, rounded once, and each product rounds on its
// own (m = 0.75 and 0.3 have inexact reciprocals, so a division by m would
// give other bits).
TEST(OutputTable, TheSmallestGainIsFoundAtEveryPositionAndScalesByItsReciprocal) {
    struct Case {
        int node;
        bool blue;
        float gain;
    };
    const Case cases[] = {{0, false, 0.5f},  {1, true, 0.5f},    {2, false, 0.5f}, {3, false, 0.5f},
                          {3, true, 0.75f},  {219, true, 0.5f},  {218, false, 0.3f},
                          {220, false, 0.5f}, {220, true, 0.75f}};
    for (const Case &c : cases) {
        vexnar_mesh_t base = uniform_table(1.0f, 1.25f, 1.5f, 1.1f);
        (c.blue ? base.b : base.r)[c.node] = c.gain;
        vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
        ASSERT_EQ(finish_output_table(base, out), VEXNAR_OK) << c.node;
        const float s = 1.0f / c.gain;
        // As documented: the smallest gain becomes 1.0 or the float below it.
        const float smallest = (c.blue ? out.b : out.r)[c.node];
        EXPECT_TRUE(smallest == 1.0f || smallest == std::nextafter(1.0f, 0.0f)) << smallest;
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            ASSERT_EQ(bits(out.r[n]), bits(base.r[n] * s)) << "node " << c.node << " r " << n;
            ASSERT_EQ(bits(out.gr[n]), bits(base.gr[n] * s)) << "node " << c.node << " gr " << n;
            ASSERT_EQ(bits(out.gb[n]), bits(base.gb[n] * s)) << "node " << c.node << " gb " << n;
            ASSERT_EQ(bits(out.b[n]), bits(base.b[n] * s)) << "node " << c.node << " b " << n;
        }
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

// A subnormal gain is positive, however small: it becomes the minimum, and
// normalising by it overflows every gain, so the table fails as excessive
// (2) and not as holding a zero (1), in a four-node group and the last node.
TEST(OutputTable, ASubnormalGainIsNoZeroGain) {
    for (const int node : {5, VEXNAR_MESH_NODES - 1}) {
        vexnar_mesh_t base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
        base.r[node] = 0x1p-140f;
        vexnar_mesh_t out = corrections(kOneQ16, kOneQ16);
        LogCapture log;
        EXPECT_EQ(finish_output_table(base, out), VEXNAR_BAD_OUTPUT_TABLE) << node;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"VEXNAR_BAD_OUTPUT_TABLE - 2"}) << node;
        EXPECT_EQ(out.r[node], std::numeric_limits<float>::infinity()) << node;  // 2^-140 times 1 / 2^-140
    }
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
