// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace workbench {
namespace {

constexpr int kZoneCols = VEXNAR_STATS_COLS / 8;  // 8 regions
constexpr int kZoneRows = VEXNAR_STATS_ROWS / 8;  // 6 regions
constexpr double kUsableShare = 0.99;             // of a region's pixels, in every channel

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return 0.5 * (*mid + *std::max_element(v.begin(), mid));
}

// The value of largest magnitude, skipping zones without a usable region.
double worst(const std::array<double, 4> &v) {
    double w = std::numeric_limits<double>::quiet_NaN();
    for (double x : v)
        if (!std::isnan(x) && (std::isnan(w) || std::fabs(x) > std::fabs(w))) w = x;
    return w;
}

}  // namespace

RegionColours region_colours(const Geometry &g, const FrameStats &s, const vexnar_mesh_t &applied,
                             const vexnar_mesh_t *replacement) {
    RegionColours out;
    const double need = kUsableShare * g.channel_sites();
    for (int ry = 0; ry < VEXNAR_STATS_ROWS; ++ry) {
        for (int rx = 0; rx < VEXNAR_STATS_COLS; ++rx) {
            const int k = ry * VEXNAR_STATS_COLS + rx;
            const double px = g.window_left() + (rx + 0.5) * g.elem_width;
            const double py = g.window_top() + (ry + 0.5) * g.elem_height;
            std::array<double, 4> mean{};
            bool usable = true;
            for (int c = 0; c < 4; ++c) {
                const uint32_t cnt = s.ch[c].cnt[k];
                usable = usable && cnt > 0 && cnt >= need;
                mean[c] = cnt > 0 ? double(s.ch[c].sum[k]) / cnt : 0.0;
                if (replacement != nullptr) {
                    mean[c] *= mesh_value_at(mesh_plane(*replacement, c), g, px, py) /
                               mesh_value_at(mesh_plane(applied, c), g, px, py);
                }
            }
            out.rgb[k] = {mean[kR], 0.5 * (mean[kGr] + mean[kGb]), mean[kB]};
            out.usable[k] = usable && out.rgb[k][1] > 0 && std::isfinite(out.rgb[k][0] + out.rgb[k][2]);
        }
    }
    return out;
}

ChromaResidual chroma_residual(const RegionColours &c) {
    // Zone origins: the four corners, then the centre.
    const int cx = (VEXNAR_STATS_COLS - kZoneCols) / 2, cy = (VEXNAR_STATS_ROWS - kZoneRows) / 2;
    const int right = VEXNAR_STATS_COLS - kZoneCols, bottom = VEXNAR_STATS_ROWS - kZoneRows;
    const int zx[5] = {0, right, 0, right, cx};
    const int zy[5] = {0, 0, bottom, bottom, cy};
    std::array<double, 5> rg{}, bg{};
    for (int z = 0; z < 5; ++z) {
        std::vector<double> vr, vb;
        for (int y = zy[z]; y < zy[z] + kZoneRows; ++y) {
            for (int x = zx[z]; x < zx[z] + kZoneCols; ++x) {
                const int k = y * VEXNAR_STATS_COLS + x;
                if (!c.usable[k]) continue;
                vr.push_back(c.rgb[k][0] / c.rgb[k][1]);
                vb.push_back(c.rgb[k][2] / c.rgb[k][1]);
            }
        }
        rg[z] = median(vr);
        bg[z] = median(vb);
    }
    ChromaResidual r;
    for (int z = 0; z < 4; ++z) {
        r.rg_pct[z] = (rg[z] / rg[4] - 1.0) * 100.0;
        r.bg_pct[z] = (bg[z] / bg[4] - 1.0) * 100.0;
    }
    r.rg_worst = worst(r.rg_pct);
    r.bg_worst = worst(r.bg_pct);
    r.usable_regions = int(std::count(c.usable.begin(), c.usable.end(), true));
    return r;
}

void ResidualSummary::add(const ChromaResidual &r) {
    ++frames_;
    if (!std::isnan(r.rg_worst)) {
        rg_sum_ += std::abs(r.rg_worst);
        rg_max_ = std::max(rg_max_, std::abs(r.rg_worst));
        ++rg_n_;
    }
    if (!std::isnan(r.bg_worst)) {
        bg_sum_ += std::abs(r.bg_worst);
        bg_max_ = std::max(bg_max_, std::abs(r.bg_worst));
        ++bg_n_;
    }
}

double ResidualSummary::rg_mean() const { return rg_n_ > 0 ? rg_sum_ / rg_n_ : std::nan(""); }
double ResidualSummary::bg_mean() const { return bg_n_ > 0 ? bg_sum_ / bg_n_ : std::nan(""); }

ChromaResidual no_residual() {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    ChromaResidual r;
    r.rg_pct.fill(kNone);
    r.bg_pct.fill(kNone);
    r.rg_worst = r.bg_worst = kNone;
    return r;
}

namespace {

// A region size whose channels hold `sites` pixels each, its sides as near
// square as the factors allow ("30x22" for 165 = 15 x 11).
std::string region_holding(uint32_t sites) {
    uint32_t a = 1;
    for (uint32_t f = 1; uint64_t{f} * f <= sites; ++f)
        if (sites % f == 0) a = f;
    return std::to_string(2 * (sites / a)) + "x" + std::to_string(2 * a);
}

}  // namespace

std::optional<std::string> geometry_mismatch(const Geometry &g, const FrameStats &s) {
    uint32_t fullest = 0;
    for (const ChannelStats &c : s.ch)
        for (const uint32_t n : c.cnt) fullest = std::max(fullest, n);
    const uint32_t sites = g.channel_sites();
    if (fullest <= sites && double(fullest) >= kUsableShare * sites) return std::nullopt;
    const std::string given = std::to_string(g.elem_width) + "x" + std::to_string(g.elem_height);
    std::string why = "the fullest region counts " + std::to_string(fullest) + " pixels a channel, but a " + given +
                      " region (--region " + given + " of --frame " + std::to_string(g.width) + "x" +
                      std::to_string(g.height) + ") holds " + std::to_string(sites);
    if (fullest == 0) return why + "; nothing was counted";
    why += ": the statistics were gathered with other regions (e.g. " + region_holding(fullest) + ", which hold " +
           std::to_string(fullest) + ")";
    if (fullest < sites) why += ", or every region lost pixels to saturation";
    return why;
}

}  // namespace workbench
