// SPDX-License-Identifier: BSD-2-Clause
// Benchmarks of the estimation, its stages and the spectral toolkit, beside
// FFTW's transforms and the floor of one estimation: its statistics pass and
// its system-libm transcendentals alone. The estimation and its stages run on
// instances (vexnar_ctx_t), as camera stacks drive the library; the global
// interface's steady-state estimation is timed beside them on the same
// frames. The ratios are printed after the table so that they can be read at
// once on any machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(VEXNAR_HAVE_LIBLOG)
#include <android/log.h>
#endif
#if defined(VEXNAR_BENCH_HAVE_FFTW)
#include <fftw3.h>
#endif

#include "api/context.h"
#include "bench_hooks.h"
#include "core/arena.h"
#include "core/fixed_point.h"
#include "core/state.h"
#include "frames.h"
#include "pipeline/output_table.h"
#include "pipeline/robust_state.h"
#include "pipeline/stage_parts.h"
#include "pipeline/stages.h"
#include "vexnar.h"

namespace {

using bench::frames;
using bench::kGeometries;
using vexnar::Arena;
using vexnar::Slot;

// Instances that live for the whole run, one per geometry and use.
struct Instances {
    std::map<std::pair<std::size_t, int>, vexnar_ctx_t *> made;
    ~Instances() {
        for (auto &kv : made) vexnar_ctx_destroy(kv.second);
    }
};

enum Use { kEstimation, kStages, kCalibrated };

vexnar_ctx_t *instance(std::size_t g, Use use) {
    static Instances all;
    vexnar_ctx_t *&ctx = all.made[{g, use}];
    if (ctx == nullptr) ctx = bench::create_instance(g);
    return ctx;
}

void configure(vexnar_ctx_t *ctx, std::size_t g) {
    if (vexnar_ctx_configure(ctx, &kGeometries[g].config) != VEXNAR_OK) std::abort();
}

// ---- the estimation -------------------------------------------------------

// Steady state on an instance: the base reference is built by a first
// estimation outside the timing, and the frames follow one another. With
// damping on, the filter runs in every timed frame (the first frame, which
// takes its estimate whole, is the untimed one).
template <class Frames>
void time_estimations(benchmark::State &st, vexnar_ctx_t *ctx, const Frames &fs) {
    vexnar_mesh_t out{};
    bench::run_estimate(ctx, fs[0], out);
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(bench::run_estimate(ctx, fs[i++ % fs.size()], out));
        benchmark::ClobberMemory();
    }
}

void BM_Estimate(benchmark::State &st, std::size_t g, uint32_t speed_q16, uint32_t mode) {
    const auto &fs = frames(g);
    vexnar_ctx_t *ctx = instance(g, kEstimation);
    configure(ctx, g);
    if (vexnar_ctx_set_damping(ctx, speed_q16) != VEXNAR_OK) std::abort();
    if (vexnar_ctx_set_mode(ctx, mode) != VEXNAR_OK) std::abort();
    time_estimations(st, ctx, fs);
    if (vexnar_ctx_set_damping(ctx, VEXNAR_DAMPING_OFF) != VEXNAR_OK) std::abort();
    if (vexnar_ctx_set_mode(ctx, VEXNAR_MODE_DEFINED) != VEXNAR_OK) std::abort();
}

// A camera module's calibration for the bench frames' lens: the frame's base
// table with its R and B fall-off deepened and flattened by a few % towards
// the corners, at three colour temperatures, as a lens's colour shading
// changes with the light.
void calibrate(vexnar_ctx_t *ctx, const vexnar_mesh_t &base) {
    std::vector<vexnar_mesh_t> tables(3, base);
    const std::vector<uint32_t> kelvin{2800, 4500, 6500};
    for (std::size_t k = 0; k < tables.size(); ++k) {
        const double depth = 0.04 * (static_cast<double>(k) - 1.0);
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
            const double x = (n % VEXNAR_MESH_COLS) / 8.0 - 1, y = (n / VEXNAR_MESH_COLS) / 6.0 - 1;
            const double r2 = (x * x + y * y) / 2.0;
            tables[k].r[n] = static_cast<float>(tables[k].r[n] * (1.0 + depth * r2));
            tables[k].b[n] = static_cast<float>(tables[k].b[n] * (1.0 - depth * r2));
        }
    }
    if (vexnar_ctx_set_calibration(ctx, tables.data(), kelvin.data(), 3) != VEXNAR_OK) std::abort();
}

