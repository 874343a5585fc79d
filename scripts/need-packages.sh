#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the named Debian packages that are missing; does nothing when all
# are present. Source it and call need_packages, or run it with the names.
need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if [ ! -f /var/lib/apt/periodic/vexnar-updated ] ||
        [ -z "$(find /var/lib/apt/lists -mindepth 1 -maxdepth 1 ! -name lock 2>/dev/null)" ]; then
        $sudo apt-get update -qq && $sudo mkdir -p /var/lib/apt/periodic && $sudo touch /var/lib/apt/periodic/vexnar-updated
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    need_packages "$@"
fi
