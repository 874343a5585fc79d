// SPDX-License-Identifier: BSD-2-Clause
// The Q16 log and exp over their whole domains, on every kernel this build
// and CPU have, against the definitions q16_log and q16_exp_gain:
//   - the log of every one of the 2^32 float bit patterns;
//   - the gain of every int32 in [-2^24, 2^24] (which holds all 1,453,635
//     that neither saturate nor round to zero, and both saturation edges),
//     and every 4093rd int32 and the 65536 at each end beyond.
// For each argument it proves:
//   - q16_log_many / q16_exp_gain_many give the definition's integer (the
//     table's integer for the arguments in q16_math_table.h);
//   - every block kernel (the portable two lanes, AVX2 where the CPU has it,
//     AdvSIMD on aarch64) gives the same integers and sends back the same
//     elements as the portable one, so that q16_log_many, whichever kernel it
//     chooses, answers through the same code with the same results;
//   - no element reached the platform's math library (the library answers
//     every argument from its kernels, its rules and its table);
//   - the table holds exactly the arguments that need it - those the
//     portable kernels cannot decide - and, on the reference platform
//     (x86-64 glibc), the definition's integers for them;
//   - every other result is robust: a library value up to two ulps away from
//     this platform's gives the same integer, so another libm cannot change it.
//
//   vexnar_q16_exhaustive [--threads N] [--only log|exp]
//                                              the check; exit status 1 on a failure
//   vexnar_q16_exhaustive --print-table [...]  the table this platform's library
//                                              gives, as q16_math_table.h
//   vexnar_q16_exhaustive --print-twiddles     the 32-point twiddles this platform's
//                                              cosf and sinf give (src/fft/twiddle.cpp)
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "core/dispatch.h"
#include "core/fixed_point.h"
#include "core/q16_lanes.h"
#include "core/q16_math.h"
#include "core/q16_math_table.h"
#include "core/test_seams.h"
#include "arm64/core_neon.h"
#include "x86/core_avx2.h"

namespace {

using namespace vexnar;

using q16_table::kReferencePlatform;

constexpr int64_t kChunk = 1 << 16;
constexpr int kExamples = 8;

// Q16 of a library value moved by `ulps` units in its last place, away from
// zero for ulps > 0 (by its bits: the next binade and the infinities follow
// on), toward zero for ulps < 0.
int32_t q16_moved(double d, int ulps) {
    if (!std::isfinite(d)) return q16_from_double(d);
    if (d == 0.0) return q16_from_double(ulps * 0x1p-1074);
    return q16_from_double(std::bit_cast<double>(std::bit_cast<uint64_t>(d) + static_cast<uint64_t>(int64_t{ulps})));
}

bool robust(double d, int32_t q) {
    for (int u : {-2, -1, 1, 2}) {
        if (q16_moved(d, u) != q) return false;
    }
    return true;
}

using LogRun = void (*)(const std::byte *, std::byte *, int32_t, double, uint32_t *);
using ExpRun = void (*)(int32_t *, int32_t, double, uint32_t *);

struct Kernel {
    const char *name;
    LogRun log;
    ExpRun exp;
};

// The portable kernel first: the others are compared with it.
std::vector<Kernel> kernels() {
    std::vector<Kernel> k{
        {"portable",
         [](const std::byte *s, std::byte *d, int32_t b, double m, uint32_t *bad) {
             q16_lanes::log_lanes<2>(s, d, b, m, bad);
         },
         [](int32_t *v, int32_t b, double m, uint32_t *bad) { q16_lanes::exp_lanes<2>(v, b, m, bad); }}};
#if VEXNAR_X86_64_DISPATCH
    if ((dispatch::detected() & dispatch::kQ16Avx2) != 0) k.push_back({"AVX2", x86::q16_log_run4, x86::q16_exp_run4});
#endif
#if VEXNAR_ARM64_KERNELS
    k.push_back({"AdvSIMD", arm64::q16_log_run, arm64::q16_exp_run});
#endif
    return k;
}

struct Tally {
    int64_t checked = 0;
    int64_t mismatches = 0;
    int64_t twin_differs = 0;      // a kernel's integer or decision that is not the portable one's
    int64_t fragile = 0;           // decided without the table, yet not robust
    int64_t platform_differs = 0;  // a table integer that is not this platform's
    std::vector<std::string> examples;
    std::vector<std::pair<int64_t, int32_t>> needed;  // (argument, definition) the kernels cannot decide

