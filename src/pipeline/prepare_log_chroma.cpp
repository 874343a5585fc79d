// SPDX-License-Identifier: BSD-2-Clause
// Channel means -> log(R/G) and log(B/G) referred to the base table.
#include <bit>
#include <cmath>

#include "core/divide.h"
#include "core/fixed_point.h"
#include "core/q16_math.h"
#include "core/simd.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"

namespace vexnar {

namespace {

constexpr int kRatioPlaneRg = 0;           // W3 elements 0..220
constexpr int kRatioPlaneBg = kMeshNodes;  // W3 elements 221..441

// Element-wise passes over whole slots, four elements per operation.
template <class Op>
void each4(int n, Op op) {
    for (int i = 0; i < n; i += simd::kLanes) op(i);
}

void log_in_place(F32 src, I32 dst) { q16_log_many(src.bytes(), dst.bytes(), kGridSize); }

}  // namespace

// The ratio is formed at the mesh nodes, resampled, and only then taken to
// the log: the reference is log(resampled ratio), not the resampled log.
namespace {

// With the sampling of the caller, so that the first estimation's deepest
// call chain holds one copy of it on the stack.
void build_base_reference(EstimatorState &s, const GridSampling &g, const vexnar_mesh_t &base) {
    Arena &a = *s.arena;
    const F32 ratios = a.f32(Slot::W3);
    for (int n = 0; n < kMeshNodes; ++n) {
        const float greens = base.gr[n] + base.gb[n];
        ratios.set(kRatioPlaneRg + n, (2.0f * base.r[n]) / greens);
        ratios.set(kRatioPlaneBg + n, (2.0f * base.b[n]) / greens);
    }
    mesh_to_grid(g, CF32(ratios.bytes() + kRatioPlaneRg * sizeof(float)), a.f32(Slot::ref_lrg));
    mesh_to_grid(g, CF32(ratios.bytes() + kRatioPlaneBg * sizeof(float)), a.f32(Slot::ref_lbg));
    log_in_place(a.f32(Slot::ref_lrg), a.i32(Slot::ref_lrg));
    log_in_place(a.f32(Slot::ref_lbg), a.i32(Slot::ref_lbg));
    s.ref_ready = true;
}

}  // namespace

void prepare_log_chroma(EstimatorState &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base) {
    Arena &a = *s.arena;
    const F32 w1 = a.f32(Slot::W1), w2 = a.f32(Slot::W2), w3 = a.f32(Slot::W3), w4 = a.f32(Slot::W4);
    const F32 w5 = a.f32(Slot::W5), w6 = a.f32(Slot::W6), w7 = a.f32(Slot::W7), w8 = a.f32(Slot::W8);

    // The applied table on the grid: R in W7, Gr in W1, Gb in W2, B in W8.
    GridSampling g;
    grid_sampling(s, g);
    mesh_to_grid(g, CF32(applied.r), w7);
    mesh_to_grid(g, CF32(applied.gr), w1);
    mesh_to_grid(g, CF32(applied.gb), w2);
    mesh_to_grid(g, CF32(applied.b), w8);

    // Undo the applied gains; the mean is the dividend.
    divide_elements(w5.bytes(), w5.bytes(), w2.bytes(), kGridSize);
    divide_elements(w4.bytes(), w4.bytes(), w1.bytes(), kGridSize);
    divide_elements(w6.bytes(), w6.bytes(), w8.bytes(), kGridSize);
    divide_elements(w3.bytes(), w3.bytes(), w7.bytes(), kGridSize);

    // Green mean: the sum rounds first, then halves.
    each4(kGridSize, [&](int i) {
        using simd::f32x4;
        const f32x4 sum = simd::load_at<f32x4>(w4.bytes(), i) + simd::load_at<f32x4>(w5.bytes(), i);
        simd::store_at(w4.bytes(), i, sum * simd::splat(0.5f));
    });

    // From here W1, W2 and W8 hold Q16 integers.
    const I32 q1 = a.i32(Slot::W1), q2 = a.i32(Slot::W2), q8 = a.i32(Slot::W8);
    log_in_place(w3, q1);
    log_in_place(w4, q8);
    log_in_place(w6, q2);

    // After the R logs are taken: the reference build reuses W3 (and reads
    // none of W1, W2, W8).
    if (!s.ref_ready) build_base_reference(s, g, base);

    // log R/G and log B/G referred to the base, in one pass: the integer
    // steps wrap, so their order is free; then back to float.
    const I32 ref_lrg = a.i32(Slot::ref_lrg), ref_lbg = a.i32(Slot::ref_lbg);
    each4(kGridSize, [&](int i) {
        using namespace simd;
        const u32x4 g8 = load_at<u32x4>(q8.bytes(), i);
        const u32x4 rg = (load_at<u32x4>(q1.bytes(), i) - g8) + load_at<u32x4>(ref_lrg.bytes(), i);
        const u32x4 bg = (load_at<u32x4>(q2.bytes(), i) - g8) + load_at<u32x4>(ref_lbg.bytes(), i);
        const f32x4 unit = splat(kQ16Unit);
        store_at(w1.bytes(), i, __builtin_convertvector(std::bit_cast<i32x4>(rg), f32x4) * unit);
        store_at(w2.bytes(), i, __builtin_convertvector(std::bit_cast<i32x4>(bg), f32x4) * unit);
    });
}

}  // namespace vexnar
