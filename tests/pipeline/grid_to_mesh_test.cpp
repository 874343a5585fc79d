// SPDX-License-Identifier: BSD-2-Clause
// Cell grid -> mesh plane: node coordinates, the padded grid, the rounding of
// the bilinear sum, and reads and writes that stay where they belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/dispatch.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;
using Grid = std::array<int32_t, kGridSize>;
using Plane = std::array<float, kMeshNodes>;

constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

Grid ramp_grid() {  // 100 * row + column
    Grid g{};
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) g[static_cast<std::size_t>(y * kGridCols + x)] = 100 * y + x;
    }
    return g;
}

Grid constant_grid(int32_t v) {
    Grid g{};
    g.fill(v);
    return g;
}

float node(const Plane &p, int t, int u) { return p[static_cast<std::size_t>(t * kMeshCols + u)]; }

class GridToMeshFixture : public test::Unconfigured {
  protected:
    static void configure(uint32_t w, uint32_t h, uint32_t ew, uint32_t eh) {
        const vexnar_config_t cfg = test::config(w, h, ew, eh);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK) << w << "x" << h << " elem " << ew << "x" << eh;
    }
    static void store(Slot s, const Grid &g) { test::store_grid(s, g); }
    // The driver's call: the grid in W1 (or W2), the plane the caller's.
    static Plane run(const Grid &g, Slot slot = Slot::W1) {
        store(slot, g);
        Plane p{};
        grid_to_mesh(test::state(), test::arena().i32(slot), p.data());
        return p;
    }
};

class GridToMesh : public GridToMeshFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(GridToMesh);

// ---- The three usual geometries, on the grid 100 * row + column -----------

struct Geometry {
    uint32_t w, h, ew, eh;
    float col_step;  // node column spacing in padded columns
    float col_lead;  // row 0, column u (1..15) holds col_step * u - col_lead
};

void PrintTo(const Geometry &g, std::ostream *os) {
    *os << g.w << "x" << g.h << ", regions " << g.ew << "x" << g.eh << ", column step " << g.col_step << ", lead "
        << g.col_lead;
}

class UsualGeometry : public GridToMeshFixture, public ::testing::WithParamInterface<Geometry> {};

// Row 0 samples grid row 0 only, so it shows the column coordinates: the
// first node reads copies of cell (0, 0), the last copies of cell (0, 31),
// and the nodes between interpolate the column index. These sums are exact.
TEST_P(UsualGeometry, FirstRowFollowsTheColumnCoordinates) {
    const Geometry g = GetParam();
    configure(g.w, g.h, g.ew, g.eh);
    const Plane p = run(ramp_grid());
    EXPECT_EQ(bits(node(p, 0, 0)), bits(0.0f));
    for (int u = 1; u < 16; ++u) {
        EXPECT_EQ(bits(node(p, 0, u)), bits(g.col_step * static_cast<float>(u) - g.col_lead)) << "u = " << u;
    }
    EXPECT_EQ(bits(node(p, 0, 16)), bits(31.0f));
}

INSTANTIATE_TEST_SUITE_P(Frames, UsualGeometry,
                         ::testing::Values(
                             // Margins 0: x0 = 1.5, sx = 2, columns at 1.5, 3.5, ..., 33.5.
                             Geometry{640, 480, 10, 10, 2.0f, 0.5f},
                             // Margins 320 / 60 push x0 and y0 below 0: clamped, sx = 2.1875.
                             Geometry{1920, 1080, 20, 20, 2.1875f, 2.0f},
                             // Margins 56 / 24: x0 = 1.0625, sx = 2.0546875.
                             Geometry{4208, 3120, 64, 64, 2.0546875f, 0.9375f}),
                         [](const ::testing::TestParamInfo<Geometry> &i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_regions" +
                                    std::to_string(i.param.ew) + "x" + std::to_string(i.param.eh);
                         });

