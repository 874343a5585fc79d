// SPDX-License-Identifier: BSD-2-Clause
// The library's own loop over a recording: every frame's ten dumped buffers
// (bayer_<name>_<frame>.bin, as the workbench's demo and the device write
// them) read from their files, one open and one read each, and estimated in
// frame order on one instance. Nothing else: no checks beyond the sizes, no
// figures, no outputs. It is the reference the tools' speed is measured
// against (docs/performance.md):
//
//   vexnar_loop FOLDER [--frame WxH] [--region WxH] [--thres N] [--mode defined|robust|temporal] [--repeat N]
//
// prints the frames, the time per frame of reading and estimating, and that
// of the estimations alone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vexnar.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Frame {
    std::array<std::array<uint32_t, VEXNAR_STATS_SIZE>, 8> grids{};  // cnt, sum of R, Gr, Gb, B
    vexnar_mesh_t applied{}, base{};
};

constexpr std::array<const char *, 8> kGridNames{"stats_r_cnt",  "stats_r_sum",  "stats_gr_cnt", "stats_gr_sum",
                                                 "stats_gb_cnt", "stats_gb_sum", "stats_b_cnt",  "stats_b_sum"};

// One file of exactly `bytes` bytes into `to`, as it is on disk.
bool read_exact(const std::string &path, void *to, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t got = 0;
    char extra = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, static_cast<char *>(to) + got, bytes - got);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    const bool exact = got == bytes && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return exact;
}

std::string dump(const fs::path &dir, const char *name, int index) {
    return (dir / ("bayer_" + std::string(name) + "_" + std::to_string(index) + ".bin")).string();
}

// The dumps are little-endian words, the layout of this host's structures.
bool read_frame(const fs::path &dir, int index, Frame &f) {
    static_assert(std::endian::native == std::endian::little, "the loop reads the dumps in place");
    for (std::size_t k = 0; k < kGridNames.size(); ++k)
        if (!read_exact(dump(dir, kGridNames[k], index), f.grids[k].data(), sizeof f.grids[k])) return false;
    return read_exact(dump(dir, "applied", index), &f.applied, VEXNAR_MESH_BYTES) &&
           read_exact(dump(dir, "base", index), &f.base, VEXNAR_MESH_BYTES);
}

// The frame numbers of the recording, in order.
std::vector<int> frame_indices(const fs::path &dir) {
    const std::string prefix = "bayer_stats_r_cnt_", suffix = ".bin";
    std::vector<int> v;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string num = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
        char *end = nullptr;
        const long i = std::strtol(num.c_str(), &end, 10);
        if (*end == '\0') v.push_back(int(i));
    }
    std::sort(v.begin(), v.end());
    return v;
}

bool parse_size(const char *s, uint32_t &w, uint32_t &h) {
    unsigned a = 0, b = 0;
    if (std::sscanf(s, "%ux%u", &a, &b) != 2 || a == 0 || b == 0) return false;
    w = a;
    h = b;
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vexnar_loop FOLDER [--frame WxH] [--region WxH] [--thres N] "
                 "[--mode defined|robust|temporal] [--repeat N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const fs::path dir = argv[1];
    vexnar_config_t config{4208, 3120, 64, 64, 8};
    uint32_t mode = VEXNAR_MODE_DEFINED;
    int repeat = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const char *v = argv[i + 1];
        bool ok = true;
        if (opt == "--frame")
            ok = parse_size(v, config.camif_width, config.camif_height);
        else if (opt == "--region")
            ok = parse_size(v, config.elem_width, config.elem_height);
        else if (opt == "--thres")
            config.thres_level = uint8_t(std::atoi(v));
        else if (opt == "--repeat")
            ok = (repeat = std::atoi(v)) > 0;
        else if (opt == "--mode") {
            const std::string m = v;
            ok = m == "defined" || m == "robust" || m == "temporal";
            mode = m == "robust"     ? VEXNAR_MODE_ROBUST
                   : m == "temporal" ? VEXNAR_MODE_ROBUST_TEMPORAL
                                     : VEXNAR_MODE_DEFINED;
        } else
            ok = false;
        if (!ok) return usage();
    }
    if (argc % 2 != 0) return usage();
    const std::vector<int> frames = frame_indices(dir);
    if (frames.empty()) {
        std::fprintf(stderr, "%s: no recorded frames\n", dir.c_str());
        return 1;
    }
    vexnar_ctx_t *ctx = nullptr;
    if (vexnar_ctx_create(&config, &ctx) != VEXNAR_OK || vexnar_ctx_set_mode(ctx, mode) != VEXNAR_OK) {
        std::fprintf(stderr, "the library refuses this geometry or mode\n");
        return 1;
    }
    Frame f;
    vexnar_mesh_t out{};
    Clock::duration total{}, estimating{};
    std::size_t failed = 0;
    for (int r = 0; r < repeat; ++r) {
        for (const int index : frames) {
            const auto t0 = Clock::now();
            if (!read_frame(dir, index, f)) {
                std::fprintf(stderr, "%s: frame %d: a buffer is missing or of the wrong size\n", dir.c_str(), index);
                return 1;
            }
            const vexnar_bg_channel_t ch[4] = {{f.grids[0].data(), f.grids[1].data()},
                                               {f.grids[2].data(), f.grids[3].data()},
                                               {f.grids[4].data(), f.grids[5].data()},
                                               {f.grids[6].data(), f.grids[7].data()}};
            out.host_word = f.applied.host_word;
            const auto t1 = Clock::now();
            failed += vexnar_ctx_estimate(ctx, &ch[0], &ch[1], &ch[2], &ch[3], &f.applied, &f.base, &out) != VEXNAR_OK;
            const auto t2 = Clock::now();
            total += t2 - t0;
            estimating += t2 - t1;
        }
    }
    vexnar_ctx_destroy(ctx);
    const double n = double(frames.size()) * repeat;
    const auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
    std::printf(
        "%zu frames x %d: %.2f us a frame read and estimated (%.0f frames/s), %.2f us the estimation alone; "
        "%zu failed\n",
        frames.size(), repeat, us(total), 1e6 / us(total), us(estimating), failed);
    return 0;
}
