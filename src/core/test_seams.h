// SPDX-License-Identifier: BSD-2-Clause
// The seams that let tests and benchmarks reach what real input never does.
// None is exported and none changes a result bit of a correct path: each
// only chooses among paths that give the same bits, makes a fault happen, or
// counts what ran.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexnar::test_seams {

// Narrows the kernels the dispatch may choose to mask & dispatch::detected();
// ~0u restores the full set. Returns the mask it replaces.
uint32_t set_kernel_mask(uint32_t mask);

// Counts every choice that takes a kernel (dispatch::use true), per kernel
// bit, from now on (on) or no more (off); either way the counts start at 0.
// Tests use it to show that a kernel path runs at all, which the result
// bits cannot: every path gives the same bits.
void count_kernels_taken(bool on);

// How often the kernel of one bit was taken since counting began; 0 for a
// value that is not exactly one bit.
uint32_t kernel_taken(uint32_t kernel);

// Replaces malloc for the arena allocation (null: malloc again), so that tests
// can make it fail.
void set_arena_allocator(void *(*allocate)(std::size_t));

// Widens the margins of the vector log/exp around the Q16 rounding
// boundaries by a factor (at least 1), so that tests can drive many elements
// through the boundary decision; a wider margin only sends more elements to
// the table and on to the math library.
void set_q16_margin_scale(double scale);

// How many Q16 logs and gains the platform's math library has given so far
// (every thread): the path with the vector kernels switched off, and the
// elements that widened margins send past the table. Zero at the library's
// own margins.
uint64_t q16_library_calls();

}  // namespace vexnar::test_seams
