// SPDX-License-Identifier: BSD-2-Clause
// Channel means -> log(R/G) and log(B/G) referred to the base table.
#include <cmath>

#include "core/fixed_point.h"
#include "core/q16_math.h"
#include "pipeline/stages.h"

namespace vexnar {

int32_t q16_log(float v) { return q16_from_double(std::log(static_cast<double>(v))); }

namespace {

constexpr int kRatioPlaneRg = 0;           // W3 elements 0..220
constexpr int kRatioPlaneBg = kMeshNodes;  // W3 elements 221..441

void divide_in_place(F32 num, CF32 den) {
    for (int i = 0; i < kGridSize; ++i) num.set(i, num[i] / den[i]);
}

// Q16 integers wrap modulo 2^32; they never saturate.
int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

void log_in_place(F32 src, I32 dst) { q16_log_many(src.bytes(), dst.bytes(), kGridSize); }

}  // namespace

// The ratio is formed at the mesh nodes, resampled, and only then taken to
// the log: the reference is log(resampled ratio), not the resampled log.
void build_base_reference(ModuleState &s, const vexnar_mesh_t &base) {
    Arena &a = *s.arena;
    const F32 ratios = a.f32(Slot::W3);
    for (int n = 0; n < kMeshNodes; ++n) {
        const float greens = base.gr[n] + base.gb[n];
        ratios.set(kRatioPlaneRg + n, (2.0f * base.r[n]) / greens);
        ratios.set(kRatioPlaneBg + n, (2.0f * base.b[n]) / greens);
    }
    mesh_to_grid(s, CF32(ratios.bytes() + kRatioPlaneRg * sizeof(float)), a.f32(Slot::ref_lrg));
    mesh_to_grid(s, CF32(ratios.bytes() + kRatioPlaneBg * sizeof(float)), a.f32(Slot::ref_lbg));
    log_in_place(a.f32(Slot::ref_lrg), a.i32(Slot::ref_lrg));
    log_in_place(a.f32(Slot::ref_lbg), a.i32(Slot::ref_lbg));
    s.ref_ready = true;
}

void prepare_log_chroma(ModuleState &s, const vexnar_mesh_t &applied, const vexnar_mesh_t &base) {
    Arena &a = *s.arena;
    const F32 w1 = a.f32(Slot::W1), w2 = a.f32(Slot::W2), w3 = a.f32(Slot::W3), w4 = a.f32(Slot::W4);
    const F32 w5 = a.f32(Slot::W5), w6 = a.f32(Slot::W6), w7 = a.f32(Slot::W7), w8 = a.f32(Slot::W8);

    // The applied table on the grid: R in W7, Gr in W1, Gb in W2, B in W8.
    mesh_to_grid(s, CF32(applied.r), w7);
    mesh_to_grid(s, CF32(applied.gr), w1);
    mesh_to_grid(s, CF32(applied.gb), w2);
    mesh_to_grid(s, CF32(applied.b), w8);

    // Undo the applied gains; the mean is the dividend.
    divide_in_place(w5, w2);
    divide_in_place(w4, w1);
    divide_in_place(w6, w8);
    divide_in_place(w3, w7);

    // Green mean: the sum rounds first, then halves.
    for (int i = 0; i < kGridSize; ++i) w4.set(i, (w4[i] + w5[i]) * 0.5f);

    // From here W1, W2 and W8 hold Q16 integers.
    const I32 q1 = a.i32(Slot::W1), q2 = a.i32(Slot::W2), q8 = a.i32(Slot::W8);
    log_in_place(w3, q1);
    log_in_place(w4, q8);
    log_in_place(w6, q2);
    for (int i = 0; i < kGridSize; ++i) {
        q1.set(i, wrap_sub(q1[i], q8[i]));
        q2.set(i, wrap_sub(q2[i], q8[i]));
    }

    // After the R logs are taken: the reference build reuses W3.
    if (!s.ref_ready) build_base_reference(s, base);

    const I32 ref_lrg = a.i32(Slot::ref_lrg), ref_lbg = a.i32(Slot::ref_lbg);
    for (int i = 0; i < kGridSize; ++i) {
        q1.set(i, wrap_add(q1[i], ref_lrg[i]));
        q2.set(i, wrap_add(q2[i], ref_lbg[i]));
    }
    for (int i = 0; i < kGridSize; ++i) w1.set(i, q16_to_float(q1[i]));
    for (int i = 0; i < kGridSize; ++i) w2.set(i, q16_to_float(q2[i]));
}

}  // namespace vexnar
