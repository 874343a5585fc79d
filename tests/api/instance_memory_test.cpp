// SPDX-License-Identifier: BSD-2-Clause
// An instance's own memory: arguments that lie in it, records and handles in
// the memory given to create_in, the compile-time bound for static pools and
// the options record's size rule.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api/context.h"
#include "api/instance_support.h"
#include "support/log_capture.h"

namespace vexnar::test {
namespace {

const Geometry kSensor{4208, 3120, 64, 64};

constexpr std::size_t kGridBytes = sizeof(uint32_t) * VEXNAR_STATS_SIZE;

// Caller memory with a stats grid's worth of slack (more than a mesh's) on
// both sides of the instance, so that any argument can straddle either end
// of it or lie just outside.
struct Slack {
    static constexpr std::size_t kSide = kGridBytes + 64;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(vexnar_ctx_size() + 2 * kSide + VEXNAR_CTX_ALIGN, 0);
    unsigned char *instance() {
        const auto p = reinterpret_cast<std::uintptr_t>(bytes.data() + kSide);
        return bytes.data() + kSide + (VEXNAR_CTX_ALIGN - p % VEXNAR_CTX_ALIGN) % VEXNAR_CTX_ALIGN;
    }
};

// What a fresh allocated instance makes of its first frame.
vexnar_mesh_t fresh_estimate(const vexnar_config_t &cfg, const Frame &f) {
    vexnar_mesh_t out{};
    vexnar_ctx_t *fresh = nullptr;
    EXPECT_EQ(vexnar_ctx_create(&cfg, &fresh), VEXNAR_OK);
    EXPECT_EQ(estimate_on(fresh, f, out), VEXNAR_OK);
    vexnar_ctx_destroy(fresh);
    return out;
}

// An instance in Slack memory, a noisy frame and what a fresh allocated
// instance makes of it.
struct PlacedInstance {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    const Frame f = noisy(shaded_grey(kSensor), 0.02, 5);
    const vexnar_mesh_t want = fresh_estimate(cfg, f);
    Slack mem;
    unsigned char *const block = mem.instance();
    vexnar_ctx_t *ctx = nullptr;
    PlacedInstance() { EXPECT_EQ(vexnar_ctx_create_in(block, vexnar_ctx_size(), &cfg, &ctx), VEXNAR_OK); }
    ~PlacedInstance() { vexnar_ctx_destroy(ctx); }
    PlacedInstance(const PlacedInstance &) = delete;
    PlacedInstance &operator=(const PlacedInstance &) = delete;
};

// The instance's bytes but for its last error, which a refusal writes.
std::vector<unsigned char> state_bytes(vexnar_ctx_t *ctx) {
    const auto *p = reinterpret_cast<const unsigned char *>(ctx);
    std::vector<unsigned char> v(p, p + vexnar_ctx_size());
    const auto at = static_cast<std::size_t>(reinterpret_cast<const unsigned char *>(&ctx->last_error) - p);
    std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(at), sizeof ctx->last_error, 0);
    return v;
}

enum Arg { kOut, kApplied, kBase, kRecord, kCnt, kSum };

// The arguments of an estimate of f with one pointer moved to p.
struct MovedArgument {
    vexnar_bg_channel_t ch[4];
    const vexnar_bg_channel_t *rec[4] = {&ch[0], &ch[1], &ch[2], &ch[3]};
    const vexnar_mesh_t *applied, *base;
    vexnar_mesh_t *out = nullptr;

