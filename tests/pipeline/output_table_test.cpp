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
    const Case cases[] = {{0, false, 0.5f},   {1, true, 0.5f},    {2, false, 0.5f},
                          {3, false, 0.5f},   {3, true, 0.75f},   {219, true, 0.5f},
                          {218, false, 0.3f}, {220, false, 0.5f}, {220, true, 0.75f}};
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

// The gain a failed validation is explained by: the first in plane order R,
// Gr, Gb, B that breaks either rule (red and blue above 0, every gain below
// 8, NaN failing the second).
TEST(OutputTable, TheFirstFailingGainIsFoundInPlaneOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        int plane;  // 0 R, 1 Gr, 2 Gb, 3 B
        int node;
        float gain;
        const char *found;  // plane named, null for none
        bool too_large;
    };
    const Case cases[] = {
        {"a valid table", 0, 0, 1.0f, nullptr, false}, {"a green of 0 is no red or blue", 1, 3, 0.0f, nullptr, false},
        {"blue of 0", 3, 100, 0.0f, "B", false},       {"negative red", 0, 220, -0.25f, "R", false},
        {"red of 8", 0, 7, 8.0f, "R", true},           {"green NaN", 2, 0, nan, "Gb", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vexnar_mesh_t t = uniform_table(1.0f, 7.5f, 1.0f, 1.0f);
        float *const planes[] = {t.r, t.gr, t.gb, t.b};
        planes[c.plane][c.node] = c.gain;
        if (c.found != nullptr) t.b[220] = 9.0f;  // a later failure, in the last plane
        FailedGain f{};
        ASSERT_EQ(find_failed_gain(t, f), c.found != nullptr);
        if (c.found == nullptr) continue;
        EXPECT_EQ(std::string(f.plane), c.found);
        EXPECT_EQ(f.node, c.node);
        EXPECT_EQ(bits(f.gain), bits(c.gain));
        EXPECT_EQ(f.too_large, c.too_large);
    }
}

TEST(OutputTable, ScalesQ16PlanesExactlyBeforeCombining) {
    const vexnar_mesh_t base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    vexnar_mesh_t out = corrections(98304.0f, 131072.0f);  // 1.5 and 2.0
    EXPECT_EQ(finish_output_table(base, out), VEXNAR_OK);
    expect_planes(out, 1.5f, 1.0f, 1.0f, 2.0f);
}

}  // namespace
}  // namespace vexnar::test
