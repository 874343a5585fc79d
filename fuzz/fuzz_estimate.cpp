// SPDX-License-Identifier: BSD-2-Clause
// The estimation as a host drives it: the input picks configurations,
// statistics, tables and a call sequence (init, entries, re-init, deinit,
// entry after deinit, allocation failure), and every call is checked against
// what the interface promises about return codes and the output table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/driver.h"
#include "core/state.h"
#include "core/test_seams.h"
#include "fuzz_frames.h"
#include "fuzz_support.h"
#include "vexnar.h"

namespace {

using fuzz::Channel;
using fuzz::check_table;
using fuzz::fill_channel;
using fuzz::fill_table;
using fuzz::Frame;
using fuzz::kGuardBytes;
using fuzz::make_config;
using fuzz::OutBuffer;
using fuzz::usable;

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

void check_init(const vexnar_config_t *cfg, int32_t rc, Model &model) {
    FUZZ_CHECK(rc == VEXNAR_OK || rc == VEXNAR_NO_MEMORY || rc == VEXNAR_BAD_PARAM, "init returned %d", rc);
    const bool zero_field = cfg == nullptr || cfg->camif_width == 0 || cfg->camif_height == 0 || cfg->elem_width == 0 ||
                            cfg->elem_height == 0;
    if (zero_field) FUZZ_CHECK(rc == VEXNAR_BAD_PARAM, "init accepted a null or zero field: %d", rc);
    if (!zero_field && usable(*cfg)) FUZZ_CHECK(rc != VEXNAR_BAD_PARAM, "init refused a usable geometry");
    // A re-initialisation reuses the arena, so only a first one can run out of memory.
    if (rc == VEXNAR_NO_MEMORY) FUZZ_CHECK(fails_allocation && !model.configured, "unexpected -1");
    if (fails_allocation && !model.configured && rc != VEXNAR_BAD_PARAM) {
        FUZZ_CHECK(rc == VEXNAR_NO_MEMORY, "a failed allocation returned %d", rc);
    }
    if (rc == VEXNAR_OK) model.configured = true;
    if (rc == VEXNAR_NO_MEMORY) model.configured = false;
    FUZZ_CHECK(model.configured == (vexnar::default_state().arena != nullptr), "arena and state disagree");
}

void check_entry(int32_t rc, const Model &model, const OutBuffer &before, const OutBuffer &after) {
    FUZZ_CHECK(
        rc == VEXNAR_OK || rc == VEXNAR_NOT_INITIALISED || rc == VEXNAR_BAD_PARAM || rc == VEXNAR_BAD_OUTPUT_TABLE,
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
                if (rc == VEXNAR_OK) full_cnt = vexnar::default_state().FullCnt;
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
                const vexnar_bg_channel_t rec[4] = {frame.ch[0].record(), frame.ch[1].record(), frame.ch[2].record(),
                                                    frame.ch[3].record()};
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
                    FUZZ_CHECK(std::memcmp(previous.bytes, out.bytes, sizeof out.bytes) == 0, "repeat gave other bits");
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
                    if (rc == VEXNAR_OK) full_cnt = vexnar::default_state().FullCnt;
                }
                break;
        }
    }
    vexnar_deinit();
    return 0;
}
