/* SPDX-License-Identifier: BSD-2-Clause */
/* Preloaded under the host below: counts every heap allocation and release
 * made while the host is inside a library call, whoever makes it (the library
 * itself, libc or libstdc++ on its behalf, the logger). The host arms it
 * around each call and makes no allocation of its own while armed. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

#define KEPT 8
static int armed;
long probe_allocations, probe_releases;
size_t probe_sizes[KEPT];
void *probe_blocks[KEPT], *probe_released[KEPT];

void probe_arm(int on) { armed = on; }

static void *note(void *p, size_t n) {
    if (armed) {
        if (probe_allocations < KEPT) {
            probe_sizes[probe_allocations] = n;
            probe_blocks[probe_allocations] = p;
        }
        ++probe_allocations;
    }
    return p;
}

void *malloc(size_t n) { return note(__libc_malloc(n), n); }
void *calloc(size_t k, size_t n) { return note(__libc_calloc(k, n), k * n); }
void *realloc(void *p, size_t n) { return note(__libc_realloc(p, n), n); }
void *memalign(size_t a, size_t n) { return note(__libc_memalign(a, n), n); }
void *aligned_alloc(size_t a, size_t n) { return note(__libc_memalign(a, n), n); }
int posix_memalign(void **out, size_t a, size_t n) {
    void *p = note(__libc_memalign(a, n), n);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}
void free(void *p) {
    if (armed && p != NULL) {
        if (probe_releases < KEPT) probe_released[probe_releases] = p;
        ++probe_releases;
    }
    __libc_free(p);
}
