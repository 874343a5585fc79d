// SPDX-License-Identifier: BSD-2-Clause
// arrTranspose, fft2d and ifft2d.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "fft/fft_internal.h"
#include "support/dispatch.h"
#include "vexnar.h"

namespace {

constexpr int32_t kRows = 16;
constexpr int32_t kCols = 32;
constexpr std::size_t kCells = kRows * kCols;
constexpr uint32_t kGuard = 0x7FA5A5A5u;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> random_floats(std::size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float &x : v) x = d(gen);
    return v;
}

std::vector<float> guard_filled(std::size_t n) {
    std::vector<float> v(n);
    for (float &x : v) std::memcpy(&x, &kGuard, 4);
    return v;
}

// Both tables are 32 floats long; beyond its own n floats each holds NaN,
// so serving a direction with the wrong table shows up as NaN results.
struct Tables {
    std::vector<float> cols;
    std::vector<float> rows;
    Tables(int32_t ncols, int32_t nrows)
        : cols(static_cast<std::size_t>(std::max(ncols, 2)) + 32, std::numeric_limits<float>::quiet_NaN()),
          rows(static_cast<std::size_t>(std::max(nrows, 2)) + 32, std::numeric_limits<float>::quiet_NaN()) {
        get_twiddle(ncols, cols.data());
        get_twiddle(nrows, rows.data());
    }
};

// fft2d composed from the exported 1-D transform: rows, transpose, columns, transpose back.
void composed_fft2d(int32_t rows, int32_t cols, std::vector<float> &re, std::vector<float> &im, std::vector<float> &tre,
                    std::vector<float> &tim, const float *tw_cols, const float *tw_rows) {
    for (int32_t y = 0; y < rows; ++y) fun_fft(cols, &re[std::size_t(y * cols)], &im[std::size_t(y * cols)], tw_cols);
    arrTranspose(rows, cols, re.data(), tre.data());
    arrTranspose(rows, cols, im.data(), tim.data());
    for (int32_t x = 0; x < cols; ++x) fun_fft(rows, &tre[std::size_t(x * rows)], &tim[std::size_t(x * rows)], tw_rows);
    arrTranspose(cols, rows, tre.data(), re.data());
    arrTranspose(cols, rows, tim.data(), im.data());
}

void composed_ifft2d(int32_t rows, int32_t cols, std::vector<float> &re, std::vector<float> &im,
                     std::vector<float> &tre, std::vector<float> &tim, const float *tw_cols, const float *tw_rows) {
    const int32_t n = rows * cols;
    for (int32_t i = 0; i < n; ++i) im[std::size_t(i)] = -im[std::size_t(i)];
    composed_fft2d(rows, cols, re, im, tre, tim, tw_cols, tw_rows);
    for (int32_t i = 0; i < n; ++i) im[std::size_t(i)] = -im[std::size_t(i)];
    const float fn = static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
        re[std::size_t(i)] = re[std::size_t(i)] / fn;
        im[std::size_t(i)] = im[std::size_t(i)] / fn;
    }
}

// One image through the exported 2-D transform and through the row-column
// composition, with guard-filled scratch arrays: both results, scratch included.
struct BothWays {
    std::vector<float> re, im, tre, tim;      // fft2d / ifft2d
    std::vector<float> cre, cim, ctre, ctim;  // the composition
};

BothWays transform_both_ways(int32_t rows, int32_t cols, bool inverse, std::vector<float> re, std::vector<float> im,
                             const float *tw_cols, const float *tw_rows) {
    const std::size_t n = std::size_t(rows * cols);
    BothWays b{re, im, guard_filled(n), guard_filled(n), re, im, guard_filled(n), guard_filled(n)};
    if (inverse) {
        ifft2d(rows, cols, b.re.data(), b.im.data(), b.tre.data(), b.tim.data(), tw_cols, tw_rows);
        composed_ifft2d(rows, cols, b.cre, b.cim, b.ctre, b.ctim, tw_cols, tw_rows);
    } else {
        fft2d(rows, cols, b.re.data(), b.im.data(), b.tre.data(), b.tim.data(), tw_cols, tw_rows);
        composed_fft2d(rows, cols, b.cre, b.cim, b.ctre, b.ctim, tw_cols, tw_rows);
    }
    return b;
}

