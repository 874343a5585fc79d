#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The shipped shared library makes one heap allocation in its lifetime: a C
# host runs it through configurations, hundreds of estimations, rejected
# calls, the toolkit and the dump, with an allocation probe preloaded that
# counts every malloc-family call made while the host is inside the library.
# Then instances: vexnar_ctx_create allocates one block of vexnar_ctx_size()
# bytes that vexnar_ctx_destroy frees, instances in the caller's memory
# allocate nothing, and no estimation allocates on either path.
source "$(dirname "$0")/check-common.sh"
need_packages cmake ninja-build gcc g++ android-liblog-dev

# Both log writers: Debian's liblog, and the stderr writer used without it.
src="$ROOT/scripts/check-allocations"
for writer in AUTO OFF; do
    dir="$CHECK_DIR/build-rb-alloc-log$writer"
    configure_tests "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVEXNAR_LIBLOG=$writer
    build_quietly "$dir" --target vexnar
    gcc -O2 -fPIC -shared -o "$dir/probe.so" "$src/probe.c" -Wl,-soname,probe.so
    gcc -O2 -std=c99 -Wall -Wextra -I"$ROOT/include" -o "$dir/host" "$src/host.c" "$dir/probe.so" \
        -L"$dir" -lvexnar -Wl,-rpath,"$dir"
    tmp=$(mktemp -d)
    echo -n "log writer $writer: "
    LD_PRELOAD="$dir/probe.so" "$dir/host" "$tmp/sub/dir" 2>/dev/null || { rm -rf "$tmp"; exit 1; }
    rm -rf "$tmp"
done
echo "allocations: one arena for the library's lifetime, one block per allocated instance, none per estimation"
