// SPDX-License-Identifier: BSD-2-Clause
// The value of a given rank among a few hundred floats or doubles, as the
// robust edits' medians and quartiles need it every frame. The value of a
// rank does not depend on how it is found, so this gives what any selection
// or a full sort gives; it is only faster than std::nth_element on such
// data, whose comparisons a branch predictor cannot learn: each pass
// partitions without a branch on the data, a comparison's outcome only
// moving an index.
#pragma once

#include <algorithm>

namespace vexnar {

namespace select_detail {

// Below this many elements the range is finished by the library's selection.
inline constexpr int kSmallRange = 16;
// Partition rounds before the library's selection (whose worst case is
// bounded) takes the rest: a median-of-three pivot that keeps splitting off
// few elements is an unlucky or adversarial input.
inline constexpr int kRounds = 24;

// [lo, hi) reordered so that the elements for which goes_left holds come
// first; returns where the others start. One unconditional swap per
// element: v[i] is always at or right of the left part's end.
template <class T, class GoesLeft>
int partition(T *v, int lo, int hi, GoesLeft goes_left) {
    int i = lo;
    for (int j = lo; j < hi; ++j) {
        const T x = v[j];
        const bool left = goes_left(x);
        v[j] = v[i];
        v[i] = x;
        i += left ? 1 : 0;
    }
    return i;
}

template <class T>
T median_of_three(T a, T b, T c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace select_detail

// The element of rank k (0 <= k < n, ascending) of v[0..n), which it
// reorders. The values must be ordered by < without NaNs, and equal values
// must have equal bits (no -0 beside +0), so that the value is the rank's
// whatever the order of equal elements.
template <class T>
T select_rank(T *v, int n, int k) {
    using namespace select_detail;
    int lo = 0, hi = n;
    for (int round = 0; round < kRounds && hi - lo > kSmallRange; ++round) {
        const T pivot = median_of_three(v[lo], v[lo + (hi - lo) / 2], v[hi - 1]);
        const int less_end = partition(v, lo, hi, [pivot](T x) { return x < pivot; });
        if (k < less_end) {
            hi = less_end;
        } else if (less_end > lo) {
            lo = less_end;
        } else {
            // The pivot is the range's least value: the elements equal to
            // it (not empty, the pivot is one) go first, and the range
            // shrinks by them.
            const int equal_end = partition(v, lo, hi, [pivot](T x) { return !(pivot < x); });
            if (k < equal_end) return pivot;
            lo = equal_end;
        }
    }
    std::nth_element(v + lo, v + k, v + hi);
    return v[k];
}

}  // namespace vexnar
