// SPDX-License-Identifier: BSD-2-Clause
// fun_fft, fun_ifft and the bit-reversal permutation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "fft/fft_internal.h"
#include "support/dispatch.h"
#include "vexnar.h"

namespace {

// Checks a radix-2 Fourier transform, its inverse and its bit-reversal permutation, all working in
// place on separate real and imaginary float arrays. Expected values come from three sources:
// small cases worked out by hand, a plain float transform that fixes the order of every rounding,
// and a direct double-precision sum that bounds the error. A test builds its table with twiddles,
// fills the arrays, runs the transform and compares. Exact comparisons use bits or memcmp, since
// == treats +0 and -0 as equal and a NaN as unequal to itself.
constexpr uint32_t kGuard = 0x7FA5A5A5u;

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

std::vector<float> twiddles(int32_t n) {
    // The table is n/2 pairs, so n floats. Length 1 would leave room for half a pair, so at least
    // 2 floats are allocated.
    std::vector<float> t(static_cast<std::size_t>(n < 2 ? 2 : n));
    get_twiddle(n, t.data());
    return t;
}

// A table of exactly n floats followed by NaN: a transform that read past
// entry n/2 - 1 would turn the result into NaN.
std::vector<float> twiddles_then_nan(int32_t n) {
    std::vector<float> t = twiddles(n);
    // The NaN tail starts right after the real entries: at index 32 for n = 32, and at index 2 for
    // n = 1, whose table already has 2 floats. The resize must stay larger than the table, or it
    // would cut entries off.
    t.resize(static_cast<std::size_t>(n) + 64, std::numeric_limits<float>::quiet_NaN());
    return t;
}

std::vector<float> random_floats(std::size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    // A fixed seed repeats the same data on every run, but the standard leaves the distribution's
    // algorithm to the library. Tests therefore compare two results computed from the same vector
    // and never pin the random values themselves.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float &x : v) x = d(gen);
    return v;
}

// Counts doublings until 2^m reaches n: 1 gives 0 and 8 gives 3. A length that is not a power of
// two rounds up, so 5 also gives 3. n must not exceed 2^30, or the shift runs out of bits.
int32_t log2_of(int32_t n) {
    int32_t m = 0;
    while ((int32_t{1} << m) < n) ++m;
    return m;
}

// ---------------------------------------------------------------------------
// A literal, unoptimised transcription of the transform, step by step, used to pin
// fun_fft and fun_ifft bit for bit on arbitrary data (so that a faster
// implementation must keep every rounding).
void reference_fft(int32_t n, float *re, float *im, const float *table) {
    int32_t m = 0;
    while ((int32_t{1} << m) < n) ++m;
    // Lengths 1 and 2 skip the permutation, because reversing no bits or one bit moves nothing.
    if (n - 1 > 1) {
        // j is the bit reversal of i, kept by a counter that carries from the top bit downwards.
        // For n = 8 it takes the values 4, 2, 6, 1, 5, 3 as i runs from 1 to 6. Indices 0 and n -
        // 1 map to themselves, so the loop leaves them out. Stopping at n - 2 also means j is
        // never all ones when the inner loop starts, so k cannot reach 0 there and the loop ends.
        int32_t j = 0;
        for (int32_t i = 1; i <= n - 2; ++i) {
            int32_t k = n / 2;
            while (j >= k) {
                j = j - k;
                k = k / 2;
            }
            j = j + k;
            // Each pair is met twice, once from either end, and must be swapped once. For n = 8, i
            // = 1 swaps with 4; when i = 4 finds j = 1 the test fails, otherwise the second swap
            // would undo the first.
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
    }
    if (m < 1) return;
    for (int32_t s = 0; s < m; ++s) {
        const int32_t half = 1 << s;
        const int32_t span = 2 * half;
        // One table serves all stages by skipping entries. For n = 8 the strides are 4, 2 and 1,
        // so the middle stage, with half = 2, uses entries 0 and 2. The largest entry, (half - 1)
        // * stride, stays below n/2.
        const int32_t stride = (n / 2) / half;
        for (int32_t k = 0; k < half; ++k) {
            const float wr = table[2 * k * stride];
            const float wi = table[2 * k * stride + 1];
            for (int32_t p = k; p < n; p += span) {
                const int32_t q = p + half;
                const float xr = re[q];
                const float xi = im[q];
                // Each product and sum has its own variable, so the transform is defined as
                // separately rounded operations. A fused multiply-add would round once where this
                // rounds twice and could change the last bit.
                const float a = wr * xr;
                const float b = wi * xi;
                const float tr = a - b;
                const float c = wi * xr;
                const float d = wr * xi;
                const float ti = c + d;
                // The lower element is written first because both lines need the old re[p] and
                // im[p]. Updating p first would subtract from a value that already includes the
                // product.
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] = re[p] + tr;
                im[p] = im[p] + ti;
            }
        }
    }
}

// Uses the identity that the inverse is the conjugate of the forward transform of the conjugate,
// divided by n. Both negation loops matter even for zeros, since they decide the sign of a zero
// result.
void reference_ifft(int32_t n, float *re, float *im, const float *table) {
    if (n < 1) return;
    for (int32_t j = 0; j < n; ++j) im[j] = -im[j];
    reference_fft(n, re, im, table);
    for (int32_t j = 0; j < n; ++j) im[j] = -im[j];
    const float fn = static_cast<float>(n);
    for (int32_t j = 0; j < n; ++j) {
        re[j] = re[j] / fn;
        im[j] = im[j] / fn;
    }
}

// The independent reference: a direct DFT in double precision.
std::vector<std::complex<double>> dft(const std::vector<float> &re, const std::vector<float> &im, int sign) {
    const std::size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> acc = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            // sign is -1 for the forward transform and +1 for the inverse, whose division by n is
            // left to the caller. Reducing j * k modulo n keeps the angle within one turn, so cos
            // and sin do not lose accuracy on large arguments. With n = 8, j = 3 and k = 5, the
            // angle is 7/8 of a turn instead of 15/8.
            const double angle =
                sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            acc += std::complex<double>(re[j], im[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = acc;
    }
    return out;
}

double l2_norm(const std::vector<float> &re, const std::vector<float> &im) {
    double s = 0.0;
    for (std::size_t i = 0; i < re.size(); ++i) {
        // Widening before multiplying makes each square exact: two 24-bit significands give at
        // most 48 bits, and a double holds 53.
        s += static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
    }
    return std::sqrt(s);
}

// Powers of two only, since other lengths leave the arrays alone. Lengths 1 and 2 are included
// because they skip the permutation, and length 1 has no stages either.
const int32_t kLengths[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

// ---------------------------------------------------------------------------
// Bit reversal

std::vector<std::pair<int, int>> swapped_pairs(int32_t n) {
    std::vector<float> re(static_cast<std::size_t>(n));
    std::vector<float> im(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // Each value names the index it started from, and the imaginary part carries the same
        // index negated, so after the call every slot shows where both of its parts came from.
        re[static_cast<std::size_t>(i)] = static_cast<float>(i);
        im[static_cast<std::size_t>(i)] = static_cast<float>(-i);
    }
    vexnar::bit_reverse(n, re.data(), im.data());
    std::vector<std::pair<int, int>> pairs;
    for (int32_t i = 0; i < n; ++i) {
        const int j = static_cast<int>(re[static_cast<std::size_t>(i)]);
        EXPECT_EQ(im[static_cast<std::size_t>(i)], static_cast<float>(-j)) << "re and im move together";
        // A swapped pair shows up at both of its indices. Recording it only from the smaller one
        // lists it once, in rising order, as the expected lists are written.
        if (i < j) pairs.emplace_back(i, j);
        if (j != i) {
            EXPECT_EQ(static_cast<int>(re[static_cast<std::size_t>(j)]), i) << "a swap, not a cycle";
        }
    }
    return pairs;
}

// In three bits 1 = 001 becomes 100 = 4 and 3 = 011 becomes 110 = 6. The indices 0, 2, 5 and 7
// read the same both ways and stay.
TEST(FftBitReverse, EightSwapsOneFourAndThreeSix) {
    const std::vector<std::pair<int, int>> expected = {{1, 4}, {3, 6}};
    EXPECT_EQ(swapped_pairs(8), expected);
}

// Of the 16 four-bit indices, 0, 6, 9 and 15 are palindromes. The other 12 form the six pairs.
TEST(FftBitReverse, SixteenSwapsSixPairs) {
    const std::vector<std::pair<int, int>> expected = {{1, 8}, {2, 4}, {3, 12}, {5, 10}, {7, 14}, {11, 13}};
    EXPECT_EQ(swapped_pairs(16), expected);
}

// A five-bit palindrome is fixed by its first three bits, so 8 of the 32 indices stay and the
// other 24 form 12 pairs.
TEST(FftBitReverse, ThirtyTwoSwapsTwelvePairs) { EXPECT_EQ(swapped_pairs(32).size(), 12u); }

TEST(FftBitReverse, EveryIndexReceivesItsReversedIndex) {
    for (int32_t n : {4, 8, 16, 32, 64, 1024}) {
        const int32_t m = log2_of(n);
        std::vector<float> re(static_cast<std::size_t>(n));
        std::vector<float> im(static_cast<std::size_t>(n), 0.0f);
        for (int32_t i = 0; i < n; ++i) re[static_cast<std::size_t>(i)] = static_cast<float>(i);
        vexnar::bit_reverse(n, re.data(), im.data());
        for (int32_t i = 0; i < n; ++i) {
            int32_t r = 0;
            // Builds the reversed index bit by bit instead of with the carrying counter of
            // reference_fft, so the two derivations check each other. For n = 8, i = 6 = 110 gives
            // 011 = 3.
            for (int32_t b = 0; b < m; ++b) r |= ((i >> b) & 1) << (m - 1 - b);
            ASSERT_EQ(re[static_cast<std::size_t>(i)], static_cast<float>(r)) << "n " << n << " i " << i;
        }
    }
}

TEST(FftBitReverse, ValuesMoveUnchangedAndShortLengthsStay) {
    // NaN payloads and signed zeros travel bit for bit.
    const uint32_t patterns[8] = {0x7F800001u, 0x80000000u, 0xFFC12345u, 0x00000001u,
                                  0x7FA5A5A5u, 0xBF800000u, 0x80000001u, 0x7F7FFFFFu};
    float re[8];
    float im[8];
    std::memcpy(re, patterns, sizeof re);
    for (int i = 0; i < 8; ++i) {
        // im gets the patterns in the opposite order, so the two arrays differ and a mix-up
        // between them would show. Slot 1 must end up with im[4], which is patterns[3].
        const uint32_t w = patterns[7 - i];
        std::memcpy(&im[i], &w, sizeof w);
    }
    vexnar::bit_reverse(8, re, im);
    const int from[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) {
        uint32_t r;
        uint32_t m;
        std::memcpy(&r, &re[i], sizeof r);
        std::memcpy(&m, &im[i], sizeof m);
        EXPECT_EQ(r, patterns[from[i]]) << i;
        EXPECT_EQ(m, patterns[7 - from[i]]) << i;
    }
    float two_re[2] = {1.0f, 2.0f};
    float two_im[2] = {3.0f, 4.0f};
    vexnar::bit_reverse(2, two_re, two_im);
    EXPECT_EQ(two_re[0], 1.0f);
    EXPECT_EQ(two_re[1], 2.0f);
    EXPECT_EQ(two_im[1], 4.0f);
}

// ---------------------------------------------------------------------------
// Worked transform examples

// Every test of the suite runs on every kernel the CPU has and on the
// portable kernels only.
class Fft1d : public ::testing::Test, public vexnar::test::OnEveryKernelPath {};
VEXNAR_ON_EVERY_KERNEL_PATH(Fft1d);

TEST_P(Fft1d, ImpulseAtZeroGivesOnesAndZeros) {
    for (int32_t n : kLengths) {
        const std::vector<float> t = twiddles(n);
        std::vector<float> re(static_cast<std::size_t>(n), 0.0f);
        std::vector<float> im(static_cast<std::size_t>(n), 0.0f);
        re[0] = 1.0f;
        fun_fft(n, re.data(), im.data(), t.data());
        for (int32_t k = 0; k < n; ++k) {
            // Exactly 1.0 is right for any finite table: the ones always sit in the upper half of
            // a butterfly, and the twiddles multiply only zeros. The imaginary check uses ==, so a
            // zero of either sign passes.
            ASSERT_EQ(bits(re[static_cast<std::size_t>(k)]), 0x3F800000u) << "n " << n << " k " << k;
            ASSERT_EQ(im[static_cast<std::size_t>(k)], 0.0f) << "n " << n << " k " << k;
        }
    }
}

TEST_P(Fft1d, ConstantOnesGiveThirtyTwoAtZeroAndExactZerosElsewhere) {
    const std::vector<float> t = twiddles(32);
    std::vector<float> re(32, 1.0f);
    std::vector<float> im(32, 0.0f);
    // The stages turn the first element into 2, 4, 8, 16 and 32, all exact. Everywhere else equal
    // values cancel under the twiddle 1.0, or zeros meet zeros, so no rounding error can remain.
    fun_fft(32, re.data(), im.data(), t.data());
    EXPECT_EQ(bits(re[0]), bits(32.0f));
    EXPECT_EQ(im[0], 0.0f);
    for (std::size_t k = 1; k < 32; ++k) {
        EXPECT_EQ(re[k], 0.0f) << k;
        EXPECT_EQ(im[k], 0.0f) << k;
    }
}

TEST_P(Fft1d, ImpulseAtOneGivesTheTableEntries) {
    for (int32_t n : {4, 8, 16, 32, 64}) {
        const std::vector<float> t = twiddles(n);
        std::vector<float> re(static_cast<std::size_t>(n), 0.0f);
        std::vector<float> im(static_cast<std::size_t>(n), 0.0f);
        re[1] = 1.0f;
        fun_fft(n, re.data(), im.data(), t.data());
        for (int32_t k = 0; k < n; ++k) {
            // Bit reversal moves the impulse to n/2, the earlier stages spread it over the lower
            // half, and the last stage multiplies it once by each entry. Output k is entry k, and
            // output k + n/2 is the same entry negated: for n = 8, k = 5 gives minus entry 1.
            const std::size_t e = static_cast<std::size_t>(k < n / 2 ? k : k - n / 2);
            const float sign = k < n / 2 ? 1.0f : -1.0f;
            EXPECT_EQ(re[static_cast<std::size_t>(k)], sign * t[2 * e]) << "n " << n << " k " << k;
            EXPECT_EQ(im[static_cast<std::size_t>(k)], sign * t[2 * e + 1]) << "n " << n << " k " << k;
        }
    }
}

TEST_P(Fft1d, ImpulseAtOneEntryEightOf32IsNearMinusI) {
    const std::vector<float> t = twiddles(32);
    std::vector<float> re(32, 0.0f);
    std::vector<float> im(32, 0.0f);
    re[1] = 1.0f;
    fun_fft(32, re.data(), im.data(), t.data());
    // Entry 8 of 32 is a quarter turn. The float nearest to pi/2 lies slightly above it, so its
    // cosine is this small negative number and not 0. Replacing it with a clean zero would fail
    // here.
    EXPECT_EQ(bits(re[8]), 0xB33BBD2Eu);  // about -4.37e-8
    EXPECT_EQ(bits(im[8]), 0xBF800000u);  // -1.0
}

TEST_P(Fft1d, LengthOneLeavesTheElementUnchangedDownToTheSignOfZero) {
    const float table[2] = {1.0f, -0.0f};
    // Quiet NaNs only: the inverse divides by n = 1.0 as defined, and a
    // division quiets a signalling NaN.
    for (uint32_t r : {0x80000000u, 0x00000000u, 0x7FC5A5A5u, 0x3F800000u}) {
        for (uint32_t i : {0x80000000u, 0x00000000u, 0xFFC00001u, 0xC0000000u}) {
            float re = std::bit_cast<float>(r);
            float im = std::bit_cast<float>(i);
            fun_fft(1, &re, &im, table);
            EXPECT_EQ(bits(re), r);
            EXPECT_EQ(bits(im), i);
            // Negating the imaginary part twice restores its sign bit, even on a zero or a NaN,
            // and dividing by 1.0 keeps the value.
            fun_ifft(1, &re, &im, table);
            EXPECT_EQ(bits(re), r);
            EXPECT_EQ(bits(im), i);
        }
    }
}

TEST_P(Fft1d, LengthOneForwardDoesNoArithmetic) {
    const float table[2] = {1.0f, -0.0f};
    float re = std::bit_cast<float>(0x7FA5A5A5u);  // signalling NaN
    float im = std::bit_cast<float>(0xFF800001u);
    // Arithmetic on a signalling NaN sets its quiet bit, which would turn 0x7FA5A5A5 into
    // 0x7FE5A5A5. Unchanged bits therefore show that the elements were not computed with.
    fun_fft(1, &re, &im, table);
    EXPECT_EQ(bits(re), 0x7FA5A5A5u);
    EXPECT_EQ(bits(im), 0xFF800001u);
}

// Outside the contract (n < 1 for both, or not a power of two, which covers
// every n above 2^30) the arrays and the table are left unchanged.
TEST_P(Fft1d, OutsideContractLengthsLeaveEveryArrayUnchanged) {
    // The minimum int32 has a single bit set, so a bare one-bit test would accept it; it has to be
    // refused as less than 1. Above 2^30, a loop that doubles a 32-bit power until it reaches n
    // would overflow.
    const int32_t lengths[] = {0,
                               -1,
                               -2,
                               -32,
                               std::numeric_limits<int32_t>::min(),
                               3,
                               5,
                               6,
                               12,
                               24,
                               31,
                               33,
                               48,
                               63,
                               (1 << 30) + 1,
                               (1 << 30) + (1 << 29),
                               std::numeric_limits<int32_t>::max()};
    for (int32_t n : lengths) {
        for (int inverse = 0; inverse < 2; ++inverse) {
            std::vector<float> re = random_floats(64, 1);
            std::vector<float> im = random_floats(64, 2);
            std::vector<float> t = random_floats(128, 3);
            const std::vector<float> re0 = re;
            const std::vector<float> im0 = im;
            const std::vector<float> t0 = t;
            if (inverse) {
                fun_ifft(n, re.data(), im.data(), t.data());
            } else {
                fun_fft(n, re.data(), im.data(), t.data());
            }
            EXPECT_EQ(std::memcmp(re.data(), re0.data(), 64 * 4), 0) << "n " << n << " inverse " << inverse;
            EXPECT_EQ(std::memcmp(im.data(), im0.data(), 64 * 4), 0) << "n " << n << " inverse " << inverse;
            EXPECT_EQ(std::memcmp(t.data(), t0.data(), 128 * 4), 0) << "n " << n << " inverse " << inverse;
        }
    }
}

TEST_P(Fft1d, ReadsOnlyTableEntriesBelowHalfAndNeverWritesIt) {
    for (int32_t n : kLengths) {
        std::vector<float> t = twiddles_then_nan(n);
        const std::vector<float> t0 = t;
        std::vector<float> re = random_floats(static_cast<std::size_t>(n), 10);
        std::vector<float> im = random_floats(static_cast<std::size_t>(n), 11);
        fun_fft(n, re.data(), im.data(), t.data());
        fun_ifft(n, re.data(), im.data(), t.data());
        for (int32_t k = 0; k < n; ++k) {
            ASSERT_TRUE(std::isfinite(re[static_cast<std::size_t>(k)])) << n;
            ASSERT_TRUE(std::isfinite(im[static_cast<std::size_t>(k)])) << n;
        }
        // memcmp also covers the NaN tail, which an element-wise == would report as changed even
        // when it is not.
        EXPECT_EQ(std::memcmp(t.data(), t0.data(), t.size() * 4), 0) << n;
    }
}

TEST_P(Fft1d, TouchesNothingOutsideTheArrays) {
    const std::vector<float> t = twiddles(32);
    std::vector<float> re(32 + 16);
    std::vector<float> im(32 + 16);
    for (std::size_t i = 0; i < re.size(); ++i) {
        // The guard is itself a NaN, copied as bytes so that its bits stay intact. Real data then
        // fills indices 8 to 39, leaving 8 guards on each side; the check below samples both edges
        // and both far ends.
        std::memcpy(&re[i], &kGuard, 4);
        std::memcpy(&im[i], &kGuard, 4);
    }
    for (std::size_t i = 8; i < 40; ++i) re[i] = im[i] = static_cast<float>(i);
    fun_fft(32, re.data() + 8, im.data() + 8, t.data());
    fun_ifft(32, re.data() + 8, im.data() + 8, t.data());
    for (std::size_t i : {0u, 1u, 7u, 40u, 41u, 47u}) {
        uint32_t r;
        uint32_t m;
        std::memcpy(&r, &re[i], 4);
        std::memcpy(&m, &im[i], 4);
        EXPECT_EQ(r, kGuard) << i;
        EXPECT_EQ(m, kGuard) << i;
    }
}

// ---------------------------------------------------------------------------
// Against the references

// Bit for bit against the straightforward reference transform, on random data, for
// every length the contract allows up to 1024. This pins every rounding.
TEST_P(Fft1d, MatchesTheReferenceTransformBitForBit) {
    for (int32_t n : kLengths) {
        const std::vector<float> t = twiddles(n);
        for (uint32_t seed = 0; seed < 4; ++seed) {
            // The real parts are up to a thousand times larger than the imaginary ones, so sums of
            // unlike sizes round often and a changed order of operations is likely to show.
            std::vector<float> re = random_floats(static_cast<std::size_t>(n), 100 + seed, -1000.0f, 1000.0f);
            std::vector<float> im = random_floats(static_cast<std::size_t>(n), 200 + seed, -1.0f, 1.0f);
            std::vector<float> sre = re;
            std::vector<float> sim = im;
            fun_fft(n, re.data(), im.data(), t.data());
            reference_fft(n, sre.data(), sim.data(), t.data());
            ASSERT_EQ(std::memcmp(re.data(), sre.data(), re.size() * 4), 0) << "fft n " << n;
            ASSERT_EQ(std::memcmp(im.data(), sim.data(), im.size() * 4), 0) << "fft n " << n;
            // The inverse starts from the forward results, which the assertions above have just
            // shown to be identical on both sides, so a mismatch here belongs to the inverse
            // alone.
            fun_ifft(n, re.data(), im.data(), t.data());
            reference_ifft(n, sre.data(), sim.data(), t.data());
            ASSERT_EQ(std::memcmp(re.data(), sre.data(), re.size() * 4), 0) << "ifft n " << n;
            ASSERT_EQ(std::memcmp(im.data(), sim.data(), im.size() * 4), 0) << "ifft n " << n;
        }
    }
}

// The staged transform (pairs of stages, eight lanes where the CPU has AVX2
// or four forced) against the plain one, a stage at a time after the
// reversed-counter permutation, for every length from 16 to 2^16, bit for
// bit. The data are finite (signed zeros included): one infinity or NaN
// would spread to every output and leave nothing to compare.
TEST(Fft1dKernels, EveryLaneWidthMatchesThePlainStages) {
    for (const vexnar::test::KernelPath &path : vexnar::test::kernel_paths()) {
        const vexnar::test::ScopedKernels kernels(path.mask);
        for (int32_t n = 16; n <= (1 << 16); n *= 2) {
            const std::vector<float> t = twiddles(n);
            std::vector<float> re = random_floats(static_cast<std::size_t>(n), 300, -1000.0f, 1000.0f);
            std::vector<float> im = random_floats(static_cast<std::size_t>(n), 301, -1.0f, 1.0f);
            re[3] = 0.0f;
            im[5] = -0.0f;
            re[static_cast<std::size_t>(n - 2)] = -0.0f;
            std::vector<float> pre = re, pim = im;
            fun_fft(n, re.data(), im.data(), t.data());
            // The butterflies expect their input in bit-reversed order, so the permutation must
            // come first. The two calls together make up one forward transform.
            vexnar::bit_reverse(n, pre.data(), pim.data());
            vexnar::butterflies(n, pre.data(), pim.data(), t.data());
            // Guards the precondition of the comparison. With inputs up to about 1000 and at most
            // 2^16 points, no sum goes far beyond 6.6e7, well inside the float range.
            ASSERT_TRUE(std::all_of(pre.begin(), pre.end(), [](float x) { return std::isfinite(x); }));
            ASSERT_EQ(std::memcmp(re.data(), pre.data(), re.size() * 4), 0) << "n " << n << " " << path.name;
            ASSERT_EQ(std::memcmp(im.data(), pim.data(), im.size() * 4), 0) << "n " << n << " " << path.name;
        }
    }
}

// Above 2^16 points the transform takes the plain stages alone, which the
// lane comparison above uses as its yardstick but never checks itself: pin
// 2^17 points, forward and inverse, bit for bit against the reference
// transform (which rounds every operation in the same order, so the bits
// must agree).
TEST_P(Fft1d, AboveTheStagedLengthsMatchesTheReferenceTransformBitForBit) {
    // The smallest power of two above 2^16. A direct double-precision sum would need 2^34 terms
    // here, so the float reference is the only yardstick.
    constexpr int32_t n = 1 << 17;
    const std::vector<float> t = twiddles(n);
    std::vector<float> re = random_floats(static_cast<std::size_t>(n), 700, -1000.0f, 1000.0f);
    std::vector<float> im = random_floats(static_cast<std::size_t>(n), 701, -1.0f, 1.0f);
    std::vector<float> rre = re, rim = im;
    fun_fft(n, re.data(), im.data(), t.data());
    reference_fft(n, rre.data(), rim.data(), t.data());
    ASSERT_EQ(std::memcmp(re.data(), rre.data(), re.size() * 4), 0) << "fft";
    ASSERT_EQ(std::memcmp(im.data(), rim.data(), im.size() * 4), 0) << "fft";
    fun_ifft(n, re.data(), im.data(), t.data());
    reference_ifft(n, rre.data(), rim.data(), t.data());
    ASSERT_EQ(std::memcmp(re.data(), rre.data(), re.size() * 4), 0) << "ifft";
    ASSERT_EQ(std::memcmp(im.data(), rim.data(), im.size() * 4), 0) << "ifft";
}

// The inverse flips the sign of every imaginary part before and after the
// forward transform, so a +0.0 imaginary input of a 2-point transform comes
// back as the reference transform computes it, not by a shortcut.
TEST_P(Fft1d, InverseOfZerosKeepsTheReferenceSigns) {
    const std::vector<float> t = twiddles(4);
    float re[4] = {0.0f, -0.0f, 0.0f, 0.0f};
    float im[4] = {0.0f, 0.0f, -0.0f, 0.0f};
    float sre[4];
    float sim[4];
    std::memcpy(sre, re, sizeof re);
    std::memcpy(sim, im, sizeof im);
    fun_ifft(4, re, im, t.data());
    reference_ifft(4, sre, sim, t.data());
    // Compared as bytes, because the signs of the zeros are the point of this test and == ignores
    // them.
    EXPECT_EQ(std::memcmp(re, sre, sizeof re), 0);
    EXPECT_EQ(std::memcmp(im, sim, sizeof im), 0);
}

// Against a double-precision DFT. Tolerance: every element of the result is
// within 2 * log2(n) * FLT_EPSILON * sqrt(n) * ||x||_2 of the exact
// transform (the usual radix-2 bound, with a margin for the twiddles'
// rounding). For the inverse the bound is divided by n.
TEST_P(Fft1d, ForwardAndInverseMatchADoublePrecisionDft) {
    for (int32_t n : kLengths) {
        const std::vector<float> t = twiddles(n);
        const std::vector<float> re0 = random_floats(static_cast<std::size_t>(n), 300u + static_cast<uint32_t>(n));
        const std::vector<float> im0 = random_floats(static_cast<std::size_t>(n), 400u + static_cast<uint32_t>(n));
        // At least 1, since log2(1) = 0 would make the tolerance zero.
        const double m = std::max<int32_t>(log2_of(n), 1);
        const double norm = l2_norm(re0, im0);
        // The bound grows with the data. For n = 1024 the norm is at most sqrt(2048), about 45.3,
        // so the tolerance is at most 20 * 1.19e-7 * 32 * 45.3, about 3.5e-3.
        const double tol = 2.0 * m * FLT_EPSILON * std::sqrt(static_cast<double>(n)) * norm;

        std::vector<float> re = re0;
        std::vector<float> im = im0;
        fun_fft(n, re.data(), im.data(), t.data());
        const auto ref = dft(re0, im0, -1);
        for (std::size_t k = 0; k < ref.size(); ++k) {
            ASSERT_LE(std::abs(std::complex<double>(re[k], im[k]) - ref[k]), tol) << "fft n " << n << " k " << k;
        }

        // Starts again from the original data, so the inverse is measured by itself and carries no
        // error over from the forward pass.
        re = re0;
        im = im0;
        fun_ifft(n, re.data(), im.data(), t.data());
        const auto iref = dft(re0, im0, +1);
        for (std::size_t k = 0; k < iref.size(); ++k) {
            ASSERT_LE(std::abs(std::complex<double>(re[k], im[k]) - iref[k] / static_cast<double>(n)), tol / n)
                << "ifft n " << n << " k " << k;
        }
    }
}

// fun_ifft(fun_fft(x)) == x to within 4 * log2(n) * FLT_EPSILON * max |x|
// per element.
TEST_P(Fft1d, RoundTripWithinTolerance) {
    for (int32_t n : kLengths) {
        const std::vector<float> t = twiddles(n);
        const std::vector<float> re0 = random_floats(static_cast<std::size_t>(n), 500u + static_cast<uint32_t>(n));
        const std::vector<float> im0 = random_floats(static_cast<std::size_t>(n), 600u + static_cast<uint32_t>(n));
        std::vector<float> re = re0;
        std::vector<float> im = im0;
        fun_fft(n, re.data(), im.data(), t.data());
        fun_ifft(n, re.data(), im.data(), t.data());
        // For n = 1024 this is 40 * 1.19e-7, about 4.8e-6. The factor 1.0 stands for the largest
        // input and holds only while random_floats is called with its default range; wider data
        // would need a larger factor.
        const double tol = 4.0 * std::max<int32_t>(log2_of(n), 1) * FLT_EPSILON * 1.0;  // max |x| <= 1
        for (std::size_t k = 0; k < re.size(); ++k) {
            ASSERT_NEAR(re[k], re0[k], tol) << "n " << n << " k " << k;
            ASSERT_NEAR(im[k], im0[k], tol) << "n " << n << " k " << k;
        }
    }
}

}  // namespace
