// SPDX-License-Identifier: BSD-2-Clause
// The exported toolkit's argument contract: a null array makes a call a
// no-op, as a length out of contract does. Each case passes valid arrays and
// lengths with exactly one pointer null; nothing may crash and every other
// array must come back unchanged, bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vexnar.h"

namespace {

constexpr int32_t kRows = 8, kCols = 16, kCount = kRows * kCols;

// Every array a toolkit call takes, filled with a pattern (the twiddle
// tables with real twiddles, so that a call that ran would change data).
struct Arrays {
    std::vector<float> re, im, tre, tim, tw_cols, tw_rows;
    std::vector<int32_t> values;
    Arrays() : re(kCount), im(kCount), tre(kCount), tim(kCount), tw_cols(kCols), tw_rows(kRows), values(512) {
        for (int i = 0; i < kCount; ++i) {
            re[static_cast<std::size_t>(i)] = static_cast<float>(i % 7) - 3.0f;
            im[static_cast<std::size_t>(i)] = static_cast<float>(i % 5) * 0.5f;
            tre[static_cast<std::size_t>(i)] = 11.0f;
            tim[static_cast<std::size_t>(i)] = -11.0f;
        }
        get_twiddle(kCols, tw_cols.data());
        get_twiddle(kRows, tw_rows.data());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i) * 977 - 250000;
    }
    bool operator==(const Arrays &o) const {
        const auto same = [](const auto &a, const auto &b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
        };
        return same(re, o.re) && same(im, o.im) && same(tre, o.tre) && same(tim, o.tim) && same(tw_cols, o.tw_cols) &&
               same(tw_rows, o.tw_rows) && same(values, o.values);
    }
};

// Picks p, or null where the call's null slot is this one.
template <class T>
T *maybe(T *p, int slot, int null_slot) {
    return slot == null_slot ? nullptr : p;
}

// One exported call, with its pointer arguments numbered 0 .. pointers - 1.
struct Call {
    const char *name;
    int pointers;
    void (*run)(Arrays &a, int null_slot);
};

const Call kCalls[] = {
    {"get_twiddle", 1, [](Arrays &a, int k) { get_twiddle(kRows, maybe(a.tre.data(), 0, k)); }},
    {"fun_fft", 3,
     [](Arrays &a, int k) {
         fun_fft(kCols, maybe(a.re.data(), 0, k), maybe(a.im.data(), 1, k), maybe(a.tw_cols.data(), 2, k));
     }},
    {"fun_ifft", 3,
     [](Arrays &a, int k) {
         fun_ifft(kCols, maybe(a.re.data(), 0, k), maybe(a.im.data(), 1, k), maybe(a.tw_cols.data(), 2, k));
     }},
    {"arrTranspose", 2,
     [](Arrays &a, int k) {
         arrTranspose(kRows, kCols, maybe(static_cast<const void *>(a.re.data()), 0, k),
                      maybe(static_cast<void *>(a.tre.data()), 1, k));
     }},
    {"fft2d", 6,
     [](Arrays &a, int k) {
         fft2d(kRows, kCols, maybe(a.re.data(), 0, k), maybe(a.im.data(), 1, k), maybe(a.tre.data(), 2, k),
               maybe(a.tim.data(), 3, k), maybe(static_cast<const float *>(a.tw_cols.data()), 4, k),
               maybe(static_cast<const float *>(a.tw_rows.data()), 5, k));
     }},
    {"ifft2d", 6,
     [](Arrays &a, int k) {
         ifft2d(kRows, kCols, maybe(a.re.data(), 0, k), maybe(a.im.data(), 1, k), maybe(a.tre.data(), 2, k),
                maybe(a.tim.data(), 3, k), maybe(static_cast<const float *>(a.tw_cols.data()), 4, k),
                maybe(static_cast<const float *>(a.tw_rows.data()), 5, k));
     }},
    {"vexnar_arr_exp_scaling", 1, [](Arrays &a, int k) { vexnar_arr_exp_scaling(maybe(a.values.data(), 0, k)); }},
};

struct NullCase {
    Call call;
    int null_slot;
};
void PrintTo(const NullCase &c, std::ostream *os) {
    *os << c.call.name << ", pointer argument " << c.null_slot << " null";
}

std::vector<NullCase> null_cases() {
    std::vector<NullCase> cases;
    for (const Call &c : kCalls) {
        for (int k = 0; k < c.pointers; ++k) cases.push_back({c, k});
    }
    return cases;
}

class NullArray : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArray, MakesTheCallANoOp) {
    Arrays a;
    const Arrays before = a;
    GetParam().call.run(a, GetParam().null_slot);
    EXPECT_TRUE(a == before);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, NullArray, ::testing::ValuesIn(null_cases()),
                         [](const ::testing::TestParamInfo<NullCase> &p) {
                             return std::string(p.param.call.name) + "_argument_" + std::to_string(p.param.null_slot);
                         });

// With every array given, each call changes one of them: the cases above
// would notice a call that ran.
TEST(NullArray, EveryCallWithAllArraysChangesSomething) {
    for (const Call &c : kCalls) {
        Arrays a;
        const Arrays before = a;
        c.run(a, -1);
        EXPECT_FALSE(a == before) << c.name;
    }
}

}  // namespace