// Direct 2-D DFT in double precision.
std::vector<std::complex<double>> dft2d(int32_t rows, int32_t cols, const std::vector<float> &re,
                                        const std::vector<float> &im, int sign) {
    std::vector<std::complex<double>> out(re.size());
    for (int32_t ky = 0; ky < rows; ++ky) {
        for (int32_t kx = 0; kx < cols; ++kx) {
            std::complex<double> acc = 0.0;
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < cols; ++x) {
                    const double phase =
                        static_cast<double>((ky * y) % rows) / rows + static_cast<double>((kx * x) % cols) / cols;
                    const double angle = sign * 2.0 * std::numbers::pi * phase;
                    const std::size_t i = std::size_t(y * cols + x);
                    acc += std::complex<double>(re[i], im[i]) * std::complex<double>(std::cos(angle), std::sin(angle));
                }
            }
            out[std::size_t(ky * cols + kx)] = acc;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// arrTranspose

TEST(Transpose, TwoByThreeExample) {
    const int32_t src[6] = {1, 2, 3, 4, 5, 6};
    int32_t dst[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    arrTranspose(2, 3, src, dst);
    const int32_t expected[8] = {1, 4, 2, 5, 3, 6, -7, -7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
}

TEST(Transpose, CopiesBitsUnchanged) {
    // Signalling NaNs, negative zero and subnormals survive: the elements are
    // 32-bit words, not values.
    const uint32_t src[6] = {0x7F800001u, 0x80000000u, 0x00000001u, 0xFFC0BEEFu, 0x7FA5A5A5u, 0x807FFFFFu};
    uint32_t dst[6] = {};
    arrTranspose(3, 2, src, dst);
    const uint32_t expected[6] = {src[0], src[2], src[4], src[1], src[3], src[5]};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], expected[i]) << i;
}

TEST(Transpose, GeneralShapesWriteExactlyTheMatrix) {
    for (auto [rows, cols] : {std::pair{3, 5}, std::pair{1, 7}, std::pair{7, 1}, std::pair{16, 32}}) {
        const std::size_t n = std::size_t(rows * cols);
        std::vector<uint32_t> src(n);
        for (std::size_t i = 0; i < n; ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
        std::vector<uint32_t> dst(n + 4, 0xDEADBEEFu);
        arrTranspose(rows, cols, src.data(), dst.data());
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < cols; ++x) {
                ASSERT_EQ(dst[std::size_t(x * rows + y)], src[std::size_t(y * cols + x)]);
            }
        }
        for (std::size_t i = n; i < n + 4; ++i) EXPECT_EQ(dst[i], 0xDEADBEEFu);
    }
}

TEST(Transpose, EmptyOrOutsideContractShapesWriteNothing) {
    const uint32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::pair<int32_t, int32_t> shapes[] = {{0, 3},
                                                  {3, 0},
                                                  {0, 0},
                                                  {-1, 3},
                                                  {3, -1},
                                                  {std::numeric_limits<int32_t>::min(), 1},
                                                  {1 << 16, 1 << 15},
                                                  {1 << 30, 2},
                                                  {std::numeric_limits<int32_t>::max(), 1 << 20}};
    for (auto [rows, cols] : shapes) {
        uint32_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        arrTranspose(rows, cols, src, dst);
        for (uint32_t d : dst) EXPECT_EQ(d, 9u) << rows << " x " << cols;
    }
}

// ---------------------------------------------------------------------------
// fft2d / ifft2d: worked examples

struct Image {
    std::vector<float> re = std::vector<float>(kCells, 0.0f);
    std::vector<float> im = std::vector<float>(kCells, 0.0f);
    std::vector<float> tre = guard_filled(kCells);
    std::vector<float> tim = guard_filled(kCells);
};

// Every test of the suite runs on every kernel the CPU has and on the
// portable kernels only.
class Fft2d : public ::testing::Test, public vexnar::test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(Fft2d);

