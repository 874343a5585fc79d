#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-sanitizers.sh