// Both paths (eight nodes per operation by gathers where the CPU has AVX2,
// padded rows gathered by table lookups on aarch64, the portable four) give
// the same bits, over geometries whose margins clamp or not, on random Q16
// gains over the whole int32 range.
TEST_P(GridToMesh, EveryWidthGivesTheSameBits) {
    // Even and odd region sizes, margins that clamp and that do not.
    const uint32_t geometries[][4] = {
        {640, 480, 10, 10},   {1920, 1080, 20, 20}, {4208, 3120, 64, 64}, {4000, 3000, 62, 62}, {1920, 1080, 30, 21},
        {1920, 1080, 30, 22}, {1280, 960, 20, 20},  {1001, 777, 15, 13},  {3264, 2448, 51, 49}, {4208, 3120, 65, 47}};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    Grid g{};
    for (int32_t &v : g) v = any(rng);
    for (const auto &geo : geometries) {
        configure(geo[0], geo[1], geo[2], geo[3]);
        const Plane wide = run(g);
        const Plane narrow = [&] {
            const test::ScopedKernels portable(dispatch::kPortable);
            return run(g);
        }();
        for (int n = 0; n < kMeshNodes; ++n) {
            ASSERT_EQ(bits(wide[static_cast<std::size_t>(n)]), bits(narrow[static_cast<std::size_t>(n)]))
                << geo[0] << " x " << geo[1] << " node " << n;
        }
    }
}

TEST_P(GridToMesh, NodeFiguresAt640x480) {
    configure(640, 480, 10, 10);
    const Plane p = run(ramp_grid());
    EXPECT_EQ(bits(node(p, 12, 16)), bits(1531.0f));  // cell (15, 31)
    EXPECT_EQ(bits(node(p, 6, 8)), bits(765.5f));     // mean of cells (7..8, 15..16)
}

// x0 = y0 = 0: the last node sits on (17, 35) exactly; the bias gives it
// index (16, 34) and weight 1 on the far corner, a copy of cell (15, 31).
TEST_P(GridToMesh, NodeFiguresAt1920x1080) {
    configure(1920, 1080, 20, 20);
    const Plane p = run(ramp_grid());
    EXPECT_EQ(bits(node(p, 12, 16)), bits(1531.0f));
}

// Node (0, 0) of 4208 x 3120 has weights 0.9375 / 0.0625 across and 0.625 /
// 0.375 down, but all four of its taps are copies of cell (0, 0), so only the
// coordinates show: node (0, 1) at column 3.1171875 is exactly 1.1171875.
// On a constant grid the rounded products do not always add back up.
TEST_P(GridToMesh, RoundingAt4208x3120) {
    configure(4208, 3120, 64, 64);
    EXPECT_EQ(bits(node(run(ramp_grid()), 0, 1)), bits(1.1171875f));
    const Plane p = run(constant_grid(65536));
    EXPECT_EQ(bits(node(p, 2, 7)), bits(65535.99609375f));
}

TEST_P(GridToMesh, ConstantGridsAt640x480) {
    configure(640, 480, 10, 10);
    const Plane unit = run(constant_grid(65536));
    for (int n = 0; n < kMeshNodes; ++n) EXPECT_EQ(bits(unit[static_cast<std::size_t>(n)]), bits(65536.0f)) << n;
    // 24109 times weights like 0.8333334 and 0.16666663 does not add back up:
    // one unit in the last place high at 51 nodes, exact at the others.
    const Plane g = run(constant_grid(24109));
    int high = 0;
    for (const float v : g) {
        if (bits(v) == bits(24109.001953125f)) {
            ++high;
        } else {
            EXPECT_EQ(bits(v), bits(24109.0f));
        }
    }
    EXPECT_EQ(high, 51);
}

// ---- Only the plane is written, and each call stands alone ----------------

TEST_P(GridToMesh, WritesOnlyTheNodesOfItsPlane) {
    configure(4208, 3120, 64, 64);
    store(Slot::W1, ramp_grid());
    constexpr float kSentinel = -7.25f;
    vexnar_mesh_t out = test::uniform_table(kSentinel, kSentinel, kSentinel, kSentinel, 0xA5A5A5A5u);
    grid_to_mesh(test::state(), test::arena().i32(Slot::W1), out.r);
    EXPECT_EQ(out.host_word, 0xA5A5A5A5u);
    for (int n = 0; n < kMeshNodes; ++n) {
        EXPECT_NE(bits(out.r[n]), bits(kSentinel)) << "R node " << n << " not written";
        EXPECT_EQ(bits(out.gr[n]), bits(kSentinel));
        EXPECT_EQ(bits(out.gb[n]), bits(kSentinel));
        EXPECT_EQ(bits(out.b[n]), bits(kSentinel));
    }
}