// BM_Estimate's steady state in a robust mode with a calibration, on an
// instance of its own (the calibration stays with it). The counters give
// the share of frames of each outcome of the prior, whose costs differ.
void BM_EstimateCalibrated(benchmark::State &st, std::size_t g, uint32_t mode) {
    const auto &fs = frames(g);
    vexnar_ctx_t *ctx = instance(g, kCalibrated);
    configure(ctx, g);
    if (vexnar_ctx_set_mode(ctx, mode) != VEXNAR_OK) std::abort();
    calibrate(ctx, fs[0].base);
    time_estimations(st, ctx, fs);
    vexnar_ctx_stats_t stats{};
    stats.size = sizeof stats;
    if (vexnar_ctx_get_stats(ctx, &stats) != VEXNAR_OK) std::abort();
    double frames_seen = 0;
    for (uint32_t k : stats.by_prior) frames_seen += k;
    st.counters["kept"] = stats.by_prior[VEXNAR_PRIOR_KEPT] / frames_seen;
    st.counters["replaced"] = stats.by_prior[VEXNAR_PRIOR_REPLACED] / frames_seen;
    st.counters["path_fit"] = stats.by_prior[VEXNAR_PRIOR_PATH_FIT] / frames_seen;
    st.counters["unsupported"] = stats.by_prior[VEXNAR_PRIOR_UNSUPPORTED] / frames_seen;
    if (vexnar_ctx_set_calibration(ctx, nullptr, nullptr, 0) != VEXNAR_OK) std::abort();
}

// A thousand distinct frames in order, as a recording is replayed, so that
// the branch predictor cannot learn them. From cache: each frame is copied
// into one staging frame outside the timing, so its inputs are in the caches
// as a camera stack's just-gathered statistics are. From memory: each frame is
// estimated where it lies, 98 MB of inputs streamed past the caches.
enum class Inputs { kCached, kMemory };

void BM_Stream(benchmark::State &st, std::size_t g, uint32_t mode, Inputs where) {
    const auto &fs = bench::stream(g);
    vexnar_ctx_t *ctx = instance(g, kEstimation);
    configure(ctx, g);
    if (vexnar_ctx_set_mode(ctx, mode) != VEXNAR_OK) std::abort();
    vexnar_mesh_t out{};
    bench::run_estimate(ctx, fs[0], out);
    bench::BenchFrame staged = fs[0];
    std::size_t i = 1;
    for (auto _ : st) {
        const bench::BenchFrame &f = fs[i++ % fs.size()];
        if (where == Inputs::kCached) {
            st.PauseTiming();
            for (std::size_t k = 0; k < 4; ++k) {
                std::memcpy(staged.cnt[k].data(), f.cnt[k].data(), f.cnt[k].size() * sizeof(uint32_t));
                std::memcpy(staged.sum[k].data(), f.sum[k].data(), f.sum[k].size() * sizeof(uint32_t));
            }
            staged.applied = f.applied;
            staged.base = f.base;
            st.ResumeTiming();
        }
        benchmark::DoNotOptimize(bench::run_estimate(ctx, where == Inputs::kCached ? staged : f, out));
        benchmark::ClobberMemory();
    }
    if (vexnar_ctx_set_mode(ctx, VEXNAR_MODE_DEFINED) != VEXNAR_OK) std::abort();
}

// The same frames through the global interface (the default instance), which
// also writes its trace line on every call.
void BM_Entry(benchmark::State &st, std::size_t g) {
    const auto &fs = frames(g);
    if (vexnar_init(&kGeometries[g].config) != VEXNAR_OK) std::abort();
    vexnar_mesh_t out{};
    bench::run_entry(fs[0], out);  // builds the base reference
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(bench::run_entry(fs[i++ % fs.size()], out));
        benchmark::ClobberMemory();
    }
}