TEST_P(Fft2d, ConstantOnesGive512AtOriginAndExactZerosElsewhere) {
    Tables t(kCols, kRows);
    Image a;
    std::fill(a.re.begin(), a.re.end(), 1.0f);
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    EXPECT_EQ(bits(a.re[0]), bits(512.0f));
    EXPECT_EQ(a.im[0], 0.0f);
    for (std::size_t i = 1; i < kCells; ++i) {
        ASSERT_EQ(a.re[i], 0.0f) << i;
        ASSERT_EQ(a.im[i], 0.0f) << i;
    }
}

TEST_P(Fft2d, ImpulseAtOriginGivesOnesAndZeros) {
    Tables t(kCols, kRows);
    Image a;
    a.re[0] = 1.0f;
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    for (std::size_t i = 0; i < kCells; ++i) {
        ASSERT_EQ(bits(a.re[i]), 0x3F800000u) << i;
        ASSERT_EQ(a.im[i], 0.0f) << i;
    }
}

// tw_cols (the 32-point table) serves the rows, tw_rows (16 points) the columns.
TEST_P(Fft2d, ImpulseAtColumnOneFollowsTw32InEveryRow) {
    Tables t(kCols, kRows);
    Image a;
    a.re[1] = 1.0f;  // row 0, column 1
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    for (int32_t ky = 0; ky < kRows; ++ky) {
        for (int32_t kx = 0; kx < kCols; ++kx) {
            const std::size_t e = std::size_t(kx < 16 ? kx : kx - 16);
            const float sign = kx < 16 ? 1.0f : -1.0f;
            const std::size_t i = std::size_t(ky * kCols + kx);
            ASSERT_EQ(a.re[i], sign * t.cols[2 * e]) << ky << "," << kx;
            ASSERT_EQ(a.im[i], sign * t.cols[2 * e + 1]) << ky << "," << kx;
        }
    }
}

TEST_P(Fft2d, ImpulseAtRowOneFollowsTw16InEveryColumn) {
    Tables t(kCols, kRows);
    Image a;
    a.re[kCols] = 1.0f;  // row 1, column 0
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    for (int32_t ky = 0; ky < kRows; ++ky) {
        for (int32_t kx = 0; kx < kCols; ++kx) {
            const std::size_t e = std::size_t(ky < 8 ? ky : ky - 8);
            const float sign = ky < 8 ? 1.0f : -1.0f;
            const std::size_t i = std::size_t(ky * kCols + kx);
            ASSERT_EQ(a.re[i], sign * t.rows[2 * e]) << ky << "," << kx;
            ASSERT_EQ(a.im[i], sign * t.rows[2 * e + 1]) << ky << "," << kx;
        }
    }
    // Entry 4 of tw16 is the cosine just past pi / 2, not 0.
    EXPECT_EQ(bits(a.re[std::size_t(4 * kCols)]), 0xB33BBD2Eu);
    EXPECT_EQ(bits(a.im[std::size_t(4 * kCols)]), 0xBF800000u);
}

TEST_P(Fft2d, ScratchPairHoldsTheResultTransposed) {
    Tables t(kCols, kRows);
    Image a;
    a.re = random_floats(kCells, 1);
    a.im = random_floats(kCells, 2);
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t x = 0; x < kCols; ++x) {
            ASSERT_EQ(bits(a.tre[std::size_t(x * kRows + y)]), bits(a.re[std::size_t(y * kCols + x)]));
            ASSERT_EQ(bits(a.tim[std::size_t(x * kRows + y)]), bits(a.im[std::size_t(y * kCols + x)]));
        }
    }
}

