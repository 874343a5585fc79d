// SPDX-License-Identifier: BSD-2-Clause
// Golden vectors: whole estimations on generated frames, pinned bit for bit.
// Any change of compiler, flags or CPU that moves one output bit fails here.
// Each vector runs on every kernel the CPU has and on the portable kernels only.
// The defined mode runs through the global interface (golden/NAME.txt), the
// robust mode on the same frames through an instance (golden/robust/NAME.txt),
// the temporal mode too, with more frames, a failing one and a reset of its
// history (golden/temporal/NAME.txt). Both robust modes run them again with
// a calibration of three tables (golden/robust-cal/, golden/temporal-cal/).
//
// The inputs are generated with integer arithmetic and the four basic
// operations only, so they are the same on every platform. To re-record
// after an intended change of results:
//     VEXNAR_UPDATE_GOLDEN=1 build/tests/vexnar_tests --gtest_filter='Vectors/Golden.*'
// and say in the commit why the bits moved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/dispatch.h"
#include "support/fixtures.h"
#include "support/scenes.h"

namespace vexnar::test {
namespace {

struct GoldenCase {
    const char *name;
    Geometry geometry;
    uint8_t level;
    uint64_t seed;
    bool overfull_counts;  // some regions count more pixels than they hold
};

// Named field by field in test output (the raw bytes would include padding).
void PrintTo(const GoldenCase &c, std::ostream *os) {
    *os << c.name << ": " << c.geometry.width << "x" << c.geometry.height << ", regions " << c.geometry.elem_width
        << "x" << c.geometry.elem_height << ", level " << int{c.level} << ", seed " << c.seed
        << (c.overfull_counts ? ", overfull counts" : "");
}

// A smooth random field 1 + a x + b y + c x^2 + d y^2 + e x y around 1.
Field smooth_field(SplitMix &rng, double amplitude) {
    const double a = rng.uniform(-1, 1) * amplitude, b = rng.uniform(-1, 1) * amplitude;
    const double c = -rng.uniform(0, 1) * amplitude, d = -rng.uniform(0, 1) * amplitude;
    const double e = rng.uniform(-1, 1) * amplitude * 0.5;
    return [=](double x, double y) { return 1 + a * x + b * y + c * x * x + d * y * y + e * x * y; };
}

vexnar_mesh_t smooth_table(SplitMix &rng, double r, double b, double amplitude) {
    const Field fr = smooth_field(rng, amplitude), fg = smooth_field(rng, amplitude * 0.3),
                fb = smooth_field(rng, amplitude);
    vexnar_mesh_t t{};
    t.host_word = static_cast<uint32_t>(rng.next());
    for (int row = 0; row < VEXNAR_MESH_ROWS; ++row) {
        for (int col = 0; col < VEXNAR_MESH_COLS; ++col) {
            const double x = col / 8.0 - 1, y = row / 6.0 - 1;
            const int n = row * VEXNAR_MESH_COLS + col;
            t.r[n] = static_cast<float>(r * fr(x, y));
            t.gr[n] = static_cast<float>(fg(x, y));
            t.gb[n] = static_cast<float>(fg(x, y) * 1.01);
            t.b[n] = static_cast<float>(b * fb(x, y));
        }
    }
    return t;
}

// Cards of random colour on a textured wall, seen through a random lens.
Frame generate(const GoldenCase &c, SplitMix &rng, const vexnar_mesh_t &applied) {
    struct Card {
        double x0, y0, x1, y1;
        Colour colour;
    };
    std::vector<Card> cards;
    for (int k = 0; k < 5; ++k) {
        const double x = rng.uniform(-1, 0.7), y = rng.uniform(-1, 0.7);
        cards.push_back({x,
                         y,
                         x + rng.uniform(0.1, 0.4),
                         y + rng.uniform(0.1, 0.4),
                         {rng.uniform(20, 240), rng.uniform(20, 240), rng.uniform(20, 240)}});
    }
    const double light = rng.uniform(60, 200);
    const Scene scene = [cards, light](double x, double y) {
        for (const Card &k : cards) {
            if (x >= k.x0 && x < k.x1 && y >= k.y0 && y < k.y1) return k.colour;
        }
        const double texture = 1 + 0.03 * ((static_cast<int>((x + 1) * 40) + static_cast<int>((y + 1) * 30)) % 3);
        return Colour{light * texture, light * 1.05 * texture, light * 0.9 * texture};
    };
    const Field lens = radial_falloff(rng.uniform(0.3, 0.6));  // vignetting, all channels
    const Field colour_r = smooth_field(rng, 0.1), colour_b = smooth_field(rng, 0.1);
    const Field shade_r = [=](double x, double y) { return lens(x, y) * colour_r(x, y); };
    const Field shade_b = [=](double x, double y) { return lens(x, y) * colour_b(x, y); };
    const Scene lit = [=](double x, double y) {
        const Colour s = scene(x, y);
        const double l = lens(x, y);
        return Colour{s.r, s.g * l, s.b};  // green sees the vignetting too
    };
    Frame f = render_frame(c.geometry, lit, shade_r, shade_b, applied);
    // Sensor noise on the sums, and occasional overfull counts.
    for (ChannelStats *ch : {&f.r, &f.gr, &f.gb, &f.b}) {
        for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
            const uint64_t z = rng.next();
            const uint32_t noise = static_cast<uint32_t>(z % 2001);
            ch->sum[i] = ch->sum[i] + noise - 1000u;  // wraps like the hardware would
            if (c.overfull_counts && z % 97 == 0) ch->cnt[i] += 3;
        }
    }
    return f;
}

struct Estimation {
    int32_t result;
    std::vector<uint32_t> words;  // words 1..884 of out
};

// One configuration and its estimations: the global interface for the
// defined mode, an instance for any other.
// A calibration of three smooth tables, from a stream of its own (the
// frames' stream stays as it was before calibrations existed).
struct CalibrationCase {
    std::vector<vexnar_mesh_t> tables;
    std::vector<uint32_t> kelvin{2800, 4500, 6500};
};
CalibrationCase calibration_for(const GoldenCase &c) {
    SplitMix rng(c.seed * 7919 + 11);
    CalibrationCase cal;
    for (int k = 0; k < 3; ++k) cal.tables.push_back(smooth_table(rng, 1.8 - 0.1 * k, 1.3 + 0.1 * k, 0.15));
    return cal;
}

class Estimator {
  public:
    Estimator(uint32_t mode, const vexnar_config_t &cfg, const CalibrationCase *cal = nullptr)
        : mode_(mode), cfg_(cfg) {
        if (mode_ == VEXNAR_MODE_DEFINED) {
            EXPECT_EQ(vexnar_init(&cfg_), VEXNAR_OK);
            return;
        }
        EXPECT_EQ(vexnar_ctx_create(&cfg_, &ctx_), VEXNAR_OK);
        EXPECT_EQ(vexnar_ctx_set_mode(ctx_, mode_), VEXNAR_OK);
        if (cal != nullptr) {
            EXPECT_EQ(vexnar_ctx_set_calibration(ctx_, cal->tables.data(), cal->kelvin.data(),
                                                 static_cast<uint32_t>(cal->kelvin.size())),
                      VEXNAR_OK);
        }
    }
    ~Estimator() {
        if (ctx_ != nullptr) vexnar_ctx_destroy(ctx_);
        vexnar_deinit();
    }
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;