void BM_FirstEstimation(benchmark::State &st, std::size_t g) {
    const auto &fs = frames(g);
    vexnar_ctx_t *ctx = instance(g, kEstimation);
    vexnar_mesh_t out{};
    for (auto _ : st) {
        st.PauseTiming();
        configure(ctx, g);
        st.ResumeTiming();
        benchmark::DoNotOptimize(bench::run_estimate(ctx, fs[0], out));
    }
}

void BM_Configure(benchmark::State &st, std::size_t g) {
    vexnar_ctx_t *ctx = instance(g, kEstimation);
    for (auto _ : st) benchmark::DoNotOptimize(vexnar_ctx_configure(ctx, &kGeometries[g].config));
}

// ---- stages on their own ----------------------------------------------------
// On an instance of their own. The arena is brought to the state right
// before the stage by a real estimation of frame 0. Stages that overwrite their own inputs get those
// slots back from a snapshot each iteration; the copy (2-8 KB) is included.

struct StageSetup {
    Arena snapshot_before[6];  // before prepare, edit, reconstruct, smooth, to-mesh, finish
    vexnar_mesh_t out_before_finish{};
};

StageSetup &stage_setup(std::size_t g) {
    static std::map<std::size_t, StageSetup> cache;
    auto it = cache.find(g);
    if (it != cache.end()) return it->second;
    StageSetup &s = cache[g];
    const auto &f = frames(g)[0];
    vexnar_ctx_t *ctx = instance(g, kStages);
    configure(ctx, g);
    vexnar_mesh_t out{};
    bench::run_estimate(ctx, f, out);  // reference cached: the steady state
    vexnar::EstimatorState &m = ctx->state;
    Arena &a = *m.arena;
    const auto c = f.channels();
    vexnar::bin_statistics(m, c[0], c[1], c[2], c[3]);
    s.snapshot_before[0] = a;
    vexnar::prepare_log_chroma(m, f.applied, f.base);
    s.snapshot_before[1] = a;
    vexnar::edit_gradients(m);
    s.snapshot_before[2] = a;
    vexnar::reconstruct_shading(m);
    s.snapshot_before[3] = a;
    vexnar::smooth_to_gains(m);
    s.snapshot_before[4] = a;
    vexnar::grid_to_mesh(m, a.i32(Slot::W1), out.r);
    vexnar::grid_to_mesh(m, a.i32(Slot::W2), out.b);
    s.snapshot_before[5] = a;
    s.out_before_finish = out;
    return s;
}

vexnar::EstimatorState &stage_state(std::size_t g) { return instance(g, kStages)->state; }

void restore(Arena &a, const Arena &from, Slot first, Slot end_slot_exclusive_start) {
    const std::size_t lo = vexnar::slot_offset(first), hi = vexnar::slot_offset(end_slot_exclusive_start);
    std::memcpy(a.bytes + lo, from.bytes + lo, hi - lo);
}

void BM_StageBin(benchmark::State &st, std::size_t g) {
    stage_setup(g);
    const auto c = frames(g)[0].channels();
    vexnar::EstimatorState &m = stage_state(g);
    for (auto _ : st) {
        vexnar::bin_statistics(m, c[0], c[1], c[2], c[3]);
        benchmark::ClobberMemory();
    }
}

void BM_StagePrepare(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    const auto &f = frames(g)[0];
    vexnar::EstimatorState &m = stage_state(g);
    for (auto _ : st) {
        restore(*m.arena, s.snapshot_before[0], Slot::W3, Slot::W7);  // the means
        vexnar::prepare_log_chroma(m, f.applied, f.base);
        benchmark::ClobberMemory();
    }
}

void BM_StageEdit(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    vexnar::EstimatorState &m = stage_state(g);
    *m.arena = s.snapshot_before[1];
    for (auto _ : st) {
        vexnar::edit_gradients(m);
        benchmark::ClobberMemory();
    }
}

