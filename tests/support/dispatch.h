// SPDX-License-Identifier: BSD-2-Clause
// Choosing the library's code path in tests: an RAII fixture over the one
// kernel mask, and the table of paths that bit tests run over.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/test_seams.h"

namespace vexnar::test {

// Narrows the kernels the library may choose for the life of the object;
// the previous mask comes back however the test ends.
class ScopedKernels {
  public:
    explicit ScopedKernels(uint32_t mask) : previous_(test_seams::set_kernel_mask(mask)) {}
    ~ScopedKernels() { test_seams::set_kernel_mask(previous_); }
    ScopedKernels(const ScopedKernels &) = delete;
    ScopedKernels &operator=(const ScopedKernels &) = delete;

  private:
    uint32_t previous_;
};

struct KernelPath {
    const char *name;
    uint32_t mask;
};
// Test output names the path instead of dumping the record's bytes.
inline void PrintTo(const KernelPath &p, std::ostream *os) { *os << p.name; }

// Every kernel the CPU has, and the portable kernels only where that differs
// (on x86-64 with AVX2): every choice must give the same bits.
inline std::vector<KernelPath> kernel_paths() {
    std::vector<KernelPath> paths{{"every_kernel", dispatch::detected()}};
    if (dispatch::detected() != dispatch::kPortable) paths.push_back({"portable", dispatch::kPortable});
    return paths;
}

inline std::string kernel_path_name(const ::testing::TestParamInfo<KernelPath> &p) { return p.param.name; }

// A test suite over kernel_paths(): each test runs with the path's mask.
// Suites derive from it (with their own fixture base) and instantiate with
// VEXNAR_ON_EVERY_KERNEL_PATH.
class OnEveryKernelPath : public ::testing::WithParamInterface<KernelPath> {
  protected:
    ScopedKernels kernels_{GetParam().mask};
};

#define VEXNAR_ON_EVERY_KERNEL_PATH(Suite)                                                      \
    INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::ValuesIn(::vexnar::test::kernel_paths()), \
                             ::vexnar::test::kernel_path_name)

}  // namespace vexnar::test
