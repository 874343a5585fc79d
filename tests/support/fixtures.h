// SPDX-License-Identifier: BSD-2-Clause
// Shared test helpers: configuration, frames and access to module state.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "core/arena.h"
#include "core/module.h"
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

inline ModuleState &state() { return module_state(); }
inline Arena &arena() { return *module_state().arena; }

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
