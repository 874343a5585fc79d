// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/lens.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "workbench/formats.h"

namespace workbench {
namespace {

constexpr int kCentreNode = (VEXNAR_MESH_ROWS / 2) * VEXNAR_MESH_COLS + VEXNAR_MESH_COLS / 2;
constexpr double kAppliedVignette = 0.9, kAppliedColour = 0.45, kBaseColour = 0.7;

// Throws FileError naming the lens table, where `what` (the table itself,
// or a table derived from it) has a gain that is not finite and positive.
void check_gains(const vexnar_mesh_t &t, const std::string &name, const char *what, const char *why) {
    if (const auto node = first_unusable_node(t)) throw FileError(name + ": " + what + *node + "; " + why);
}

constexpr const char *kGainsRule = "a calibration table's gains must be finite and positive";
// Finite gains whose ratios a float cannot hold: a subnormal gain, or gains
// alternating between 1e-20 and 1e20.
constexpr const char *kSpanRule =
    "the calibration table's gains span too wide a range for a lens (ratios beyond what a float holds)";

// CAL with every plane divided by its centre value.
std::array<std::array<double, VEXNAR_MESH_NODES>, 4> centred(const vexnar_mesh_t &cal) {
    std::array<std::array<double, VEXNAR_MESH_NODES>, 4> c{};
    for (int p = 0; p < 4; ++p) {
        const float *plane = mesh_plane(cal, p);
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) c[p][n] = double(plane[n]) / double(plane[kCentreNode]);
    }
    return c;
}

// Greens to the power `vignette`; R and B their colour gain (relative to the
// mean green) to the power `colour` on top; scaled to a smallest gain of 1.
vexnar_mesh_t partial(const vexnar_mesh_t &cal, double vignette, double colour) {
    const auto c = centred(cal);
    vexnar_mesh_t t{};
    for (int n = 0; n < VEXNAR_MESH_NODES; ++n) {
        const double g = 0.5 * (c[kGr][n] + c[kGb][n]);
        t.r[n] = static_cast<float>(std::pow(g, vignette) * std::pow(c[kR][n] / g, colour));
        t.gr[n] = static_cast<float>(std::pow(c[kGr][n], vignette));
        t.gb[n] = static_cast<float>(std::pow(c[kGb][n], vignette));
        t.b[n] = static_cast<float>(std::pow(g, vignette) * std::pow(c[kB][n] / g, colour));
    }
    float m = t.r[0];
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) m = std::min(m, mesh_plane(t, p)[n]);
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] /= m;
    return t;
}

}  // namespace

vexnar_mesh_t lens_falloff(const vexnar_mesh_t &cal, const std::string &name) {
    check_gains(cal, name, "", kGainsRule);
    const auto c = centred(cal);
    vexnar_mesh_t t{};
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(t, p)[n] = static_cast<float>(1.0 / c[p][n]);
    check_gains(t, name, "the lens's fall-off (the table's inverse, 1 at the centre) at ", kSpanRule);
    return t;
}

vexnar_mesh_t lens_applied_table(const vexnar_mesh_t &cal, const std::string &name) {
    const vexnar_mesh_t t = partial(cal, kAppliedVignette, kAppliedColour);
    check_gains(t, name, "the default applied table made from it at ", kSpanRule);
    return t;
}

vexnar_mesh_t lens_base_table(const vexnar_mesh_t &cal, const std::string &name) {
    const vexnar_mesh_t t = partial(cal, 1.0, kBaseColour);
    check_gains(t, name, "the default base table made from it at ", kSpanRule);
    return t;
}

vexnar_mesh_t centre_normalised(const vexnar_mesh_t &t) {
    const auto c = centred(t);
    vexnar_mesh_t out{};
    out.host_word = t.host_word;
    for (int p = 0; p < 4; ++p)
        for (int n = 0; n < VEXNAR_MESH_NODES; ++n) mesh_plane(out, p)[n] = float(c[p][n]);
    return out;
}

}  // namespace workbench
