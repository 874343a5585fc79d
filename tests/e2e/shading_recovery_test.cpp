// SPDX-License-Identifier: BSD-2-Clause
// The product doing its job: a colour shading injected into the statistics
// comes back out as a table that undoes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/dispatch.h"
#include "support/scenes.h"

namespace vexnar::test {
namespace {

const Geometry kSensor{4208, 3120, 64, 64};

struct Residual {
    double rg = 0, bg = 0;  // largest deviation from the centre cell, as a fraction
};

// The colour cast left at the cell centres when the lens is seen through
// `table`: the shading of R (B) times the table's R (B) gain over its green,
// against the same at the centre cell. The scene's own colours are not part
// of it. Cells of the outermost ring are reached from mesh nodes on the frame
// edge, which the table fills by replicating the outermost cells, so the ring
// keeps part of its cast by design; `ring` = 1 leaves it out.
Residual residual_shading(const Geometry &g, const Field &shade_r, const Field &shade_b, const vexnar_mesh_t &table,
                          int ring = 0) {
    const double off_h = (g.width - 64.0 * g.elem_width) / 2;
    const double off_v = std::floor((g.height - 48.0 * g.elem_height) / 2);
    const auto cast = [&](int i, int j) {
        const double px = off_h + (2 * i + 1) * g.elem_width;
        const double py = off_v + (3 * j + 1.5) * g.elem_height;
        const double x = 2 * px / g.width - 1, y = 2 * py / g.height - 1;
        const double green = 0.5 * (sample_mesh(table.gr, g, px, py) + sample_mesh(table.gb, g, px, py));
        return std::pair{shade_r(x, y) * sample_mesh(table.r, g, px, py) / green,
                         shade_b(x, y) * sample_mesh(table.b, g, px, py) / green};
    };
    const auto centre = cast(VEXNAR_GRID_COLS / 2, VEXNAR_GRID_ROWS / 2);
    Residual worst;
    for (int j = ring; j < VEXNAR_GRID_ROWS - ring; ++j) {
        for (int i = ring; i < VEXNAR_GRID_COLS - ring; ++i) {
            const auto c = cast(i, j);
            worst.rg = std::max(worst.rg, std::abs(c.first / centre.first - 1));
            worst.bg = std::max(worst.bg, std::abs(c.second / centre.second - 1));
        }
    }
    return worst;
}

class ShadingRecoveryFixture : public Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        configure();
    }
    void configure() {
        const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    }
    // Red falls off by 18 % and blue by 12 % at the frame corners.
    const Field shade_r = radial_falloff(0.18);
    const Field shade_b = radial_falloff(0.12);
    const vexnar_mesh_t ones = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    const Scene grey = [](double, double) { return Colour{128, 128, 128}; };
};

class ShadingRecovery : public ShadingRecoveryFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(ShadingRecovery);

// Flat grey under the lens, about 16 % of cast before. Afterwards, inside the
// outermost ring, 0.6 % (measured 0.45 %): what remains is the box smoothing,
// bilinear resampling in both directions and the Q16 steps. The ring itself
// keeps under 2 % (measured 1.56 %, at the corner cells).
TEST_P(ShadingRecovery, FlatGreySceneIsCorrected) {
    const Frame frame = render_frame(kSensor, grey, shade_r, shade_b, ones);
    vexnar_mesh_t out{};
    ASSERT_EQ(frame.estimate(out), VEXNAR_OK);

    const Residual before = residual_shading(kSensor, shade_r, shade_b, ones);
    const Residual after = residual_shading(kSensor, shade_r, shade_b, out);
    const Residual inner = residual_shading(kSensor, shade_r, shade_b, out, 1);
    EXPECT_GT(before.rg, 0.15);
    EXPECT_GT(before.bg, 0.10);
    EXPECT_LT(inner.rg, 0.006);
    EXPECT_LT(inner.bg, 0.006);
    EXPECT_LT(after.rg, 0.02);
    EXPECT_LT(after.bg, 0.02);
}

// Coloured cards with sharp edges on a grey wall. Their edges are chroma steps
// of 30 % to 90 %, far above the threshold: were they taken for shading the
// table would carry the cards. It must not: node by node it stays within 4 %
// of the grey scene's table (measured 2.6 %). The cast is still removed, less
// completely (measured 4.0 % left of 15.6 %): dropping a gradient at an edge
// also drops the shading step there, which the re-integration only partly
// recovers from the neighbouring rows and columns.
TEST_P(ShadingRecovery, SharpColouredEdgesAreNotMistakenForShading) {
    const Scene cards = [](double x, double y) {
        const Colour palette[] = {{200, 100, 60}, {60, 110, 190}, {90, 160, 70},
                                  {180, 90, 170}, {220, 200, 60}, {70, 60, 150}};
        for (int k = 0; k < 6; ++k) {
            const double cx = -0.6 + 0.6 * (k % 3) + (k / 3 ? 0.15 : -0.1), cy = -0.45 + 0.9 * (k / 3);
            if (std::abs(x - cx) < 0.16 && std::abs(y - cy) < 0.2) return palette[k];
        }
        return Colour{128, 128, 128};
    };
    const Frame frame = render_frame(kSensor, cards, shade_r, shade_b, ones);
    vexnar_mesh_t out{};
    ASSERT_EQ(frame.estimate(out), VEXNAR_OK);

    configure();  // a fresh reference for the grey scene
    vexnar_mesh_t grey_out{};
    ASSERT_EQ(render_frame(kSensor, grey, shade_r, shade_b, ones).estimate(grey_out), VEXNAR_OK);
    double worst = 0;
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        worst = std::max({worst, std::abs(out.r[n] / grey_out.r[n] - 1.0), std::abs(out.b[n] / grey_out.b[n] - 1.0)});
    }
    EXPECT_LT(worst, 0.04);

    const Residual before = residual_shading(kSensor, shade_r, shade_b, ones);
    const Residual after = residual_shading(kSensor, shade_r, shade_b, out);
    EXPECT_LT(after.rg, before.rg / 3);
    EXPECT_LT(after.bg, before.bg / 3);
}

// The applied table's part is taken out first: a table that already corrects
// half of the fall-off leaves only the other half in the statistics, and the
// output, used in its place, still removes all of it.
TEST_P(ShadingRecovery, PartialAppliedCorrectionIsAccountedFor) {
    vexnar_mesh_t applied = ones;
    for (int t = 0; t < VEXNAR_MESH_ROWS; ++t) {
        for (int u = 0; u < VEXNAR_MESH_COLS; ++u) {
            const double x = u / 8.0 - 1, y = t / 6.0 - 1;
            applied.r[t * VEXNAR_MESH_COLS + u] = static_cast<float>(1.0 / std::sqrt(shade_r(x, y)));
            applied.b[t * VEXNAR_MESH_COLS + u] = static_cast<float>(1.0 / std::sqrt(shade_b(x, y)));
        }
    }
    const Frame frame = render_frame(kSensor, Scene([](double, double) {
                                         return Colour{110, 110, 110};
                                     }),
                                     shade_r, shade_b, applied);
    vexnar_mesh_t out{};
    ASSERT_EQ(frame.estimate(out), VEXNAR_OK);
    const Residual before = residual_shading(kSensor, shade_r, shade_b, applied);
    const Residual inner = residual_shading(kSensor, shade_r, shade_b, out, 1);
    EXPECT_GT(before.rg, 0.07);
    EXPECT_LT(inner.rg, 0.006);
    EXPECT_LT(inner.bg, 0.006);
}

}  // namespace
}  // namespace vexnar::test
