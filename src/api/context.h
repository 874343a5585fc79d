// SPDX-License-Identifier: BSD-2-Clause
// What a vexnar_ctx_t holds: module state, its in-use flag and its arena, in
// one block (the library's own allocation or the caller's memory).
#pragma once

#include <cstddef>

#include "api/reason.h"
#include "core/arena.h"
#include "core/in_use.h"
#include "core/module.h"
#include "vexnar.h"

struct vexnar_ctx {
    vexnar::ModuleState state;  // state.arena points at arena below
    vexnar::InUse in_use;
    bool owns_memory;           // created by vexnar_ctx_create: destroy frees the block
    vexnar::Reason last_error;  // the last refusal's reason; empty after a success
    vexnar::Arena arena;
};

static_assert(alignof(vexnar_ctx) <= VEXNAR_CTX_ALIGN, "the documented alignment suffices");
