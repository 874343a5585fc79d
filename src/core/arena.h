// SPDX-License-Identifier: BSD-2-Clause
// The work arena: one 22,720-byte block carved into fixed slots.
//
// Persistent slots survive between calls: tw32, tw16 and denom are rebuilt by
// every successful configuration; ref_lrg and ref_lbg hold the cached base
// reference while ref_ready is set. W1..W8 are scratch whose meaning changes
// from phase to phase within one estimation:
//
//   slot  denominator    binning  log-chroma            gradients  Poisson          smoothing          to mesh
//   W1                            applied Gr, then lrg  lrg read   imag parts       gain_rg (1)        gain_rg read
//   W2                            applied Gb, then lbg  lbg read                    gain_bg (1)        gain_bg read
//   W3    Fx real        R means  R/applied R; base     dx_bg      scratch (re, bg) row sums (head)   padded grid
//                                 ratio planes (first call)
//   W4    Fx imag        Gr means green mean            dx_rg      scratch (re, rg) row sums (tail)   padded grid tail
//   W5    Fy real        Gb means Gb/applied Gb         dy_bg      scratch (im, bg) damped rg (2)     damped rg read
//   (2) W6    Fy imag        B means  B/applied B           dy_rg      scratch (im, rg) damped bg (2)     damped bg
//   read (2) W7                            applied R grid        div_rg     shade_rg         shade_rg in Q16 W8 applied
//   B, log G Q16  div_bg     shade_bg         shade_bg in Q16
//
// (1) Before the exponential W1 and W2 hold the Q16 smoothed shading, which
// the damping filter (when on) replaces by its output. (2) Only with damping
// on: that output, kept until the frame's table is validated and committed.
// In the temporal robust mode W7 and W8 then keep the smoothed shading of
// W1, W2 (before damping) until the frame is committed as the correction a
// later frame may hold.
//
// Slots are raw bytes. Stages read and write elements through the views
// below, which copy the object representation, so the same words can carry
// floats in one phase and Q16 integers in the next without type punning.
// Where a routine needs a typed array (the FFT, the exp rescaling), typed()
// starts the lifetime of that array in place, keeping the bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "vexnar.h"

namespace vexnar {

inline constexpr int kGridCols = VEXNAR_GRID_COLS;
inline constexpr int kGridRows = VEXNAR_GRID_ROWS;
inline constexpr int kGridSize = VEXNAR_GRID_SIZE;
inline constexpr int kMeshCols = VEXNAR_MESH_COLS;
inline constexpr int kMeshRows = VEXNAR_MESH_ROWS;
inline constexpr int kMeshNodes = VEXNAR_MESH_NODES;
inline constexpr int kStatsCols = VEXNAR_STATS_COLS;
inline constexpr int kStatsRows = VEXNAR_STATS_ROWS;
inline constexpr int kStatsSize = VEXNAR_STATS_SIZE;
inline constexpr std::size_t kArenaBytes = VEXNAR_ARENA_BYTES;
inline constexpr std::size_t kGridBytes = kGridSize * 4;

// The slot plan. Offsets in bytes from the start of the arena.
enum class Slot : std::size_t {
    tw32 = 0,        // 128 bytes: twiddles of the 32-point transforms
    tw16 = 128,      // 64 bytes: twiddles of the 16-point transforms
    ref_lrg = 192,   // Q16 log of the base R / G ratio, cell grid
    ref_lbg = 2240,  // Q16 log of the base B / G ratio, cell grid
    denom = 4288,    // Poisson denominator, float cell grid
    W1 = 6336,
    W2 = 8384,
    W3 = 10432,
    W4 = 12480,
    W5 = 14528,
    W6 = 16576,
    W7 = 18624,
    W8 = 20672,  // ends at 22,720
};

inline constexpr std::size_t slot_offset(Slot s) { return static_cast<std::size_t>(s); }
static_assert(slot_offset(Slot::W8) + kGridBytes == kArenaBytes, "slot plan fills the arena");

// Typed element access to a region of slot bytes.
template <class T>
class View {
  public:
    explicit View(std::byte *p) : p_(p) {}
    T operator[](int i) const {
        T v;
        std::memcpy(&v, p_ + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        return v;
    }
    void set(int i, T v) const { std::memcpy(p_ + static_cast<std::size_t>(i) * sizeof(T), &v, sizeof(T)); }
    std::byte *bytes() const { return p_; }

  private:
    std::byte *p_;
};

// Read-only counterpart, also used over the caller's tables.
template <class T>
class ConstView {
  public:
    explicit ConstView(const std::byte *p) : p_(p) {}
    explicit ConstView(const T *p) : p_(reinterpret_cast<const std::byte *>(p)) {}
    ConstView(View<T> v) : p_(v.bytes()) {}  // NOLINT: a writable view reads too
    T operator[](int i) const {
        T v;
        std::memcpy(&v, p_ + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        return v;
    }
    const std::byte *bytes() const { return p_; }

  private:
    const std::byte *p_;
};

using F32 = View<float>;
using CF32 = ConstView<float>;
using I32 = View<int32_t>;
using CI32 = ConstView<int32_t>;

// Starts the lifetime of an array of n T in place, keeping its bytes: the
// memmove is the standard way to do this before C++23's start_lifetime_as and
// folds away in optimised builds.
template <class T>
T *typed(std::byte *p, std::size_t n) {
    std::memmove(p, p, n * sizeof(T));
    return std::launder(static_cast<T *>(static_cast<void *>(p)));
}

// The arena itself: malloc'd bytes, addressed through the slot plan.
struct Arena {
    alignas(8) std::byte bytes[kArenaBytes];

    std::byte *at(Slot s) { return bytes + slot_offset(s); }
    F32 f32(Slot s) { return F32(at(s)); }
    I32 i32(Slot s) { return I32(at(s)); }
    float *floats(Slot s, std::size_t n = kGridSize) { return typed<float>(at(s), n); }
    int32_t *ints(Slot s, std::size_t n = kGridSize) { return typed<int32_t>(at(s), n); }
};
static_assert(sizeof(Arena) == kArenaBytes);

// A block for one arena from malloc (or from the test seam's allocator), or
// null when none is to be had. Released with std::free.
Arena *allocate_arena();

}  // namespace vexnar