    void note(const char *what, const std::string &at) {
        if (static_cast<int>(examples.size()) < kExamples) examples.push_back(std::string(what) + " at " + at);
    }
    void add(Tally &&o) {
        checked += o.checked;
        mismatches += o.mismatches;
        twin_differs += o.twin_differs;
        fragile += o.fragile;
        platform_differs += o.platform_differs;
        for (auto &e : o.examples) {
            if (static_cast<int>(examples.size()) < kExamples) examples.push_back(std::move(e));
        }
        needed.insert(needed.end(), o.needed.begin(), o.needed.end());
    }
};

// Runs work(chunk, tally) for every chunk index below `chunks` on `threads`
// threads and returns the sum of their tallies.
template <class Work>
Tally over_chunks(int64_t chunks, int threads, Work work) {
    std::atomic<int64_t> next{0};
    Tally total;
    std::mutex m;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            Tally mine;
            for (int64_t c; (c = next.fetch_add(1)) < chunks;) work(c, mine);
            const std::lock_guard<std::mutex> lock(m);
            total.add(std::move(mine));
        });
    }
    for (auto &t : pool) t.join();
    std::sort(total.needed.begin(), total.needed.end());
    return total;
}

std::string hex_bits(uint32_t b) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%08X", b);
    return s;
}

// Whether the portable kernels send x back for the table: positive finite
// floats that neither the kernel nor, for subnormals, the scaled kernel decide.
bool log_needs_table(float x, bool kernel_sent_back) {
    if (!(x > 0.0f) || !std::isfinite(x) || !kernel_sent_back) return false;
    if (x >= q16_lanes::kSmallestNormalFloat) return true;
    float block[q16_lanes::kBlock];
    std::fill(block, block + q16_lanes::kBlock, 1.0f);
    block[0] = x * 0x1p64f;
    auto *bytes = reinterpret_cast<std::byte *>(block);
    return (q16_lanes::log_block<2, 64>(bytes, bytes, q16_lanes::kLogMargin * 65536.0) & 1u) != 0;
}

bool exp_needs_table(int32_t v, bool kernel_sent_back) {
    if (!kernel_sent_back || v < q16_lanes::kExpSaturated || v > q16_lanes::kExpHighest) return false;
    if (v >= q16_lanes::kExpLowest) return true;
    int32_t block[q16_lanes::kBlock] = {};
    block[0] = v;
    return (q16_lanes::exp_block<2, true>(block, q16_lanes::kExpMargin) & 1u) != 0;
}

constexpr int32_t kChunkBlocks = static_cast<int32_t>(kChunk / q16_lanes::kBlock);

// Each kernel on the chunk, against the portable one: outputs and decisions.
// Returns the portable kernel's decisions.
template <class Run, class In>
const std::vector<uint32_t> &run_kernels(const std::vector<Kernel> &ks, Run Kernel::*run, const In &in, double margin,
                                         Tally &t) {
    // Buffers kept per thread: fresh ones would be fresh pages every chunk.
    thread_local std::vector<uint32_t> first_sent, sent;
    thread_local In first_out, out;
    first_sent.clear();
    for (const Kernel &k : ks) {
        out = in;
        sent.assign(static_cast<std::size_t>(kChunkBlocks), 0);
        if constexpr (std::is_same_v<Run, LogRun>) {
            (k.*run)(reinterpret_cast<const std::byte *>(in.data()), reinterpret_cast<std::byte *>(out.data()),
                     kChunkBlocks, margin, sent.data());
        } else {
            (k.*run)(out.data(), kChunkBlocks, margin, sent.data());
        }
        if (first_sent.empty()) {
            first_out.swap(out);
            first_sent.swap(sent);
            continue;
        }
        for (int32_t b = 0; b < kChunkBlocks; ++b) {
            // The elements sent back keep their argument; all must agree.
            bool same = sent[static_cast<std::size_t>(b)] == first_sent[static_cast<std::size_t>(b)];
            for (int j = 0; same && j < q16_lanes::kBlock; ++j) {
                const std::size_t i = static_cast<std::size_t>(b * q16_lanes::kBlock + j);
                same = std::memcmp(&out[i], &first_out[i], 4) == 0;
            }
            if (!same && t.twin_differs++ < kExamples) t.note(k.name, "block " + std::to_string(b) + " of a chunk");
        }
    }
    return first_sent;
}