// The robust edit in place of the thresholded one, on the same arena.
void BM_StageEditRobust(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    vexnar::EstimatorState &m = stage_state(g);
    vexnar::build_robust_basis(*m.robust);
    const auto c = frames(g)[0].channels();
    *m.arena = s.snapshot_before[1];
    for (auto _ : st) {
        vexnar::edit_gradients_robust(m, c[0], c[1], c[2], c[3]);
        benchmark::ClobberMemory();
    }
}

void BM_StageReconstruct(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    vexnar::EstimatorState &m = stage_state(g);
    *m.arena = s.snapshot_before[2];
    for (auto _ : st) {
        std::memcpy(m.arena->at(Slot::W7), s.snapshot_before[2].at(Slot::W7), 2 * vexnar::kGridBytes);
        vexnar::reconstruct_shading(m);
        benchmark::ClobberMemory();
    }
}

void BM_StageSmooth(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    vexnar::EstimatorState &m = stage_state(g);
    *m.arena = s.snapshot_before[3];
    for (auto _ : st) {
        std::memcpy(m.arena->at(Slot::W7), s.snapshot_before[3].at(Slot::W7), 2 * vexnar::kGridBytes);
        vexnar::smooth_to_gains(m);
        benchmark::ClobberMemory();
    }
}

void BM_StageToMesh(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    vexnar::EstimatorState &m = stage_state(g);
    *m.arena = s.snapshot_before[4];
    vexnar_mesh_t out{};
    for (auto _ : st) {
        vexnar::grid_to_mesh(m, m.arena->i32(Slot::W1), out.r);
        vexnar::grid_to_mesh(m, m.arena->i32(Slot::W2), out.b);
        benchmark::ClobberMemory();
    }
}

void BM_StageFinish(benchmark::State &st, std::size_t g) {
    StageSetup &s = stage_setup(g);
    const auto &f = frames(g)[0];
    vexnar_mesh_t out{};
    for (auto _ : st) {
        std::memcpy(out.r, s.out_before_finish.r, sizeof out.r);
        std::memcpy(out.b, s.out_before_finish.b, sizeof out.b);
        benchmark::DoNotOptimize(vexnar::finish_output_table(f.base, out));
        benchmark::ClobberMemory();
    }
}

// ---- spectral toolkit -------------------------------------------------------

std::vector<float> test_signal(std::size_t n, uint32_t seed) {
    std::vector<float> v(n);
    uint32_t x = seed;
    for (float &e : v) {
        x = x * 1664525u + 1013904223u;
        e = static_cast<float>(static_cast<int32_t>(x >> 8) - (1 << 23)) * 0x1p-23f;
    }
    return v;
}

struct Image2d {
    std::vector<float> re = test_signal(512, 1), im = test_signal(512, 2), tre = std::vector<float>(512),
                       tim = std::vector<float>(512), tw32 = std::vector<float>(32), tw16 = std::vector<float>(16);
    std::vector<float> re0 = re, im0 = im;
    Image2d() {
        get_twiddle(32, tw32.data());
        get_twiddle(16, tw16.data());
    }
    void reset() {
        std::memcpy(re.data(), re0.data(), 2048);
        std::memcpy(im.data(), im0.data(), 2048);
    }
};

// Each transform is timed on its own with the input refreshed every 8
// iterations, so the values stay in the normal range (repeated transforms
// grow or shrink them) without a copy in every iteration.
void BM_fft2d(benchmark::State &st) {
    Image2d img;
    int64_t k = 0;
    for (auto _ : st) {
        if ((++k & 7) == 0) img.reset();
        fft2d(16, 32, img.re.data(), img.im.data(), img.tre.data(), img.tim.data(), img.tw32.data(), img.tw16.data());
        benchmark::ClobberMemory();
    }
}

void BM_ifft2d(benchmark::State &st) {
    Image2d img;
    int64_t k = 0;
    for (auto _ : st) {
        if ((++k & 7) == 0) img.reset();  // repeated inverses would shrink into subnormals
        ifft2d(16, 32, img.re.data(), img.im.data(), img.tre.data(), img.tim.data(), img.tw32.data(), img.tw16.data());
        benchmark::ClobberMemory();
    }
}