// After ifft2d the scratch pair holds, transposed, the real parts times N and
// the negated imaginary parts times N (N = 512, so the products are exact).
TEST_P(Fft2d, ScratchPairAfterInverseHoldsUnscaledConjugate) {
    Tables t(kCols, kRows);
    Image a;
    a.re = random_floats(kCells, 3);
    a.im = random_floats(kCells, 4);
    ifft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    for (int32_t y = 0; y < kRows; ++y) {
        for (int32_t x = 0; x < kCols; ++x) {
            const std::size_t i = std::size_t(y * kCols + x);
            const std::size_t j = std::size_t(x * kRows + y);
            ASSERT_EQ(bits(a.tre[j]), bits(a.re[i] * 512.0f)) << y << "," << x;
            ASSERT_EQ(bits(a.tim[j]), bits(-(a.im[i] * 512.0f))) << y << "," << x;
        }
    }
}

// Bit for bit the same as rows of fun_fft, transpose, columns of fun_fft,
// transpose back (and the inverse's conjugation and division), for the
// library's shape and a few others, scratch included.
TEST_P(Fft2d, MatchesTheRowColumnCompositionBitForBit) {
    const std::pair<int32_t, int32_t> shapes[] = {{16, 32}, {1, 1}, {1, 8}, {8, 1}, {4, 4}, {2, 64}, {32, 16}};
    for (auto [rows, cols] : shapes) {
        Tables t(cols, rows);
        const std::size_t n = std::size_t(rows * cols);
        for (int inverse = 0; inverse < 2; ++inverse) {
            const BothWays b = transform_both_ways(rows, cols, inverse, random_floats(n, 10, -100.0f, 100.0f),
                                                   random_floats(n, 11, -100.0f, 100.0f), t.cols.data(), t.rows.data());
            EXPECT_TRUE(same_bits(b.re, b.cre)) << rows << " x " << cols << " inverse " << inverse;
            EXPECT_TRUE(same_bits(b.im, b.cim)) << rows << " x " << cols << " inverse " << inverse;
            EXPECT_TRUE(same_bits(b.tre, b.ctre)) << rows << " x " << cols << " inverse " << inverse;
            EXPECT_TRUE(same_bits(b.tim, b.ctim)) << rows << " x " << cols << " inverse " << inverse;
        }
    }
}

// The lane transforms on both widths (eight lanes where the CPU has AVX2 and
// on aarch64, and the portable four), over shapes that take eight, take four only, or mix: every
// bit of the result and of the scratch pair against the composition.
TEST(Fft2dKernels, EveryLaneWidthMatchesTheRowColumnComposition) {
    const std::pair<int32_t, int32_t> shapes[] = {{16, 32}, {8, 8}, {4, 8}, {8, 4}, {32, 16}, {8, 64}, {64, 4}};
    for (const vexnar::test::KernelPath &path : vexnar::test::kernel_paths()) {
        const vexnar::test::ScopedKernels kernels(path.mask);
        for (auto [rows, cols] : shapes) {
            Tables t(cols, rows);
            const std::size_t n = std::size_t(rows * cols);
            for (int inverse = 0; inverse < 2; ++inverse) {
                const BothWays b =
                    transform_both_ways(rows, cols, inverse, random_floats(n, 30, -100.0f, 100.0f),
                                        random_floats(n, 31, -100.0f, 100.0f), t.cols.data(), t.rows.data());
                const bool same = same_bits(b.re, b.cre) && same_bits(b.im, b.cim) && same_bits(b.tre, b.ctre) &&
                                  same_bits(b.tim, b.ctim);
                EXPECT_TRUE(same) << rows << " x " << cols << " inverse " << inverse << " " << path.name;
            }
        }
    }
}

