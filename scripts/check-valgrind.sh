#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# valgrind memcheck over the whole test binary: no invalid read or write, no
# use of uninitialised values, no leak of any kind that valgrind counts as
# lost. Optimised with debug information, as shipped. The one suppression
# covers GoogleTest printing test parameters byte by byte (padding included).
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev valgrind

dir="$CHECK_DIR/build-rb-valgrind"
build_tests "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
run_tests "$dir" valgrind -q --error-exitcode=99 --suppressions="$ROOT/scripts/check-valgrind.supp" --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes
echo "valgrind: clean"