    MovedArgument(const Frame &f, Arg arg, unsigned char *p)
        : ch{f.r.record(), f.gr.record(), f.gb.record(), f.b.record()}, applied(&f.applied), base(&f.base) {
        if (arg == kOut) out = reinterpret_cast<vexnar_mesh_t *>(p);
        if (arg == kApplied) applied = reinterpret_cast<const vexnar_mesh_t *>(p);
        if (arg == kBase) base = reinterpret_cast<const vexnar_mesh_t *>(p);
        if (arg == kRecord) rec[2] = reinterpret_cast<const vexnar_bg_channel_t *>(p);
        if (arg == kCnt) ch[0].cnt = reinterpret_cast<const uint32_t *>(p);
        if (arg == kSum) ch[3].sum = reinterpret_cast<const uint32_t *>(p);
    }
    // The estimate, into own_out unless out was moved.
    int32_t estimate(vexnar_ctx_t *ctx, vexnar_mesh_t &own_out) const {
        return vexnar_ctx_estimate(ctx, rec[0], rec[1], rec[2], rec[3], applied, base, out != nullptr ? out : &own_out);
    }
};

// Every argument the estimate reads or writes, pointed into the instance's
// own block (at its start, inside its arena, straddling either end): refused
// with nothing written, and the next estimate still gives a fresh instance's
// bits.
TEST(InstanceMemory, ArgumentsInTheInstancesOwnMemoryAreRefused) {
    PlacedInstance placed;
    const Frame &f = placed.f;
    Slack &mem = placed.mem;
    unsigned char *const block = placed.block;
    vexnar_ctx_t *const ctx = placed.ctx;
    const std::size_t size = vexnar_ctx_size();
    const auto arena_at = static_cast<std::size_t>(reinterpret_cast<unsigned char *>(&ctx->arena) - block);

    struct Case {
        Arg arg;
        std::ptrdiff_t offset;  // from the block's start
        const char *reason;
    };
    const auto at = [](std::size_t n) { return static_cast<std::ptrdiff_t>(n); };
    const std::ptrdiff_t mesh = at(sizeof(vexnar_mesh_t));
    const Case cases[] = {
        {kOut, 0, "out: lies in the instance's own memory"},
        {kOut, at(arena_at) + 256, "out: lies in the instance's own memory"},
        {kOut, at(size) - 4, "out: lies in the instance's own memory"},
        {kOut, -mesh + 4, "out: lies in the instance's own memory"},
        {kApplied, at(arena_at), "applied: lies in the instance's own memory"},
        {kBase, at(size) - mesh / 2, "base: lies in the instance's own memory"},
        {kRecord, at(arena_at) + 64, "gb: lies in the instance's own memory"},
        {kCnt, at(arena_at), "r.cnt: lies in the instance's own memory"},
        {kSum, -at(sizeof(uint32_t)) * 16, "b.sum: lies in the instance's own memory"},
        // A grid reaches 3,072 values, not bytes, past its start.
        {kSum, -at(kGridBytes) + 4, "b.sum: lies in the instance's own memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reason << " at " << c.offset);
        const std::vector<unsigned char> before(mem.bytes);
        const std::vector<unsigned char> state_before = state_bytes(ctx);
        vexnar_mesh_t out{};
        EXPECT_EQ((MovedArgument{f, c.arg, block + c.offset}.estimate(ctx, out)), VEXNAR_BAD_PARAM);
        EXPECT_EQ(std::string(vexnar_ctx_last_error(ctx)), c.reason);
        EXPECT_TRUE(state_bytes(ctx) == state_before) << "the refused call changed the instance";
        // Outside the instance nothing changed either (the slack on both sides).
        EXPECT_TRUE(std::equal(mem.bytes.begin(), mem.bytes.begin() + (block - mem.bytes.data()), before.begin()));
        EXPECT_TRUE(std::equal(mem.bytes.begin() + (block - mem.bytes.data()) + at(size), mem.bytes.end(),
                               before.begin() + (block - mem.bytes.data()) + at(size)));
    }
    vexnar_mesh_t out{};
    ASSERT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
    EXPECT_TRUE(same_bits(out, placed.want));
}

// Arguments that end exactly at the instance's first byte or start exactly
// at its end share none of its bytes: accepted, and read or written there.
TEST(InstanceMemory, ArgumentsThatOnlyTouchTheInstancesMemoryAreAccepted) {
    PlacedInstance placed;
    const Frame &f = placed.f;
    const auto size = static_cast<std::ptrdiff_t>(vexnar_ctx_size());
    const auto mesh = static_cast<std::ptrdiff_t>(sizeof(vexnar_mesh_t));
    const auto grid = static_cast<std::ptrdiff_t>(kGridBytes);
    const auto record = static_cast<std::ptrdiff_t>(sizeof(vexnar_bg_channel_t));
    struct Case {
        Arg arg;
        std::ptrdiff_t offset;  // from the block's start
        const void *content;    // what the argument holds
        std::size_t bytes;
    };
    const vexnar_bg_channel_t gb = f.gb.record();
    const Case cases[] = {
        {kOut, -mesh, nullptr, 0},
        {kCnt, -grid, f.r.cnt.data(), kGridBytes},
        {kRecord, -record, &gb, sizeof gb},
        {kApplied, size, &f.applied, sizeof f.applied},
        {kBase, size, &f.base, sizeof f.base},
        {kSum, size, f.b.sum.data(), kGridBytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "argument " << c.arg << " at " << c.offset);
        unsigned char *const p = placed.block + c.offset;
        if (c.content != nullptr) std::memcpy(p, c.content, c.bytes);
        vexnar_mesh_t out{};
        ASSERT_EQ((MovedArgument{f, c.arg, p}.estimate(placed.ctx, out)), VEXNAR_OK)
            << vexnar_ctx_last_error(placed.ctx);
        if (c.arg == kOut) std::memcpy(&out, p, sizeof out);
        EXPECT_TRUE(same_bits(out, placed.want));
    }
}

// The bytes the heap holds in use, by glibc's count; 0 elsewhere (and under
// the sanitizers' allocators, whose blocks glibc does not count), where the
// test below then shows only that the memory serves again.
std::size_t heap_bytes_in_use() {
#ifdef __GLIBC__
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

// Caller memory stays the caller's: destroying the instance in it frees
// nothing, even where it is a heap block of its own (which the host may
// reuse or free when it likes), and create_in on it works again.
TEST(InstanceMemory, DestroyLeavesTheCallersMemoryToTheCaller) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    const Frame f = noisy(shaded_grey(kSensor), 0.02, 5);
    const vexnar_mesh_t want = fresh_estimate(cfg, f);
    const std::size_t bytes = (vexnar_ctx_size() + VEXNAR_CTX_ALIGN - 1) / VEXNAR_CTX_ALIGN * VEXNAR_CTX_ALIGN;
    void *const mem = std::aligned_alloc(VEXNAR_CTX_ALIGN, bytes);
    ASSERT_NE(mem, nullptr);
    for (int use = 0; use < 2; ++use) {
        SCOPED_TRACE(testing::Message() << "use " << use);
        vexnar_ctx_t *ctx = nullptr;
        ASSERT_EQ(vexnar_ctx_create_in(mem, bytes, &cfg, &ctx), VEXNAR_OK);
        vexnar_mesh_t out{};
        EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
        EXPECT_TRUE(same_bits(out, want));
        const std::size_t in_use = heap_bytes_in_use();
        vexnar_ctx_destroy(ctx);
        // Freed by the library, the block is left alone: a second free would fault.
        ASSERT_EQ(heap_bytes_in_use(), in_use) << "the destroy freed the caller's memory";
    }
    std::free(mem);
}

// The configuration may lie in the memory the instance takes: it is read
// whole first. The handle must not: writing it would overwrite the instance.
TEST(InstanceMemory, CreateInCopiesTheConfigurationAndRefusesAHandleInside) {
    const vexnar_config_t cfg = config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8);
    const Frame f = noisy(shaded_grey(kSensor), 0.02, 9);
    const vexnar_mesh_t want = fresh_estimate(cfg, f);
    const std::size_t size = vexnar_ctx_size();
    for (const std::size_t cfg_at : {std::size_t{0}, std::size_t{64}, size / 2, size - sizeof cfg}) {
        for (const bool through_ex : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cfg at " << cfg_at << (through_ex ? ", create_ex" : ", create_in"));
            Slack mem;
            unsigned char *const block = mem.instance();
            std::memcpy(block + cfg_at, &cfg, sizeof cfg);
            const auto *inside = reinterpret_cast<const vexnar_config_t *>(block + cfg_at);
            vexnar_ctx_t *ctx = nullptr;
            vexnar_ctx_options_t opt{};
            opt.mem = block;
            opt.bytes = size;
            ASSERT_EQ(
                through_ex ? vexnar_ctx_create_ex(&opt, inside, &ctx) : vexnar_ctx_create_in(block, size, inside, &ctx),
                VEXNAR_OK);
            EXPECT_EQ(ctx->state.camif_width, kSensor.width);
            vexnar_mesh_t out{};
            EXPECT_EQ(estimate_on(ctx, f, out), VEXNAR_OK);
            EXPECT_TRUE(same_bits(out, want));
            vexnar_ctx_destroy(ctx);
        }
    }
    for (const std::size_t handle_at : {std::size_t{0}, std::size_t{8}, size / 2, size - sizeof(void *)}) {
        for (const bool through_ex : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "handle at " << handle_at << (through_ex ? ", create_ex" : ", create_in"));
            Slack mem;
            std::fill(mem.bytes.begin(), mem.bytes.end(), 0xA5);
            unsigned char *const block = mem.instance();
            auto **handle = reinterpret_cast<vexnar_ctx_t **>(block + handle_at);
            const std::vector<unsigned char> before(mem.bytes);
            vexnar_ctx_options_t opt{};
            opt.mem = block;
            opt.bytes = size;
            EXPECT_EQ(
                through_ex ? vexnar_ctx_create_ex(&opt, &cfg, handle) : vexnar_ctx_create_in(block, size, &cfg, handle),
                VEXNAR_BAD_PARAM);
            EXPECT_TRUE(mem.bytes == before) << "something was written";
        }
    }
    // Memory offered beyond the instance's part is not the instance's: a
    // handle there is fine, even in a block that claims the address space.
    Slack mem;
    auto **beyond = reinterpret_cast<vexnar_ctx_t **>(mem.instance() + size + 8);
    ASSERT_EQ(vexnar_ctx_create_in(mem.instance(), SIZE_MAX, &cfg, beyond), VEXNAR_OK);
    EXPECT_EQ(static_cast<void *>(*beyond), mem.instance());
    vexnar_ctx_destroy(*beyond);
}