// Zeros of both signs, alone and with a few ones: which zero a butterfly
// gives depends on the signs of the twiddle's zero and of the operands, so
// the twiddles must reach the butterflies as the table holds them (entry 0
// is 1 - 0i, a negative zero), on every path.
TEST(Fft2dKernels, SignedZerosMatchTheRowColumnComposition) {
    const std::pair<int32_t, int32_t> shapes[] = {{16, 32}, {8, 8}, {4, 8}, {32, 16}};
    struct Mix {
        const char *name;
        uint32_t ones_in;  // one element in this many is +-1, the others +-0
    };
    const Mix mixes[] = {{"zeros", 0}, {"zeros and ones", 16}};
    for (const vexnar::test::KernelPath &path : vexnar::test::kernel_paths()) {
        const vexnar::test::ScopedKernels kernels(path.mask);
        for (auto [rows, cols] : shapes) {
            Tables t(cols, rows);
            const std::size_t n = std::size_t(rows * cols);
            for (const Mix &mix : mixes) {
                for (int inverse = 0; inverse < 2; ++inverse) {
                    std::mt19937 gen(uint32_t(40 + inverse));
                    const auto value = [&] {
                        const uint32_t r = gen();
                        const float v = mix.ones_in != 0 && (r >> 8) % mix.ones_in == 0 ? 1.0f : 0.0f;
                        return (r & 3) != 0 ? -v : v;  // three in four negative
                    };
                    std::vector<float> re(n), im(n);
                    for (float &v : re) v = value();
                    for (float &v : im) v = value();
                    const BothWays b = transform_both_ways(rows, cols, inverse, re, im, t.cols.data(), t.rows.data());
                    const std::string where = std::to_string(rows) + " x " + std::to_string(cols) + ", " + mix.name +
                                              (inverse ? ", inverse, " : ", forward, ") + path.name;
                    for (std::size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(bits(b.re[i]), bits(b.cre[i])) << where << ": re[" << i << "]";
                        ASSERT_EQ(bits(b.im[i]), bits(b.cim[i])) << where << ": im[" << i << "]";
                    }
                    EXPECT_TRUE(same_bits(b.tre, b.ctre) && same_bits(b.tim, b.ctim)) << where << ": scratch";
                }
            }
        }
    }
}

// Finite images as the Poisson solves can hand them to the cell transforms,
// with many exact zeros among the results, where the signs of zeros show:
// zeros of random signs; one power of two among them; rows or columns that
// are constant (the transforms along them cancel to zeros); values of every
// magnitude, a quarter of them zeros; values near and below the smallest
// normal, whose products and sums are subnormal (which 32-bit ARM NEON
// flushes to zero: its pass must be redone in VFP).
constexpr const char *kSolveInputs[] = {"signed zeros",     "one among zeros", "constant rows",
                                        "constant columns", "every magnitude", "subnormal range"};

std::vector<float> solve_input(int kind, uint32_t seed) {
    std::mt19937 gen(seed);
    const auto sign = [&] { return (gen() & 1) != 0 ? -1.0f : 1.0f; };
    const auto power = [&] { return sign() * std::ldexp(1.0f, static_cast<int>(gen() % 9) - 4); };
    std::vector<float> v(kCells);
    for (float &x : v) x = sign() * 0.0f;
    if (kind == 1) {
        v[gen() % kCells] = power();
    } else if (kind == 2 || kind == 3) {
        const int32_t lines = kind == 2 ? kRows : kCols;
        for (int32_t line = 0; line < lines; ++line) {
            if (gen() % 4 == 0) continue;  // a line of signed zeros
            const float c = power();
            for (int32_t j = 0; j < (kind == 2 ? kCols : kRows); ++j) {
                v[std::size_t(kind == 2 ? line * kCols + j : j * kCols + line)] = c;
            }
        }
    } else if (kind == 4 || kind == 5) {
        for (float &x : v) {
            if (gen() % 4 == 0) continue;
            const float mantissa = 1.0f + static_cast<float>(gen() % 65536) / 65536.0f;
            const int exponent = kind == 4 ? static_cast<int>(gen() % 61) - 30 : static_cast<int>(gen() % 30) - 149;
            x = sign() * std::ldexp(mantissa, exponent);
        }
    }
    return v;
}

