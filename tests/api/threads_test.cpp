// SPDX-License-Identifier: BSD-2-Clause
// Distinct instances on distinct threads share nothing: every output of a
// concurrent run equals the serial run's bit for bit. scripts/check-tsan.sh
// runs this file under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "api/instance_support.h"

namespace vexnar::test {
namespace {

struct Camera {
    Geometry g;
    uint8_t level;
    uint32_t damping;  // VEXNAR_DAMPING_OFF or a speed
};

const Camera kCameras[] = {
    {{4208, 3120, 64, 64}, 8, VEXNAR_DAMPING_OFF},
    {{4208, 3120, 64, 48}, 10, 16384},
    {{1920, 1080, 30, 21}, 3, VEXNAR_DAMPING_OFF},
    {{1920, 1080, 20, 20}, 6, 6554},
    {{640, 480, 10, 10}, 1, 32768},
    {{3264, 2448, 50, 50}, 9, 2048},
};
constexpr int kFrames = 100;

// One camera's whole stream: a shaded scene with fresh noise and a lens
// that changes every tenth frame, a reconfiguration half way.
std::vector<vexnar_mesh_t> run_camera(const Camera &cam, uint64_t seed) {
    const vexnar_config_t cfg = config(cam.g.width, cam.g.height, cam.g.elem_width, cam.g.elem_height, cam.level);
    vexnar_ctx_t *ctx = nullptr;
    std::vector<vexnar_mesh_t> outs;
    if (vexnar_ctx_create(&cfg, &ctx) != VEXNAR_OK) return outs;
    if (cam.damping != VEXNAR_DAMPING_OFF && vexnar_ctx_set_damping(ctx, cam.damping) != VEXNAR_OK) return outs;
    Frame clean;
    for (int k = 0; k < kFrames; ++k) {
        if (k % 10 == 0) clean = shaded_grey(cam.g, 0.1 + 0.02 * (k / 10), 0.2 - 0.03 * (k / 10));
        if (k == kFrames / 2 && vexnar_ctx_configure(ctx, &cfg) != VEXNAR_OK) break;
        const Frame f = noisy(clean, 0.04, seed * 1000 + static_cast<uint64_t>(k));
        vexnar_mesh_t out = uniform_table(0.0f, 0.0f, 0.0f, 0.0f, static_cast<uint32_t>(k));
        out.host_word = static_cast<uint32_t>(estimate_on(ctx, f, out));  // the code travels with the table
        outs.push_back(out);
    }
    vexnar_ctx_destroy(ctx);
    return outs;
}

TEST(Threads, ConcurrentInstancesMatchTheSerialRunBitForBit) {
    constexpr std::size_t kCams = std::size(kCameras);
    std::vector<std::vector<vexnar_mesh_t>> serial(kCams), threaded(kCams);
    for (std::size_t c = 0; c < kCams; ++c) serial[c] = run_camera(kCameras[c], c);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < kCams; ++c) {
            threads.emplace_back([&threaded, c] { threaded[c] = run_camera(kCameras[c], c); });
        }
        for (std::thread &t : threads) t.join();
        for (std::size_t c = 0; c < kCams; ++c) {
            SCOPED_TRACE(testing::Message() << "camera " << c << ", round " << round);
            ASSERT_EQ(serial[c].size(), static_cast<std::size_t>(kFrames));
            ASSERT_EQ(threaded[c].size(), serial[c].size());
            for (std::size_t k = 0; k < serial[c].size(); ++k) {
                EXPECT_EQ(serial[c][k].host_word, 0u) << "frame " << k;  // every frame succeeded
                EXPECT_TRUE(same_bits(threaded[c][k], serial[c][k])) << "frame " << k;
            }
        }
    }
}

}  // namespace
}  // namespace vexnar::test
