// SPDX-License-Identifier: BSD-2-Clause
// Shared test helpers: configuration, frames and access to the default instance.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "api/driver.h"
#include "core/arena.h"
#include "core/state.h"
#include "vexnar.h"

namespace vexnar::test {

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float from_bits(uint32_t b) { return std::bit_cast<float>(b); }

inline vexnar_config_t config(uint32_t w, uint32_t h, uint32_t ew, uint32_t eh, uint8_t level = 8) {
    vexnar_config_t c{};
    c.camif_width = w;
    c.camif_height = h;
    c.elem_width = ew;
    c.elem_height = eh;
    c.thres_level = level;
    return c;
}

inline EstimatorState &state() { return default_state(); }
inline Arena &arena() { return *default_state().arena; }

// A cell grid as the stages see it, moved into and out of an arena slot.
template <class T>
using Grid = std::array<T, VEXNAR_GRID_SIZE>;

template <class T>
void store_grid(Slot s, const Grid<T> &g) {
    const View<T> v(arena().at(s));
    for (int i = 0; i < VEXNAR_GRID_SIZE; ++i) v.set(i, g[static_cast<std::size_t>(i)]);
}

template <class T>
Grid<T> load_grid(Slot s) {
    const View<T> v(arena().at(s));
    Grid<T> g{};
    for (int i = 0; i < VEXNAR_GRID_SIZE; ++i) g[static_cast<std::size_t>(i)] = v[i];
    return g;
}

// Deinitialises before and after each test, so tests start unconfigured.
class Unconfigured : public ::testing::Test {
  protected:
    void SetUp() override { vexnar_deinit(); }
    void TearDown() override { vexnar_deinit(); }
};

// Statistics of one channel, owning its two grids.
struct ChannelStats {
    std::vector<uint32_t> cnt = std::vector<uint32_t>(VEXNAR_STATS_SIZE, 0);
    std::vector<uint32_t> sum = std::vector<uint32_t>(VEXNAR_STATS_SIZE, 0);
    vexnar_bg_channel_t record() const { return {cnt.data(), sum.data()}; }
};

inline vexnar_mesh_t uniform_table(float r, float gr, float gb, float b, uint32_t host_word = 0) {
    vexnar_mesh_t t{};
    t.host_word = host_word;
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        t.r[n] = r;
        t.gr[n] = gr;
        t.gb[n] = gb;
        t.b[n] = b;
    }
    return t;
}

}  // namespace vexnar::test

namespace vexnar::test {

// One frame's inputs: the four channels' statistics and the two tables.
struct Frame {
    ChannelStats r, gr, gb, b;
    vexnar_mesh_t applied = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);
    vexnar_mesh_t base = uniform_table(1.0f, 1.0f, 1.0f, 1.0f);

    // Every region fully counted (pixels per channel = ew * eh / 4) with the
    // given mean value per channel.
    static Frame flat(uint32_t ew, uint32_t eh, uint32_t r, uint32_t g, uint32_t b) {
        Frame f;
        const uint32_t pixels = ew * eh / 4;
        for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
            for (ChannelStats *c : {&f.r, &f.gr, &f.gb, &f.b}) c->cnt[i] = pixels;
            f.r.sum[i] = pixels * r;
            f.gr.sum[i] = pixels * g;
            f.gb.sum[i] = pixels * g;
            f.b.sum[i] = pixels * b;
        }
        return f;
    }

    int32_t estimate(vexnar_mesh_t &out) const {
        const vexnar_bg_channel_t cr = r.record(), cgr = gr.record(), cgb = gb.record(), cb = b.record();
        return vexnar_entry(&cr, &cgr, &cgb, &cb, &applied, &base, &out);
    }
};

}  // namespace vexnar::test
