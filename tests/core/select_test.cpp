// SPDX-License-Identifier: BSD-2-Clause
// The rank selection against a full sort, on the shapes of data where a
// partition goes wrong: duplicates and runs of one value (the +inf marks,
// the residual cap), sorted and reversed input that defeats a pivot rule,
// ranges at and below the small-range cut, and the end ranks.
#include "core/select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace vexnar {
namespace {

template <class T>
auto bits(T v) {
    return std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(v);
}

template <class T>
std::vector<T> shaped(const char *shape, int n, std::mt19937 &g) {
    std::vector<T> v(static_cast<std::size_t>(n));
    std::uniform_real_distribution<T> u(0, 1);
    const std::string s = shape;
    for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (s == "random") v[at] = u(g);
        if (s == "few values") v[at] = static_cast<T>(g() % 3);
        if (s == "all equal") v[at] = T(0.25);
        if (s == "ascending") v[at] = static_cast<T>(i);
        if (s == "descending") v[at] = static_cast<T>(n - i);
        if (s == "organ pipe") v[at] = static_cast<T>(std::min(i, n - i));
        if (s == "marked") v[at] = g() % 8 == 0 ? std::numeric_limits<T>::infinity() : u(g);
    }
    return v;
}

template <class T>
void expect_every_rank_as_sorted(const char *shape, int n) {
    std::mt19937 g(7);
    const std::vector<T> v = shaped<T>(shape, n, g);
    std::vector<T> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // Every rank of the short ranges, a spread of them (ends included) of the long.
    std::vector<int> ranks;
    for (int k = 0; k < n; k += n <= 100 ? 1 : 37) ranks.push_back(k);
    ranks.push_back(n - 1);
    for (int k : ranks) {
        std::vector<T> w = v;
        const T got = select_rank(w.data(), n, k);
        ASSERT_EQ(bits(got), bits(sorted[static_cast<std::size_t>(k)])) << shape << ", n " << n << ", rank " << k;
        std::sort(w.begin(), w.end());
        ASSERT_TRUE(w == sorted) << shape << ": the elements are only reordered";
    }
}

TEST(SelectRank, GivesEveryRankOfASortOnEveryShape) {
    for (const char *shape : {"random", "few values", "all equal", "ascending", "descending", "organ pipe", "marked"}) {
        for (int n : {1, 2, 16, 17, 100, 1024}) {
            expect_every_rank_as_sorted<float>(shape, n);
            expect_every_rank_as_sorted<double>(shape, n);
        }
    }
}

}  // namespace
}  // namespace vexnar
