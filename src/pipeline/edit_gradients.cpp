// SPDX-License-Identifier: BSD-2-Clause
// Periodic differences of lrg and lbg, joint thresholding, loop closure and
// the divergence of the edited fields.
#include "pipeline/stages.h"

namespace vexnar {
namespace {

constexpr int kLastCol = kGridCols - 1;  // holds the wrap-around step of a row
constexpr int kLastRow = kGridRows - 1;  // holds the wrap-around step of a column

int at(int y, int x) { return y * kGridCols + x; }
int next_col(int x) { return (x + 1) % kGridCols; }
int prev_col(int x) { return (x + kGridCols - 1) % kGridCols; }
int next_row(int y) { return (y + 1) % kGridRows; }
int prev_row(int y) { return (y + kGridRows - 1) % kGridRows; }

// The neighbour is the minuend.
void differences(CF32 img, F32 dx, F32 dy) {
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            dx.set(at(y, x), img[at(y, next_col(x))] - img[at(y, x)]);
            dy.set(at(y, x), img[at(next_row(y), x)] - img[at(y, x)]);
        }
    }
}

// A step that is large in the two chroma channels together is an edge of the
// scene, not shading: both members go. Strictly greater, so a pair equal to
// the threshold stays.
void drop_joint(F32 rg, F32 bg, int i, float thres) {
    const float m = (rg[i] * rg[i]) + (bg[i] * bg[i]);
    if (m > thres) {
        rg.set(i, 0.0f);
        bg.set(i, 0.0f);
    }
}

// Wrap-around steps come from the periodic extension and are never dropped.
void threshold(F32 dx_rg, F32 dx_bg, F32 dy_rg, F32 dy_bg, float thres) {
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kLastCol; ++x) drop_joint(dx_rg, dx_bg, at(y, x), thres);
    }
    for (int y = 0; y < kLastRow; ++y) {
        for (int x = 0; x < kGridCols; ++x) drop_joint(dy_rg, dy_bg, at(y, x), thres);
    }
}

// The wrap-around step that makes the edited row add up to zero, taken only
// where it is smaller than the one already there (ties keep the old one).
void close_rows(F32 dx) {
    for (int y = 0; y < kGridRows; ++y) {
        float s = 0.0f;
        for (int x = 0; x < kLastCol; ++x) s = s - dx[at(y, x)];
        const float wrap = dx[at(y, kLastCol)];
        if (s * s < wrap * wrap) dx.set(at(y, kLastCol), s);
    }
}

void close_columns(F32 dy) {
    for (int x = 0; x < kGridCols; ++x) {
        float s = 0.0f;
        for (int y = 0; y < kLastRow; ++y) s = s - dy[at(y, x)];
        const float wrap = dy[at(kLastRow, x)];
        if (s * s < wrap * wrap) dy.set(at(kLastRow, x), s);
    }
}

// The adjoint of the periodic forward difference, both directions.
void divergence(CF32 dx, CF32 dy, F32 div) {
    for (int y = 0; y < kGridRows; ++y) {
        for (int x = 0; x < kGridCols; ++x) {
            const float horizontal = dx[at(y, prev_col(x))] - dx[at(y, x)];
            const float vertical = dy[at(prev_row(y), x)] - dy[at(y, x)];
            div.set(at(y, x), horizontal + vertical);
        }
    }
}

}  // namespace

void edit_gradients(ModuleState &s) {
    Arena &a = *s.arena;
    const F32 dx_rg = a.f32(Slot::W4), dy_rg = a.f32(Slot::W6);
    const F32 dx_bg = a.f32(Slot::W3), dy_bg = a.f32(Slot::W5);
    differences(a.f32(Slot::W1), dx_rg, dy_rg);
    differences(a.f32(Slot::W2), dx_bg, dy_bg);
    threshold(dx_rg, dx_bg, dy_rg, dy_bg, s.thres);
    close_rows(dx_rg);
    close_rows(dx_bg);
    close_columns(dy_rg);
    close_columns(dy_bg);
    divergence(dx_rg, dy_rg, a.f32(Slot::W7));
    divergence(dx_bg, dy_bg, a.f32(Slot::W8));
}

}  // namespace vexnar
