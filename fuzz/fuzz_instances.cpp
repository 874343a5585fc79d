// SPDX-License-Identifier: BSD-2-Clause
// Instances as hosts drive them: the input picks a call sequence over three
// instance slots (creation in allocated, exact-size, roomy, too small,
// misaligned or null memory, with and without a log sink; configuration
// accepted and refused; estimations with and without faults, damped at
// random speeds; damping resets and bad speeds; estimation modes, known and
// unknown; destruction) and every call
// is checked against what the interface promises:
//  - only the documented return codes, and creation results the arguments imply;
//  - a refused call changes nothing: the instance's bytes stay as they were,
//    a refused creation writes nothing to the memory offered and leaves *ctx
//    null, and a frame that fails leaves the damping filter as it was;
//  - caller memory is never written beyond vexnar_ctx_size() bytes;
//  - slot 0 runs in step with the global interface: in the defined mode, with
//    damping off or on the first frame of a (re)started filter, it gives the
//    global's bits;
//  - every successful table is finite, positive and below 8.0, damped or not;
//  - the whole sequence run again from fresh instances, with the caller
//    memory moved by 8 bytes, gives the same results bit for bit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "api/context.h"
#include "fuzz_frames.h"
#include "fuzz_support.h"
#include "vexnar.h"

namespace {

using fuzz::Frame;
using fuzz::kGuardByte;
using fuzz::OutBuffer;

constexpr int kSlots = 3;
constexpr std::size_t kSlack = 64;  // most memory offered beyond vexnar_ctx_size()
constexpr std::size_t kGuard = 64;  // watched bytes on either side of it
constexpr std::size_t kShift = 8;   // the second run's placement moves by this

// Memory a host offers one instance: guard, the offer (moved by up to kShift
// and misaligned by up to 7 bytes), guard. Whatever the library is not given
// must keep kGuardByte.
struct Placement {
    std::vector<uint64_t> words;  // 8-byte aligned
    std::size_t ctx_bytes = 0;
    unsigned char *base() { return reinterpret_cast<unsigned char *>(words.data()); }
    std::size_t size() const { return words.size() * sizeof(uint64_t); }
    void init(std::size_t ctx) {
        ctx_bytes = ctx;
        words.resize((2 * kGuard + kShift + 8 + ctx + kSlack) / 8 + 1);
    }
    void fill() { std::memset(base(), kGuardByte, size()); }
    unsigned char *mem(std::size_t shift, std::size_t misalign) { return base() + kGuard + shift + misalign; }
    // Every byte outside [mem, mem + ctx_bytes) unchanged.
    bool outside_untouched(const unsigned char *mem) {
        const unsigned char *b = base();
        for (const unsigned char *p = b; p < b + size(); ++p) {
            if ((p < mem || p >= mem + ctx_bytes) && *p != kGuardByte) return false;
        }
        return true;
    }
    bool all_untouched() { return outside_untouched(base() + size()); }
};

// Outcomes seen, printed at exit when VEXNAR_FUZZ_STATS is set: shows that
// the inputs reach every outcome, not only the refusals.
struct Stats {
    long created_allocated, created_in_memory, creations_refused, configured, configure_refused;
    long speeds_refused, estimates[5], damped_ok, compared_with_global, sink_lines, modes_refused, robust_ok;
} stats;
void print_stats() {
    std::fprintf(stderr,
                 "created: allocated %ld, in caller memory %ld, refused %ld; configure: %ld, refused %ld; "
                 "speeds refused %ld; estimates 0:%ld -3:%ld -4:%ld, damped successes %ld; "
                 "compared with the global interface %ld; sink lines %ld; modes refused %ld, robust and temporal "
                 "successes %ld\n",
                 stats.created_allocated, stats.created_in_memory, stats.creations_refused, stats.configured,
                 stats.configure_refused, stats.speeds_refused, stats.estimates[0], stats.estimates[3],
                 stats.estimates[4], stats.damped_ok, stats.compared_with_global, stats.sink_lines, stats.modes_refused,
                 stats.robust_ok);
}

// Where an instance's log lines arrive when it has a sink.
struct Sink {
    int slot = -1;
    long lines = 0;
};
int calling_slot = -1;  // the slot whose call is in progress

void sink_line(void *user, int32_t priority, const char *line) {
    auto *s = static_cast<Sink *>(user);
    FUZZ_CHECK(s->slot == calling_slot, "slot %d's sink called during a call on slot %d", s->slot, calling_slot);
    FUZZ_CHECK(priority == 3 || priority == 5 || priority == 6, "sink priority %d", priority);
    FUZZ_CHECK(line != nullptr, "null line");
    const std::size_t n = std::strlen(line);
    FUZZ_CHECK(n > 0 && n < 1024 && line[n - 1] != '\n', "line of %zu characters: %s", n, line);
    ++s->lines;
    ++stats.sink_lines;
}

struct Slot {
    vexnar_ctx_t *ctx = nullptr;
    bool in_caller_memory = false;
    unsigned char *mem = nullptr;
    uint32_t speed = VEXNAR_DAMPING_OFF;
    uint32_t mode = VEXNAR_MODE_DEFINED;
    bool primed = false;  // the filter holds a committed frame
    Placement place;
    Sink sink;
};

// One run's record: every call's result and the bits of every table written.
struct Trace {
    std::vector<uint64_t> items;
    void add(uint64_t v) { items.push_back(v); }
    void add_table(const vexnar_mesh_t *t) {
        uint64_t h = 0xcbf29ce484222325u;  // FNV-1a over the 884 gain words
        const auto *p = reinterpret_cast<const unsigned char *>(t) + 4;
        for (std::size_t i = 0; i < VEXNAR_MESH_BYTES - 4; ++i) h = (h ^ p[i]) * 0x100000001b3u;
        add(h);
    }
};

// An instance's bytes but for its last error, which a refusal writes (and
// which must then say why).
struct Snapshot {
    std::vector<unsigned char> bytes;
    static std::vector<unsigned char> of(const vexnar_ctx_t *ctx) {
        const auto *p = reinterpret_cast<const unsigned char *>(ctx);
        std::vector<unsigned char> v(p, p + vexnar_ctx_size());
        const auto at = static_cast<std::size_t>(reinterpret_cast<const unsigned char *>(&ctx->last_error) - p);
        std::memset(v.data() + at, 0, sizeof ctx->last_error);
        return v;
    }
    void take(const vexnar_ctx_t *ctx) { bytes = of(ctx); }
    bool same(const vexnar_ctx_t *ctx) const { return of(ctx) == bytes && vexnar_ctx_last_error(ctx)[0] != '\0'; }
};

bool same_damping(const vexnar::Damping &a, const vexnar::Damping &b) {
    return a.speed_q16 == b.speed_q16 && a.primed == b.primed && std::memcmp(a.rg, b.rg, sizeof a.rg) == 0 &&
           std::memcmp(a.bg, b.bg, sizeof a.bg) == 0;
}

bool zero_field(const vexnar_config_t *c) {
    return c == nullptr || c->camif_width == 0 || c->camif_height == 0 || c->elem_width == 0 || c->elem_height == 0;
}
bool accepted(const vexnar_config_t *c) { return !zero_field(c) && fuzz::usable(*c); }

// Speeds: the edges, off, and anything in range; bad ones outside it.
uint32_t draw_speed(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return 1;
        case 1: return VEXNAR_DAMPING_OFF - 1;
        case 2: return VEXNAR_DAMPING_OFF;
        case 3: return 0;                                                                           // bad
        case 4: return in.ConsumeBool() ? VEXNAR_DAMPING_OFF + 1 : in.ConsumeIntegral<uint32_t>();  // mostly bad
        default: return in.ConsumeIntegralInRange<uint32_t>(1, VEXNAR_DAMPING_OFF);
    }
}

