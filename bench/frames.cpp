// SPDX-License-Identifier: BSD-2-Clause
#include "frames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "kit/synth.h"

namespace bench {
namespace {

// The callgrind driver cycles through these by index modulo the size, so 10 estimations take
// frames 0, 1, 2, 3, 0, 1, 2, 3, 0, 1.
constexpr int kFramesPerGeometry = 4;
constexpr uint64_t kSeed = 0x5eed0006;
// The demo's default scene seed: the stream is the frames `demo` records.
constexpr uint64_t kDemoSeed = 1;

// Copies the kit's frame into vectors the BenchFrame owns, channel by channel in the order R, Gr,
// Gb, B.
BenchFrame render(const vexnar_config_t &c, int index, uint64_t seed = kSeed) {
    const vexnar::kit::Geometry g{c.camif_width, c.camif_height, c.elem_width, c.elem_height};
    const vexnar::kit::SynthFrame s = vexnar::kit::synth_frame(g, index, seed);
    BenchFrame f;
    for (std::size_t k = 0; k < 4; ++k) {
        f.cnt[k].assign(s.stats.ch[k].cnt.begin(), s.stats.ch[k].cnt.end());
        f.sum[k].assign(s.stats.ch[k].sum.begin(), s.stats.ch[k].sum.end());
    }
    f.applied = s.applied;
    f.base = s.base;
    return f;
}

// One frame's bytes in the cache file: the eight grids, then both tables.
constexpr std::size_t kGridBytes = sizeof(uint32_t) * VEXNAR_STATS_SIZE;
// Must match what load_stream reads and save_stream writes: a field added to one has to be added
// to all three, or the size check rejects every saved file.
constexpr std::size_t kFrameBytes = 8 * kGridBytes + 2 * sizeof(vexnar_mesh_t);

// Geometry 0 gives stream_13M_4208x3120_1000.bin. The name carries the geometry and the frame
// count but not the seed or the scene, so after a change to either the old file would still load.
std::filesystem::path stream_cache(std::size_t geometry) {
    const char *dir = std::getenv("VEXNAR_BENCH_CACHE");
    std::error_code ec;
    // If the link cannot be read, the path is empty and the file lands in the working directory.
    const std::filesystem::path here =
        dir != nullptr ? std::filesystem::path(dir) : std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    return here / ("stream_" + std::string(kGeometries[geometry].name) + "_" + std::to_string(kStreamFrames) + ".bin");
}

// The cache holds this build's own bytes (native layout), checked by size only:
// it is rebuilt by deleting it.
bool load_stream(const std::filesystem::path &file, std::vector<BenchFrame> &v) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    // On an error file_size returns the largest value of its type, which fails the comparison too.
    // Up to here v is untouched.
    if (!in || std::filesystem::file_size(file, ec) != kFrameBytes * kStreamFrames) return false;
    v.resize(kStreamFrames);
    for (BenchFrame &f : v) {
        for (std::size_t k = 0; k < 4; ++k) {
            f.cnt[k].resize(VEXNAR_STATS_SIZE);
            f.sum[k].resize(VEXNAR_STATS_SIZE);
            in.read(reinterpret_cast<char *>(f.cnt[k].data()), kGridBytes);
            in.read(reinterpret_cast<char *>(f.sum[k].data()), kGridBytes);
        }
        in.read(reinterpret_cast<char *>(&f.applied), sizeof f.applied);
        in.read(reinterpret_cast<char *>(&f.base), sizeof f.base);
    }
    // A short read sets the stream's fail state and turns the later reads into no-ops, so one test
    // at the end covers them all.
    return bool(in);
}

// Writes under a temporary name and renames at the end, so a run stopped midway leaves only a
// .part file, which load_stream never opens. The inner scope closes the stream before the rename.
void save_stream(const std::filesystem::path &file, const std::vector<BenchFrame> &v) {
    const std::filesystem::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        for (const BenchFrame &f : v) {
            for (std::size_t k = 0; k < 4; ++k) {
                out.write(reinterpret_cast<const char *>(f.cnt[k].data()), kGridBytes);
                out.write(reinterpret_cast<const char *>(f.sum[k].data()), kGridBytes);
            }
            out.write(reinterpret_cast<const char *>(&f.applied), sizeof f.applied);
            out.write(reinterpret_cast<const char *>(&f.base), sizeof f.base);
        }
        if (!out) return;  // no cache: rendered again next time
    }
    // A failed rename is ignored: the caller already holds the frames in memory.
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
}

}  // namespace

// Looks in memory, then in the file, and renders last. geometry is not range-checked here.
const std::vector<BenchFrame> &stream(std::size_t geometry) {
    // Map nodes stay put when another geometry is added, so references returned earlier remain
    // valid.
    static std::map<std::size_t, std::vector<BenchFrame>> cache;
    auto &v = cache[geometry];
    if (!v.empty()) return v;
    const std::filesystem::path file = stream_cache(geometry);
    if (load_stream(file, v)) return v;
    // A load that failed midway leaves v at 1000 frames; without this the rendered ones would be
    // appended, making 2000.
    v.clear();
    std::fprintf(stdout, "rendering %d frames at %s into %s ...\n", kStreamFrames, kGeometries[geometry].name,
                 file.c_str());
    std::fflush(stdout);
    for (int i = 0; i < kStreamFrames; ++i) v.push_back(render(kGeometries[geometry].config, i, kDemoSeed));
    save_stream(file, v);
    return v;
}

// Unlike stream(), keeps its frames in memory only, so each process renders them anew.
const std::vector<BenchFrame> &frames(std::size_t geometry) {
    static std::map<std::size_t, std::vector<BenchFrame>> cache;
    auto &v = cache[geometry];
    if (v.empty()) {
        for (int i = 0; i < kFramesPerGeometry; ++i) v.push_back(render(kGeometries[geometry].config, i));
    }
    return v;
}

const char *frame_source() { return "the test kit's synthetic textured scene (tools/kit/synth)"; }

// The channel array holds pointers into f's vectors, so f must stay alive and unchanged during the
// call.
int32_t run_estimate(vexnar_ctx_t *ctx, const BenchFrame &f, vexnar_mesh_t &out) {
    const auto c = f.channels();
    return vexnar_ctx_estimate(ctx, &c[0], &c[1], &c[2], &c[3], &f.applied, &f.base, &out);
}

// The caller owns the instance and releases it with vexnar_ctx_destroy.
vexnar_ctx_t *create_instance(std::size_t geometry) {
    vexnar_ctx_t *ctx = nullptr;
    if (vexnar_ctx_create(&kGeometries[geometry].config, &ctx) != VEXNAR_OK) std::abort();
    return ctx;
}

// Takes no instance: the drivers call vexnar_init with the matching geometry first.
int32_t run_entry(const BenchFrame &f, vexnar_mesh_t &out) {
    const auto c = f.channels();
    return vexnar_entry(&c[0], &c[1], &c[2], &c[3], &f.applied, &f.base, &out);
}

}  // namespace bench