// The padded grid is rebuilt by every call: the B plane from gain_bg is the
// same whether or not the R plane was made from another grid just before.
TEST_P(GridToMesh, BPlaneDoesNotDependOnGainRg) {
    configure(1920, 1080, 20, 20);
    Grid bg = ramp_grid();
    for (int32_t &v : bg) v = 65536 - 7 * v;
    const Plane alone = run(bg, Slot::W2);
    run(constant_grid(123456), Slot::W1);
    const Plane after = run(bg, Slot::W2);
    for (int n = 0; n < kMeshNodes; ++n) {
        EXPECT_EQ(bits(after[static_cast<std::size_t>(n)]), bits(alone[static_cast<std::size_t>(n)])) << n;
    }
}

// ---- Every geometry the initialisation accepts ------------------------------

// Padded grid value (i, j): the cell index clamped, as edge replication gives.
int32_t padded(const Grid &g, int i, int j) {
    const int y = std::clamp(i - 1, 0, kGridRows - 1);
    const int x = std::clamp(j - 2, 0, kGridCols - 1);
    return g[static_cast<std::size_t>(y * kGridCols + x)];
}

// What a node means, in double: the frame edges at padded (x0, y0) clamped at
// 0, nodes evenly spaced to (35 - x0, 17 - y0), the interval below each
// coordinate chosen with the -0.01 bias, bilinear in that interval.
double model_node(const EstimatorState &s, const Grid &g, int t, int u) {
    const double cw = 2.0 * s.elem_width;
    const double ch = 3.0 * s.elem_height;
    const double x0 = std::max(1.5 - s.offsetH / cw, 0.0);
    const double y0 = std::max(0.5 - s.offsetV / ch, 0.0);
    const double tx = x0 + u * (35.0 - 2.0 * x0) / 16.0;
    const double ty = y0 + t * (17.0 - 2.0 * y0) / 12.0;
    const int ix = std::max(static_cast<int>(tx - 0.01), 0);
    const int iy = std::max(static_cast<int>(ty - 0.01), 0);
    const double ax = tx - ix;
    const double ay = ty - iy;
    return (1 - ay) * ((1 - ax) * padded(g, iy, ix) + ax * padded(g, iy, ix + 1)) +
           ay * ((1 - ax) * padded(g, iy + 1, ix) + ax * padded(g, iy + 1, ix + 1));
}

// The same in single precision with the stated grouping and order, operation
// by operation, to pin the rounding that no round figure shows (the weight
// products formed before the value, the true division for the row step).
float rounded_node(const EstimatorState &s, const Grid &g, int t, int u) {
    const float cw = static_cast<float>(2u * s.elem_width);
    const float ch = static_cast<float>(3u * s.elem_height);
    const float x0 = std::max(((cw * 1.5f) - static_cast<float>(s.offsetH)) / cw, 0.0f);
    const float y0 = std::max(((ch * 0.5f) - static_cast<float>(s.offsetV)) / ch, 0.0f);
    const float sx = ((x0 * -2.0f) + 35.0f) * 0.0625f;
    const float sy = (17.0f - (y0 + y0)) / 12.0f;
    const float tx = x0 + (sx * static_cast<float>(u));
    const float ty = y0 + (sy * static_cast<float>(t));
    const int ix = std::max(static_cast<int>(static_cast<double>(tx) + -0.01), 0);
    const int iy = std::max(static_cast<int>(static_cast<double>(ty) + -0.01), 0);
    const float wx0 = static_cast<float>(ix + 1) - tx;
    const float wx1 = tx - static_cast<float>(ix);
    const float wy0 = static_cast<float>(iy + 1) - ty;
    const float wy1 = ty - static_cast<float>(iy);
    const float p00 = (wy0 * wx0) * static_cast<float>(padded(g, iy, ix));
    const float p10 = (wy1 * wx0) * static_cast<float>(padded(g, iy + 1, ix));
    const float p01 = (wy0 * wx1) * static_cast<float>(padded(g, iy, ix + 1));
    const float p11 = (wy1 * wx1) * static_cast<float>(padded(g, iy + 1, ix + 1));
    return ((p00 + p10) + p01) + p11;
}

