#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that the tracked C and C++ sources are laid out as .clang-format
# says, with clang-format-14 (the version the style is tuned for). Generated
# files (a "// Generated" line in their opening comment) keep their
# generator's layout.
#   scripts/check-format.sh          check; lists every difference, fails on any
#   scripts/check-format.sh --fix    reformats the same files in place
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/need-packages.sh
need_packages clang-format-14 git

files=()
while IFS= read -r f; do
    head -n 12 "$f" | grep -q '^// Generated' || files+=("$f")
done < <(git ls-files '*.c' '*.cpp' '*.h')

if [ "${1:-}" = "--fix" ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" clang-format-14 -i --style=file
    echo "format: ${#files[@]} files reformatted"
    exit 0
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" clang-format-14 --dry-run -Werror --style=file; then
    echo "format: sources differ from .clang-format; scripts/check-format.sh --fix reformats them" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format lays them out"