    int32_t reconfigure() { return ctx_ != nullptr ? vexnar_ctx_configure(ctx_, &cfg_) : vexnar_init(&cfg_); }
    int32_t reset_history() { return vexnar_ctx_reset_history(ctx_); }
    int32_t estimate(const Frame &f, vexnar_mesh_t &out) {
        if (ctx_ == nullptr) return f.estimate(out);
        const vexnar_bg_channel_t cr = f.r.record(), cgr = f.gr.record(), cgb = f.gb.record(), cb = f.b.record();
        return vexnar_ctx_estimate(ctx_, &cr, &cgr, &cgb, &cb, &f.applied, &f.base, &out);
    }

  private:
    uint32_t mode_;
    vexnar_config_t cfg_;
    vexnar_ctx_t *ctx_ = nullptr;
};

std::vector<Estimation> run_case(const GoldenCase &c, uint32_t mode, bool calibrated) {
    SplitMix rng(c.seed);
    const vexnar_config_t cfg =
        config(c.geometry.width, c.geometry.height, c.geometry.elem_width, c.geometry.elem_height, c.level);
    const CalibrationCase cal = calibration_for(c);
    Estimator estimator(mode, cfg, calibrated ? &cal : nullptr);
    const vexnar_mesh_t applied = smooth_table(rng, 1.6, 1.4, 0.2);
    const vexnar_mesh_t base_a = smooth_table(rng, 1.7, 1.5, 0.15);
    const vexnar_mesh_t base_b = smooth_table(rng, 1.5, 1.3, 0.25);
    std::vector<Estimation> runs;
    const auto estimate = [&](Frame f, const vexnar_mesh_t &base) {
        f.base = base;
        vexnar_mesh_t out{};
        Estimation e;
        e.result = estimator.estimate(f, out);
        e.words.resize(VEXNAR_MESH_WORDS - 1);
        std::memcpy(e.words.data(), out.r, e.words.size() * 4);
        runs.push_back(e);
    };
    const Frame first = generate(c, rng, applied);
    const Frame second = generate(c, rng, applied);
    estimate(first, base_a);   // builds the base reference from base_a
    estimate(second, base_b);  // reuses it; composes with base_b
    EXPECT_EQ(estimator.reconfigure(), VEXNAR_OK);
    estimate(second, base_b);  // a fresh reference from base_b
    if (mode != VEXNAR_MODE_ROBUST_TEMPORAL) return runs;
    // The history over frames: two more, one whose table fails (leaving the
    // history as it was), then a reset and the last frame again.
    const Frame third = generate(c, rng, applied);
    vexnar_mesh_t excessive = base_b;
    for (float &g : excessive.b) g = 9.0f;
    estimate(third, base_b);
    estimate(first, base_b);
    estimate(third, excessive);
    estimate(second, base_b);
    EXPECT_EQ(estimator.reset_history(), VEXNAR_OK);
    estimate(second, base_b);
    return runs;
}

std::string golden_path(const GoldenCase &c, uint32_t mode, bool calibrated) {
    const char *dir = mode == VEXNAR_MODE_DEFINED  ? "/golden/"
                      : mode == VEXNAR_MODE_ROBUST ? (calibrated ? "/golden/robust-cal/" : "/golden/robust/")
                                                   : (calibrated ? "/golden/temporal-cal/" : "/golden/temporal/");
    return std::string(VEXNAR_TEST_DATA_DIR) + dir + c.name + ".txt";
}

void write_golden(const GoldenCase &c, uint32_t mode, bool calibrated, const std::vector<Estimation> &runs) {
    std::ofstream out(golden_path(c, mode, calibrated));
    out << "# " << c.name << ": " << c.geometry.width << "x" << c.geometry.height << ", regions "
        << c.geometry.elem_width << "x" << c.geometry.elem_height << ", level " << int{c.level} << ", seed " << c.seed
        << "\n";
    for (std::size_t k = 0; k < runs.size(); ++k) {
        out << "estimation " << k << " result " << runs[k].result << "\n";
        for (std::size_t i = 0; i < runs[k].words.size(); ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", runs[k].words[i]);
            out << hex << ((i % 8 == 7 || i + 1 == runs[k].words.size()) ? "\n" : " ");
        }
    }
}

std::vector<Estimation> read_golden(const GoldenCase &c, uint32_t mode, bool calibrated) {
    std::ifstream in(golden_path(c, mode, calibrated));
    std::vector<Estimation> runs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string word;
        s >> word;
        if (word == "estimation") {
            std::string index, label;
            Estimation e{};
            s >> index >> label >> e.result;
            runs.push_back(e);
            continue;
        }
        if (runs.empty()) break;
        runs.back().words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        while (s >> word) runs.back().words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return runs;
}

class Golden : public Unconfigured, public testing::WithParamInterface<std::tuple<GoldenCase, KernelPath>> {
  protected:
    void reproduce(uint32_t mode, bool calibrated = false);
};

void Golden::reproduce(uint32_t mode, bool calibrated) {
    const GoldenCase &c = std::get<0>(GetParam());
    const KernelPath &path = std::get<1>(GetParam());
    const ScopedKernels kernels(path.mask);
    const std::vector<Estimation> runs = run_case(c, mode, calibrated);
    // Recorded on the first path; the others must then reproduce it.
    if (std::getenv("VEXNAR_UPDATE_GOLDEN") != nullptr && path.mask == kernel_paths().front().mask) {
        write_golden(c, mode, calibrated, runs);
        GTEST_SKIP() << "recorded " << golden_path(c, mode, calibrated);
    }
    const std::vector<Estimation> expected = read_golden(c, mode, calibrated);
    ASSERT_EQ(expected.size(), runs.size()) << "missing or damaged " << golden_path(c, mode, calibrated);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "estimation " << k);
        EXPECT_EQ(runs[k].result, expected[k].result);
        ASSERT_EQ(expected[k].words.size(), runs[k].words.size());
        for (std::size_t i = 0; i < runs[k].words.size(); ++i) {
            ASSERT_EQ(runs[k].words[i], expected[k].words[i])
                << "first difference at word " << i + 1 << " (plane " << i / VEXNAR_MESH_NODES << ", node "
                << i % VEXNAR_MESH_NODES << "): " << from_bits(runs[k].words[i]) << " instead of "
                << from_bits(expected[k].words[i]);
        }
    }
}

