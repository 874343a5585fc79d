// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace workbench {
namespace {

// Turns per-region channel sums into colours, reduces those to corner-against-centre ratios in
// percent, and gathers the worst corners over a run of frames. region_colours supplies the means
// and the usable flags, chroma_residual takes zone medians from them, and ResidualSummary
// accumulates its results. A zone without usable regions becomes NaN, which passes through the
// divisions and is skipped by the summary instead of counting as zero.
constexpr int kZoneCols = VEXNAR_STATS_COLS / 8;  // 8 regions
constexpr int kZoneRows = VEXNAR_STATS_ROWS / 8;  // 6 regions
constexpr double kUsableShare = 0.99;             // of a region's pixels, in every channel

// The median of v[0, n), reordering them; it depends on the values alone.
double median(double *v, std::size_t n) {
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    double *const mid = v + n / 2;
    std::nth_element(v, mid, v + n);
    if (n % 2 == 1) return *mid;
    return 0.5 * (*mid + *std::max_element(v, mid));
}

// The value of largest magnitude, skipping zones without a usable region.
double worst(const std::array<double, 4> &v) {
    // Starting from NaN lets four missing corners yield NaN; {1, -3, NaN, 2} yields -3.
    double w = std::numeric_limits<double>::quiet_NaN();
    for (double x : v)
        if (!std::isnan(x) && (std::isnan(w) || std::fabs(x) > std::fabs(w))) w = x;
    return w;
}

// Zone origins: the four corners, then the centre.
struct ZoneOrigin {
    int x, y;
};
constexpr std::array<ZoneOrigin, 5> kZoneOrigins{
    {{0, 0},
     {VEXNAR_STATS_COLS - kZoneCols, 0},
     {0, VEXNAR_STATS_ROWS - kZoneRows},
     {VEXNAR_STATS_COLS - kZoneCols, VEXNAR_STATS_ROWS - kZoneRows},
     {(VEXNAR_STATS_COLS - kZoneCols) / 2, (VEXNAR_STATS_ROWS - kZoneRows) / 2}}};

// Each zone's median R/G and B/G of its usable regions, given as
// (R, G, B) in the zone's row-major order.
struct ZoneRatios {
    std::array<double, kZoneCols * kZoneRows> rg{}, bg{};
    std::size_t n = 0;
    void add(const std::array<double, 3> &rgb) {
        rg[n] = rgb[0] / rgb[1];
        bg[n] = rgb[2] / rgb[1];
        ++n;
    }
};

ChromaResidual residual_of(std::array<ZoneRatios, 5> &zones, int usable_regions) {
    std::array<double, 5> rg{}, bg{};
    for (std::size_t z = 0; z < 5; ++z) {
        rg[z] = median(zones[z].rg.data(), zones[z].n);
        bg[z] = median(zones[z].bg.data(), zones[z].n);
    }
    ChromaResidual r;
    for (int z = 0; z < 4; ++z) {
        r.rg_pct[z] = (rg[z] / rg[4] - 1.0) * 100.0;
        r.bg_pct[z] = (bg[z] / bg[4] - 1.0) * 100.0;
    }
    r.rg_worst = worst(r.rg_pct);
    r.bg_worst = worst(r.bg_pct);
    r.usable_regions = usable_regions;
    return r;
}

// A region's colour and whether it is usable, from its channel means and
// whether it counted enough pixels.
bool usable_colour(bool counted, const std::array<double, 4> &mean, std::array<double, 3> &rgb) {
    rgb = {mean[kR], 0.5 * (mean[kGr] + mean[kGb]), mean[kB]};
    return counted && rgb[1] > 0 && std::isfinite(rgb[0] + rgb[2]);
}

bool counted_enough(const FrameStats &s, int k, double need) {
    bool usable = true;
    for (int c = 0; c < 4; ++c) {
        const uint32_t cnt = s.ch[c].cnt[k];
        usable = usable && cnt > 0 && cnt >= need;
    }
    return usable;
}

double channel_mean(const FrameStats &s, int c, int k) {
    const uint32_t cnt = s.ch[c].cnt[k];
    return cnt > 0 ? double(s.ch[c].sum[k]) / cnt : 0.0;
}

// Every gain finite and positive: a table through which re-rendering keeps
// each region's usability, so that the count of usable regions is the
// "before" one.
bool plain_table(const vexnar_mesh_t &t) {
    for (int c = 0; c < 4; ++c) {
        const float *p = mesh_plane(t, c);
        for (int i = 0; i < VEXNAR_MESH_NODES; ++i)
            if (!(std::isfinite(p[i]) && p[i] > 0)) return false;
    }
    return true;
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
            for (int c = 0; c < 4; ++c) {
                mean[c] = channel_mean(s, c, k);
                if (replacement != nullptr) {
                    mean[c] *= mesh_value_at(mesh_plane(*replacement, c), g, px, py) /
                               mesh_value_at(mesh_plane(applied, c), g, px, py);
                }
            }
            out.usable[k] = usable_colour(counted_enough(s, k, need), mean, out.rgb[k]);
        }
    }
    return out;
}

