// SPDX-License-Identifier: BSD-2-Clause
// The calibration's interface: what vexnar_ctx_set_calibration refuses and
// keeps, and when vexnar_ctx_estimated_kelvin has an answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/instance_support.h"

namespace vexnar::test {
namespace {

const Geometry kSensor{4208, 3120, 64, 64};

// Three tables whose red falls off more towards the warm end, as a lens's does.
struct Calibration {
    std::vector<vexnar_mesh_t> tables{uniform_table(1.4f, 1.0f, 1.0f, 1.2f), uniform_table(1.5f, 1.0f, 1.0f, 1.1f),
                                      uniform_table(1.6f, 1.0f, 1.0f, 1.0f)};
    std::vector<uint32_t> kelvin{2800, 4000, 6500};
    uint32_t n() const { return static_cast<uint32_t>(kelvin.size()); }
};

class CalibrationInterface : public Unconfigured {
  protected:
    void SetUp() override {
        Unconfigured::SetUp();
        const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
        ASSERT_EQ(vexnar_ctx_create(&cfg, &ctx), VEXNAR_OK);
    }
    void TearDown() override {
        vexnar_ctx_destroy(ctx);
        Unconfigured::TearDown();
    }
    int32_t set(const Calibration &c) {
        return vexnar_ctx_set_calibration(ctx, c.tables.data(), c.kelvin.data(), c.n());
    }
    vexnar_ctx_t *ctx = nullptr;
};

// Each bad input is refused with its reason, and leaves the calibration
// already kept exactly as it was.
TEST_F(CalibrationInterface, BadInputIsRefusedWithItsReasonAndChangesNothing) {
    const Calibration good;
    ASSERT_EQ(set(good), VEXNAR_OK);
    const CalibrationState kept = ctx->calibration;

    struct Case {
        const char *what;
        Calibration c;
        const char *reason;
    };
    std::vector<Case> cases;
    const auto with = [&](const char *what, const char *reason, auto change) {
        Calibration c = good;
        change(c);
        cases.push_back({what, c, reason});
    };
    with("one table", "n: 1 is outside 2..8", [](Calibration &c) {
        c.tables.resize(1);
        c.kelvin.resize(1);
    });
    with("nine tables", "n: 9 is outside 2..8", [](Calibration &c) {
        c.tables.assign(9, c.tables[0]);
        c.kelvin.clear();
        for (uint32_t k = 0; k < 9; ++k) c.kelvin.push_back(2000 + 500 * k);
    });
    with("a repeated temperature", "kelvin: 4000 at 2 does not exceed 4000 at 1",
         [](Calibration &c) { c.kelvin[2] = 4000; });
    with("temperatures in falling order", "kelvin: 2800 at 1 does not exceed 4000 at 0",
         [](Calibration &c) { std::swap(c.kelvin[0], c.kelvin[1]); });
    with("a temperature below the range", "kelvin: 999 at 0 is outside 1000..40000",
         [](Calibration &c) { c.kelvin[0] = 999; });
    with("a temperature above the range", "kelvin: 40001 at 2 is outside 1000..40000",
         [](Calibration &c) { c.kelvin[2] = 40001; });
    with("a zero gain", "tables[1]: gain at node 7 of B is 0", [](Calibration &c) { c.tables[1].b[7] = 0.0f; });
    with("a negative gain", "tables[0]: gain at node 0 of R is -1", [](Calibration &c) { c.tables[0].r[0] = -1.0f; });
    with("a NaN", "tables[2]: gain at node 220 of Gb is nan",
         [](Calibration &c) { c.tables[2].gb[220] = std::numeric_limits<float>::quiet_NaN(); });
    with("an infinity", "tables[2]: gain at node 3 of Gr is inf",
         [](Calibration &c) { c.tables[2].gr[3] = std::numeric_limits<float>::infinity(); });

    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(set(k.c), VEXNAR_BAD_PARAM);
        EXPECT_EQ(std::string(vexnar_ctx_last_error(ctx)), k.reason);
        EXPECT_EQ(std::memcmp(&ctx->calibration, &kept, sizeof kept), 0);
    }

