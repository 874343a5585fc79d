// SPDX-License-Identifier: BSD-2-Clause
// The stages' AdvSIMD kernels: the binning with de-interleaving loads and
// the unsigned conversion AdvSIMD has, and the two resamplers with their
// node rows gathered by table lookups.
//
// Exactness: AdvSIMD on aarch64 is IEEE single precision (no flush to zero
// in the default FPCR, round to nearest) and the library is built without
// contraction, so each float operation below is the portable lane's. Each
// kernel's notes say why its other steps give the same values.
#include "arm64/pipeline_neon.h"

#if VEXNAR_ARM64_KERNELS
#include <arm_neon.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/fixed_point.h"
#include "core/simd.h"

namespace vexnar::arm64 {
namespace {

#define VEXNAR_NEON inline __attribute__((always_inline))

// Four elements of slot bytes (any alignment), read as their own type.
VEXNAR_NEON float32x4_t load_f32(const std::byte *p) {
    float32x4_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
VEXNAR_NEON int32x4_t load_s32(const std::byte *p) {
    int32x4_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ---- binning -----------------------------------------------------------------
// Eight cells per step. The two regions of cell j of a row are elements 2j
// and 2j + 1: LD4 reads sixteen regions as four vectors, element 4i + k in
// lane i of vector k, so vectors 0 + 1 hold the even cells of the step and
// 2 + 3 the odd ones, and ST2 interleaves the two results back into cell
// order. The portable code forms the same pairs by two shuffles. The sums
// are modulo 2^32 as there, so their order is free.
struct RegionRows {
    const uint32_t *r0, *r1, *r2;  // the three region rows of a cell row, advanced by 16 regions per step
};

struct CellPairs {
    uint32x4_t even, odd;  // cells 0, 2, 4, 6 and 1, 3, 5, 7 of the step
};

VEXNAR_NEON CellPairs cell_sums(RegionRows &p) {
    const uint32x4x4_t a = vld4q_u32(p.r0);
    const uint32x4x4_t b = vld4q_u32(p.r1);
    const uint32x4x4_t c = vld4q_u32(p.r2);
    p.r0 += 16, p.r1 += 16, p.r2 += 16;
    uint32x4_t rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = vaddq_u32(vaddq_u32(a.val[k], b.val[k]), c.val[k]);
    return {vaddq_u32(rows[0], rows[1]), vaddq_u32(rows[2], rows[3])};
}

}  // namespace

// stage_lanes::bin_rows lane by lane; the integer steps are modulo 2^32
// there and here (the multiply-add by 255 is the portable shift and
// subtraction). The portable code converts the uint32 total as two exact
// 16-bit halves and one rounded addition: the nearest float to the total,
// round-half-even. UCVTF rounds the total to the nearest float in the FPCR's
// mode, the default round to nearest even: the same float. The division is
// the same true division; the maximum keeps a NaN mean, as the portable
// selection does (NaN < 1 is false).
namespace {
struct MeanSteps {
    uint32x4_t full;
    float32x4_t divisor, one;
};

VEXNAR_NEON float32x4_t cell_means(const MeanSteps &k, uint32x4_t counted, uint32x4_t summed) {
    const uint32x4_t missing = vsubq_u32(k.full, counted);
    const uint32x4_t t = vmlaq_n_u32(summed, missing, 255u);  // modulo 2^32, as (m << 8) - m
    const float32x4_t mean = vdivq_f32(vcvtq_f32_u32(t), k.divisor);
    return vbslq_f32(vcltq_f32(mean, k.one), k.one, mean);
}
}  // namespace

void bin_channel(const vexnar_bg_channel_t &c, uint32_t full_cnt, std::byte *out) {
    const MeanSteps k{vdupq_n_u32(full_cnt), vdupq_n_f32(static_cast<float>(full_cnt)), vdupq_n_f32(1.0f)};
    const uint32_t *cnt = c.cnt, *sum = c.sum;
    float *o = reinterpret_cast<float *>(out);  // the slot's floats, stored as src/x86/ stores its slots
    static_assert(kGridCols % 8 == 0, "eight cells per step");
    for (int cy = 0; cy < kGridRows; ++cy) {
        const int base = 3 * cy * kStatsCols;
        RegionRows n{cnt + base, cnt + base + kStatsCols, cnt + base + 2 * kStatsCols};
        RegionRows s{sum + base, sum + base + kStatsCols, sum + base + 2 * kStatsCols};
        for (int cx = 0; cx < kGridCols; cx += 8) {
            const CellPairs counted = cell_sums(n);
            const CellPairs summed = cell_sums(s);
            const float32x4_t even = cell_means(k, counted.even, summed.even);
            const float32x4_t odd = cell_means(k, counted.odd, summed.odd);
            // Named: clang's vst2q_f32 is a macro, and a braced pair's comma would split its arguments.
            const float32x4x2_t pair{{even, odd}};
            vst2q_f32(o, pair);
            o += 8;
        }
    }
}

// ---- mesh to grid ------------------------------------------------------------
// The portable kernel gathers each node row it needs once, element by
// element, for the run of cell rows that read it (see mesh_to_grid.cpp);
// here the 17 nodes of a row sit in five registers (nodes 0..15 and 13..16)
// and TBL / TBX pick each cell column's left and right node by byte indices
// made once per call. The picked floats are the nodes' bits, so the rows
// hold what the portable ones hold, and the bilinear sums are the same
// template on the same operands.
namespace {

struct NodeRow {
    float32x4_t left[kGridCols / 4];
    float32x4_t right[kGridCols / 4];
};

// Byte indices of one column group: TBL over nodes 0..15 for the left and
// right nodes (0xFF, giving zero, for node 16), TBX over nodes 13..16 for a
// right node 16 (0xFF, keeping the TBL value, for the others).
struct ColumnIndices {
    uint8x16_t left[kGridCols / 4];
    uint8x16_t right[kGridCols / 4];
    uint8x16_t last[kGridCols / 4];
};

// Lane l of a column group holds the four bytes 4c .. 4c + 3 of its node c:
// 4c times 0x01010101 plus 0x03020100 (no byte carries, 4c + 3 < 256).
void column_indices(const GridSampling &g, ColumnIndices &ix) {
    const uint32x4_t bytes = vdupq_n_u32(0x03020100u);
    const uint32x4_t node16 = vdupq_n_u32(0x0F0E0D0Cu);  // lane 3 of nodes 13..16
    const uint32x4_t spread = vdupq_n_u32(0x04040404u);  // 4c times 0x01010101
    const int32x4_t fifteen = vdupq_n_s32(kMeshCols - 2);
    for (int v = 0; v < kGridCols / 4; ++v) {
        const int32x4_t c = vld1q_s32(g.col + 4 * v);  // 0 .. kMeshCols - 2
        const uint32x4_t left = vmlaq_u32(bytes, vreinterpretq_u32_s32(c), spread);
        const uint32x4_t sixteenth = vceqq_s32(c, fifteen);  // the right node is node 16
        ix.left[v] = vreinterpretq_u8_u32(left);
        ix.right[v] = vreinterpretq_u8_u32(vorrq_u32(vaddq_u32(left, spread), sixteenth));
        ix.last[v] = vreinterpretq_u8_u32(vbslq_u32(sixteenth, node16, vdupq_n_u32(~0u)));
    }
}

static_assert(kMeshCols == 17, "the gather holds a node row in five registers");

void gather_row(const ColumnIndices &ix, const std::byte *nodes, NodeRow &r) {
    uint8x16x4_t low;
    for (int q = 0; q < 4; ++q) low.val[q] = vreinterpretq_u8_f32(load_f32(nodes + 16 * q));
    const uint8x16_t high = vreinterpretq_u8_f32(load_f32(nodes + (kMeshCols - 4) * 4));
    for (int v = 0; v < kGridCols / 4; ++v) {
        r.left[v] = vreinterpretq_f32_u8(vqtbl4q_u8(low, ix.left[v]));
        r.right[v] = vreinterpretq_f32_u8(vqtbx1q_u8(vqtbl4q_u8(low, ix.right[v]), high, ix.last[v]));
    }
}

}  // namespace

void mesh_to_grid(const GridSampling &g, CF32 plane, F32 grid) {
    const std::byte *nodes = plane.bytes();
    constexpr std::size_t kRowBytes = kMeshCols * 4;
    ColumnIndices ix;
    column_indices(g, ix);
    NodeRow rows[2];
    NodeRow *top = &rows[0], *bottom = &rows[1];
    int32_t cached = -2;  // node row held in *top; *bottom holds the next
    for (int j = 0; j < kGridRows; ++j) {
        const int32_t t0 = g.row[j];
        if (t0 == cached + 1) {
            std::swap(top, bottom);
            gather_row(ix, nodes + static_cast<std::size_t>(t0 + 1) * kRowBytes, *bottom);
        } else if (t0 != cached) {
            gather_row(ix, nodes + static_cast<std::size_t>(t0) * kRowBytes, *top);
            gather_row(ix, nodes + static_cast<std::size_t>(t0 + 1) * kRowBytes, *bottom);
        }
        cached = t0;
        const float32x4_t wy0 = vdupq_n_f32(g.wy0[j]), wy1 = vdupq_n_f32(g.wy1[j]);
        for (int v = 0; v < kGridCols / 4; ++v) {
            const float32x4_t wx0 = vld1q_f32(g.wx0 + 4 * v), wx1 = vld1q_f32(g.wx1 + 4 * v);
            float32x4_t sum;
            simd::bilinear(sum, wy0, wy1, wx0, wx1, top->left[v], bottom->left[v], top->right[v], bottom->right[v]);
            std::memcpy(grid.bytes() + static_cast<std::size_t>(j * kGridCols + 4 * v) * 4, &sum, sizeof sum);
        }
    }
}

// ---- grid to mesh ------------------------------------------------------------
// The portable sampling gathers both padded rows of every mesh row element
// by element and converts them to float. Here a padded row (36 int32, 144
// bytes) sits in nine registers and TBL / TBX / TBX pick each node's left and
// right value by byte indices made once per call; SCVTF converts four at a
// time (int32 -> float rounds to nearest as the scalar conversion does), and
// a padded row shared by consecutive mesh rows is gathered once. The picked
// values are the padded values' bits, and the bilinear sums the same
// template on the same operands.
namespace {

using stage_lanes::kLastLowerPadRow;
using stage_lanes::kNodeLanes;
using stage_lanes::kPadCols;
using stage_lanes::NodeColumns;

constexpr int kNodeGroups = kNodeLanes / 4;
static_assert(kPadCols * 4 == 9 * 16, "a padded row fills nine registers");
static_assert(kNodeGroups == 5 && kMeshCols == 17, "the last group stores one node");

// The byte indices of a group against bytes 0..63 and 64..127 (those
// against 128..143 are the second less 64, made as they are used, which
// keeps the frame small): an index beyond a table leaves the lane as it is
// (TBX) or zero (TBL), and the wrapped differences of the lower bytes lie
// beyond every later table.
struct PadIndices {
    uint8x16_t low[kNodeGroups], mid[kNodeGroups];
};

struct PadColumns {
    PadIndices left, right;
};

VEXNAR_NEON void pad_indices(uint32x4_t bytes, PadIndices &ix, int v) {
    ix.low[v] = vreinterpretq_u8_u32(bytes);
    ix.mid[v] = vsubq_u8(ix.low[v], vdupq_n_u8(64));
}

void pad_columns(const NodeColumns &c, PadColumns &ix) {
    const uint32x4_t bytes = vdupq_n_u32(0x03020100u);
    const uint32x4_t spread = vdupq_n_u32(0x04040404u);  // 4 ix times 0x01010101; 4 ix + 7 < 144
    for (int v = 0; v < kNodeGroups; ++v) {
        const uint32x4_t left = vmlaq_u32(bytes, vreinterpretq_u32_s32(vld1q_s32(c.ix + 4 * v)), spread);
        pad_indices(left, ix.left, v);
        pad_indices(vaddq_u32(left, spread), ix.right, v);
    }
}

struct PadRow {
    float32x4_t left[kNodeGroups];
    float32x4_t right[kNodeGroups];
};

VEXNAR_NEON float32x4_t pick(const uint8x16x4_t &a, const uint8x16x4_t &b, uint8x16_t c, const PadIndices &ix, int v) {
    const uint8x16_t high = vsubq_u8(ix.mid[v], vdupq_n_u8(64));
    const uint8x16_t r = vqtbx1q_u8(vqtbx4q_u8(vqtbl4q_u8(a, ix.low[v]), b, ix.mid[v]), c, high);
    return vcvtq_f32_s32(vreinterpretq_s32_u8(r));
}

void gather_pad_row(const PadColumns &ix, const std::byte *row, PadRow &r) {
    uint8x16x4_t a, b;
    for (int q = 0; q < 4; ++q) {
        a.val[q] = vreinterpretq_u8_s32(load_s32(row + 16 * q));
        b.val[q] = vreinterpretq_u8_s32(load_s32(row + 64 + 16 * q));
    }
    const uint8x16_t c = vreinterpretq_u8_s32(load_s32(row + 128));
    for (int v = 0; v < kNodeGroups; ++v) {
        r.left[v] = pick(a, b, c, ix.left, v);
        r.right[v] = pick(a, b, c, ix.right, v);
    }
}

}  // namespace

void sample_rows(const NodeColumns &c, CI32 pad, float y0, float sy, float *plane) {
    const std::byte *values = pad.bytes();
    constexpr std::size_t kRowBytes = kPadCols * 4;
    PadColumns ix;
    pad_columns(c, ix);
    PadRow rows[2];
    PadRow *top = &rows[0], *bottom = &rows[1];
    int32_t cached = -2;  // padded row held in *top; *bottom holds the next
    for (int t = 0; t < kMeshRows; ++t) {
        const float ty = y0 + (sy * static_cast<float>(t));
        const int32_t iy = std::min(lower_node_index(ty), kLastLowerPadRow);
        if (iy == cached + 1) {
            std::swap(top, bottom);
            gather_pad_row(ix, values + static_cast<std::size_t>(iy + 1) * kRowBytes, *bottom);
        } else if (iy != cached) {
            gather_pad_row(ix, values + static_cast<std::size_t>(iy) * kRowBytes, *top);
            gather_pad_row(ix, values + static_cast<std::size_t>(iy + 1) * kRowBytes, *bottom);
        }
        cached = iy;
        const float32x4_t wy0 = vdupq_n_f32(static_cast<float>(iy + 1) - ty);
        const float32x4_t wy1 = vdupq_n_f32(ty - static_cast<float>(iy));
        // Nodes 0..15 in four stores, node 16 from lane 0 of the last group.
        float *row = plane + t * kMeshCols;
        for (int v = 0; v < kNodeGroups; ++v) {
            const float32x4_t wx0 = vld1q_f32(c.wx0 + 4 * v), wx1 = vld1q_f32(c.wx1 + 4 * v);
            float32x4_t out;
            simd::bilinear(out, wy0, wy1, wx0, wx1, top->left[v], bottom->left[v], top->right[v], bottom->right[v]);
            if (4 * v + 4 <= kMeshCols) {
                vst1q_f32(row + 4 * v, out);
            } else {
                vst1q_lane_f32(row + 4 * v, out, 0);
            }
        }
    }
}

// ---- box smoothing -------------------------------------------------------------
// stage_lanes::box_passes on four cells per step. The row sums of three
// int32 values are exact integers below 2^34 in double; the portable code
// converts each value and adds in double, every sum exact, so it equals the
// int64 sum converted once: SADDL / SADDW then one SCVTF per two cells. The
// second pass is the portable one: exact double sums (below 2^36), the true
// division by 9, truncation (FCVTZS to int64, then XTN: the quotient is
// within int32, so that is the portable conversion's value). The row sums
// in h are the same doubles as the portable ones.
namespace {
using stage_lanes::kBorder;
using stage_lanes::kInnerCols;
using stage_lanes::kSumRows;
static_assert(kInnerCols % 4 == 0, "four cells per step");
}  // namespace

void box_passes(std::byte *h, const std::byte *in, std::byte *out) {
    for (int r = 0; r < kSumRows; ++r) {
        const std::byte *row = in + static_cast<std::size_t>((r + kBorder - 1) * kGridCols + kBorder) * 4;
        std::byte *sums = h + static_cast<std::size_t>(r * kInnerCols) * 8;
        for (int x = 0; x < kInnerCols; x += 4) {
            const std::byte *p = row + static_cast<std::size_t>(x) * 4;
            const int32x4_t a = load_s32(p - 4), b = load_s32(p), c = load_s32(p + 4);
            const int64x2_t lo = vaddw_s32(vaddl_s32(vget_low_s32(a), vget_low_s32(b)), vget_low_s32(c));
            const int64x2_t hi = vaddw_high_s32(vaddl_high_s32(a, b), c);
            const float64x2_t d[2] = {vcvtq_f64_s64(lo), vcvtq_f64_s64(hi)};
            std::memcpy(sums + static_cast<std::size_t>(x) * 8, d, sizeof d);
        }
    }
    const float64x2_t nine = vdupq_n_f64(9.0);
    for (int y = kBorder; y < kGridRows - kBorder; ++y) {
        const int r = y - kBorder + 1;
        const std::byte *at = h + static_cast<std::size_t>(r * kInnerCols) * 8;
        const std::byte *above = at - kInnerCols * 8, *below = at + kInnerCols * 8;
        std::byte *dst = out + static_cast<std::size_t>(y * kGridCols + kBorder) * 4;
        for (int x = 0; x < kInnerCols; x += 2) {
            float64x2_t u, m, w;
            std::memcpy(&u, above + static_cast<std::size_t>(x) * 8, sizeof u);
            std::memcpy(&m, at + static_cast<std::size_t>(x) * 8, sizeof m);
            std::memcpy(&w, below + static_cast<std::size_t>(x) * 8, sizeof w);
            const int32x2_t q = vmovn_s64(vcvtq_s64_f64(vdivq_f64(vaddq_f64(vaddq_f64(u, m), w), nine)));
            std::memcpy(dst + static_cast<std::size_t>(x) * 4, &q, sizeof q);
        }
    }
}

}  // namespace vexnar::arm64
#endif
