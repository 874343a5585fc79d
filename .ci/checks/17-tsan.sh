#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Concurrent instances and the in-use flag under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-tsan.sh