    // Null arrays, and arrays in the instance's own memory.
    const auto refused = [&](const vexnar_mesh_t *tables, const uint32_t *kelvin, const char *reason) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(vexnar_ctx_set_calibration(ctx, tables, kelvin, good.n()), VEXNAR_BAD_PARAM);
        EXPECT_EQ(std::string(vexnar_ctx_last_error(ctx)), reason);
        EXPECT_EQ(std::memcmp(&ctx->calibration, &kept, sizeof kept), 0);
    };
    refused(nullptr, good.kelvin.data(), "tables: null");
    refused(good.tables.data(), nullptr, "kelvin: null");
    // The instance's own words: its kept colour temperatures would pass every other check.
    refused(good.tables.data(), ctx->calibration.kelvin, "kelvin: lies in the instance's memory");
    const auto *inside = reinterpret_cast<const vexnar_mesh_t *>(static_cast<const void *>(ctx));
    refused(inside, good.kelvin.data(), "tables: lie in the instance's memory");
    // n = 0 removes the calibration and reads neither array.
    EXPECT_EQ(vexnar_ctx_set_calibration(ctx, inside, ctx->calibration.kelvin, 0), VEXNAR_OK);
    EXPECT_EQ(ctx->calibration.count, 0u);

    // A null or destroyed instance.
    EXPECT_EQ(vexnar_ctx_set_calibration(nullptr, good.tables.data(), good.kelvin.data(), good.n()), VEXNAR_BAD_PARAM);
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    std::vector<uint64_t> block(vexnar_ctx_size() / sizeof(uint64_t) + 1);
    vexnar_ctx_t *placed = nullptr;
    ASSERT_EQ(vexnar_ctx_create_in(block.data(), vexnar_ctx_size(), &cfg, &placed), VEXNAR_OK);
    vexnar_ctx_destroy(placed);
    EXPECT_EQ(vexnar_ctx_set_calibration(placed, good.tables.data(), good.kelvin.data(), good.n()), VEXNAR_BAD_PARAM);
    uint32_t kelvin = 0;
    EXPECT_EQ(vexnar_ctx_estimated_kelvin(placed, &kelvin, nullptr), VEXNAR_BAD_PARAM);
}

// A call in progress on the instance refuses the setting with VEXNAR_BUSY,
// and the query too; neither changes anything.
TEST_F(CalibrationInterface, OverlappingCallsAreRefused) {
    const Calibration good;
    ASSERT_TRUE(ctx->in_use.try_enter());
    EXPECT_EQ(set(good), VEXNAR_BUSY);
    uint32_t kelvin = 77;
    float confidence = 0.5f;
    EXPECT_EQ(vexnar_ctx_estimated_kelvin(ctx, &kelvin, &confidence), VEXNAR_BUSY);
    ctx->in_use.leave();
    EXPECT_EQ(ctx->calibration.count, 0u);
    EXPECT_EQ(kelvin, 77u);
    EXPECT_EQ(confidence, 0.5f);
}

// The calibration outlives every forgetting call; the estimate does not,
// and there is none in the defined mode, before a robust frame, or without
// a calibration. A query writes nothing when it has no answer.
TEST_F(CalibrationInterface, KeptAcrossForgettingCallsWhileTheEstimateIsNot) {
    const Calibration good;
    uint32_t kelvin = 77;
    float confidence = 0.5f;
    const auto no_estimate = [&] {
        EXPECT_EQ(vexnar_ctx_estimated_kelvin(ctx, &kelvin, &confidence), VEXNAR_BAD_PARAM);
        EXPECT_EQ(kelvin, 77u);
        EXPECT_EQ(confidence, 0.5f);
    };
    no_estimate();
    ASSERT_EQ(set(good), VEXNAR_OK);
    no_estimate();
    const Frame f = shaded_grey(kSensor);
    vexnar_mesh_t out;
    ASSERT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);  // the defined mode places nothing
    no_estimate();

    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    ASSERT_EQ(vexnar_ctx_configure(ctx, &cfg), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_set_mode(ctx, VEXNAR_MODE_ROBUST), VEXNAR_OK);
    ASSERT_EQ(vexnar_ctx_reset_history(ctx), VEXNAR_OK);
    EXPECT_EQ(ctx->calibration.count, good.n());
    EXPECT_EQ(std::vector<uint32_t>(ctx->calibration.kelvin, ctx->calibration.kelvin + good.n()), good.kelvin);

    EXPECT_EQ(vexnar_ctx_estimated_kelvin(ctx, nullptr, &confidence), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_estimated_kelvin(nullptr, &kelvin, &confidence), VEXNAR_BAD_PARAM);
    EXPECT_EQ(vexnar_ctx_estimated_kelvin(ctx, &ctx->calibration.estimated_kelvin, nullptr), VEXNAR_BAD_PARAM);

    ASSERT_EQ(vexnar_ctx_set_calibration(ctx, nullptr, nullptr, 0), VEXNAR_OK);  // removed
    EXPECT_EQ(ctx->calibration.count, 0u);
    ASSERT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
    no_estimate();
}

}  // namespace
}  // namespace vexnar::test
