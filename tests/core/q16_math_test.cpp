// SPDX-License-Identifier: BSD-2-Clause
// The vector Q16 log and exp against the math library's scalar conversions:
// every element must give the library's integer, whichever path it takes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/q16_math.h"
#include "core/q16_math_table.h"
#include "core/test_seams.h"
#include "support/dispatch.h"
#include "support/fixtures.h"
#include "support/scenes.h"

namespace vexnar::test {
namespace {

// Switches the vector path off (every element takes the library call) for
// one scope, or leaves it as it is; the mask comes back after.
class VectorMath : public ScopedKernels {
  public:
    explicit VectorMath(bool on)
        : ScopedKernels(on ? dispatch::active() : dispatch::active() & ~uint32_t{dispatch::kQ16Vector}) {}
};

struct LogSweep {
    int64_t mismatches = 0;
    int64_t fallbacks = 0;
    float first_bad = 0.0f;
};

LogSweep sweep_logs(const std::vector<float> &x) {
    std::vector<int32_t> got(x.size());
    LogSweep r;
    r.fallbacks = q16_log_many(reinterpret_cast<const std::byte *>(x.data()), reinterpret_cast<std::byte *>(got.data()),
                               static_cast<int32_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (got[i] != q16_log(x[i])) {
            if (r.mismatches++ == 0) r.first_bad = x[i];
        }
    }
    return r;
}

std::vector<float> floats_between(uint32_t first_bits, uint32_t end_bits, uint32_t step) {
    std::vector<float> v;
    v.reserve((end_bits - first_bits) / step + 1);
    for (uint32_t b = first_bits; b < end_bits; b += step) v.push_back(std::bit_cast<float>(b));
    return v;
}

// Margins widened by a factor for one scope.
class WideMargins {
  public:
    explicit WideMargins(double scale) { test_seams::set_q16_margin_scale(scale); }
    ~WideMargins() { test_seams::set_q16_margin_scale(1.0); }
};

// Each test runs on every kernel the CPU has (four lanes where it has AVX2)
// and on the portable two-lane kernels.
class Q16Math : public ::testing::Test, public OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(Q16Math);

// Every float in [1, 2): every mantissa, so both sides of the sqrt(2) split
// and every float whose log lies nearest a Q16 boundary. Next to none of them
// lies within the margin of a boundary.
TEST_P(Q16Math, LogOfEveryFloatInOneBinadeMatchesTheLibrary) {
    const std::vector<float> x = floats_between(0x3F800000u, 0x40000000u, 1);
    const LogSweep r = sweep_logs(x);
    EXPECT_EQ(r.mismatches, 0) << "first at " << r.first_bad;
    EXPECT_LT(r.fallbacks, 64);
}

// The boundary decision itself: with the margin widened 2^20 times (to
// 2^-19, an eighth of a Q16 step) about a quarter of the elements lie within
// it of a boundary and take the library call; those and all the others must
// still give the library's integers.
TEST_P(Q16Math, ElementsNearAQ16BoundaryTakeTheLibraryCall) {
    WideMargins wide(0x1p20);
    const LogSweep logs = sweep_logs(floats_between(0x3F000000u, 0x40800000u, 3));
    EXPECT_EQ(logs.mismatches, 0) << "first at " << logs.first_bad;
    const double log_share = static_cast<double>(logs.fallbacks) / ((0x40800000u - 0x3F000000u) / 3);
    EXPECT_GT(log_share, 0.2);
    EXPECT_LT(log_share, 0.3);
    std::vector<int32_t> v(400000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i) - 200000;
    const std::vector<int32_t> in = v;
    const int32_t exp_fallbacks = q16_exp_gain_many(v.data(), static_cast<int32_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], q16_exp_gain(in[i])) << in[i];
    EXPECT_GT(exp_fallbacks, 0);
}

// Every 1021st positive float pattern from the smallest subnormal to NaN
// payloads, and the binades that frames produce ([2^-8, 2^9)) every 31st float.
TEST_P(Q16Math, LogAcrossTheWholeFloatRangeMatchesTheLibrary) {
    LogSweep r = sweep_logs(floats_between(0x00000001u, 0x7FFFFFFFu, 1021));
    EXPECT_EQ(r.mismatches, 0) << "first at " << r.first_bad;
    r = sweep_logs(floats_between(0x3B800000u, 0x44000000u, 31));
    EXPECT_EQ(r.mismatches, 0) << "first at " << r.first_bad;
}

// Arguments outside the validated range are always sent back by the kernel
// (and answered by their rules).
TEST_P(Q16Math, LogOfSpecialValuesTakesTheLibraryCall) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x = {
        0.0f,      -0.0f,           -1.0f, -inf, inf,  nan,  -nan, 0x1p-149f, 0x1.fffffcp-127f,
        0x1p-126f, 0x1.fffffep127f, 1.0f,  2.0f, 0.5f, 4.0f, 0.25f};
    const LogSweep r = sweep_logs(x);
    EXPECT_EQ(r.mismatches, 0) << "first at " << r.first_bad;
    EXPECT_EQ(r.fallbacks, 9);  // the eight before 2^-126, and the tail of fewer than eight
    std::vector<int32_t> q(x.size());
    q16_log_many(reinterpret_cast<const std::byte *>(x.data()), reinterpret_cast<std::byte *>(q.data()), 16);
    EXPECT_EQ(q[0], INT32_MIN);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[4], INT32_MAX);
    EXPECT_EQ(q[5], 0);
    EXPECT_EQ(q[12], 45426);
    EXPECT_EQ(q[13], -45425);
}