// The cell grid's transforms, which leave out what nothing reads and what a
// known twiddle or a known +0 makes an identity, against fft2d and ifft2d,
// the general path, bit for bit on every kernel path. The tables are the
// library's and, for the fallback, one whose entry n/4 is not (c, -1) and
// ones whose entry 0 is (1, +0), not (1, -0): equal as numbers, but a +0
// gives products and sums zeros of other signs.
TEST(CellTransforms, MatchTheGeneralTransformBitForBit) {
    Tables library(kCols, kRows), perturbed(kCols, kRows), plus_zero_cols(kCols, kRows), plus_zero_rows(kCols, kRows);
    perturbed.cols[17] = -0.99999994f;  // entry 8's -sin
    plus_zero_cols.cols[1] = 0.0f;
    plus_zero_rows.rows[1] = 0.0f;
    const std::pair<const char *, const Tables *> tables[] = {{"library", &library},
                                                              {"perturbed", &perturbed},
                                                              {"+0 at entry 0 of the 32-point table", &plus_zero_cols},
                                                              {"+0 at entry 0 of the 16-point table", &plus_zero_rows}};
    for (const vexnar::test::KernelPath &path : vexnar::test::kernel_paths()) {
        const vexnar::test::ScopedKernels kernels(path.mask);
        for (const auto &[table_name, t] : tables) {
            for (int kind = 0; kind < int(std::size(kSolveInputs)); ++kind) {
                for (uint32_t seed = 1; seed <= 32; ++seed) {
                    const std::string where = std::string(path.name) + ", " + table_name + " tables, " +
                                              kSolveInputs[kind] + ", seed " + std::to_string(seed);
                    // Forward: the imaginary parts are +0 for fft2d and
                    // garbage for the cell transform, which must not read them.
                    std::vector<float> re = solve_input(kind, seed);
                    std::vector<float> im = guard_filled(kCells), tre = guard_filled(kCells),
                                       tim = guard_filled(kCells);
                    std::vector<float> gre = re, gim(kCells, 0.0f), gtre = tre, gtim = tim;
                    vexnar::cell_forward_of_real(re.data(), im.data(), tre.data(), tim.data(), t->cols.data(),
                                                 t->rows.data());
                    fft2d(kRows, kCols, gre.data(), gim.data(), gtre.data(), gtim.data(), t->cols.data(),
                          t->rows.data());
                    for (std::size_t i = 0; i < kCells; ++i) {
                        ASSERT_EQ(bits(re[i]), bits(gre[i])) << where << ": forward re[" << i << "]";
                        ASSERT_EQ(bits(im[i]), bits(gim[i])) << where << ": forward im[" << i << "]";
                    }
                    // Inverse: only the real parts are the cell transform's result.
                    re = solve_input(kind, seed + 100);
                    im = solve_input(kind, seed + 200);
                    gre = re, gim = im;
                    vexnar::cell_inverse_to_real(re.data(), im.data(), tre.data(), tim.data(), t->cols.data(),
                                                 t->rows.data());
                    ifft2d(kRows, kCols, gre.data(), gim.data(), gtre.data(), gtim.data(), t->cols.data(),
                           t->rows.data());
                    for (std::size_t i = 0; i < kCells; ++i) {
                        ASSERT_EQ(bits(re[i]), bits(gre[i])) << where << ": inverse re[" << i << "]";
                    }
                }
            }
        }
    }
}

// An impulse at the origin transforms to its own value in every bin: each
// butterfly adds a product with a zero to it, exactly. Subnormal impulses
// show any float arithmetic that flushes them (32-bit ARM NEON outside the
// guarded passes), on the general transform and on the cell transform, on
// every kernel path. The imaginary parts are zeros whose signs follow the
// twiddles'; the bit-for-bit tests against the general path pin those.
TEST(Transforms, AnImpulseAtTheOriginGivesItsValueInEveryBin) {
    const Tables t(kCols, kRows);
    for (const vexnar::test::KernelPath &path : vexnar::test::kernel_paths()) {
        const vexnar::test::ScopedKernels kernels(path.mask);
        for (const float a : {1.0f, 1e-40f, std::numeric_limits<float>::denorm_min(), -0x1p-127f}) {
            std::vector<float> re(kCells, 0.0f), im(kCells, 0.0f), tre(kCells), tim(kCells);
            re[0] = a;
            std::vector<float> cre = re, cim = guard_filled(kCells);
            fft2d(kRows, kCols, re.data(), im.data(), tre.data(), tim.data(), t.cols.data(), t.rows.data());
            vexnar::cell_forward_of_real(cre.data(), cim.data(), tre.data(), tim.data(), t.cols.data(), t.rows.data());
            for (std::size_t i = 0; i < kCells; ++i) {
                ASSERT_EQ(bits(re[i]), bits(a)) << path.name << ", impulse " << a << ": fft2d bin " << i;
                ASSERT_EQ(im[i], 0.0f) << path.name << ", impulse " << a << ": fft2d bin " << i;
                ASSERT_EQ(bits(cre[i]), bits(a)) << path.name << ", impulse " << a << ": cell bin " << i;
                ASSERT_EQ(cim[i], 0.0f) << path.name << ", impulse " << a << ": cell bin " << i;
            }
        }
    }
}