// A static pool of VEXNAR_CTX_BYTES holds an instance on every ABI; the
// bound leaves room for the robust modes' state.
TEST(InstanceMemory, AStaticPoolOfTheHeadersBoundHoldsAnInstance) {
    static_assert(VEXNAR_CTX_BYTES == 131072, "hosts' pools are sized by this value; raising it breaks them");
    EXPECT_LE(vexnar_ctx_size(), std::size_t{VEXNAR_CTX_BYTES});
    alignas(VEXNAR_CTX_ALIGN) static unsigned char pool[VEXNAR_CTX_BYTES];
    const vexnar_config_t cfg = config(1920, 1080, 20, 20);
    vexnar_ctx_t *ctx = nullptr;
    ASSERT_EQ(vexnar_ctx_create_in(pool, sizeof pool, &cfg, &ctx), VEXNAR_OK);
    vexnar_mesh_t out{};
    EXPECT_EQ(estimate_on(ctx, shaded_grey(Geometry{1920, 1080, 20, 20}), out), VEXNAR_OK);
    vexnar_ctx_destroy(ctx);
}

// The options record's size: 0 or any version's size reads what it holds; a
// size below the first version's or a set byte past the fields this library
// knows is refused, with nothing created.
TEST(InstanceMemory, OptionsAreReadByTheirSize) {
    const vexnar_config_t cfg = config(1920, 1080, 20, 20);
    struct Newer {
        vexnar_ctx_options_t known;
        uint64_t later_field;  // as a newer header might add
    };
    struct Case {
        const char *what;
        std::size_t size;
        uint64_t later_field;
        int32_t rc;
        const char *reason;  // the warning's text, "" for none
    };
    const Case cases[] = {
        {"zero: the first version", 0, 0, VEXNAR_OK, ""},
        {"this header's size", sizeof(vexnar_ctx_options_t), 0, VEXNAR_OK, ""},
        {"a newer header's, its field left zero", sizeof(Newer), 0, VEXNAR_OK, ""},
        {"a field this library lacks", sizeof(Newer), 1, VEXNAR_BAD_PARAM, "opt: byte "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        Newer n{};
        n.known.size = c.size;
        n.known.log = [](void *user, int32_t priority, const char *line) {
            if (priority == 5) static_cast<std::vector<std::string> *>(user)->push_back(line);
        };
        n.known.log_user = &lines;
        n.later_field = c.later_field;
        vexnar_ctx_t *ctx = reinterpret_cast<vexnar_ctx_t *>(&n);
        EXPECT_EQ(vexnar_ctx_create_ex(&n.known, &cfg, &ctx), c.rc);
        if (c.rc == VEXNAR_OK) {
            EXPECT_TRUE(lines.empty());
            vexnar_ctx_destroy(ctx);
            continue;
        }
        EXPECT_EQ(ctx, nullptr);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(std::string("vexnar_ctx_create_ex  ") + c.reason, 0), 0u) << lines[0];
    }
    // A record too short to hold the sink: the reason goes to the global channels.
    vexnar_ctx_options_t short_one{};
    short_one.size = sizeof short_one - 1;
    short_one.log = [](void *, int32_t, const char *) { ADD_FAILURE() << "a short record's sink was called"; };
    vexnar_ctx_t *ctx = nullptr;
    LogCapture log;
    EXPECT_EQ(vexnar_ctx_create_ex(&short_one, &cfg, &ctx), VEXNAR_BAD_PARAM);
    EXPECT_EQ(ctx, nullptr);
    if (LogCapture::exact()) {
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("vexnar_ctx_create_ex  opt: size ", 0), 0u) << log.lines()[0];
    }
}