// What the kernels send back is answered without the math library, at the
// library's own margins: the table's arguments (its integers, which on the
// reference platform are the definition's - the exhaustive check proves it),
// zero, negatives, infinities and NaN by their rules, subnormals by the scaled
// kernel, the gains just below the kernel's range by its wide form, the
// saturating and vanishing gains by their rules. Each of these is the
// definition's integer.
TEST_P(Q16Math, ElementsSentBackNeverReachTheMathLibrary) {
    const uint64_t before = test_seams::q16_library_calls();
    std::vector<float> x;
    std::vector<int32_t> want;
    for (const auto &e : q16_table::kLogNearBoundary) {
        x.push_back(std::bit_cast<float>(e.bits));
        want.push_back(e.q16);
    }
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> ruled = {0.0f,
                                -0.0f,
                                -1.0f,
                                -0x1p-149f,
                                -inf,
                                inf,
                                std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::bit_cast<float>(0x7FA00001u)};
    for (uint32_t b = 1; b < 0x00800000u; b += 997) ruled.push_back(std::bit_cast<float>(b));
    ruled.push_back(std::bit_cast<float>(0x007FFFFFu));
    for (const float r : ruled) {
        x.push_back(r);
        want.push_back(q16_log(r));
    }
    std::vector<int32_t> got(x.size());
    q16_log_many(reinterpret_cast<const std::byte *>(x.data()), reinterpret_cast<std::byte *>(got.data()),
                 static_cast<int32_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(got[i], want[i]) << std::hex << std::bit_cast<uint32_t>(x[i]);

    std::vector<int32_t> v, v_want;
    for (const auto &e : q16_table::kExpNearBoundary) {
        v.push_back(e.v);
        v_want.push_back(e.q16);
    }
    std::vector<int32_t> ruled_v = {INT32_MIN, INT32_MIN + 1, -(1 << 24), -682001, 786433, 786434, 1 << 24, INT32_MAX};
    for (int32_t a = -682100; a < -680900; ++a) ruled_v.push_back(a);
    for (const int32_t a : ruled_v) {
        v.push_back(a);
        v_want.push_back(q16_exp_gain(a));
    }
    q16_exp_gain_many(v.data(), static_cast<int32_t>(v.size()));
    EXPECT_EQ(v, v_want);
    EXPECT_EQ(test_seams::q16_library_calls(), before);
}

// In place, as the base reference is converted.
TEST_P(Q16Math, LogInPlaceMatchesOutOfPlace) {
    std::vector<float> x = floats_between(0x3F000000u, 0x3F000000u + 512u * 4099u, 4099);
    std::vector<int32_t> expect(x.size());
    q16_log_many(reinterpret_cast<const std::byte *>(x.data()), reinterpret_cast<std::byte *>(expect.data()), 512);
    q16_log_many(reinterpret_cast<const std::byte *>(x.data()), reinterpret_cast<std::byte *>(x.data()), 512);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(std::bit_cast<int32_t>(x[i]), expect[i]) << i;
}

// In place, the elements that take the library call must still find their
// argument: specials spread over two whole blocks and a short tail.
TEST_P(Q16Math, LogFallbacksInPlaceSeeTheirArgument) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x;
    for (int i = 0; i < 37; ++i) x.push_back(0.37f + 0.21f * static_cast<float>(i));
    for (const std::size_t i : {0u, 5u, 15u, 16u, 22u, 31u, 32u, 36u})
        x[i] = (i % 3 == 0) ? 0.0f : (i % 3 == 1 ? nan : -inf);
    x[10] = inf;
    x[33] = 0x1p-140f;
    std::vector<int32_t> expect(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) expect[i] = q16_log(x[i]);
    auto *bytes = reinterpret_cast<std::byte *>(x.data());
    const int32_t fallbacks = q16_log_many(bytes, bytes, static_cast<int32_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(std::bit_cast<int32_t>(x[i]), expect[i]) << i;
    EXPECT_GE(fallbacks, 10);
}

// Every Q16 input the kernel evaluates itself, and a margin beyond both ends
// of its range (where every value must take the library call): all 1.7
// million of them against the scalar conversion.
TEST_P(Q16Math, ExpOfEveryValueAroundTheFastRangeMatchesTheLibrary) {
    constexpr int32_t lo = -760000, hi = 860000;
    std::vector<int32_t> v(static_cast<std::size_t>(hi - lo));
    for (int32_t x = lo; x < hi; ++x) v[static_cast<std::size_t>(x - lo)] = x;
    const int32_t fallbacks = q16_exp_gain_many(v.data(), static_cast<int32_t>(v.size()));
    int64_t mismatches = 0;
    for (int32_t x = lo; x < hi; ++x) {
        if (v[static_cast<std::size_t>(x - lo)] != q16_exp_gain(x) && mismatches++ == 0) ADD_FAILURE() << "at " << x;
    }
    EXPECT_EQ(mismatches, 0);
    // The values below -681000 and above 786432 fall back, and next to nothing else.
    EXPECT_GE(fallbacks, (-681000 - lo) + (hi - 786433));
    EXPECT_LT(fallbacks, (-681000 - lo) + (hi - 786433) + 64);
}

TEST_P(Q16Math, ExpAtTheEdgesMatchesTheLibrary) {
    std::vector<int32_t> v = {
        INT32_MIN, INT32_MIN + 1, -681392, -681391,    -681001,       -681000,       -1,     0,
        1,         45426,         65536,   -65536,     772243,        772244,        786432, 786433,
        INT32_MAX, INT32_MAX - 1, 1 << 24, -(1 << 24), (1 << 24) + 1, -(1 << 24) - 1};
    const std::vector<int32_t> in = v;
    q16_exp_gain_many(v.data(), static_cast<int32_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], q16_exp_gain(in[i])) << in[i];
}

