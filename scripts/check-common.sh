#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Helpers sourced by the check-*.sh scripts: where builds go, how many jobs,
# and a build of the library and its test binary alone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/need-packages.sh"

# Every check's build directories live in one git-ignored folder of the
# checkout, build-ci/ (a gigabyte and more after a whole CI run), unless
# VEXNAR_CHECK_DIR names another; `rm -rf build-ci` takes them all away.
CHECK_DIR="${VEXNAR_CHECK_DIR:-$ROOT/build-ci}"
mkdir -p "$CHECK_DIR"
# Two jobs by default, the CI machine's core count; never more than four.
JOBS="${VEXNAR_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"

# configure_quietly <build dir> [cmake args...]: configures from the tree (or
# the source folder SRC names) into a log; prints the log on failure.
configure_quietly() {
    local dir="$1"; shift
    cmake -S "${SRC:-$ROOT}" -B "$dir" -G Ninja -Wno-dev "$@" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; return 1; }
}

# configure_preset <preset> <build dir> [cmake args...]: configures as the
# CMakePresets.json preset says (its flags written there once) into the
# given folder, into a log; prints the log on failure.
configure_preset() {
    local preset="$1" dir="$2"; shift 2
    cmake -S "$ROOT" --preset "$preset" -B "$dir" -Wno-dev "$@" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log"; return 1; }
}

# test_preset <preset> [ctest args...]: the preset's tests (its exclusions
# and environment written there once) in the preset's own binaryDir, which
# ctest --preset always tests (it ignores --test-dir), so build there first.
test_preset() {
    local preset="$1"; shift
    (cd "$ROOT" && ctest --preset "$preset" -j "$JOBS" "$@")
}

# build_quietly <build dir> [cmake --build args...]: builds into a log; prints
# its end on failure.
build_quietly() {
    local dir="$1"; shift
    cmake --build "$dir" -j "$JOBS" "$@" >"$dir.build.log" 2>&1 || {
        tail -50 "$dir.build.log"; return 1; }
}

# configure_tests <build dir> [cmake args...]: the library and vexnar_tests
# only; the workbench and benchmarks are not part of these checks.
configure_tests() {
    local dir="$1"; shift
    configure_quietly "$dir" -DVEXNAR_BUILD_TOOLS=OFF -DVEXNAR_BUILD_BENCH=OFF "$@"
}

build_tests() {
    local dir="$1"; shift
    configure_tests "$dir" "$@"
    build_quietly "$dir" --target vexnar_tests
}

# native_only_filter <kind...>: a GoogleTest filter that leaves out the tests
# of those kinds in scripts/native-only-tests.txt (path, long, fork).
native_only_filter() {
    local kinds=" $* " patterns=() kind pattern _
    while read -r kind pattern _; do
        case "$kind" in ''|'#'*) continue ;; esac
        [[ "$kinds" == *" $kind "* ]] && patterns+=("$pattern")
    done <"$ROOT/scripts/native-only-tests.txt"
    local IFS=:
    [ ${#patterns[@]} -gt 0 ] && echo "-${patterns[*]}"
    return 0
}

# run_tests <build dir> [runner...]: the gtest binary in one process (faster
# than one process per test, which matters under qemu and valgrind). A runner
# (emulator, valgrind) means a slowed run, which leaves out every native-only
# test; SLOW_KINDS says which kinds a run leaves out (e.g. SLOW_KINDS=long for
# the coverage build), SLOW_KINDS= none.
run_tests() {
    local dir="$1"; shift
    local rc=0 filter=() kinds="${SLOW_KINDS-}"
    [ $# -gt 0 ] && kinds="${SLOW_KINDS-path long fork}"
    local kind_list f
    read -r -a kind_list <<<"$kinds"
    f=$(native_only_filter "${kind_list[@]}")
    [ -n "$f" ] && filter=(--gtest_filter="$f")
    "$@" "$dir/tests/vexnar_tests" --gtest_brief=1 "${filter[@]}" >"$dir.tests.log" 2>&1 || rc=$?
    grep -E '^\[==========\] .* ran|^\[  PASSED  \]' "$dir.tests.log" | tr '\n' ' '; echo
    if [ "$rc" -ne 0 ]; then
        grep -E '^\[  FAILED  \]|Failure|Expected|Which is|ERROR|runtime error|^==[0-9]+== [A-Z]' "$dir.tests.log" \
            | head -60 || true
        echo "(full log: $dir.tests.log)"
        return 1
    fi
}

# Sets toolchain, sysroot and qemu for one cross target (a file name in
# cmake/toolchains/ without .cmake; -clang: the same ABI built by clang); an
# unknown target ends the script.
# shellcheck disable=SC2034  # the three are the caller's
cross_target() {
    toolchain="$ROOT/cmake/toolchains/$1.cmake"
    [ -f "$toolchain" ] || { echo "no toolchain file for $1"; exit 2; }
    local abi="${1%-clang}"
    abi="${abi%-neon}"
    sysroot="/usr/$abi"
    case "$abi" in
        aarch64-*) qemu="qemu-aarch64" ;;
        arm-*) qemu="qemu-arm" ;;
        i686-*) qemu="qemu-i386" ;;
    esac
}
