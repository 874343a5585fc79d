#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The workbench's manual page renders with man and groff, without a warning,
# and names every command; its bash completion offers the commands and each
# command's own options.
# Usage: man_and_completion_test.sh vexnar-workbench.1 vexnar-workbench.bash-completion
set -eu
man_page=$1 completion=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# Skipped (77) where groff, man or bash are missing; scripts/test.sh installs them.
for tool in groff man bash; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: no $tool"; exit 77; }
done

warnings=$(groff -man -Tutf8 -ww -z "$man_page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
text=$(MANPAGER=cat MANWIDTH=100 man -l "$man_page" 2>&1) || fail "man -l failed: $text"
for word in demo estimate replay sweep plot --config --json --quiet --version --levels --thres; do
    printf '%s\n' "$text" | grep -q -- "$word" || fail "the manual page does not name $word"
done

complete_line() {  # complete_line WORD... : what completion offers for the last word
    bash -c '. "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vexnar_workbench; printf "%s\n" "${COMPREPLY[@]}"' \
        "$completion" "$@"
}
commands=$(complete_line vexnar-workbench "")
for c in demo estimate replay sweep plot; do
    printf '%s\n' "$commands" | grep -qx "$c" || fail "completion does not offer $c: $commands"
done
[ "$(complete_line vexnar-workbench sweep --lev)" = "--levels" ] || fail "completion of 'sweep --lev'"
complete_line vexnar-workbench replay --no | grep -qx -- "--no-compare" || fail "completion of 'replay --no'"
complete_line vexnar-workbench demo --con | grep -qx -- "--config" || fail "completion of 'demo --con'"
# An option's enumerated values complete to its words; a number or size to nothing.
[ "$(complete_line vexnar-workbench sweep --mode "" | tr '\n' ' ')" = "defined robust temporal " ] ||
    fail "completion of 'sweep --mode'"
[ "$(complete_line vexnar-workbench plot t.csv --plane c)" = "colour" ] || fail "completion of 'plot --plane c'"
[ "$(complete_line vexnar-workbench replay --tables j)" = "json" ] || fail "completion of 'replay --tables j'"
[ "$(complete_line vexnar-workbench step --scene g)" = "grey-card" ] || fail "completion of 'step --scene g'"
# File names come whole, one a reply: a space or a glob character in a name stays.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
: >"$scratch/a b.csv"
: >"$scratch/*"
[ -z "$(cd "$scratch" && complete_line vexnar-workbench demo --frame "")" ] || fail "completion of 'demo --frame' offers files"
files=$(cd "$scratch" && complete_line vexnar-workbench plot "" | sort | tr '\n' '|')
[ "$files" = "*|a b.csv|" ] || fail "completion of file names: $files"
[ "$(cd "$scratch" && complete_line vexnar-workbench demo --lens "a")" = "a b.csv" ] || fail "completion of 'demo --lens a'"
echo "man page and completion: ok"
