// SPDX-License-Identifier: BSD-2-Clause
// The estimation as a host drives it: the input picks configurations,
// statistics, tables and a call sequence (init, entries, re-init, deinit,
// entry after deinit, allocation failure), and every call is checked against
// what the interface promises about return codes and the output table.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/module.h"
#include "core/test_seams.h"
#include "fuzz_support.h"
#include "vexnar.h"

namespace {

using fuzz::special_float;

constexpr std::size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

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
void fill_channel(FuzzedDataProvider &in, uint32_t full_cnt, Channel &c) {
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
void fill_table(FuzzedDataProvider &in, vexnar_mesh_t &t) {
    t.host_word = in.ConsumeIntegral<uint32_t>();
    for (float *plane : {t.r, t.gr, t.gb, t.b}) {
        const int mode = in.ConsumeIntegralInRange<int>(0, 3);
        const float level = 0.25f + static_cast<float>(in.ConsumeIntegral<uint8_t>()) / 64.0f;
        const float bend = static_cast<float>(in.ConsumeIntegral<int8_t>()) / 256.0f;
        fuzz::Xorshift rng{in.ConsumeIntegral<uint32_t>() | 1u};
        const float special = special_float(in.ConsumeIntegral<uint8_t>());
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
vexnar_config_t make_config(FuzzedDataProvider &in) {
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
                {64, 48, 1, 1},                     // smallest window, FullCnt 1
                {63, 48, 1, 1},                     // one pixel too narrow
                {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1},   // huge margins
                {0xFFFFFFFFu, 0xFFFFFFFFu, 0x03FFFFFFu, 0x05555555u},  // window just fits
                {0xFFFFFFFFu, 0xFFFFFFFFu, 0x10000, 0x5556},  // cell of 2^32 pixels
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

// Results seen, printed at exit when VEXNAR_FUZZ_STATS is set: shows that
// the inputs reach every outcome, not only the refusals.
long entry_results[5];
void print_results() {
    std::fprintf(stderr, "entry results: 0:%ld -2:%ld -3:%ld -4:%ld\n", entry_results[0], entry_results[2],
                 entry_results[3], entry_results[4]);
}

bool fails_allocation = false;
void *allocate(std::size_t n) { return fails_allocation ? nullptr : std::malloc(n); }

// What the host knows of the library's state.
struct Model {
    bool configured = false;
};

bool usable(const vexnar_config_t &c) {
    return uint64_t{64} * c.elem_width <= c.camif_width && uint64_t{48} * c.elem_height <= c.camif_height &&
           uint64_t{3} * c.elem_width * c.elem_height < (uint64_t{1} << 32);
}

void check_init(const vexnar_config_t *cfg, int32_t rc, Model &model) {
    FUZZ_CHECK(rc == VEXNAR_OK || rc == VEXNAR_NO_MEMORY || rc == VEXNAR_BAD_PARAM, "init returned %d", rc);
    const bool zero_field = cfg == nullptr || cfg->camif_width == 0 || cfg->camif_height == 0 ||
                            cfg->elem_width == 0 || cfg->elem_height == 0;
    if (zero_field) FUZZ_CHECK(rc == VEXNAR_BAD_PARAM, "init accepted a null or zero field: %d", rc);
    if (!zero_field && usable(*cfg)) FUZZ_CHECK(rc != VEXNAR_BAD_PARAM, "init refused a usable geometry");
    // A re-initialisation reuses the arena, so only a first one can run out of memory.
    if (rc == VEXNAR_NO_MEMORY) FUZZ_CHECK(fails_allocation && !model.configured, "unexpected -1");
    if (fails_allocation && !model.configured && rc != VEXNAR_BAD_PARAM) {
        FUZZ_CHECK(rc == VEXNAR_NO_MEMORY, "a failed allocation returned %d", rc);
    }
    if (rc == VEXNAR_OK) model.configured = true;
    if (rc == VEXNAR_NO_MEMORY) model.configured = false;
    FUZZ_CHECK(model.configured == (vexnar::module_state().arena != nullptr), "arena and state disagree");
}

void check_table(const vexnar_mesh_t *out) {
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

void check_entry(int32_t rc, const Model &model, const OutBuffer &before, const OutBuffer &after) {
    FUZZ_CHECK(rc == VEXNAR_OK || rc == VEXNAR_NOT_INITIALISED || rc == VEXNAR_BAD_PARAM ||
                   rc == VEXNAR_BAD_OUTPUT_TABLE,
               "entry returned %d", rc);
    FUZZ_CHECK((rc == VEXNAR_NOT_INITIALISED) == !model.configured, "entry returned %d, configured %d", rc,
               int{model.configured});
    if (rc == VEXNAR_NOT_INITIALISED || rc == VEXNAR_BAD_PARAM) {
        FUZZ_CHECK(std::memcmp(before.bytes, after.bytes, sizeof before.bytes) == 0, "rc %d wrote out", rc);
    }
    // Word 0 and the guards, whatever the result.
    FUZZ_CHECK(std::memcmp(before.bytes, after.bytes, kGuardBytes + 4) == 0, "wrote word 0 or below out");
    const std::size_t tail = kGuardBytes + VEXNAR_MESH_BYTES;
    FUZZ_CHECK(std::memcmp(before.bytes + tail, after.bytes + tail, kGuardBytes) == 0, "wrote past out");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    vexnar::test_seams::set_arena_allocator(allocate);
    if (std::getenv("VEXNAR_FUZZ_STATS") != nullptr) std::atexit(print_results);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    static Frame frame;
    static OutBuffer out, before, previous;
    Model model;
    // Every input starts from an unconfigured library.
    fails_allocation = false;
    vexnar_deinit();

    uint32_t full_cnt = 6;
    for (int op = 0; op < 10 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: {  // (re)configure, possibly running out of memory
                fails_allocation = in.ConsumeIntegralInRange<int>(0, 7) == 0;
                const vexnar_config_t cfg = make_config(in);
                const bool null_cfg = in.ConsumeIntegralInRange<int>(0, 15) == 0;
                const int32_t rc = vexnar_init(null_cfg ? nullptr : &cfg);
                check_init(null_cfg ? nullptr : &cfg, rc, model);
                if (rc == VEXNAR_OK) full_cnt = vexnar::module_state().FullCnt;
                fails_allocation = false;
                break;
            }
            case 1:
                vexnar_deinit();
                model.configured = false;
                break;
            case 2:  // new statistics
                for (Channel &c : frame.ch) fill_channel(in, full_cnt, c);
                break;
            case 3:  // new tables
                fill_table(in, frame.applied);
                fill_table(in, frame.base[0]);
                fill_table(in, frame.base[1]);
                break;
            case 4:
            case 5: {  // an estimation, sometimes with a null or aliasing argument
                const vexnar_bg_channel_t rec[4] = {frame.ch[0].record(), frame.ch[1].record(),
                                                    frame.ch[2].record(), frame.ch[3].record()};
                const vexnar_bg_channel_t *p[4] = {&rec[0], &rec[1], &rec[2], &rec[3]};
                const vexnar_mesh_t *applied = &frame.applied;
                const vexnar_mesh_t *base = &frame.base[in.ConsumeBool() ? 1 : 0];
                out.fill(in);
                vexnar_mesh_t *dst = out.mesh();
                const int fault = in.ConsumeIntegralInRange<int>(0, 15);
                vexnar_bg_channel_t broken = rec[0];
                if (fault < 4) p[fault] = nullptr;
                if (fault == 4) applied = nullptr;
                if (fault == 5) base = nullptr;
                if (fault == 6) dst = nullptr;
                if (fault == 7) {
                    broken.sum = nullptr;
                    p[in.ConsumeIntegralInRange<int>(0, 3)] = &broken;
                }
                if (fault == 8) {  // out over base: refused before anything is written
                    std::memcpy(out.bytes + kGuardBytes, base, sizeof *base);
                    base = out.mesh();
                }
                before = out;
                const int32_t rc = vexnar_entry(p[0], p[1], p[2], p[3], applied, base, dst);
                check_entry(rc, model, before, out);
                ++entry_results[-rc];
                if (rc == VEXNAR_OK) check_table(out.mesh());
                if (fault == 8 && model.configured) FUZZ_CHECK(rc == VEXNAR_BAD_PARAM, "aliasing: %d", rc);
                if (fault < 8 && model.configured) FUZZ_CHECK(rc == VEXNAR_BAD_PARAM, "null: %d", rc);
                // The same call again: no result may depend on scratch left by the last one.
                if (fault > 8 && rc != VEXNAR_NOT_INITIALISED) {
                    previous = out;
                    out = before;
                    const int32_t again = vexnar_entry(p[0], p[1], p[2], p[3], applied, base, dst);
                    FUZZ_CHECK(again == rc, "repeat returned %d after %d", again, rc);
                    FUZZ_CHECK(std::memcmp(previous.bytes, out.bytes, sizeof out.bytes) == 0,
                               "repeat gave other bits");
                }
                break;
            }
            case 6: {
                uint32_t version = 0;
                vexnar_get_version(&version);
                FUZZ_CHECK(version == VEXNAR_VERSION_WORD, "version %08x", version);
                break;
            }
            default:  // a new geometry for the same frame, keeping the statistics
                if (model.configured) {
                    const vexnar_config_t cfg = make_config(in);
                    const int32_t rc = vexnar_init(&cfg);
                    check_init(&cfg, rc, model);
                    if (rc == VEXNAR_OK) full_cnt = vexnar::module_state().FullCnt;
                }
                break;
        }
    }
    vexnar_deinit();
    return 0;
}