// Tables that pass the checks, mostly: a lens-like bowl of gains in [1, 4)
// per plane, else anything fuzz::fill_table makes (refused more often).
void fill_tables(FuzzedDataProvider &in, Frame &frame) {
    for (vexnar_mesh_t *t : {&frame.applied, &frame.base[0], &frame.base[1]}) {
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            fuzz::fill_table(in, *t);
            continue;
        }
        for (float *plane : {t->r, t->gr, t->gb, t->b}) {
            const float level = 1.0f + static_cast<float>(in.ConsumeIntegral<uint8_t>()) / 128.0f;
            const float bend = static_cast<float>(in.ConsumeIntegral<uint8_t>()) / 512.0f;
            for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
                const float u = static_cast<float>(n % VEXNAR_MESH_COLS - 8) / 8.0f;
                const float v = static_cast<float>(n / VEXNAR_MESH_COLS - 6) / 6.0f;
                plane[n] = level + bend * (u * u + v * v);
            }
        }
    }
}

// Where every run starts: a flat grey scene under neutral tables, which a
// configured instance estimates successfully.
void plain_frame(Frame &frame, uint32_t full_cnt) {
    for (fuzz::Channel &c : frame.ch) {
        std::fill(c.cnt.begin(), c.cnt.end(), full_cnt / 6);
        std::fill(c.sum.begin(), c.sum.end(), full_cnt / 6 * 128);
    }
    for (vexnar_mesh_t *t : {&frame.applied, &frame.base[0], &frame.base[1]}) {
        *t = vexnar_mesh_t{};
        for (float *plane : {t->r, t->gr, t->gb, t->b}) std::fill(plane, plane + VEXNAR_MESH_NODES, 1.0f);
    }
}