// The 32-bit ARM NEON passes clear and read the flush flags of the shared
// floating-point status; the host's flags come back as they were, whatever
// the pass raised (inexact results, flushed subnormals).
TEST(CellTransforms, LeaveTheHostsFloatingPointFlags) {
    if (!vexnar::dispatch::use(vexnar::dispatch::kFftNeon32)) GTEST_SKIP() << "no guarded NEON passes here";
    Tables t(kCols, kRows);
    for (int kind : {4, 5}) {
        for (int host : {0, FE_DIVBYZERO | FE_OVERFLOW}) {
            std::vector<float> re = solve_input(kind, 7), im(kCells), tre(kCells), tim(kCells);
            std::feclearexcept(FE_ALL_EXCEPT);
            std::feraiseexcept(host);  // by arithmetic, which may raise inexact too
            const int before = std::fetestexcept(FE_ALL_EXCEPT);
            vexnar::cell_forward_of_real(re.data(), im.data(), tre.data(), tim.data(), t.cols.data(), t.rows.data());
            const int after = std::fetestexcept(FE_ALL_EXCEPT);
            std::feclearexcept(FE_ALL_EXCEPT);
            if (kind == 4) {
                EXPECT_EQ(after, before) << kSolveInputs[kind] << ", host flags " << host;
            } else {  // redone in VFP, which raises its own flags beside the host's
                EXPECT_EQ(after & before, before) << kSolveInputs[kind] << ", host flags " << host;
            }
        }
    }
}

// Against a double-precision 2-D DFT: every element within
// 2 * log2(rows * cols) * FLT_EPSILON * sqrt(N) * ||a||_2, the inverse within
// that bound divided by N.
TEST_P(Fft2d, ForwardAndInverseMatchADoublePrecisionDft) {
    Tables t(kCols, kRows);
    const std::vector<float> re0 = random_floats(kCells, 20);
    const std::vector<float> im0 = random_floats(kCells, 21);
    double norm = 0.0;
    for (std::size_t i = 0; i < kCells; ++i) norm += double(re0[i]) * re0[i] + double(im0[i]) * im0[i];
    norm = std::sqrt(norm);
    const double tol = 2.0 * 9.0 * FLT_EPSILON * std::sqrt(double(kCells)) * norm;

    Image a;
    a.re = re0;
    a.im = im0;
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    const auto ref = dft2d(kRows, kCols, re0, im0, -1);
    for (std::size_t i = 0; i < kCells; ++i) {
        ASSERT_LE(std::abs(std::complex<double>(a.re[i], a.im[i]) - ref[i]), tol) << i;
    }

    a.re = re0;
    a.im = im0;
    ifft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    const auto iref = dft2d(kRows, kCols, re0, im0, +1);
    for (std::size_t i = 0; i < kCells; ++i) {
        ASSERT_LE(std::abs(std::complex<double>(a.re[i], a.im[i]) - iref[i] / double(kCells)), tol / kCells) << i;
    }
}

// ifft2d(fft2d(a)) == a to within 4 * log2(512) * FLT_EPSILON * max |a|.
TEST_P(Fft2d, RoundTripWithinTolerance) {
    Tables t(kCols, kRows);
    Image a;
    a.re = random_floats(kCells, 30);
    a.im = random_floats(kCells, 31);
    const std::vector<float> re0 = a.re;
    const std::vector<float> im0 = a.im;
    fft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    ifft2d(kRows, kCols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), t.cols.data(), t.rows.data());
    const double tol = 4.0 * 9.0 * FLT_EPSILON;
    for (std::size_t i = 0; i < kCells; ++i) {
        ASSERT_NEAR(a.re[i], re0[i], tol) << i;
        ASSERT_NEAR(a.im[i], im0[i], tol) << i;
    }
}