// The text of the one warning a call writes to the global channels.
std::string global_warning(const std::function<void()> &call) {
    LogCapture log;
    call();
    const std::vector<std::string> err = log.finish();
    if (LogCapture::exact()) return log.lines().size() == 1 ? log.lines()[0] : "";
    const std::string prefix = "W vexnar: ";
    return err.size() == 1 && err[0].rfind(prefix, 0) == 0 ? err[0].substr(prefix.size()) : "";
}

// Two pages, the second unreadable: a record placed at the end of the first
// cannot be read past without a fault.
class PageEnd {
  public:
    PageEnd() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~PageEnd() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;
    // Zeroed room for n bytes that end where the readable page ends.
    unsigned char *last(std::size_t n) {
        std::memset(base_, 0, page_);
        return base_ + page_ - n;
    }
    bool ok() const { return base_ != nullptr; }

  private:
    std::size_t page_;
    unsigned char *base_ = nullptr;
};

// A size field that is no record size (not 0, not a multiple of the
// record's alignment from the first version's size up to 256) is refused
// having read the size alone: a record at the end of readable memory is
// not scanned past (each of these faulted in the zero-byte scan before), and
// its sink is not trusted. Up to 256 the bytes past the known fields are
// still checked, to the last one.
TEST(InstanceMemory, AnOptionsSizeThatIsNoRecordSizeIsRefusedUnread) {
    const vexnar_config_t cfg = config(1920, 1080, 20, 20);
    PageEnd mem;
    ASSERT_TRUE(mem.ok());
    constexpr std::size_t kFirst = sizeof(vexnar_ctx_options_t), kAlign = alignof(vexnar_ctx_options_t);
    for (const std::size_t size : {kFirst + 1, kFirst - kAlign, std::size_t{VEXNAR_CTX_OPTIONS_MAX_BYTES} + kAlign,
                                   std::size_t{4096}, std::size_t{1} << 20, SIZE_MAX}) {
        SCOPED_TRACE(size);
        auto *opt = ::new (mem.last(kFirst)) vexnar_ctx_options_t VEXNAR_CTX_OPTIONS_INIT;
        opt->size = size;
        opt->log = [](void *, int32_t, const char *) { ADD_FAILURE() << "the sink of a record of no size was called"; };
        vexnar_ctx_t *ctx = reinterpret_cast<vexnar_ctx_t *>(&mem);
        const std::string line =
            global_warning([&] { EXPECT_EQ(vexnar_ctx_create_ex(opt, &cfg, &ctx), VEXNAR_BAD_PARAM); });
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(line.rfind("vexnar_ctx_create_ex  opt: size " + std::to_string(size) + " is not a record size", 0),
                  0u)
            << line;
    }
    constexpr std::size_t kMax = VEXNAR_CTX_OPTIONS_MAX_BYTES;
    for (const bool last_byte_set : {false, true}) {
        unsigned char *const record = mem.last(kMax);
        auto *opt = ::new (record) vexnar_ctx_options_t VEXNAR_CTX_OPTIONS_INIT;
        opt->size = kMax;
        record[kMax - 1] = last_byte_set ? 1 : 0;
        vexnar_ctx_t *ctx = nullptr;
        const int32_t rc = vexnar_ctx_create_ex(opt, &cfg, &ctx);
        EXPECT_EQ(rc, last_byte_set ? VEXNAR_BAD_PARAM : VEXNAR_OK) << "last byte set: " << last_byte_set;
        vexnar_ctx_destroy(ctx);
    }
}