void BM_fun_fft(benchmark::State &st) {
    const int32_t n = static_cast<int32_t>(st.range(0));
    std::vector<float> re = test_signal(static_cast<std::size_t>(n), 3),
                       im = test_signal(static_cast<std::size_t>(n), 4);
    const std::vector<float> re0 = re, im0 = im;
    std::vector<float> tw(static_cast<std::size_t>(std::max(n, 2)));
    get_twiddle(n, tw.data());
    int64_t k = 0;
    for (auto _ : st) {
        if ((++k & 15) == 0) {
            re = re0;
            im = im0;
        }
        fun_fft(n, re.data(), im.data(), tw.data());
        benchmark::ClobberMemory();
    }
}

#if defined(VEXNAR_BENCH_HAVE_FFTW)
// FFTW's single-precision complex transforms at their best: planned with
// FFTW_PATIENT, both in split layout in place (as ours) and interleaved out
// of place; the ratio uses the faster.
void BM_FFTW_1d(benchmark::State &st, bool split) {
    const int n = static_cast<int>(st.range(0));
    std::vector<float> buf = test_signal(static_cast<std::size_t>(4 * n), 5);
    fftwf_plan plan;
    if (split) {
        fftwf_iodim dim{n, 1, 1};
        plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, buf.data(), buf.data() + n, buf.data(), buf.data() + n,
                                         FFTW_PATIENT);
    } else {
        auto *in = reinterpret_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(n)));
        auto *out =
            reinterpret_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(n)));
        plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_PATIENT);
        for (int i = 0; i < n; ++i) {
            in[i][0] = buf[static_cast<std::size_t>(i)];
            in[i][1] = buf[static_cast<std::size_t>(n + i)];
        }
        for (auto _ : st) {
            fftwf_execute(plan);  // out of place: the input stays as it is
            benchmark::ClobberMemory();
        }
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
        return;
    }
    const std::vector<float> buf0 = buf;
    int64_t k = 0;
    for (auto _ : st) {
        if ((++k & 15) == 0) std::memcpy(buf.data(), buf0.data(), sizeof(float) * static_cast<std::size_t>(2 * n));
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
}

