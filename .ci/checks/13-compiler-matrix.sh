#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# gcc and clang at -O0, -O2, -O3 and -O3 -march=native: the same bits.
set -euo pipefail
cd "$(dirname "$0")/../.."
# gcc -O2 is the main test build's own configuration (scripts/test.sh).
VEXNAR_MATRIX_SKIP="gcc_O2" exec bash scripts/check-matrix.sh