class Run {
  public:
    Run(std::array<Slot, kSlots> &slots, std::size_t shift) : slots_(slots), shift_(shift) {}

    void create(FuzzedDataProvider &in, int k) {
        destroy(k);
        Slot &s = slots_[static_cast<std::size_t>(k)];
        const vexnar_config_t cfg = fuzz::make_config(in);
        const vexnar_config_t *c = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &cfg;
        const int how = in.ConsumeIntegralInRange<int>(0, 4);  // create, create_in, create_ex x 3
        const bool with_sink = how >= 3;
        bool caller_memory = how == 1 || how == 4;
        // The offer: exact, roomy, short, misaligned, or no memory at all.
        const std::size_t size = vexnar_ctx_size();
        std::size_t bytes = size, misalign = 0;
        bool null_mem = false;
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: break;
            case 1: bytes = size + in.ConsumeIntegralInRange<std::size_t>(1, kSlack); break;
            case 2: bytes = size - in.ConsumeIntegralInRange<std::size_t>(1, size); break;
            case 3: misalign = in.ConsumeIntegralInRange<std::size_t>(1, VEXNAR_CTX_ALIGN - 1); break;
            case 4: null_mem = true; break;
            default: bytes = in.ConsumeBool() ? 0 : SIZE_MAX; break;
        }
        s.place.fill();
        unsigned char *mem = null_mem ? nullptr : s.place.mem(shift_, misalign);
        s.sink = Sink{k, 0};
        vexnar_ctx_t *ctx = reinterpret_cast<vexnar_ctx_t *>(&s);  // not null: must become null on failure
        calling_slot = k;
        int32_t rc;
        if (how == 0) {
            rc = vexnar_ctx_create(c, &ctx);
        } else if (how == 1) {
            rc = vexnar_ctx_create_in(mem, bytes, c, &ctx);
        } else {
            vexnar_ctx_options_t opt{};
            if (how == 4) {
                opt.mem = mem;
                opt.bytes = bytes;
            }
            if (with_sink) {
                opt.log = sink_line;
                opt.log_user = &s.sink;
            }
            rc = vexnar_ctx_create_ex(how == 2 && in.ConsumeBool() ? nullptr : &opt, c, &ctx);
        }
        calling_slot = -1;
        // A null mem asks create_ex to allocate; only create_in refuses it.
        if (how == 4 && null_mem) caller_memory = false;
        const bool placement_ok = !caller_memory || (mem != nullptr && misalign == 0 && bytes >= size);
        const int32_t expected = !accepted(c) || !placement_ok ? VEXNAR_BAD_PARAM : VEXNAR_OK;
        FUZZ_CHECK(rc == expected || (rc == VEXNAR_NO_MEMORY && !caller_memory), "create (%d) returned %d, not %d", how,
                   rc, expected);
        trace_.add(static_cast<uint64_t>(static_cast<uint32_t>(rc)));
        ++(rc != VEXNAR_OK ? stats.creations_refused
           : caller_memory ? stats.created_in_memory
                           : stats.created_allocated);
        if (rc != VEXNAR_OK) {
            FUZZ_CHECK(ctx == nullptr, "a refused creation left *ctx %p", static_cast<void *>(ctx));
            FUZZ_CHECK(s.place.all_untouched(), "a refused creation wrote to the memory offered");
            return;
        }
        FUZZ_CHECK(ctx != nullptr, "creation succeeded without an instance");
        s.ctx = ctx;
        s.in_caller_memory = caller_memory;
        s.mem = caller_memory ? mem : nullptr;
        s.speed = VEXNAR_DAMPING_OFF;
        s.mode = VEXNAR_MODE_DEFINED;
        s.primed = false;
        check_memory(s);
        if (k == 0) FUZZ_CHECK(vexnar_init(c) == VEXNAR_OK, "global init refused an accepted configuration");
    }

    void destroy(int k) {
        Slot &s = slots_[static_cast<std::size_t>(k)];
        if (s.ctx == nullptr) return;
        calling_slot = k;
        vexnar_ctx_destroy(s.ctx);
        calling_slot = -1;
        check_memory(s);
        s.ctx = nullptr;
        if (k == 0) vexnar_deinit();
    }

    void configure(FuzzedDataProvider &in, int k) {
        Slot &s = slots_[static_cast<std::size_t>(k)];
        if (s.ctx == nullptr) return;
        const vexnar_config_t cfg = fuzz::make_config(in);
        const vexnar_config_t *c = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &cfg;
        before_.take(s.ctx);
        calling_slot = k;
        const int32_t rc = vexnar_ctx_configure(s.ctx, c);
        calling_slot = -1;
        trace_.add(static_cast<uint64_t>(static_cast<uint32_t>(rc)));
        FUZZ_CHECK(rc == (accepted(c) ? VEXNAR_OK : VEXNAR_BAD_PARAM), "configure returned %d", rc);
        ++(rc == VEXNAR_OK ? stats.configured : stats.configure_refused);
        if (rc != VEXNAR_OK) {
            FUZZ_CHECK(before_.same(s.ctx), "a refused configuration changed the instance");
        } else {
            s.primed = false;  // the filter restarts, its speed kept
            FUZZ_CHECK(s.ctx->state.damping.speed_q16 == s.speed, "configuration changed the damping speed");
            if (k == 0) FUZZ_CHECK(vexnar_init(c) == VEXNAR_OK, "global init refused an accepted configuration");
        }
        check_memory(s);
    }

    void set_damping(FuzzedDataProvider &in, int k) {
        Slot &s = slots_[static_cast<std::size_t>(k)];
        if (s.ctx == nullptr) return;
        const uint32_t speed = draw_speed(in);
        before_.take(s.ctx);
        calling_slot = k;
        const int32_t rc = vexnar_ctx_set_damping(s.ctx, speed);
        calling_slot = -1;
        trace_.add(static_cast<uint64_t>(static_cast<uint32_t>(rc)));
        const bool good = speed >= 1 && speed <= VEXNAR_DAMPING_OFF;
        FUZZ_CHECK(rc == (good ? VEXNAR_OK : VEXNAR_BAD_PARAM), "set_damping(%u) returned %d", speed, rc);
        if (!good) {
            ++stats.speeds_refused;
            FUZZ_CHECK(before_.same(s.ctx), "a refused speed changed the instance");
        } else {
            s.speed = speed;
            if (speed == VEXNAR_DAMPING_OFF) s.primed = false;
        }
        check_memory(s);
    }

    // Modes: the three this build has, anything else.
    void set_mode(FuzzedDataProvider &in, int k) {
        Slot &s = slots_[static_cast<std::size_t>(k)];
        if (s.ctx == nullptr) return;
        const auto pick = in.ConsumeIntegralInRange<uint32_t>(0, VEXNAR_MODE_COUNT);
        const uint32_t mode = pick < VEXNAR_MODE_COUNT ? pick : in.ConsumeIntegral<uint32_t>();
        before_.take(s.ctx);
        calling_slot = k;  // a refusal's reason goes to the slot's sink
        const int32_t rc = vexnar_ctx_set_mode(s.ctx, mode);
        calling_slot = -1;
        trace_.add(static_cast<uint64_t>(static_cast<uint32_t>(rc)));
        const bool known = mode < VEXNAR_MODE_COUNT;
        FUZZ_CHECK(rc == (known ? VEXNAR_OK : VEXNAR_BAD_PARAM), "set_mode(%u) returned %d", mode, rc);
        if (known) {
            s.mode = mode;
            s.primed = false;  // a new mode starts the damping filter and the history afresh
        } else {
            ++stats.modes_refused;
            FUZZ_CHECK(before_.same(s.ctx), "a refused mode changed the instance");
        }
        FUZZ_CHECK(s.ctx->state.mode == s.mode, "mode %u, expected %u", s.ctx->state.mode, s.mode);
        check_memory(s);
    }

    void reset(int k) {
        Slot &s = slots_[static_cast<std::size_t>(k)];
        if (s.ctx == nullptr) return;
        vexnar_ctx_reset_damping(s.ctx);
        s.primed = false;
        FUZZ_CHECK(!s.ctx->state.damping.primed && s.ctx->state.damping.speed_q16 == s.speed, "reset");
        check_memory(s);
    }

    void estimate(FuzzedDataProvider &in, int k, Frame &frame) {
        Slot &s = slots_[static_cast<std::size_t>(k)];
        if (s.ctx == nullptr) return;
        const vexnar_bg_channel_t rec[4] = {frame.ch[0].record(), frame.ch[1].record(), frame.ch[2].record(),
                                            frame.ch[3].record()};
        const vexnar_bg_channel_t *p[4] = {&rec[0], &rec[1], &rec[2], &rec[3]};
        const vexnar_mesh_t *applied = &frame.applied;
        const vexnar_mesh_t *base = &frame.base[in.ConsumeBool() ? 1 : 0];
        out_.fill(in);
        global_out_ = out_;
        vexnar_mesh_t *dst = out_.mesh();
        const int fault = in.ConsumeIntegralInRange<int>(0, 31);  // 0..8: a fault
        vexnar_bg_channel_t broken = rec[0];
        if (fault < 4) p[fault] = nullptr;
        if (fault == 4) applied = nullptr;
        if (fault == 5) base = nullptr;
        if (fault == 6) dst = nullptr;
        if (fault == 7) {
            broken.cnt = nullptr;
            p[in.ConsumeIntegralInRange<int>(0, 3)] = &broken;
        }
        if (fault == 8) {  // out over base
            std::memcpy(out_.bytes + fuzz::kGuardBytes, base, sizeof *base);
            base = out_.mesh();
        }
        const bool faulty = fault <= 8;
        const OutBuffer before_out = out_;
        before_.take(s.ctx);
        const vexnar::Damping damping = s.ctx->state.damping;
        calling_slot = k;
        const int32_t rc = vexnar_ctx_estimate(s.ctx, p[0], p[1], p[2], p[3], applied, base, dst);
        calling_slot = -1;
        trace_.add(static_cast<uint64_t>(static_cast<uint32_t>(rc)));
        FUZZ_CHECK(rc == VEXNAR_OK || rc == VEXNAR_BAD_PARAM || rc == VEXNAR_BAD_OUTPUT_TABLE, "estimate returned %d",
                   rc);
        ++stats.estimates[-rc];
        if (faulty) FUZZ_CHECK(rc == VEXNAR_BAD_PARAM, "a faulty call (%d) returned %d", fault, rc);
        FUZZ_CHECK(std::memcmp(before_out.bytes, out_.bytes, fuzz::kGuardBytes + 4) == 0, "wrote word 0 or below out");
        const std::size_t tail = fuzz::kGuardBytes + VEXNAR_MESH_BYTES;
        FUZZ_CHECK(std::memcmp(before_out.bytes + tail, out_.bytes + tail, fuzz::kGuardBytes) == 0, "wrote past out");
        if (rc == VEXNAR_BAD_PARAM) {
            FUZZ_CHECK(std::memcmp(before_out.bytes, out_.bytes, sizeof out_.bytes) == 0, "a refused call wrote out");
            FUZZ_CHECK(before_.same(s.ctx), "a refused estimation changed the instance");
        }
        if (rc == VEXNAR_BAD_OUTPUT_TABLE) {
            FUZZ_CHECK(same_damping(damping, s.ctx->state.damping), "a failed frame moved the damping filter");
        }
        if (rc == VEXNAR_OK) fuzz::check_table(out_.mesh());
        if (rc == VEXNAR_OK && s.mode != VEXNAR_MODE_DEFINED) ++stats.robust_ok;
        if (rc != VEXNAR_BAD_PARAM) trace_.add_table(out_.mesh());
        check_memory(s);

        // Slot 0 in step with the global interface (faults change neither).
        const bool damped = s.speed != VEXNAR_DAMPING_OFF;
        const bool first_of_filter = damped && !s.primed;
        if (k == 0 && !faulty) {
            const int32_t grc = vexnar_entry(p[0], p[1], p[2], p[3], applied, base, global_out_.mesh());
            if (s.mode == VEXNAR_MODE_DEFINED && (!damped || first_of_filter)) {
                ++stats.compared_with_global;
                FUZZ_CHECK(grc == rc, "instance returned %d, global %d (speed %u)", rc, grc, s.speed);
                FUZZ_CHECK(std::memcmp(global_out_.bytes, out_.bytes, sizeof out_.bytes) == 0,
                           "instance and global interface differ (speed %u, first frame %d)", s.speed,
                           int{first_of_filter});
            }
        }
        if (damped && rc == VEXNAR_OK) {
            s.primed = true;
            ++stats.damped_ok;
        }
        FUZZ_CHECK(s.ctx->state.damping.primed == s.primed, "filter primed %d, expected %d",
                   int{s.ctx->state.damping.primed}, int{s.primed});
    }

    // Calls on no instance: refused or no-ops.
    void null_calls(FuzzedDataProvider &in, Frame &frame) {
        const vexnar_config_t cfg = fuzz::make_config(in);
        FUZZ_CHECK(vexnar_ctx_configure(nullptr, &cfg) == VEXNAR_BAD_PARAM, "configure(null)");
        FUZZ_CHECK(vexnar_ctx_set_damping(nullptr, draw_speed(in)) == VEXNAR_BAD_PARAM, "set_damping(null)");
        vexnar_ctx_reset_damping(nullptr);
        vexnar_ctx_destroy(nullptr);
        const vexnar_bg_channel_t rec = frame.ch[0].record();
        out_.fill(in);
        const OutBuffer before_out = out_;
        FUZZ_CHECK(vexnar_ctx_estimate(nullptr, &rec, &rec, &rec, &rec, &frame.applied, &frame.base[0], out_.mesh()) ==
                       VEXNAR_BAD_PARAM,
                   "estimate(null)");
        FUZZ_CHECK(std::memcmp(before_out.bytes, out_.bytes, sizeof out_.bytes) == 0, "estimate(null) wrote out");
        FUZZ_CHECK(vexnar_ctx_create(&cfg, nullptr) == VEXNAR_BAD_PARAM, "create without ctx");
        Placement &p = slots_[0].place;
        if (slots_[0].ctx == nullptr) {  // its memory is free to offer
            p.fill();
            FUZZ_CHECK(vexnar_ctx_create_in(p.mem(shift_, 0), vexnar_ctx_size(), &cfg, nullptr) == VEXNAR_BAD_PARAM,
                       "create_in without ctx");
            FUZZ_CHECK(p.all_untouched(), "create_in without ctx wrote to the memory offered");
        }
    }

    void end() {
        for (int k = 0; k < kSlots; ++k) destroy(k);
        vexnar_deinit();
    }

    Trace &trace() { return trace_; }

  private:
    void check_memory(Slot &s) {
        if (s.in_caller_memory) {
            FUZZ_CHECK(s.place.outside_untouched(s.mem), "the instance wrote outside its vexnar_ctx_size() bytes");
        }
    }

    std::array<Slot, kSlots> &slots_;
    std::size_t shift_;
    Trace trace_;
    Snapshot before_;
    OutBuffer out_, global_out_;
};