ChromaResidual chroma_residual(const RegionColours &c) {
    std::array<ZoneRatios, 5> zones;
    for (std::size_t z = 0; z < 5; ++z) {
        const ZoneOrigin o = kZoneOrigins[z];
        for (int y = o.y; y < o.y + kZoneRows; ++y) {
            for (int x = o.x; x < o.x + kZoneCols; ++x) {
                const int k = y * VEXNAR_STATS_COLS + x;
                if (c.usable[k]) zones[z].add(c.rgb[k]);
            }
        }
    }
    return residual_of(zones, int(std::count(c.usable.begin(), c.usable.end(), true)));
}

ZoneSampling::ZoneSampling(const Geometry &g) : geometry(g), need(kUsableShare * g.channel_sites()) {
    static_assert(kZoneRegions == kZoneCols * kZoneRows);
    for (std::size_t z = 0; z < kZones; ++z) {
        const ZoneOrigin o = kZoneOrigins[z];
        std::size_t n = 0;
        for (int ry = o.y; ry < o.y + kZoneRows; ++ry) {
            for (int rx = o.x; rx < o.x + kZoneCols; ++rx) {
                // The position within the mesh exactly as mesh_value_at takes it.
                const double px = g.window_left() + (rx + 0.5) * g.elem_width;
                const double py = g.window_top() + (ry + 0.5) * g.elem_height;
                const double x = std::clamp(px * (VEXNAR_MESH_COLS - 1) / g.width, 0.0, double(VEXNAR_MESH_COLS - 1));
                const double y = std::clamp(py * (VEXNAR_MESH_ROWS - 1) / g.height, 0.0, double(VEXNAR_MESH_ROWS - 1));
                Point &p = zones[z][n++];
                p.region = ry * VEXNAR_STATS_COLS + rx;
                p.u = std::min(int(x), VEXNAR_MESH_COLS - 2);
                p.t = std::min(int(y), VEXNAR_MESH_ROWS - 2);
                p.wx = x - p.u;
                p.wy = y - p.t;
            }
        }
    }
}

// mesh_value_at's bilinear interpolation, from the tabulated position.
double ZoneSampling::value(const float *plane, const Point &p) const {
    const auto at = [&](int tt, int uu) { return double(plane[tt * VEXNAR_MESH_COLS + uu]); };
    const int t = p.t, u = p.u;
    const double wx = p.wx, wy = p.wy;
    return (1 - wy) * ((1 - wx) * at(t, u) + wx * at(t, u + 1)) +
           wy * ((1 - wx) * at(t + 1, u) + wx * at(t + 1, u + 1));
}

FrameResidual::FrameResidual(const ZoneSampling &z, const FrameStats &s, const vexnar_mesh_t &applied)
    : z_(&z), s_(&s), applied_(&applied), plain_applied_(plain_table(applied)) {
    std::array<ZoneRatios, 5> zones;
    for (std::size_t zi = 0; zi < ZoneSampling::kZones; ++zi) {
        for (std::size_t i = 0; i < ZoneSampling::kZoneRegions; ++i) {
            const ZoneSampling::Point &p = z.zones[zi][i];
            for (int c = 0; c < 4; ++c) {
                mean_[zi][i][std::size_t(c)] = channel_mean(s, c, p.region);
                applied_at_[zi][i][std::size_t(c)] = z.value(mesh_plane(applied, c), p);
            }
            std::array<double, 3> rgb{};
            if (usable_colour(counted_enough(s, p.region, z.need), mean_[zi][i], rgb)) zones[zi].add(rgb);
        }
    }
    // A region that counted enough pixels has finite means, and a positive
    // green one exactly when either green summed anything. A count reaches
    // `need` exactly when it reaches its ceiling, a whole number: the loop
    // compares integers.
    const uint64_t need = std::max<uint64_t>(1, uint64_t(std::ceil(z.need)));
    int usable = 0;
    for (int k = 0; k < VEXNAR_STATS_SIZE; ++k) {
        bool counted = true;
        for (int c = 0; c < 4; ++c) counted = counted && s.ch[c].cnt[k] >= need;
        usable += counted && (s.ch[kGr].sum[k] > 0 || s.ch[kGb].sum[k] > 0);
    }
    before_ = residual_of(zones, usable);
}

ChromaResidual FrameResidual::after(const vexnar_mesh_t &replacement) const {
    // A table with a gain that is not finite and positive can change a
    // region's usability anywhere in the frame: measured the long way.
    if (!plain_applied_ || !plain_table(replacement)) {
        return chroma_residual(region_colours(z_->geometry, *s_, *applied_, &replacement));
    }
    std::array<ZoneRatios, 5> zones;
    for (std::size_t zi = 0; zi < ZoneSampling::kZones; ++zi) {
        for (std::size_t i = 0; i < ZoneSampling::kZoneRegions; ++i) {
            const ZoneSampling::Point &p = z_->zones[zi][i];
            std::array<double, 4> mean = mean_[zi][i];
            for (int c = 0; c < 4; ++c)
                mean[std::size_t(c)] *= z_->value(mesh_plane(replacement, c), p) / applied_at_[zi][i][std::size_t(c)];
            std::array<double, 3> rgb{};
            if (usable_colour(counted_enough(*s_, p.region, z_->need), mean, rgb)) zones[zi].add(rgb);
        }
    }
    return residual_of(zones, before_.usable_regions);
}

void ResidualSummary::add(const ChromaResidual &r) {
    // Counts frames without a figure too, which is why the means divide by rg_n_ and bg_n_
    // instead.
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
