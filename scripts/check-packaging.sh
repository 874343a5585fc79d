#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Packaging: install into a temporary prefix and build C and C++ consumers
# against the installed files (shared and static), then the record layout
# with every 32-bit and 64-bit compiler, none of them optional here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages cmake ninja-build g++ pkgconf binutils android-liblog-dev clang-14 libclang-rt-14-dev \
    libcli11-dev nlohmann-json3-dev libcairo2-dev \
    g++-i686-linux-gnu g++-arm-linux-gnueabihf g++-aarch64-linux-gnu
work=$(mktemp -d /tmp/vexnar-packaging.XXXXXX)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
VEXNAR_JOBS=$jobs bash tests/packaging/install-and-consume.sh "$work"
VEXNAR_REQUIRE_CROSS=1 bash tests/packaging/check-layout.sh include