// Every float bit pattern, in chunks of 2^16.
Tally check_logs(int threads) {
    using q16_table::kLogNearBoundary;
    const std::vector<Kernel> ks = kernels();
    return over_chunks(int64_t{1} << 16, threads, [&ks](int64_t c, Tally &t) {
        thread_local std::vector<float> x(kChunk);
        thread_local std::vector<int32_t> got(kChunk);
        const uint32_t first = static_cast<uint32_t>(c) << 16;
        for (int64_t i = 0; i < kChunk; ++i) x[i] = std::bit_cast<float>(first + static_cast<uint32_t>(i));
        q16_log_many(reinterpret_cast<const std::byte *>(x.data()), reinterpret_cast<std::byte *>(got.data()),
                     static_cast<int32_t>(kChunk));
        const std::vector<uint32_t> &sent = run_kernels(ks, &Kernel::log, x, q16_lanes::kLogMargin, t);
        const auto *entry = std::lower_bound(std::begin(kLogNearBoundary), std::end(kLogNearBoundary), first,
                                             [](const q16_table::LogValue &e, uint32_t b) { return e.bits < b; });
        for (int64_t i = 0; i < kChunk; ++i) {
            const uint32_t bits = first + static_cast<uint32_t>(i);
            const double d = std::log(static_cast<double>(x[i]));
            const int32_t def = q16_from_double(d);
            const bool in_table = entry != std::end(kLogNearBoundary) && entry->bits == bits;
            const int32_t want = in_table ? entry->q16 : def;
            if (in_table) {
                ++entry;
                if (want != def && t.platform_differs++ < kExamples)
                    t.note("table differs from this libm", hex_bits(bits));
            } else if (x[i] > 0.0f && !robust(d, def)) {
                if (t.fragile++ < kExamples) t.note("not robust within 2 ulps", hex_bits(bits));
            }
            if (got[i] != want && t.mismatches++ < kExamples) {
                t.note(("got " + std::to_string(got[i]) + " want " + std::to_string(want)).c_str(), hex_bits(bits));
            }
            const bool sent_back =
                (sent[static_cast<std::size_t>(i / q16_lanes::kBlock)] >> (i % q16_lanes::kBlock)) & 1u;
            if (log_needs_table(x[i], sent_back)) t.needed.emplace_back(bits, def);
        }
        t.checked += kChunk;
    });
}

// The exp's arguments: [-2^24, 2^24] whole, beyond it every 4093rd and the
// 65536 at each end of the int32 range.
std::vector<int32_t> exp_arguments(int64_t chunk) {
    std::vector<int32_t> v;
    v.reserve(kChunk);
    constexpr int64_t kDenseChunks = (int64_t{2} << 24) / kChunk + 1;
    if (chunk < kDenseChunks) {
        for (int64_t i = 0; i < kChunk; ++i) {
            const int64_t a = -(int64_t{1} << 24) + chunk * kChunk + i;
            if (a <= (int64_t{1} << 24)) v.push_back(static_cast<int32_t>(a));
        }
        return v;
    }
    chunk -= kDenseChunks;
    if (chunk == 0) {
        for (int64_t i = 0; i < kChunk; ++i) v.push_back(static_cast<int32_t>(INT32_MIN + i));
    } else if (chunk == 1) {
        for (int64_t i = 0; i < kChunk; ++i) v.push_back(static_cast<int32_t>(INT32_MAX - i));
    } else {
        for (int64_t a = INT32_MIN + (chunk - 2) * kChunk * 4093;
             a <= INT32_MAX && static_cast<int64_t>(v.size()) < kChunk; a += 4093) {
            v.push_back(static_cast<int32_t>(a));
        }
    }
    return v;
}

constexpr int64_t kExpChunks = (int64_t{2} << 24) / kChunk + 1 + 2 + (int64_t{1} << 32) / (kChunk * 4093) + 1;

