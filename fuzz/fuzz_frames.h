// SPDX-License-Identifier: BSD-2-Clause
// Inputs of an estimation drawn from the fuzzer's bytes, shared by the
// targets that drive it (fuzz_estimate, fuzz_instances): statistics, tables,
// configurations, a guarded output record, and the table check.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "fuzz_support.h"
#include "vexnar.h"

namespace fuzz {

inline constexpr std::size_t kGuardBytes = 64;
inline constexpr uint8_t kGuardByte = 0xA5;

// The output record sits between two guard zones; word 0 is the caller's.
struct OutBuffer {
    alignas(8) unsigned char bytes[kGuardBytes + VEXNAR_MESH_BYTES + kGuardBytes];
    vexnar_mesh_t *mesh() { return std::launder(reinterpret_cast<vexnar_mesh_t *>(bytes + kGuardBytes)); }
    void fill(FuzzedDataProvider &in) {
        std::memset(bytes, kGuardByte, sizeof bytes);
        // Arbitrary prior contents of the record itself, NaNs included.
        const float v = fuzz::any_float(in);
        for (std::size_t w = 1; w < VEXNAR_MESH_WORDS; ++w) {
            std::memcpy(bytes + kGuardBytes + 4 * w, &v, 4);
        }
    }
};

struct Channel {
    std::vector<uint32_t> cnt = std::vector<uint32_t>(VEXNAR_STATS_SIZE);
    std::vector<uint32_t> sum = std::vector<uint32_t>(VEXNAR_STATS_SIZE);
    vexnar_bg_channel_t record() const { return {cnt.data(), sum.data()}; }
};

// Statistics of one channel: plausible frames (each region counts its share
// of the cell and sums pixel values up to 255), constants, wrapping ramps and
// noise, then a few regions overwritten with anything at all.
inline void fill_channel(FuzzedDataProvider &in, uint32_t full_cnt, Channel &c) {
    fuzz::Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
    const uint32_t a = in.ConsumeIntegral<uint32_t>();
    const uint32_t b = in.ConsumeIntegral<uint32_t>();
    const uint32_t share = full_cnt / 6;
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:  // plausible: level a % 256 with some noise
            for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
                const uint32_t drop = share == 0 ? 0 : rng.next() % (share / 8 + 1);
                c.cnt[i] = share - drop;
                c.sum[i] = c.cnt[i] * ((a + rng.next() % (b % 16 + 1)) % 256);
            }
            break;
        case 1:
            for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
                c.cnt[i] = a;
                c.sum[i] = b;
            }
            break;
        case 2:
            for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
                c.cnt[i] = a + static_cast<uint32_t>(i) * b;
                c.sum[i] = b - static_cast<uint32_t>(i) * a;
            }
            break;
        case 3:
            for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
                c.cnt[i] = rng.next() >> (a % 32);
                c.sum[i] = rng.next() >> (b % 32);
            }
            break;
        default:
            std::fill(c.cnt.begin(), c.cnt.end(), 0u);
            std::fill(c.sum.begin(), c.sum.end(), 0u);
            break;
    }
    for (int k = in.ConsumeIntegralInRange<int>(0, 6); k > 0; --k) {
        const auto i = in.ConsumeIntegralInRange<std::size_t>(0, VEXNAR_STATS_SIZE - 1);
        c.cnt[i] = in.ConsumeIntegral<uint32_t>();
        c.sum[i] = in.ConsumeIntegral<uint32_t>();
    }
}

