// SPDX-License-Identifier: BSD-2-Clause
// What the tests of the robust modes share: a shaded sensor, an instance in
// a robust mode that records its lines, and the tables of no correction and
// of the defined mode to compare with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/instance_support.h"
#include "support/scenes.h"

namespace vexnar::test {

inline const Geometry kSensor{4208, 3120, 64, 64};
inline const Scene kGrey = [](double, double) { return Colour{120, 128, 110}; };

// A lens that tints red by 18 % and blue by 12 % towards the corners.
inline const Field kShadeR = radial_falloff(0.18);
inline const Field kShadeB = radial_falloff(0.12);

inline Frame shaded(const Scene &scene, const Geometry &g = kSensor) {
    return render_frame(g, scene, kShadeR, kShadeB, uniform_table(1.0f, 1.0f, 1.0f, 1.0f));
}

// A noise-free scene whose colour wanders within 1.5 % of grey from cell to cell:
// texture, which no number of frames averages away.
inline Frame textured_card() {
    const Scene texture = [](double x, double y) {
        const double u = 0.5 * std::sin(46.0 * x + 13.0 * y) * std::cos(36.0 * y - 8.0 * x);
        const double v = 0.5 * std::cos(41.0 * x - 17.0 * y) * std::sin(29.0 * y + 6.0 * x);
        return Colour{120 * (1 + 0.03 * u), 128, 110 * (1 + 0.03 * v)};
    };
    return shaded(texture);
}

// The lines an instance logs, through its sink: its debug lines, and how
// many failure lines and refusal warnings.
struct Lines {
    std::vector<std::string> text;
    int failures = 0;
    int refusals = 0;
    static void note(void *user, int32_t priority, const char *line) {
        auto &lines = *static_cast<Lines *>(user);
        if (priority == 6 || priority == 5) {
            ++(priority == 6 ? lines.failures : lines.refusals);
            return;
        }
        EXPECT_EQ(priority, 3);  // debug
        lines.text.emplace_back(line);
    }
};

// An instance in a robust mode, logging into `lines`.
class RobustInstance {
  public:
    explicit RobustInstance(const Geometry &g = kSensor, uint8_t level = 8, uint32_t mode = VEXNAR_MODE_ROBUST) {
        vexnar_ctx_options_t opt{};
        opt.log = &Lines::note;
        opt.log_user = &lines;
        const vexnar_config_t cfg = config(g.width, g.height, g.elem_width, g.elem_height, level);
        EXPECT_EQ(vexnar_ctx_create_ex(&opt, &cfg, &ctx), VEXNAR_OK);
        EXPECT_EQ(vexnar_ctx_set_mode(ctx, mode), VEXNAR_OK);
        lines.text.clear();  // the configuration lines
    }
    ~RobustInstance() {
        EXPECT_EQ(lines.failures, expected_failures);
        EXPECT_EQ(lines.refusals, expected_refusals);
        vexnar_ctx_destroy(ctx);
    }
    RobustInstance(const RobustInstance &) = delete;
    RobustInstance &operator=(const RobustInstance &) = delete;

    vexnar_mesh_t run(const Frame &f) {
        vexnar_mesh_t out{};
        EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
        return out;
    }
    const RobustState &robust() const { return ctx->robust; }
    // Why the last robust frame was not fitted (none: it was).
    RobustGuard reason() const { return static_cast<RobustGuard>(ctx->state.counts.last_reason); }
    vexnar_ctx_stats_t stats() const {
        vexnar_ctx_stats_t st{};
        st.size = sizeof st;
        EXPECT_EQ(vexnar_ctx_get_stats(ctx, &st), VEXNAR_OK);
        return st;
    }
    const TemporalState &history() const { return ctx->temporal; }

    Lines lines;
    int expected_failures = 0;
    int expected_refusals = 0;
    vexnar_ctx_t *ctx = nullptr;
};

// Largest colour cast left at the region centres, in % (max over R and B),
// when the lens is seen through `table`, against the frame centre: the
// scene's own colours are not part of it.
inline double cast_percent(const vexnar_mesh_t &table, const Geometry &g = kSensor) {
    const auto cast = [&](double px, double py) {
        const double x = 2 * px / g.width - 1, y = 2 * py / g.height - 1;
        const double green = 0.5 * (sample_mesh(table.gr, g, px, py) + sample_mesh(table.gb, g, px, py));
        return std::pair{kShadeR(x, y) * sample_mesh(table.r, g, px, py) / green,
                         kShadeB(x, y) * sample_mesh(table.b, g, px, py) / green};
    };
    const auto centre = cast(g.width / 2.0, g.height / 2.0);
    double worst = 0;
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const auto c =
                cast(g.window_left() + (rx + 0.5) * g.elem_width, g.window_top() + (ry + 0.5) * g.elem_height);
            worst = std::max({worst, std::abs(c.first / centre.first - 1), std::abs(c.second / centre.second - 1)});
        }
    }
    return 100 * worst;
}

// The table of no correction (gains 1.0, as the pipeline resamples and
// normalises them) on a base table: the defined mode's on a flat frame,
// whose every step, and so its divergence, is exactly zero.
inline vexnar_mesh_t no_correction_table(const vexnar_mesh_t &base) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    EXPECT_EQ(vexnar_init(&cfg), VEXNAR_OK);
    Frame flat = Frame::flat(kSensor.elem_width, kSensor.elem_height, 100, 100, 100);
    flat.base = base;
    vexnar_mesh_t out{};
    EXPECT_EQ(flat.estimate(out), VEXNAR_OK);
    vexnar_deinit();
    return out;
}

// The defined mode's table for one frame, from an instance of its own at thres_level 8.
inline vexnar_mesh_t defined_table(const Frame &f) {
    vexnar_ctx_t *defined = nullptr;
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    EXPECT_EQ(vexnar_ctx_create(&cfg, &defined), VEXNAR_OK);
    vexnar_mesh_t reference{};
    EXPECT_EQ(estimate_on(defined, f, reference), VEXNAR_OK);
    vexnar_ctx_destroy(defined);
    return reference;
}

}  // namespace vexnar::test
