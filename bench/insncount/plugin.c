// SPDX-License-Identifier: BSD-2-Clause
// A QEMU user-mode plugin that counts executed guest instructions, per
// instruction address, for scripts/insncount.sh.
//
//   qemu-aarch64 -plugin ./libvexnar_insncount.so,out=counts.txt ./program
//
// At exit it writes "<hex address> <count>" for every instruction address
// that ran (out=FILE) and logs "insncount: total N" (shown with -d plugin).
// The script maps the addresses to the functions of the statically linked
// program.
//
// Every translated block gets a counter that an execution callback bumps
// atomically: the guest may run threads in parallel (the benchmark frames
// are rendered by several), and a count that loses increments would not
// cancel between two runs. A block that leaves early (a fault, a system call
// that ends the program) is counted whole; that happens a handful of times.
//
// Only the few entry points used are declared here, as QEMU's stable plugin
// interface defines them (version 1, as in Debian 12's QEMU 7.2): Debian
// ships no qemu-plugin.h, and the plugin builds without it.
#include <inttypes.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- QEMU's plugin interface, as far as used -------------------------------
typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void *userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
void qemu_plugin_outs(const char *string);

#define EXPORTED __attribute__((visibility("default")))
EXPORTED extern const int qemu_plugin_version;
EXPORTED int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);
EXPORTED const int qemu_plugin_version = 1;

// ---- the counts -------------------------------------------------------------

// One per translation; a block translated again (after a flush) gets another.
struct block {
    uint64_t runs;  // atomically incremented
    struct block *next;
    size_t n;
    uint64_t addr[];
};

static pthread_mutex_t blocks_lock = PTHREAD_MUTEX_INITIALIZER;
static struct block *blocks;
static char *out_path;

static void on_exec(unsigned int vcpu_index, void *userdata) {
    (void)vcpu_index;
    struct block *b = userdata;
    __atomic_fetch_add(&b->runs, 1, __ATOMIC_RELAXED);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    struct block *b = calloc(1, sizeof *b + n * sizeof b->addr[0]);
    if (b == NULL) abort();
    b->n = n;
    for (size_t i = 0; i < n; ++i) b->addr[i] = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, i));
    pthread_mutex_lock(&blocks_lock);
    b->next = blocks;
    blocks = b;
    pthread_mutex_unlock(&blocks_lock);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_exec, QEMU_PLUGIN_CB_NO_REGS, b);
}

// Address -> count, open addressing; the capacity is a power of two.
struct table {
    uint64_t *key, *count;
    size_t cap, used;
};

static size_t slot_of(const struct table *t, uint64_t key) {
    size_t i = (size_t)((key * UINT64_C(0x9e3779b97f4a7c15)) >> 20) & (t->cap - 1);
    while (t->count[i] != 0 && t->key[i] != key) i = (i + 1) & (t->cap - 1);
    return i;
}

static void table_init(struct table *t, size_t cap) {
    t->cap = cap;
    t->used = 0;
    t->key = calloc(cap, sizeof *t->key);
    t->count = calloc(cap, sizeof *t->count);
    if (t->key == NULL || t->count == NULL) abort();
}

static void table_add(struct table *t, uint64_t key, uint64_t n) {
    if (2 * (t->used + 1) > t->cap) {
        struct table bigger;
        table_init(&bigger, 2 * t->cap);
        for (size_t i = 0; i < t->cap; ++i) {
            if (t->count[i] != 0) {
                const size_t j = slot_of(&bigger, t->key[i]);
                bigger.key[j] = t->key[i];
                bigger.count[j] = t->count[i];
                ++bigger.used;
            }
        }
        free(t->key);
        free(t->count);
        *t = bigger;
    }
    const size_t i = slot_of(t, key);
    if (t->count[i] == 0) {
        t->key[i] = key;
        ++t->used;
    }
    t->count[i] += n;
}

static void on_exit_report(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    uint64_t total = 0;
    struct table t;
    table_init(&t, 1u << 16);
    pthread_mutex_lock(&blocks_lock);
    for (const struct block *b = blocks; b != NULL; b = b->next) {
        const uint64_t runs = __atomic_load_n(&b->runs, __ATOMIC_RELAXED);
        if (runs == 0) continue;
        total += runs * b->n;
        for (size_t i = 0; i < b->n; ++i) table_add(&t, b->addr[i], runs);
    }
    pthread_mutex_unlock(&blocks_lock);

    char line[96];
    if (out_path != NULL) {
        FILE *f = fopen(out_path, "w");
        if (f == NULL) {
            snprintf(line, sizeof line, "insncount: cannot write the counts file\n");
            qemu_plugin_outs(line);
        } else {
            for (size_t i = 0; i < t.cap; ++i) {
                if (t.count[i] != 0) fprintf(f, "%" PRIx64 " %" PRIu64 "\n", t.key[i], t.count[i]);
            }
            fclose(f);
        }
    }
    snprintf(line, sizeof line, "insncount: total %" PRIu64 "\n", total);
    qemu_plugin_outs(line);
}

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out_path = strdup(argv[i] + 4);
        } else {
            fprintf(stderr, "insncount: unknown argument %s (only out=FILE)\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit_report, NULL);
    return 0;
}
