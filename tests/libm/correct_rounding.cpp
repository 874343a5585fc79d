// SPDX-License-Identifier: BSD-2-Clause
// The library's own math data against the correctly rounded values (MPFR, at
// test time only): the table of q16_math_table.h, whose integers are the
// reference platform's glibc log and exp through the Q16 conversion, and the
// 32-point twiddles, its cosf and sinf. Lists every argument where this
// machine's libm value is not the correctly rounded one, and whether the
// integer (or the float) the library keeps would then differ: the table keeps
// glibc's, since those are the results the workbench has always given.
// Fails when a libm value is more than one ulp from the correct one, or when
// a table entry is not this machine's libm value (checked on the reference
// platform only).
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/fixed_point.h"
#include "core/q16_math.h"
#include "core/q16_math_table.h"
#include "vexnar.h"

namespace {

using namespace vexnar;

using q16_table::kReferencePlatform;

int64_t ulps_apart(double a, double b) {
    const auto key = [](double d) {
        const int64_t i = std::bit_cast<int64_t>(d);
        return i < 0 ? INT64_MIN - i : i;
    };
    const int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

// f(x) correctly rounded to `bits` of precision.
double correctly_rounded(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x, int bits) {
    mpfr_t in, out;
    mpfr_init2(in, 53);
    mpfr_init2(out, bits);
    mpfr_set_d(in, x, MPFR_RNDN);
    f(out, in, MPFR_RNDN);
    const double r = mpfr_get_d(out, MPFR_RNDN);  // exact: out has at most 53 bits
    mpfr_clear(in);
    mpfr_clear(out);
    return r;
}

struct Count {
    int entries = 0, differ = 0, integers_differ = 0, far = 0, not_this_libm = 0;
};

// One entry: the libm value, the correctly rounded one, and what the library
// keeps from each (a Q16 integer, or a twiddle float shown by its value).
void line(Count &c, const char *what, const char *arg, double libm, double cr, const std::string &kept,
          const std::string &cr_kept, bool kept_is_libm) {
    ++c.entries;
    const int64_t apart = ulps_apart(libm, cr);
    if (apart > 1) ++c.far;
    if (!kept_is_libm) ++c.not_this_libm;
    if (apart == 0) return;
    ++c.differ;
    if (kept != cr_kept) ++c.integers_differ;
    std::printf("  %-4s %-26s libm %-22a correct %-22a %s\n", what, arg, libm, cr,
                kept != cr_kept ? ("kept " + kept + ", correctly rounded " + cr_kept).c_str() : "the same kept value");
}

std::string hex(float f) {
    char s[32];
    std::snprintf(s, sizeof s, "%a", static_cast<double>(f));
    return s;
}

}  // namespace

int main() {
    // The reference itself: ln 2 to 53 bits, cos 1 to 24.
    if (std::bit_cast<uint64_t>(correctly_rounded(mpfr_log, 2.0, 53)) != 0x3FE62E42FEFA39EFu ||
        std::bit_cast<uint32_t>(static_cast<float>(correctly_rounded(mpfr_cos, 1.0, 24))) != 0x3F0A5140u) {
        std::printf("FAIL: MPFR gives unexpected values\n");
        return 1;
    }
    Count log_c, exp_c, tw_c;
    std::printf("where this libm's value is not the correctly rounded one:\n");
    for (const auto &e : q16_table::kLogNearBoundary) {
        const float x = std::bit_cast<float>(e.bits);
        const double libm = std::log(static_cast<double>(x));
        const double cr = correctly_rounded(mpfr_log, static_cast<double>(x), 53);
        char arg[64];
        std::snprintf(arg, sizeof arg, "%a (0x%08X)", static_cast<double>(x), e.bits);
        line(log_c, "log", arg, libm, cr, std::to_string(e.q16), std::to_string(q16_from_double(cr)),
             e.q16 == q16_from_double(libm));
    }
    for (const auto &e : q16_table::kExpNearBoundary) {
        const double f = static_cast<double>(static_cast<float>(e.v) * -kQ16Unit);
        const double libm = std::exp(f);
        const double cr = correctly_rounded(mpfr_exp, f, 53);
        char arg[64];
        std::snprintf(arg, sizeof arg, "v %d", e.v);
        line(exp_c, "exp", arg, libm, cr, std::to_string(e.q16), std::to_string(q16_from_double(cr)),
             e.q16 == q16_from_double(libm));
    }
    float table[32];
    get_twiddle(32, table);
    const float step = 6.2831855f / 32.0f;
    for (int k = 0; k < 16; ++k) {
        const float theta = step * static_cast<float>(k);
        const double cr_c = correctly_rounded(mpfr_cos, static_cast<double>(theta), 24);
        const double cr_s = -correctly_rounded(mpfr_sin, static_cast<double>(theta), 24);
        const float libm_c = std::cos(theta), libm_s = -std::sin(theta);
        char arg[64];
        std::snprintf(arg, sizeof arg, "cos, k %d", k);
        line(tw_c, "tw32", arg, libm_c, cr_c, hex(table[2 * k]), hex(static_cast<float>(cr_c)),
             std::bit_cast<uint32_t>(table[2 * k]) == std::bit_cast<uint32_t>(libm_c));
        std::snprintf(arg, sizeof arg, "-sin, k %d", k);
        line(tw_c, "tw32", arg, libm_s, cr_s, hex(table[2 * k + 1]), hex(static_cast<float>(cr_s)),
             std::bit_cast<uint32_t>(table[2 * k + 1]) == std::bit_cast<uint32_t>(libm_s));
    }
    bool ok = true;
    for (const auto &[name, c] :
         {std::pair{"log table", log_c}, std::pair{"exp table", exp_c}, std::pair{"twiddles", tw_c}}) {
        std::printf(
            "%-9s %3d entries: %d libm values not correctly rounded, %d of them change the kept value; "
            "%d more than one ulp off; %d entries not this libm's\n",
            name, c.entries, c.differ, c.integers_differ, c.far, c.not_this_libm);
        ok &= c.far == 0 && (!kReferencePlatform || c.not_this_libm == 0);
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
