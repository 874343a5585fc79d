#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# One heap allocation, the arena, in the shipped library's lifetime.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-allocations.sh
