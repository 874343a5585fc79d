#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds the workbench and runs its demo: synthetic
# frames through a shading lens, estimated by the library, with pictures.
# Arguments go to the demo (e.g. --out DIR, --frames N).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages cmake ninja-build g++ libcli11-dev nlohmann-json3-dev libcairo2-dev fonts-dejavu-core android-liblog-dev \
    libgtest-dev libgmock-dev libbenchmark-dev
build=${VEXNAR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXNAR_WERROR=ON >/dev/null
cmake --build "$build" --target vexnar-workbench -j "$(nproc)"
"$build/tools/vexnar-workbench" demo "$@"