// ---------------------------------------------------------------------------
// Edges of the contract

// Zero or negative dimensions, non-powers of two, and products of 2^31 or
// more leave all four arrays (and the tables) unchanged.
TEST_P(Fft2d, EmptyAndOutsideContractShapesLeaveEveryArrayUnchanged) {
    const std::pair<int32_t, int32_t> shapes[] = {{0, 32},
                                                  {16, 0},
                                                  {0, 0},
                                                  {-1, 32},
                                                  {16, -32},
                                                  {std::numeric_limits<int32_t>::min(), 1},
                                                  {3, 32},
                                                  {16, 24},
                                                  {12, 12},
                                                  {1, 3},
                                                  {5, 1},
                                                  {16, 31},
                                                  {1 << 16, 1 << 15},
                                                  {1 << 30, 2},
                                                  {2, 1 << 30},
                                                  {1 << 30, 1 << 30},
                                                  {(1 << 30) + 1, 1},
                                                  {std::numeric_limits<int32_t>::max(), 1}};
    for (auto [rows, cols] : shapes) {
        for (int inverse = 0; inverse < 2; ++inverse) {
            Image a;
            a.re = random_floats(kCells, 40);
            a.im = random_floats(kCells, 41);
            a.tre = random_floats(kCells, 42);
            a.tim = random_floats(kCells, 43);
            const Image before = a;
            std::vector<float> twc = random_floats(64, 44);
            std::vector<float> twr = random_floats(64, 45);
            const std::vector<float> twc0 = twc;
            const std::vector<float> twr0 = twr;
            if (inverse) {
                ifft2d(rows, cols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), twc.data(), twr.data());
            } else {
                fft2d(rows, cols, a.re.data(), a.im.data(), a.tre.data(), a.tim.data(), twc.data(), twr.data());
            }
            const auto where = ::testing::Message() << rows << " x " << cols << " inverse " << inverse;
            EXPECT_TRUE(same_bits(a.re, before.re)) << where;
            EXPECT_TRUE(same_bits(a.im, before.im)) << where;
            EXPECT_TRUE(same_bits(a.tre, before.tre)) << where;
            EXPECT_TRUE(same_bits(a.tim, before.tim)) << where;
            EXPECT_TRUE(same_bits(twc, twc0)) << where;
            EXPECT_TRUE(same_bits(twr, twr0)) << where;
        }
    }
}

TEST_P(Fft2d, TouchesNothingOutsideTheSixArrays) {
    Tables t(kCols, kRows);
    const std::size_t pad = 8;
    std::vector<float> re = guard_filled(kCells + 2 * pad), im = guard_filled(kCells + 2 * pad);
    std::vector<float> tre = guard_filled(kCells + 2 * pad), tim = guard_filled(kCells + 2 * pad);
    for (std::size_t i = pad; i < pad + kCells; ++i) {
        re[i] = static_cast<float>(i % 7);
        im[i] = static_cast<float>(i % 5);
    }
    fft2d(kRows, kCols, re.data() + pad, im.data() + pad, tre.data() + pad, tim.data() + pad, t.cols.data(),
          t.rows.data());
    ifft2d(kRows, kCols, re.data() + pad, im.data() + pad, tre.data() + pad, tim.data() + pad, t.cols.data(),
           t.rows.data());
    for (const std::vector<float> *v : {&re, &im, &tre, &tim}) {
        for (std::size_t i = 0; i < pad; ++i) {
            uint32_t lo;
            uint32_t hi;
            std::memcpy(&lo, &(*v)[i], 4);
            std::memcpy(&hi, &(*v)[pad + kCells + i], 4);
            EXPECT_EQ(lo, kGuard);
            EXPECT_EQ(hi, kGuard);
        }
    }
}

}  // namespace