Tally check_exps(int threads) {
    using q16_table::kExpNearBoundary;
    const std::vector<Kernel> ks = kernels();
    return over_chunks(kExpChunks, threads, [&ks](int64_t c, Tally &t) {
        std::vector<int32_t> in = exp_arguments(c);
        const int32_t n = static_cast<int32_t>(in.size());
        if (n == 0) return;
        std::vector<int32_t> got = in;
        q16_exp_gain_many(got.data(), n);
        // The kernels run on a whole chunk: a short one is padded with zeros.
        std::vector<int32_t> padded = in;
        padded.resize(kChunk, 0);
        const std::vector<uint32_t> &sent = run_kernels(ks, &Kernel::exp, padded, q16_lanes::kExpMargin, t);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t v = in[static_cast<std::size_t>(i)];
            const double d = std::exp(static_cast<double>(static_cast<float>(v) * -kQ16Unit));
            const int32_t def = q16_from_double(d);
            const auto *entry = std::lower_bound(std::begin(kExpNearBoundary), std::end(kExpNearBoundary), v,
                                                 [](const q16_table::ExpValue &e, int32_t a) { return e.v < a; });
            const bool in_table = entry != std::end(kExpNearBoundary) && entry->v == v;
            const int32_t want = in_table ? entry->q16 : def;
            if (in_table) {
                if (want != def && t.platform_differs++ < kExamples)
                    t.note("table differs from this libm", std::to_string(v));
            } else if (!robust(d, def)) {
                if (t.fragile++ < kExamples) t.note("not robust within 2 ulps", std::to_string(v));
            }
            if (got[static_cast<std::size_t>(i)] != want && t.mismatches++ < kExamples) {
                t.note(("got " + std::to_string(got[static_cast<std::size_t>(i)]) + " want " + std::to_string(want))
                           .c_str(),
                       std::to_string(v));
            }
            const bool sent_back =
                (sent[static_cast<std::size_t>(i / q16_lanes::kBlock)] >> (i % q16_lanes::kBlock)) & 1u;
            if (exp_needs_table(v, sent_back)) t.needed.emplace_back(v, def);
        }
        t.checked += n;
    });
}

void print_table(const Tally &logs, const Tally &exps) {
    std::printf("// SPDX-License-Identifier: BSD-2-Clause\n");
    std::printf(
        "// The arguments whose Q16 log or gain lies so near a Q16 boundary that the\n"
        "// vector kernels cannot decide it (q16_math.cpp), with the integers the\n"
        "// definitions q16_log and q16_exp_gain give on the reference platform:\n");
#if defined(__GLIBC__)
    std::printf("// x86-64, Debian's glibc %s (its log and exp as this CPU selects them).\n", gnu_get_libc_version());
#endif
    std::printf(
        "// Generated, not written by hand: scripts/make-q16-table.sh runs\n"
        "// `vexnar_q16_exhaustive --print-table` (tests/core/exhaustive), which\n"
        "// collects every argument the portable kernels send back and that neither\n"
        "// a rule nor the scaled kernel answers. The exhaustive check proves the\n"
        "// table complete and, on the reference platform, equal to the library's\n"
        "// integers; tests/libm/correct_rounding.cpp lists where glibc's value is\n"
        "// not the correctly rounded one (the table keeps glibc's).\n");
    std::printf("#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace vexnar::q16_table {\n\n");
    std::printf(
        "// Whether this build runs on the platform the table's integers were taken\n"
        "// from; elsewhere the checks report a platform integer that differs, and\n"
        "// the table's still holds.\n"
        "#if defined(__x86_64__) && defined(__GLIBC__)\n"
        "inline constexpr bool kReferencePlatform = true;\n"
        "#else\n"
        "inline constexpr bool kReferencePlatform = false;\n"
        "#endif\n\n");
    std::printf("struct LogValue {\n    uint32_t bits;  // the float argument\n    int32_t q16;\n};\n\n");
    std::printf("struct ExpValue {\n    int32_t v;\n    int32_t q16;\n};\n\n");
    std::printf("// %zu floats, by their bits.\ninline constexpr std::array<LogValue, %zu> kLogNearBoundary{{\n",
                logs.needed.size(), logs.needed.size());
    for (std::size_t i = 0; i < logs.needed.size(); ++i) {
        std::printf("%s{0x%08Xu, %d},", i % 3 == 0 ? "    " : " ", static_cast<uint32_t>(logs.needed[i].first),
                    logs.needed[i].second);
        if (i % 3 == 2 || i + 1 == logs.needed.size()) std::printf("\n");
    }
    std::printf("}};\n\n// %zu Q16 values, in order.\ninline constexpr std::array<ExpValue, %zu> kExpNearBoundary{{\n",
                exps.needed.size(), exps.needed.size());
    for (std::size_t i = 0; i < exps.needed.size(); ++i) {
        std::printf("%s{%d, %d},", i % 4 == 0 ? "    " : " ", static_cast<int32_t>(exps.needed[i].first),
                    exps.needed[i].second);
        if (i % 4 == 3 || i + 1 == exps.needed.size()) std::printf("\n");
    }
    std::printf("}};\n\n}  // namespace vexnar::q16_table\n");
}

