// SPDX-License-Identifier: BSD-2-Clause
// The temporal edit's change detector. A fit of the frame's own pairs varies
// with their noise: with the normal matrix A of its n inliers and the squared
// scale s2 of their residuals, a coefficient error e has e^T A e about
// s2 per term and channel. So the distance of the committed fit from the
// frame's own, (c - c0)^T A (c - c0) over both channels in units of s2, is
// a chi-square of 2 x 14 degrees of freedom (mean 28) while the light and
// the scene stay; a new light moves the whole field and gives far more. The
// scale is the floored one, so a noiseless frame does not call a rounding
// a change. Double, each operation rounded on its own, sums in order.
#include "pipeline/temporal_change.h"

namespace vexnar {
namespace {

// Far beyond a chi-square of 28 degrees of freedom (its 99.99th percentile
// is about 66): a still scene's noise does not restart the history, while
// imx219's step from 3000 K to 6000 K on a grey card gives thousands.
constexpr double kMovedDistance = 100.0;

// d^T A d with A's upper triangle.
double quadratic_form(const double (&a)[kTerms][kTerms], const double (&d)[kTerms]) {
    double q = 0.0;
    for (int k = 0; k < kTerms; ++k) {
        double row = a[k][k] * d[k];
        for (int l = k + 1; l < kTerms; ++l) row = row + 2.0 * (a[k][l] * d[l]);
        q = q + d[k] * row;
    }
    return q;
}

double channel_distance(const RobustState &r, const double (&own)[kTerms], const double (&last)[kTerms]) {
    double d[kTerms];
    for (int k = 0; k < kTerms; ++k) d[k] = own[k] - last[k];
    return quadratic_form(r.normal, d);
}

}  // namespace

bool fit_moved(const RobustState &r, const TemporalFit &last, double scale2) {
    const double distance = channel_distance(r, r.coef_rg, last.coef_rg) + channel_distance(r, r.coef_bg, last.coef_bg);
    return distance > kMovedDistance * scale2;
}

}  // namespace vexnar
