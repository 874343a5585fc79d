#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# arm64, armhf and i686 (SSE2) cross builds, tests under qemu-user: the same bits.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-cross.sh
