#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# ShellCheck on every shell script of scripts/ and on .ci/run, following the
# files they source (.shellcheckrc); any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages shellcheck
shellcheck scripts/*.sh .ci/run
echo "shellcheck: $(find scripts -maxdepth 1 -name '*.sh' | wc -l) scripts and .ci/run clean"