// Runs one configured geometry on a grid of random gains and checks every
// node against both. The slots around the padded grid (W2 before it, the rest
// of W4 and W5..W8 after it) hold a value far off the grid's range, so a
// sample that takes weight from outside the padded grid is far off too; the
// plane is a heap block of exactly 221 floats, so a write past it is a
// sanitizer error.
// Tolerance against the double model: the node coordinates carry about 2e-6
// of rounding, times a slope of at most 2^17 per cell, plus 1e-7 relative of
// the sum itself; 1.0 covers that, while a wrong interval or weight moves a
// node by a sizeable part of the 2^17 range.
void expect_samples(const EstimatorState &s, std::mt19937 &rng) {
    SCOPED_TRACE(testing::Message() << s.camif_width << "x" << s.camif_height << " elem " << s.elem_width << "x"
                                    << s.elem_height);
    std::uniform_int_distribution<int32_t> gain(0, 1 << 17);
    Grid g{};
    for (int32_t &v : g) v = gain(rng);
    Arena &a = *s.arena;
    const I32 grid = a.i32(Slot::W1);
    for (int i = 0; i < kGridSize; ++i) grid.set(i, g[static_cast<std::size_t>(i)]);
    constexpr int32_t kFar = -1000000000;
    constexpr std::size_t kPadBytes = 36 * 18 * 4;
    for (std::size_t b = slot_offset(Slot::W2); b < kArenaBytes; b += 4) {
        if (b < slot_offset(Slot::W3) || b >= slot_offset(Slot::W3) + kPadBytes) std::memcpy(a.bytes + b, &kFar, 4);
    }
    std::vector<float> plane(kMeshNodes);
    grid_to_mesh(default_state(), grid, plane.data());
    for (int t = 0; t < kMeshRows; ++t) {
        for (int u = 0; u < kMeshCols; ++u) {
            const float v = plane[static_cast<std::size_t>(t * kMeshCols + u)];
            ASSERT_NEAR(v, model_node(s, g, t, u), 1.0) << "node " << t << "," << u;
            ASSERT_EQ(bits(v), bits(rounded_node(s, g, t, u))) << "node " << t << "," << u;
        }
    }
}

TEST_P(GridToMesh, ExtremeGeometriesSampleInsideThePaddedGrid) {
    struct Frame {
        uint32_t w, h, ew, eh;
    };
    std::mt19937 rng(5);
    for (const Frame f : {
             Frame{64, 48, 1, 1},                              // window = frame, smallest regions
             Frame{kMax, kMax, 1, 1},                          // huge margins: x0 = y0 = 0
             Frame{64u * 67108863u, 48u * 21u, 67108863, 21},  // widest regions, window = frame
             Frame{64, 48u * 89478485u, 1, 89478485},          // tallest regions, window = frame
             Frame{641, 481, 10, 10},                          // odd margins truncate to 0
             Frame{700, 510, 10, 10},                          // margins of 1.5 and 0.5 cells: x0 = y0 = 0
             Frame{698, 508, 10, 10},                          // just inside those: x0, y0 just above 0
             Frame{6796, 4800, 100, 100},                      // column 4 at 9.005: just past a line
             Frame{1920, 1080, 20, 20},
             Frame{4208, 3120, 64, 64},
         }) {
        configure(f.w, f.h, f.ew, f.eh);
        expect_samples(default_state(), rng);
    }
}

// Random accepted geometries: margins from none to the whole 32-bit range.
TEST_P(GridToMesh, RandomGeometriesSampleInsideThePaddedGrid) {
    std::mt19937_64 pick(42);
    std::mt19937 rng(43);
    const auto log_uniform = [&](uint64_t hi) {  // 0..hi, spread over magnitudes
        const int top = std::uniform_int_distribution<int>(0, 64 - std::countl_zero(hi))(pick);
        const uint64_t cap = top >= 64 ? hi : std::min(hi, (uint64_t{1} << top) - 1);
        return std::uniform_int_distribution<uint64_t>(0, cap)(pick);
    };
    int accepted = 0;
    while (accepted < 300) {
        const uint64_t ew = 1 + log_uniform(kMax / 64 - 1);
        const uint64_t eh = 1 + log_uniform(kMax / 48 - 1);
        if (3 * ew * eh >= (uint64_t{1} << 32)) continue;
        const uint64_t w = 64 * ew + log_uniform(kMax - 64 * ew);
        const uint64_t h = 48 * eh + log_uniform(kMax - 48 * eh);
        const vexnar_config_t cfg = test::config(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                 static_cast<uint32_t>(ew), static_cast<uint32_t>(eh));
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        expect_samples(default_state(), rng);
        ++accepted;
    }
}

}  // namespace
}  // namespace vexnar
