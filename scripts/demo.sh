#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs what is missing, builds the workbench and runs its demo: synthetic
# frames through a shading lens, estimated by the library, with pictures.
# Arguments go to the demo (e.g. --out DIR, --frames N).
set -euo pipefail
# Paths given to the demo are the caller's: resolve them against the folder
# this script was called from before moving to the repository.
caller=$PWD
args=()
path_next=0
for a in "$@"; do
    if ((path_next)) && [[ $a != /* ]]; then
        a="$caller/$a"
    elif [[ $a == --out=* || $a == --lens=* || $a == --applied=* || $a == --base=* ]] && [[ ${a#*=} != /* ]]; then
        a="${a%%=*}=$caller/${a#*=}"
    fi
    path_next=0
    case $a in --out | --lens | --applied | --base) path_next=1 ;; esac
    args+=("$a")
done
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages cmake ninja-build g++ libcli11-dev nlohmann-json3-dev libcairo2-dev fonts-dejavu-core android-liblog-dev \
    libgtest-dev libgmock-dev libbenchmark-dev
build=${VEXNAR_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXNAR_WERROR=ON >/dev/null
cmake --build "$build" --target vexnar-workbench -j "$(nproc)"
"$build/tools/vexnar-workbench" demo "${args[@]}"