void BM_FFTW_2d(benchmark::State &st, bool split) {
    std::vector<float> re = test_signal(512, 1), im = test_signal(512, 2);
    fftwf_plan plan;
    fftwf_complex *in = nullptr, *out = nullptr;
    if (split) {
        fftwf_iodim dims[2] = {{16, 32, 32}, {32, 1, 1}};
        plan = fftwf_plan_guru_split_dft(2, dims, 0, nullptr, re.data(), im.data(), re.data(), im.data(), FFTW_PATIENT);
        std::memcpy(re.data(), test_signal(512, 1).data(), 2048);
        std::memcpy(im.data(), test_signal(512, 2).data(), 2048);
    } else {
        in = reinterpret_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * 512));
        out = reinterpret_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * 512));
        plan = fftwf_plan_dft_2d(16, 32, in, out, FFTW_FORWARD, FFTW_PATIENT);
        for (std::size_t i = 0; i < 512; ++i) {
            in[i][0] = re[i];
            in[i][1] = im[i];
        }
    }
    const std::vector<float> re0 = test_signal(512, 1), im0 = test_signal(512, 2);
    int64_t k = 0;
    for (auto _ : st) {
        if (split && (++k & 7) == 0) {
            std::memcpy(re.data(), re0.data(), 2048);
            std::memcpy(im.data(), im0.data(), 2048);
        }
        fftwf_execute(plan);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
#endif

// ---- transcendentals ----------------------------------------------------------

// The Q16 values the exp rescaling sees in an estimation: smoothed shading.
std::vector<int32_t> realistic_exp_input(std::size_t g) {
    StageSetup &s = stage_setup(g);
    const Arena &a = s.snapshot_before[4];  // W1, W2 hold the gains; undo nothing, rebuild inputs instead
    (void)a;
    Arena work = s.snapshot_before[3];
    vexnar::EstimatorState &m = stage_state(g);
    Arena *saved = m.arena;
    m.arena = &work;
    for (Slot slot : {Slot::W7, Slot::W8}) {
        const vexnar::F32 f = work.f32(slot);
        const vexnar::I32 q = work.i32(slot);
        for (int i = 0; i < vexnar::kGridSize; ++i) q.set(i, vexnar::q16_from_float(f[i]));
    }
    vexnar::box_smooth(work, work.i32(Slot::W7), work.i32(Slot::W1));
    vexnar::box_smooth(work, work.i32(Slot::W8), work.i32(Slot::W2));
    m.arena = saved;
    std::vector<int32_t> v(1024);
    std::memcpy(v.data(), work.at(Slot::W1), 2048);
    std::memcpy(v.data() + 512, work.at(Slot::W2), 2048);
    return v;
}

// The arguments of the 1,536 logs of an estimation: the R, G and B ratios.
std::vector<float> realistic_log_input(std::size_t g) {
    StageSetup &s = stage_setup(g);
    Arena work = s.snapshot_before[0];
    std::vector<float> v(1536);
    for (int i = 0; i < 512; ++i) {
        const vexnar::F32 r = work.f32(Slot::W3), gr = work.f32(Slot::W4), gb = work.f32(Slot::W5),
                          b = work.f32(Slot::W6);
        v[static_cast<std::size_t>(i)] = r[i];
        v[static_cast<std::size_t>(512 + i)] = (gr[i] + gb[i]) * 0.5f;
        v[static_cast<std::size_t>(1024 + i)] = b[i];
    }
    return v;
}

void BM_ExpScaling(benchmark::State &st, std::size_t g) {
    const std::vector<int32_t> input = realistic_exp_input(g);
    std::vector<int32_t> v(512);
    for (auto _ : st) {
        std::memcpy(v.data(), input.data(), 2048);
        vexnar_arr_exp_scaling(v.data());
        benchmark::ClobberMemory();
    }
}

// The unavoidable work of one estimation: one pass over the eight statistics
// grids, 1,536 double logs and 1,024 double exps of the system math library.
void BM_Floor(benchmark::State &st, std::size_t g) {
    const auto &fs = frames(g);
    const std::vector<float> logs = realistic_log_input(g);
    const std::vector<int32_t> exps = realistic_exp_input(g);
    std::vector<double> log_in(logs.begin(), logs.end()), exp_in(exps.size());
    for (std::size_t i = 0; i < exps.size(); ++i)
        exp_in[i] = static_cast<double>(static_cast<float>(exps[i]) * -0x1p-16f);
    std::size_t f = 0;
    for (auto _ : st) {
        const auto &fr = fs[f++ % fs.size()];
        uint32_t acc[8] = {};
        for (std::size_t k = 0; k < 4; ++k) {
            const uint32_t *c = fr.cnt[k].data(), *s = fr.sum[k].data();
            for (int i = 0; i < VEXNAR_STATS_SIZE; ++i) {
                acc[2 * k] += c[i];
                acc[2 * k + 1] += s[i];
            }
        }
        benchmark::DoNotOptimize(acc);
        double sum = 0.0;
        for (double x : log_in) {
            double y = std::log(x);
            benchmark::DoNotOptimize(y);
        }
        for (double x : exp_in) {
            double y = std::exp(x);
            benchmark::DoNotOptimize(y);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// How often the vector kernels send an element back (to be answered by a
// rule, the scaled kernel or the table) on the realistic arguments of one
// estimation.
void BM_FallbackRate(benchmark::State &st, std::size_t g) {
    const std::vector<float> logs = realistic_log_input(g);
    const std::vector<int32_t> exps = realistic_exp_input(g);
    bench::FallbackCount c{};
    for (auto _ : st) {
        c = bench::count_fallbacks(logs, exps);
        benchmark::DoNotOptimize(c);
    }
    st.counters["log_fallbacks_per_1536"] = static_cast<double>(c.log);
    st.counters["exp_fallbacks_per_1024"] = static_cast<double>(c.exp);
}

// ---- ratios -------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (real time; lower is better), frames: %s\n", bench::frame_source());
        for (const auto &g : kGeometries) {
            const std::string n = g.name;
            ratio("estimation / floor, " + n, "estimate/" + n, {"floor/" + n}, 1.0);
        }
        for (const auto &g : kGeometries) {
            const std::string n = g.name;
            ratio("instance / global, " + n, "estimate/" + n, {"entry/" + n}, 0.0);
            ratio("damped / undamped, " + n, "estimate_damped/" + n, {"estimate/" + n}, 0.0);
            ratio("robust / defined, " + n, "estimate_robust/" + n, {"estimate/" + n}, 2.0);
            ratio("temporal / defined, " + n, "estimate_temporal/" + n, {"estimate/" + n}, 2.2);
            ratio("robust calibrated / robust, " + n, "estimate_robust_calibrated/" + n, {"estimate_robust/" + n}, 1.1);
            ratio("temporal calibrated / temporal, " + n, "estimate_temporal_calibrated/" + n,
                  {"estimate_temporal/" + n}, 1.1);
            for (const char *from : {"cached", "memory"}) {
                const std::string d = std::string("stream_") + from + "/" + n + "/";
                ratio("stream " + std::string(from) + " / cycled, " + n, d + "defined", {"estimate/" + n}, 0.0);
                ratio("stream " + std::string(from) + " robust / defined, " + n, d + "robust", {d + "defined"}, 2.0);
                ratio("stream " + std::string(from) + " temporal / defined, " + n, d + "temporal", {d + "defined"},
                      2.2);
            }
        }
        ratio("fft2d 16x32 / FFTW", "fft2d/16x32", {"fftw_2d_split/16x32", "fftw_2d_interleaved/16x32"}, 2.0);
        for (int n : {16, 32, 64, 256, 1024, 4096}) {
            const std::string s = std::to_string(n);
            ratio("fun_fft " + s + " / FFTW", "fun_fft/" + s, {"fftw_1d_split/" + s, "fftw_1d_interleaved/" + s},
                  n <= 1024 ? 3.0 : 0.0);
        }
    }

  private:
    void ratio(const std::string &label, const std::string &ours, std::initializer_list<std::string> theirs,
               double target) {
        const auto o = times_.find(ours);
        double best = 0.0;
        for (const std::string &t : theirs) {
            const auto it = times_.find(t);
            if (it != times_.end() && (best == 0.0 || it->second < best)) best = it->second;
        }
        if (o == times_.end() || best == 0.0) return;
        const double q = o->second / best;
        if (target > 0.0) {
            std::printf("  %-48s %6.2f   (target <= %.1f: %s)\n", label.c_str(), q, target,
                        q <= target ? "met" : "NOT met");
        } else {
            std::printf("  %-48s %6.2f\n", label.c_str(), q);
        }
    }
    std::map<std::string, double> times_;
};

#if defined(VEXNAR_HAVE_LIBLOG)
// The global entry's trace line is the platform's business; here it goes
// nowhere, so that the figures are the library's own work.
void drop_logger(const __android_logger_data *, const char *) {}
#endif

// A mid-range damping speed (a = 1/4); the filter's cost does not depend on it.
constexpr uint32_t kBenchDamping = 16384;

void register_all() {
    for (std::size_t g = 0; g < kGeometries.size(); ++g) {
        const std::string n = kGeometries[g].name;
        benchmark::RegisterBenchmark(("estimate/" + n).c_str(), BM_Estimate, g, VEXNAR_DAMPING_OFF,
                                     VEXNAR_MODE_DEFINED);
        benchmark::RegisterBenchmark(("estimate_robust/" + n).c_str(), BM_Estimate, g, VEXNAR_DAMPING_OFF,
                                     VEXNAR_MODE_ROBUST);
        benchmark::RegisterBenchmark(("estimate_temporal/" + n).c_str(), BM_Estimate, g, VEXNAR_DAMPING_OFF,
                                     VEXNAR_MODE_ROBUST_TEMPORAL);
        benchmark::RegisterBenchmark(("estimate_robust_calibrated/" + n).c_str(), BM_EstimateCalibrated, g,
                                     VEXNAR_MODE_ROBUST);
        benchmark::RegisterBenchmark(("estimate_temporal_calibrated/" + n).c_str(), BM_EstimateCalibrated, g,
                                     VEXNAR_MODE_ROBUST_TEMPORAL);
        for (const auto &[mode, name] :
             {std::pair{VEXNAR_MODE_DEFINED, "defined"}, std::pair{VEXNAR_MODE_ROBUST, "robust"},
              std::pair{VEXNAR_MODE_ROBUST_TEMPORAL, "temporal"}}) {
            benchmark::RegisterBenchmark(("stream_cached/" + n + "/" + name).c_str(), BM_Stream, g, mode,
                                         Inputs::kCached);
            benchmark::RegisterBenchmark(("stream_memory/" + n + "/" + name).c_str(), BM_Stream, g, mode,
                                         Inputs::kMemory);
        }
        benchmark::RegisterBenchmark(("entry/" + n).c_str(), BM_Entry, g);
        benchmark::RegisterBenchmark(("estimate_damped/" + n).c_str(), BM_Estimate, g, kBenchDamping,
                                     VEXNAR_MODE_DEFINED);
        benchmark::RegisterBenchmark(("floor/" + n).c_str(), BM_Floor, g);
        benchmark::RegisterBenchmark(("first_estimation/" + n).c_str(), BM_FirstEstimation, g);
        benchmark::RegisterBenchmark(("configure/" + n).c_str(), BM_Configure, g);
        benchmark::RegisterBenchmark(("stage_bin_statistics/" + n).c_str(), BM_StageBin, g);
        benchmark::RegisterBenchmark(("stage_prepare_log_chroma/" + n).c_str(), BM_StagePrepare, g);
        benchmark::RegisterBenchmark(("stage_edit_gradients/" + n).c_str(), BM_StageEdit, g);
        benchmark::RegisterBenchmark(("stage_edit_gradients_robust/" + n).c_str(), BM_StageEditRobust, g);
        benchmark::RegisterBenchmark(("stage_reconstruct_shading/" + n).c_str(), BM_StageReconstruct, g);
        benchmark::RegisterBenchmark(("stage_smooth_to_gains/" + n).c_str(), BM_StageSmooth, g);
        benchmark::RegisterBenchmark(("stage_grid_to_mesh_x2/" + n).c_str(), BM_StageToMesh, g);
        benchmark::RegisterBenchmark(("stage_output_table/" + n).c_str(), BM_StageFinish, g);
        benchmark::RegisterBenchmark(("exp_scaling/" + n).c_str(), BM_ExpScaling, g);
        benchmark::RegisterBenchmark(("fallback_rate/" + n).c_str(), BM_FallbackRate, g)->Iterations(1);
    }
    benchmark::RegisterBenchmark("fft2d/16x32", BM_fft2d);
    benchmark::RegisterBenchmark("ifft2d/16x32", BM_ifft2d);
#if defined(VEXNAR_BENCH_HAVE_FFTW)
    benchmark::RegisterBenchmark("fftw_2d_split/16x32", BM_FFTW_2d, true);
    benchmark::RegisterBenchmark("fftw_2d_interleaved/16x32", BM_FFTW_2d, false);
#endif
    for (int n : {16, 32, 64, 256, 1024, 4096}) {
        benchmark::RegisterBenchmark("fun_fft", BM_fun_fft)->Arg(n);
#if defined(VEXNAR_BENCH_HAVE_FFTW)
        benchmark::RegisterBenchmark("fftw_1d_split", BM_FFTW_1d, true)->Arg(n);
        benchmark::RegisterBenchmark("fftw_1d_interleaved", BM_FFTW_1d, false)->Arg(n);
#endif
    }
}

}  // namespace

int main(int argc, char **argv) {
#if defined(VEXNAR_HAVE_LIBLOG)
    __android_log_set_logger(drop_logger);
#else
    if (std::freopen("/dev/null", "w", stderr) == nullptr) return 1;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    vexnar_deinit();
    return 0;
}
