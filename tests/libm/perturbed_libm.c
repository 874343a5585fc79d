// SPDX-License-Identifier: BSD-2-Clause
// A math library one unit in the last place off: preloaded (LD_PRELOAD) in
// front of the system's, it answers log, exp, cosf, sinf and sincosf with the
// system's result moved one ulp up (or down, with VEXNAR_PERTURB_DOWN=1 in
// the environment). Finite results move; infinities and NaN stay. It stands
// for a device whose C library rounds differently from the workbench's.
// vexnar_perturbed_libm_set(0) passes results through unchanged, and
// vexnar_perturbed_libm_calls() counts the calls, so that a test can show
// that the interposer is loaded and reaches the library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <math.h>
#include <stdatomic.h>
#include <stdlib.h>

static atomic_int g_on = 1;
static atomic_long g_calls;

void vexnar_perturbed_libm_set(int on) { atomic_store(&g_on, on); }
long vexnar_perturbed_libm_calls(void) { return atomic_load(&g_calls); }

static int down(void) {
    const char *d = getenv("VEXNAR_PERTURB_DOWN");
    return d != NULL && d[0] == '1';
}

static double moved(double x) {
    atomic_fetch_add(&g_calls, 1);
    if (!atomic_load(&g_on) || !isfinite(x)) return x;
    return nextafter(x, down() ? -INFINITY : INFINITY);
}

static float movedf(float x) {
    atomic_fetch_add(&g_calls, 1);
    if (!atomic_load(&g_on) || !isfinite(x)) return x;
    return nextafterf(x, down() ? -INFINITY : INFINITY);
}

static void *next(const char *name) {
    void *f = dlsym(RTLD_NEXT, name);
    if (f == NULL) abort();
    return f;
}

double log(double x) {
    static double (*real)(double);
    if (real == NULL) real = (double (*)(double))next("log");
    return moved(real(x));
}

double exp(double x) {
    static double (*real)(double);
    if (real == NULL) real = (double (*)(double))next("exp");
    return moved(real(x));
}

float cosf(float x) {
    static float (*real)(float);
    if (real == NULL) real = (float (*)(float))next("cosf");
    return movedf(real(x));
}

float sinf(float x) {
    static float (*real)(float);
    if (real == NULL) real = (float (*)(float))next("sinf");
    return movedf(real(x));
}

void sincosf(float x, float *s, float *c) {
    static void (*real)(float, float *, float *);
    if (real == NULL) real = (void (*)(float, float *, float *))next("sincosf");
    real(x, s, c);
    *s = movedf(*s);
    *c = movedf(*c);
}