// The collected set against the compiled table: the same arguments (and, by
// the per-argument check, the same integers where this is the reference).
template <class Entry, std::size_t N, class Key>
bool same_arguments(const Tally &t, const std::array<Entry, N> &table, Key Entry::*field, const char *what) {
    bool same = t.needed.size() == N;
    for (std::size_t i = 0; same && i < N; ++i) same = t.needed[i].first == static_cast<int64_t>(table[i].*field);
    if (!same) {
        std::printf(
            "FAIL %s: the kernels send back %zu arguments for the table, and the table's %zu arguments"
            " are not those (regenerate it with scripts/make-q16-table.sh)\n",
            what, t.needed.size(), N);
    }
    return same;
}

bool report(const char *what, const Tally &t, double seconds) {
    std::printf(
        "%s: %lld arguments in %.1f s: %lld mismatches, %lld blocks where a kernel differs from the portable "
        "one, %lld not robust within 2 ulps, %lld table integers not this libm's\n",
        what, static_cast<long long>(t.checked), seconds, static_cast<long long>(t.mismatches),
        static_cast<long long>(t.twin_differs), static_cast<long long>(t.fragile),
        static_cast<long long>(t.platform_differs));
    for (const auto &e : t.examples) std::printf("    %s\n", e.c_str());
    return t.mismatches == 0 && t.twin_differs == 0 && t.fragile == 0 &&
           (!kReferencePlatform || t.platform_differs == 0);
}

}  // namespace

// cos and -sin of (2 pi / 32) k for k < 16, in single precision as
// make_twiddles computed them from the platform's functions.
void print_twiddles() {
    const float step = 6.2831855f / 32.0f;
    for (int k = 0; k < 16; ++k) {
        const float theta = step * static_cast<float>(k);
        std::printf("%s%af, %af,%s", k % 2 == 0 ? "    " : " ", static_cast<double>(std::cos(theta)),
                    static_cast<double>(-std::sin(theta)), k % 2 == 1 ? "\n" : "");
    }
}

int main(int argc, char **argv) {
    int threads = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    bool print = false;
    bool do_log = true, do_exp = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            ++i;
            do_log = std::strcmp(argv[i], "log") == 0;
            do_exp = std::strcmp(argv[i], "exp") == 0;
        } else if (std::strcmp(argv[i], "--print-table") == 0) {
            print = true;
        } else if (std::strcmp(argv[i], "--print-twiddles") == 0) {
            print_twiddles();
            return 0;
        } else {
            std::fprintf(stderr, "usage: %s [--threads N] [--only log|exp] [--print-table | --print-twiddles]\n",
                         argv[0]);
            return 2;
        }
    }
    const auto clock = [] { return std::chrono::steady_clock::now(); };
    const auto seconds = [](auto since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    const auto all = clock();
    std::string names;
    for (const Kernel &k : kernels()) names += std::string(names.empty() ? "" : ", ") + k.name;
    bool ok = true;
    if (print && !(do_log && do_exp)) {
        std::fprintf(stderr, "--print-table needs both domains\n");
        return 2;
    }
    auto t0 = clock();
    const Tally logs = do_log ? check_logs(threads) : Tally{};
    if (!print && do_log) ok &= report("log", logs, seconds(t0));
    t0 = clock();
    const Tally exps = do_exp ? check_exps(threads) : Tally{};
    if (!print && do_exp) ok &= report("exp", exps, seconds(t0));
    if (print) {
        print_table(logs, exps);
        return 0;
    }
    if (do_log) ok &= same_arguments(logs, q16_table::kLogNearBoundary, &q16_table::LogValue::bits, "log table");
    if (do_exp) ok &= same_arguments(exps, q16_table::kExpNearBoundary, &q16_table::ExpValue::v, "exp table");
    const uint64_t calls = test_seams::q16_library_calls();
    if (calls != 0) {
        std::printf("FAIL: %llu elements reached the platform's math library\n",
                    static_cast<unsigned long long>(calls));
        ok = false;
    }
    std::printf(
        "%s: kernels %s (q16_log_many on mask 0x%X), %d threads, %.1f s in all; table of %zu logs and %zu gains%s\n",
        ok ? "PASS" : "FAIL", names.c_str(), dispatch::active(), threads, seconds(all),
        std::size(q16_table::kLogNearBoundary), std::size(q16_table::kExpNearBoundary),
        kReferencePlatform ? "" : " (not the reference platform: table integers that differ are reported only)");
    return ok ? 0 : 1;
}
