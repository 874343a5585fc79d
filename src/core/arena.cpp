// SPDX-License-Identifier: BSD-2-Clause
#include "core/arena.h"

#include <cstdlib>

#include "core/test_seams.h"

namespace vexnar {
namespace {
void *(*g_allocate)(std::size_t) = nullptr;  // the test seam; null: malloc
}  // namespace

void test_seams::set_arena_allocator(void *(*allocate)(std::size_t)) { g_allocate = allocate; }

Arena *allocate_arena() {
    void *block = g_allocate != nullptr ? g_allocate(kArenaBytes) : std::malloc(kArenaBytes);
    return static_cast<Arena *>(block);
}

}  // namespace vexnar