// A handle that lies over the configuration record: the record is read
// whole before the handle is written, by every creation. (Before, the
// handle was set to null first, which zeroed the geometry and the creation
// was refused as "cfg: camif_height is 0".)
TEST(InstanceMemory, AHandleOverTheConfigurationIsWrittenOnlyAfterItIsRead) {
    union Shared {
        vexnar_config_t cfg;
        vexnar_ctx_t *handle;
    };
    static_assert(sizeof(vexnar_ctx_t *) <= sizeof(vexnar_config_t), "the handle lies inside the record");
    Slack mem;
    char why[VEXNAR_REASON_BYTES] = "untouched";
    const std::function<int32_t(const vexnar_config_t *, vexnar_ctx_t **)> creations[] = {
        [](const vexnar_config_t *c, vexnar_ctx_t **h) { return vexnar_ctx_create(c, h); },
        [](const vexnar_config_t *c, vexnar_ctx_t **h) { return vexnar_ctx_create_ex(nullptr, c, h); },
        [&](const vexnar_config_t *c, vexnar_ctx_t **h) {
            return vexnar_ctx_create_in(mem.instance(), vexnar_ctx_size(), c, h);
        },
        [&](const vexnar_config_t *c, vexnar_ctx_t **h) {
            return vexnar_ctx_create_in_reason(mem.instance(), vexnar_ctx_size(), c, h, why, sizeof why);
        },
    };
    for (std::size_t k = 0; k < std::size(creations); ++k) {
        SCOPED_TRACE(k);
        Shared shared{config(kSensor.width, kSensor.height, kSensor.elem_width, kSensor.elem_height, 8)};
        ASSERT_EQ(creations[k](&shared.cfg, &shared.handle), VEXNAR_OK);
        vexnar_ctx_t *const ctx = shared.handle;
        EXPECT_EQ(ctx->state.camif_width, kSensor.width);
        EXPECT_EQ(ctx->state.elem_height, kSensor.elem_height);
        vexnar_ctx_destroy(ctx);
    }
    EXPECT_EQ(std::string(why), "");
}

}  // namespace
}  // namespace vexnar::test