TEST_P(Golden, EstimationsReproduceBitForBit) { reproduce(VEXNAR_MODE_DEFINED); }
TEST_P(Golden, RobustEstimationsReproduceBitForBit) { reproduce(VEXNAR_MODE_ROBUST); }
TEST_P(Golden, TemporalEstimationsReproduceBitForBit) { reproduce(VEXNAR_MODE_ROBUST_TEMPORAL); }
TEST_P(Golden, CalibratedRobustEstimationsReproduceBitForBit) { reproduce(VEXNAR_MODE_ROBUST, true); }
TEST_P(Golden, CalibratedTemporalEstimationsReproduceBitForBit) { reproduce(VEXNAR_MODE_ROBUST_TEMPORAL, true); }

const GoldenCase kCases[] = {
    {"sensor_4208x3120_level8", {4208, 3120, 64, 64}, 8, 1, false},
    {"fhd_1920x1080_level5", {1920, 1080, 30, 22}, 5, 2, false},
    {"vga_640x480_level10", {640, 480, 10, 10}, 10, 3, false},
    {"odd_4000x3000_level3_overfull", {4000, 3000, 62, 62}, 3, 4, true},
    {"small_regions_1280x960_level7", {1280, 960, 20, 20}, 7, 5, false},
    // An odd region height: half of it (the first cell row's centre) is not
    // a whole number of lines.
    {"odd_height_1920x1080_level6", {1920, 1080, 30, 21}, 6, 6, false},
};

INSTANTIATE_TEST_SUITE_P(Vectors, Golden,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kernel_paths())),
                         [](const testing::TestParamInfo<std::tuple<GoldenCase, KernelPath>> &i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
}  // namespace vexnar::test