// The library-only path gives the same integers and reports every element.
TEST_P(Q16Math, SwitchingTheVectorPathOffChangesNothingButTheFallbackCount) {
    const std::vector<float> x = floats_between(0x3E000000u, 0x3E000000u + 1536u * 8191u, 8191);
    std::vector<int32_t> fast(x.size()), slow(x.size());
    const auto *src = reinterpret_cast<const std::byte *>(x.data());
    q16_log_many(src, reinterpret_cast<std::byte *>(fast.data()), 1536);
    {
        VectorMath off(false);
        EXPECT_EQ(q16_log_many(src, reinterpret_cast<std::byte *>(slow.data()), 1536), 1536);
    }
    EXPECT_EQ(fast, slow);
    std::vector<int32_t> e1(1024), e2;
    for (int i = 0; i < 1024; ++i) e1[static_cast<std::size_t>(i)] = (i - 512) * 997;
    e2 = e1;
    q16_exp_gain_many(e1.data(), 1024);
    {
        VectorMath off(false);
        EXPECT_EQ(q16_exp_gain_many(e2.data(), 1024), 1024);
    }
    EXPECT_EQ(e1, e2);
}

// Each architecture's kernels and their portable twins take the same
// decision for every element, not only the same integers: the same elements
// go to the library (equal fallback counts), at the true margins and at
// widened ones that send many elements near a boundary, on ragged lengths
// whose last block runs padded.
TEST(Q16MathTwins, EveryKernelTakesTheDecisionsOfItsPortableTwin) {
    if (dispatch::detected() == dispatch::kPortable) GTEST_SKIP() << "only the portable kernels on this CPU";
    std::vector<float> x = floats_between(0x00700000u, 0x7F800000u, 0x9E37u);
    for (float special : {0.0f, -0.0f, -1.0f, 0x1p-149f, 0x1p-126f, 0x1.fffffep127f,
                          std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        x.push_back(special);
    std::vector<int32_t> e(x.size());
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<int32_t>(i * 2654435761u) >> 11;  // +-2^20
    for (double scale : {1.0, 0x1p20, 0x1p26}) {
        const WideMargins wide(scale);
        for (int32_t n : {static_cast<int32_t>(x.size()), static_cast<int32_t>(x.size()) - 5, 13}) {
            const auto *src = reinterpret_cast<const std::byte *>(x.data());
            std::vector<int32_t> log_out[2], exp_out[2];
            int32_t log_taken[2], exp_taken[2];
            const uint32_t masks[2] = {dispatch::detected(), dispatch::kPortable};
            for (int path = 0; path < 2; ++path) {
                const ScopedKernels kernels(masks[path]);
                log_out[path].assign(static_cast<std::size_t>(n), 0);
                log_taken[path] = q16_log_many(src, reinterpret_cast<std::byte *>(log_out[path].data()), n);
                exp_out[path].assign(e.begin(), e.begin() + n);
                exp_taken[path] = q16_exp_gain_many(exp_out[path].data(), n);
            }
            EXPECT_EQ(log_out[0], log_out[1]) << scale << " " << n;
            EXPECT_EQ(log_taken[0], log_taken[1]) << scale << " " << n;
            EXPECT_EQ(exp_out[0], exp_out[1]) << scale << " " << n;
            EXPECT_EQ(exp_taken[0], exp_taken[1]) << scale << " " << n;
            if (scale > 1.0) {
                EXPECT_GT(log_taken[0] + exp_taken[0], n / 8) << "the widened margins reach the decision";
            }
        }
    }
}

// Whole estimations with and without the vector path agree bit for bit.
class Q16MathEstimation : public Unconfigured {};

TEST_F(Q16MathEstimation, BothPathsGiveTheSameTables) {
    const Geometry g{4208, 3120, 64, 64};
    const vexnar_config_t cfg = config(g.width, g.height, g.elem_width, g.elem_height, 7);
    const vexnar_mesh_t applied = uniform_table(1.3f, 1.0f, 1.01f, 1.6f);
    const Scene scene = [](double x, double y) {
        if (x > -0.2 && x < 0.3 && y > -0.4 && y < 0.1) return Colour{190, 70, 40};
        return Colour{100 + 20 * x, 120, 90 - 15 * y};
    };
    Frame f = render_frame(g, scene, radial_falloff(0.3), radial_falloff(-0.15), applied);
    f.base = uniform_table(1.2f, 1.0f, 1.0f, 1.4f);
    // The library path, every kernel the CPU has, the portable kernels.
    const uint32_t masks[3] = {~uint32_t{dispatch::kQ16Vector}, dispatch::detected(), dispatch::kPortable};
    vexnar_mesh_t out[3][2]{};
    for (int path = 0; path < 3; ++path) {
        const ScopedKernels kernels(masks[path]);
        ASSERT_EQ(vexnar_init(&cfg), VEXNAR_OK);
        for (int k = 0; k < 2; ++k) ASSERT_EQ(f.estimate(out[path][k]), VEXNAR_OK);
    }
    for (int path = 1; path < 3; ++path) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(std::memcmp(&out[0][k], &out[path][k], sizeof(vexnar_mesh_t)), 0) << path << " " << k;
        }
    }
}

}  // namespace
}  // namespace vexnar::test
