#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# valgrind memcheck of the test binary: no invalid access, no leak.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-valgrind.sh