Trace run_once(const uint8_t *data, std::size_t size, std::size_t shift) {
    FuzzedDataProvider in(data, size);
    static std::array<Slot, kSlots> slots;
    static Frame frame;
    if (slots[0].place.words.empty()) {
        for (Slot &s : slots) s.place.init(vexnar_ctx_size());
    }
    for (Slot &s : slots) s.ctx = nullptr;
    plain_frame(frame, 6 * 4096);
    vexnar_deinit();

    Run run(slots, shift);
    uint32_t full_cnt = 6;
    for (int op = 0; op < 16 && in.remaining_bytes() > 0; ++op) {
        const int k = in.ConsumeIntegralInRange<int>(0, kSlots - 1);
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
            case 0:
                run.create(in, k);
                if (slots[static_cast<std::size_t>(k)].ctx != nullptr) {
                    full_cnt = slots[static_cast<std::size_t>(k)].ctx->state.FullCnt;
                }
                break;
            case 1: run.destroy(k); break;
            case 2:
                for (fuzz::Channel &c : frame.ch) fuzz::fill_channel(in, full_cnt, c);
                break;
            case 3: fill_tables(in, frame); break;
            case 4:
            case 5: run.estimate(in, k, frame); break;
            case 6:
                run.configure(in, k);
                if (slots[static_cast<std::size_t>(k)].ctx != nullptr) {
                    full_cnt = slots[static_cast<std::size_t>(k)].ctx->state.FullCnt;
                }
                break;
            case 7: run.set_damping(in, k); break;
            case 8: run.reset(k); break;
            case 9: run.set_mode(in, k); break;
            default: run.null_calls(in, frame); break;
        }
    }
    run.end();
    return std::move(run.trace());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_log();
    if (std::getenv("VEXNAR_FUZZ_STATS") != nullptr) std::atexit(print_stats);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const Trace first = run_once(data, size, 0);
    const Trace again = run_once(data, size, kShift);
    FUZZ_CHECK(first.items.size() == again.items.size(), "the repeat made %zu records, the first run %zu",
               again.items.size(), first.items.size());
    for (std::size_t i = 0; i < first.items.size(); ++i) {
        FUZZ_CHECK(first.items[i] == again.items[i], "the repeat differs at record %zu", i);
    }
    return 0;
}
