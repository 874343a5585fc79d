#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Line and branch coverage of the library sources (report only).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec bash scripts/check-coverage.sh
