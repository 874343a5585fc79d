#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Each fuzz target for a short run (VEXNAR_FUZZ_SECONDS, default 30 s; the
# long run is documented in the README).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-fuzz.sh "${VEXNAR_FUZZ_SECONDS:-30}"
