// SPDX-License-Identifier: BSD-2-Clause
// Parts of the stages that more than one stage, the AVX2 kernels of
// src/x86/ or their tests reach.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/state.h"

namespace vexnar {

// Where the cells sample the mesh: the lower node line and its two weights
// for every cell column and every cell row. They depend only on the
// geometry, so the resamplings of one estimation share them.
struct GridSampling {
    int32_t col[kGridCols];
    float wx0[kGridCols];
    float wx1[kGridCols];
    int32_t row[kGridRows];
    float wy0[kGridRows];
    float wy1[kGridRows];
};
void grid_sampling(const EstimatorState &s, GridSampling &g);

// One mesh plane (221 floats) sampled bilinearly at the cell centres (512
// floats): eight cells per operation where the dispatch allows AVX2, node
// rows gathered by table lookups on aarch64, else four by element gathers.
void mesh_to_grid(const GridSampling &g, CF32 plane, F32 grid);

// Subtracts the mean of a cell grid, summed from the last element to the first.
void remove_mean(F32 v);

// 3 x 3 interior box mean of a Q16 grid, border copied; row sums in W3+W4.
// Four double lanes where the dispatch allows AVX2, int64 row sums on
// aarch64, else two double lanes.
void box_smooth(Arena &a, I32 src, I32 dst);

// The periodic forward differences of lrg and lbg (the neighbour the
// minuend, wrap-around steps included), exactly as the thresholded edit
// forms them, with none dropped.
void periodic_differences(const std::byte *lrg, const std::byte *lbg, std::byte *dx_rg, std::byte *dx_bg,
                          std::byte *dy_rg, std::byte *dy_bg);

// Row closure of a horizontal difference image (column 31 from columns
// 0..30) and column closure of a vertical one (row 15 from rows 0..14): the
// sum s = 0 - d0 - d1 - ... in that order, which becomes the wrap-around step
// where its square is smaller (the thresholded edit) or always (the robust
// edit, whose every row and column must close).
enum class Closure { where_smaller, forced };
void close_rows(std::byte *dx, Closure how);
void close_columns(std::byte *dy, Closure how);

// The adjoint of the periodic forward difference, both directions:
// div = (dx[x - 1] - dx[x]) + (dy[y - 1] - dy[y]).
void divergence(const std::byte *dx, const std::byte *dy, std::byte *div);

// Both channels' difference images (dx_rg W4, dy_rg W6, dx_bg W3, dy_bg W5)
// closed as `how` says, then their divergences into W7 (rg) and W8 (bg).
void close_and_diverge(Arena &a, Closure how);

}  // namespace vexnar
