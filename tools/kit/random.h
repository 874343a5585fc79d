// SPDX-License-Identifier: BSD-2-Clause
// Deterministic pseudo-random numbers that are the same on every platform:
// the SplitMix64 mixing step, a sequence generator and a counter generator.
#pragma once

#include <cstdint>

namespace vexnar::kit {

// One SplitMix64 step: adds the golden-ratio increment to z and mixes.
inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A uniform double in [0, 1) from the top 53 bits of a word.
inline double unit_interval(uint64_t word) { return static_cast<double>(word >> 11) * 0x1.0p-53; }

// The SplitMix64 sequence: the state advances by the increment each draw.
class SplitMix {
  public:
    explicit SplitMix(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        const uint64_t z = mix64(s_);
        s_ += 0x9E3779B97F4A7C15ull;
        return z;
    }
    double uniform() { return unit_interval(next()); }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  private:
    uint64_t s_;
};

// Draws mix64(state), mix64(state + 1), ...: the synthetic scenes' generator.
struct CounterRng {
    uint64_t state;
    double uniform() { return unit_interval(mix64(state++)); }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

}  // namespace vexnar::kit
