// SPDX-License-Identifier: BSD-2-Clause
// Shared pieces of the fuzz targets: invariant checks that abort with a
// message (libFuzzer then saves the input), awkward float values, and a
// quiet log so that the targets spend their time in the library.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(VEXNAR_HAVE_LIBLOG)
#include <android/log.h>
#endif

#define FUZZ_CHECK(cond, ...)                                                                  \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "invariant failed: %s (%s:%d): ", #cond, __FILE__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fputc('\n', stderr);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

// Values that break arithmetic: zeros of both signs, the smallest and largest
// subnormals and normals, infinities, NaNs with and without payload.
inline float special_float(uint8_t k) {
    constexpr uint32_t kBits[] = {
        0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u,
        0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x3F800000u, 0xBF800000u, 0x3F000000u, 0x40000000u,
        0x41000000u, 0x40FFFFFFu, 0x38000000u, 0x47800000u, 0x4F000000u, 0xCF000000u, 0x3F7FFFFFu, 0x3F800001u,
    };
    return std::bit_cast<float>(kBits[k % (sizeof kBits / sizeof kBits[0])]);
}

// Either an awkward value or arbitrary bits.
inline float any_float(FuzzedDataProvider &in) {
    if (in.ConsumeBool()) return special_float(in.ConsumeIntegral<uint8_t>());
    return std::bit_cast<float>(in.ConsumeIntegral<uint32_t>());
}

// Small deterministic generator for filling large arrays from a few bytes.
struct Xorshift {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

inline void quiet_log() {
#if defined(VEXNAR_HAVE_LIBLOG)
    __android_log_set_logger([](const __android_logger_data *, const char *) {});
#endif
}

}  // namespace fuzz