// A mesh table: a lens-like bowl, a constant, arbitrary bits, or a plane of
// awkward values; then a few nodes replaced by awkward values.
inline void fill_table(FuzzedDataProvider &in, vexnar_mesh_t &t) {
    t.host_word = in.ConsumeIntegral<uint32_t>();
    for (float *plane : {t.r, t.gr, t.gb, t.b}) {
        const int mode = in.ConsumeIntegralInRange<int>(0, 3);
        const float level = 0.25f + static_cast<float>(in.ConsumeIntegral<uint8_t>()) / 64.0f;
        const float bend = static_cast<float>(in.ConsumeIntegral<int8_t>()) / 256.0f;
        fuzz::Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
        const float special = fuzz::special_float(in.ConsumeIntegral<uint8_t>());
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const float u = static_cast<float>(n % VEXNAR_MESH_COLS - 8) / 8.0f;
            const float v = static_cast<float>(n / VEXNAR_MESH_COLS - 6) / 6.0f;
            switch (mode) {
                case 0: plane[n] = level + bend * (u * u + v * v); break;
                case 1: plane[n] = level; break;
                case 2: plane[n] = std::bit_cast<float>(rng.next()); break;
                default: plane[n] = special; break;
            }
        }
        for (int k = in.ConsumeIntegralInRange<int>(0, 3); k > 0; --k) {
            plane[in.ConsumeIntegralInRange<int>(0, VEXNAR_MESH_NODES - 1)] = fuzz::any_float(in);
        }
    }
}

// Geometries: ones that fit (the usual case), then raw words that mostly do
// not, and a few named degenerate shapes.
inline vexnar_config_t make_config(FuzzedDataProvider &in) {
    vexnar_config_t c{};
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            c.elem_width = in.ConsumeIntegralInRange<uint32_t>(1, 130);
            c.elem_height = in.ConsumeIntegralInRange<uint32_t>(1, 130);
            c.camif_width = 64 * c.elem_width + in.ConsumeIntegralInRange<uint32_t>(0, 2000);
            c.camif_height = 48 * c.elem_height + in.ConsumeIntegralInRange<uint32_t>(0, 2000);
            break;
        case 1:
            c.camif_width = in.ConsumeIntegral<uint32_t>();
            c.camif_height = in.ConsumeIntegral<uint32_t>();
            c.elem_width = in.ConsumeIntegral<uint32_t>();
            c.elem_height = in.ConsumeIntegral<uint32_t>();
            break;
        default: {
            static constexpr std::array<std::array<uint32_t, 4>, 6> kShapes{{
                {64, 48, 1, 1},                                        // smallest window, FullCnt 1
                {63, 48, 1, 1},                                        // one pixel too narrow
                {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1},                      // huge margins
                {0xFFFFFFFFu, 0xFFFFFFFFu, 0x03FFFFFFu, 0x05555555u},  // window just fits
                {0xFFFFFFFFu, 0xFFFFFFFFu, 0x10000, 0x5556},           // cell of 2^32 pixels
                {4208, 3120, 64, 64},
            }};
            const auto &s = kShapes[in.ConsumeIntegralInRange<std::size_t>(0, kShapes.size() - 1)];
            c.camif_width = s[0];
            c.camif_height = s[1];
            c.elem_width = s[2];
            c.elem_height = s[3];
            break;
        }
    }
    c.thres_level = in.ConsumeIntegral<uint8_t>();
    return c;
}

inline bool usable(const vexnar_config_t &c) {
    return uint64_t{64} * c.elem_width <= c.camif_width && uint64_t{48} * c.elem_height <= c.camif_height &&
           uint64_t{3} * c.elem_width * c.elem_height < (uint64_t{1} << 32);
}

inline void check_table(const vexnar_mesh_t *out) {
    const float *planes[] = {out->r, out->gr, out->gb, out->b};
    for (const float *plane : planes) {
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const float g = plane[n];
            FUZZ_CHECK(std::isfinite(g) && g > 0.0f && g < 8.0f, "gain %a (bits %08x) at node %d", g,
                       std::bit_cast<uint32_t>(g), n);
        }
    }
}

struct Frame {
    Channel ch[4];
    vexnar_mesh_t applied{};
    vexnar_mesh_t base[2]{};
};

}  // namespace fuzz
