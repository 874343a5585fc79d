// SPDX-License-Identifier: BSD-2-Clause
// Periodic differences of lrg and lbg, joint thresholding, loop closure and
// the divergence of the edited fields. Four cells per vector operation, each
// lane doing the scalar operations; the closure sums keep their order along
// the row or column, four rows or columns side by side.
#include <limits>

#include "core/simd.h"
#include "pipeline/gradient_images.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"

namespace vexnar {
namespace {

using simd::f32x4;
using simd::i32x4;
using simd::kLanes;
using simd::load_at;
using simd::store_at;

constexpr int kLastBlock = kGridCols - kLanes;

f32x4 get(const std::byte *p, int i) { return load_at<f32x4>(p, i); }

// Columns x + 1 .. x + 4 of row y, wrapping past column 31.
f32x4 next_cols(const std::byte *img, int y, int x) {
    if (x < kLastBlock) return get(img, at(y, x + 1));
    return __builtin_shufflevector(get(img, at(y, x)), get(img, at(y, 0)), 1, 2, 3, 4);
}

// Columns x - 1 .. x + 2 of row y, wrapping before column 0.
f32x4 prev_cols(const std::byte *img, int y, int x) {
    if (x > 0) return get(img, at(y, x - 1));
    return __builtin_shufflevector(get(img, at(y, kLastBlock)), get(img, at(y, 0)), 3, 4, 5, 6);
}

// A step that is large in the two chroma channels together is an edge of the
// scene, not shading: both members become +0. Strictly greater, so a pair
// equal to the threshold stays; a NaN never compares greater. Lanes outside
// `applies` are wrap-around steps, which the threshold never touches.
void drop_joint(f32x4 &rg, f32x4 &bg, f32x4 thres, i32x4 applies) {
    const f32x4 m = (rg * rg) + (bg * bg);
    const i32x4 drop = (m > thres) & applies;
    rg = drop ? f32x4{} : rg;
    bg = drop ? f32x4{} : bg;
}

// The neighbour is the minuend. Differences of both channels, then their
// joint threshold, cell block by cell block.
void thresholded_differences(const std::byte *lrg, const std::byte *lbg, std::byte *dx_rg, std::byte *dx_bg,
                             std::byte *dy_rg, std::byte *dy_bg, float thres) {
    const f32x4 t = simd::splat(thres);
    const i32x4 all = {-1, -1, -1, -1};
    const i32x4 but_last = {-1, -1, -1, 0};
    for (int y = 0; y < kGridRows; ++y) {
        const int below = (y + 1) % kGridRows;
        for (int x = 0; x < kGridCols; x += kLanes) {
            const int i = at(y, x);
            const f32x4 r = get(lrg, i), b = get(lbg, i);
            f32x4 hx_rg = next_cols(lrg, y, x) - r, hx_bg = next_cols(lbg, y, x) - b;
            f32x4 vy_rg = get(lrg, at(below, x)) - r, vy_bg = get(lbg, at(below, x)) - b;
            drop_joint(hx_rg, hx_bg, t, x == kLastBlock ? but_last : all);
            if (y < kLastRow) drop_joint(vy_rg, vy_bg, t, all);
            store_at(dx_rg, i, hx_rg);
            store_at(dx_bg, i, hx_bg);
            store_at(dy_rg, i, vy_rg);
            store_at(dy_bg, i, vy_bg);
        }
    }
}

}  // namespace

void periodic_differences(const std::byte *lrg, const std::byte *lbg, std::byte *dx_rg, std::byte *dx_bg,
                          std::byte *dy_rg, std::byte *dy_bg) {
    // No finite pair compares above infinity, so none is dropped.
    thresholded_differences(lrg, lbg, dx_rg, dx_bg, dy_rg, dy_bg, std::numeric_limits<float>::infinity());
}

namespace {

// The wrap-around step that makes the edited row add up to zero: always when
// forced, else only where it is smaller than the one already there (ties
// keep the old one).
f32x4 closed(f32x4 s, f32x4 wrap, Closure how) {
    if (how == Closure::forced) return s;
    return (s * s < wrap * wrap) ? s : wrap;
}

}  // namespace

// Four rows at a time: 4 x 4 blocks transposed, so that each lane runs one
// row's sum from column 0 to 30.
void close_rows(std::byte *dx, Closure how) {
    for (int y = 0; y < kGridRows; y += kLanes) {
        f32x4 s{};
        f32x4 c[kLanes];
        for (int x = 0; x < kGridCols; x += kLanes) {
            for (int l = 0; l < kLanes; ++l) c[l] = get(dx, at(y + l, x));
            simd::transpose4(c[0], c[1], c[2], c[3]);
            const int terms = x == kLastBlock ? kLanes - 1 : kLanes;
            for (int l = 0; l < terms; ++l) s = s - c[l];
        }
        const f32x4 wrap = closed(s, c[kLanes - 1], how);
        for (int l = 0; l < kLanes; ++l) store_at(dx, at(y + l, kLastCol), wrap[l]);
    }
}

void close_columns(std::byte *dy, Closure how) {
    for (int x = 0; x < kGridCols; x += kLanes) {
        f32x4 s{};
        for (int y = 0; y < kLastRow; ++y) s = s - get(dy, at(y, x));
        store_at(dy, at(kLastRow, x), closed(s, get(dy, at(kLastRow, x)), how));
    }
}

void divergence(const std::byte *dx, const std::byte *dy, std::byte *div) {
    for (int y = 0; y < kGridRows; ++y) {
        const int above = (y + kGridRows - 1) % kGridRows;
        for (int x = 0; x < kGridCols; x += kLanes) {
            const int i = at(y, x);
            const f32x4 horizontal = prev_cols(dx, y, x) - get(dx, i);
            const f32x4 vertical = get(dy, at(above, x)) - get(dy, i);
            store_at(div, i, horizontal + vertical);
        }
    }
}

void edit_gradients(EstimatorState &s) {
    Arena &a = *s.arena;
    thresholded_differences(a.at(kLrgSlot), a.at(kLbgSlot), a.at(kDxRgSlot), a.at(kDxBgSlot), a.at(kDyRgSlot),
                            a.at(kDyBgSlot), s.thres);
    close_and_diverge(a, Closure::where_smaller);
}

void close_and_diverge(Arena &a, Closure how) {
    std::byte *dx_rg = a.at(kDxRgSlot), *dy_rg = a.at(kDyRgSlot);
    std::byte *dx_bg = a.at(kDxBgSlot), *dy_bg = a.at(kDyBgSlot);
    close_rows(dx_rg, how);
    close_rows(dx_bg, how);
    close_columns(dy_rg, how);
    close_columns(dy_bg, how);
    divergence(dx_rg, dy_rg, a.at(kDivRgSlot));
    divergence(dx_bg, dy_bg, a.at(kDivBgSlot));
}

}  // namespace vexnar
