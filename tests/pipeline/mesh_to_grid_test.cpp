// SPDX-License-Identifier: BSD-2-Clause
// Mesh plane -> cell grid: sample positions, node indices, weights and the
// rounding of the bilinear sum, for the geometries a host typically uses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "support/dispatch.h"
#include "support/fixtures.h"

namespace vexnar {
namespace {

using test::bits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kGuard = 8;

// An output grid with NaN guard words on both sides, to show that exactly
// the 512 elements are written.
struct GuardedGrid {
    std::vector<float> words = std::vector<float>(kGridSize + 2 * kGuard, kNaN);
    F32 view() { return F32(reinterpret_cast<std::byte *>(words.data() + kGuard)); }
    float operator[](int i) const { return words[static_cast<std::size_t>(kGuard + i)]; }
    bool guards_intact() const {
        for (int g = 0; g < kGuard; ++g) {
            if (!std::isnan(words[static_cast<std::size_t>(g)]) ||
                !std::isnan(words[static_cast<std::size_t>(kGuard + kGridSize + g)])) {
                return false;
            }
        }
        return true;
    }
};

using Plane = std::array<float, kMeshNodes>;

Plane plane_of(float (*m)(int t, int u)) {
    Plane p{};
    for (int t = 0; t < kMeshRows; ++t) {
        for (int u = 0; u < kMeshCols; ++u) p[static_cast<std::size_t>(t * kMeshCols + u)] = m(t, u);
    }
    return p;
}

class MeshToGridFixture : public test::Unconfigured {
  protected:
    void configure(uint32_t w, uint32_t h, uint32_t ew, uint32_t eh) {
        const vexnar_config_t cfg = test::config(w, h, ew, eh);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    }
    GuardedGrid run(const Plane &p) {
        GuardedGrid g;
        GridSampling sampling;
        grid_sampling(test::state(), sampling);
        mesh_to_grid(sampling, CF32(p.data()), g.view());
        EXPECT_TRUE(g.guards_intact());
        return g;
    }
};

class MeshToGrid : public MeshToGridFixture, public test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(MeshToGrid);

// At 640 x 480 with 10 x 10 regions the samples sit at x = 0.25 + 0.5i,
// y = 0.375 + 0.75j: every weight and product is a short binary fraction, so
// the response to a single node is exact and can be checked against bilinear
// weights worked out independently (floor of the coordinate, no sample lies
// on a node line). Node values at and below the smallest normal make the
// products subnormal, still exact: any flushing arithmetic shows.
TEST_P(MeshToGrid, SingleNodeResponsesMatchBilinearWeights) {
    configure(640, 480, 10, 10);
    for (int node = 0; node < kMeshNodes; ++node) {
        for (const float value : {1.0f, 0x1p-126f, 0x1p-140f}) {
            Plane p{};
            p[static_cast<std::size_t>(node)] = value;
            const GuardedGrid g = run(p);
            const int nt = node / kMeshCols, nu = node % kMeshCols;
            for (int j = 0; j < kGridRows; ++j) {
                const double y = 0.375 + 0.75 * j;
                const int t0 = static_cast<int>(std::floor(y));
                const double wy = nt == t0 ? (t0 + 1) - y : nt == t0 + 1 ? y - t0 : 0.0;
                for (int i = 0; i < kGridCols; ++i) {
                    const double x = 0.25 + 0.5 * i;
                    const int u0 = static_cast<int>(std::floor(x));
                    const double wx = nu == u0 ? (u0 + 1) - x : nu == u0 + 1 ? x - u0 : 0.0;
                    const float want = static_cast<float>(wy * wx * value);
                    ASSERT_EQ(bits(g[j * kGridCols + i]), bits(want))
                        << "node (" << nt << ", " << nu << ") = " << value << ", cell (" << i << ", " << j << ")";
                }
            }
        }
    }
}

TEST_P(MeshToGrid, CornerFiguresAtVga) {
    configure(640, 480, 10, 10);
    // Node (0, 0) with weight 0.625 * 0.75; its right neighbour cell still
    // reads it at 0.625 * 0.25.
    Plane first{};
    first[0] = 1.0f;
    const GuardedGrid g0 = run(first);
    EXPECT_EQ(bits(g0[0]), bits(0.46875f));
    EXPECT_EQ(bits(g0[1]), bits(0.15625f));
    // Cell (31, 15) samples (15.75, 11.625) and is the only cell that reads the
    // last node, (12, 16).
    Plane last{};
    last[kMeshNodes - 1] = 1.0f;
    const GuardedGrid g1 = run(last);
    EXPECT_EQ(bits(g1[kGridSize - 1]), bits(0.625f * 0.75f));
    EXPECT_EQ(bits(g1[kGridSize - 2]), bits(0.625f * 0.25f));
    for (int e = 0; e < kGridSize - 2; ++e) EXPECT_EQ(bits(g1[e]), 0u) << e;
}

// A plane linear along one axis reproduces the sample coordinate exactly.
TEST_P(MeshToGrid, LinearPlanesGiveTheSampleCoordinates) {
    configure(640, 480, 10, 10);
    const GuardedGrid by_column = run(plane_of([](int, int u) { return static_cast<float>(u); }));
    const GuardedGrid by_row = run(plane_of([](int t, int) { return static_cast<float>(t); }));
    for (int j = 0; j < kGridRows; ++j) {
        for (int i = 0; i < kGridCols; ++i) {
            EXPECT_EQ(bits(by_column[j * kGridCols + i]), bits(0.25f + 0.5f * static_cast<float>(i)));
            EXPECT_EQ(bits(by_row[j * kGridCols + i]), bits(0.375f + 0.75f * static_cast<float>(j)));
        }
    }
}

// 1920 x 1080 with 20 x 20 regions: row 0 samples y = 1.0 and row 15 y = 11.0,
// both exactly on a node line, so each takes the interval below with weight 1
// on the line. NaN in node row 12 shows row 15 never reads it, and the
// row-0 value 7 has weight exactly 0.
TEST_P(MeshToGrid, SamplesOnANodeLineUseTheIntervalBelow) {
    configure(1920, 1080, 20, 20);
    const GuardedGrid g = run(plane_of([](int t, int) {
        switch (t) {
            case 0:
            case 10: return 7.0f;
            case 1:
            case 11: return 5.0f;
            case 12: return kNaN;
            default: return 1.0f;
        }
    }));
    for (int i = 0; i < kGridCols; ++i) {
        EXPECT_EQ(bits(g[i]), bits(5.0f)) << "row 0, column " << i;
        EXPECT_EQ(bits(g[15 * kGridCols + i]), bits(5.0f)) << "row 15, column " << i;
    }
}

// Non-finite nodes are not filtered: every sample that reads one is poisoned,
// even at weight 0 (0 * inf is NaN). Row 0 of 1920 x 1080 reads node row 0
// with weight 0.
TEST_P(MeshToGrid, NonFiniteNodePoisonsEvenAtZeroWeight) {
    configure(1920, 1080, 20, 20);
    for (float bad : {kNaN, kInf}) {
        Plane p = plane_of([](int, int) { return 1.0f; });
        for (int u = 0; u < kMeshCols; ++u) p[static_cast<std::size_t>(u)] = bad;
        const GuardedGrid poisoned = run(p);
        for (int i = 0; i < kGridCols; ++i) EXPECT_TRUE(std::isnan(poisoned[i])) << bad << " column " << i;
        EXPECT_FALSE(std::isnan(poisoned[kGridCols]));  // row 1 no longer reads node row 0
    }
}

// A constant plane comes back only up to rounding of the weights.
TEST_P(MeshToGrid, ConstantPlaneRoundsAtElevenCellsOfTheLargeSensor) {
    configure(4208, 3120, 64, 64);
    const GuardedGrid g = run(plane_of([](int, int) { return 1.0f; }));
    int low = 0;
    for (int e = 0; e < kGridSize; ++e) {
        if (bits(g[e]) == bits(0.99999994f)) {
            ++low;
        } else {
            EXPECT_EQ(bits(g[e]), bits(1.0f)) << e;
        }
    }
    EXPECT_EQ(low, 11);
}

// Away from the exact geometries every rounding shows: the order of the
// weight product and the node, the pitch formed as (w * 32) / width. Row 13
// at 4000 x 3000 with 62 x 62 regions, for the plane 1 + n / 256 (n the node
// number), as worked out by hand-rounding each operation to single precision.
TEST_P(MeshToGrid, GeneralPlaneRoundsEveryOperationAtOddGeometry) {
    configure(4000, 3000, 62, 62);
    Plane p{};
    for (int n = 0; n < kMeshNodes; ++n) p[static_cast<std::size_t>(n)] = 1.0f + static_cast<float>(n) / 256.0f;
    const GuardedGrid g = run(p);
    const uint32_t want[kGridCols] = {
        0x3fd5f01f, 0x3fd62f9e, 0x3fd66f1b, 0x3fd6ae98, 0x3fd6ee14, 0x3fd72d91, 0x3fd76d0e, 0x3fd7ac8b,
        0x3fd7ec08, 0x3fd82b86, 0x3fd86b02, 0x3fd8aa7d, 0x3fd8e9fb, 0x3fd92979, 0x3fd968f6, 0x3fd9a872,
        0x3fd9e7ef, 0x3fda276d, 0x3fda66ea, 0x3fdaa667, 0x3fdae5e4, 0x3fdb2561, 0x3fdb64de, 0x3fdba45a,
        0x3fdbe3d7, 0x3fdc2353, 0x3fdc62d1, 0x3fdca24e, 0x3fdce1cc, 0x3fdd2148, 0x3fdd60c4, 0x3fdda042,
    };
    for (int i = 0; i < kGridCols; ++i) EXPECT_EQ(bits(g[13 * kGridCols + i]), want[i]) << "column " << i;
}

// Both paths (eight cells per operation where the CPU has AVX2, node rows
// gathered by table lookups on aarch64, the portable four) give
// the same bits, over geometries and a plane with varied values, an
// infinity and a NaN.
TEST_P(MeshToGrid, EveryWidthGivesTheSameBits) {
    // Even and odd region sizes, margins that clamp and that do not.
    const uint32_t geometries[][4] = {
        {640, 480, 10, 10},   {1920, 1080, 20, 20}, {4208, 3120, 64, 64}, {4000, 3000, 62, 62}, {1920, 1080, 30, 21},
        {1920, 1080, 30, 22}, {1280, 960, 20, 20},  {1001, 777, 15, 13},  {3264, 2448, 51, 49}, {4208, 3120, 65, 47}};
    Plane p{};
    for (int n = 0; n < kMeshNodes; ++n)
        p[static_cast<std::size_t>(n)] = 0.5f + static_cast<float>((n * 37) % 101) / 64.0f;
    p[40] = kInf;
    p[150] = kNaN;
    for (const auto &geo : geometries) {
        configure(geo[0], geo[1], geo[2], geo[3]);
        const GuardedGrid wide = run(p);
        const GuardedGrid narrow = [&] {
            const test::ScopedKernels portable(dispatch::kPortable);
            return run(p);
        }();
        for (int i = 0; i < kGridSize; ++i) {
            const bool both_nan = std::isnan(wide[i]) && std::isnan(narrow[i]);
            ASSERT_TRUE(both_nan || bits(wide[i]) == bits(narrow[i])) << geo[0] << " x " << geo[1] << " element " << i;
        }
    }
}

// Geometry the configuration refuses (a window wider and taller than the
// frame makes the margins wrap): forced into the state, the samples land far
// outside the mesh, yet only the plane's own 221 nodes are read. The NaN
// guards around the plane would poison any sample that strayed.
TEST_P(MeshToGrid, WrappedMarginsNeverReadOutsideThePlane) {
    configure(640, 480, 10, 10);
    EstimatorState &s = test::state();
    s.elem_width = 11;
    s.elem_height = 11;
    s.offsetH = (640u - 64u * 11u) >> 1;
    s.offsetV = (480u - 48u * 11u) >> 1;
    std::vector<float> guarded(kMeshNodes + 2 * kGuard, kNaN);
    for (int n = 0; n < kMeshNodes; ++n) guarded[static_cast<std::size_t>(kGuard + n)] = 1.0f;
    GuardedGrid g;
    GridSampling sampling;
    grid_sampling(s, sampling);
    mesh_to_grid(sampling, CF32(guarded.data() + kGuard), g.view());
    EXPECT_TRUE(g.guards_intact());
    for (int e = 0; e < kGridSize; ++e) EXPECT_FALSE(std::isnan(g[e])) << e;
}

}  // namespace
}  // namespace vexnar
