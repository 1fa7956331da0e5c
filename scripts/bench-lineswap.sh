#!/usr/bin/env bash
# Times lineswap's largest job (16 address lines, 65536 bytes) against cp of the same 65536
# bytes, the two run in turn so that drift in the machine's speed hits both alike, and prints
# the median of each and their ratio. Usage: scripts/bench-lineswap.sh [runs] (default 21).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-21}
program=build/bin/lineswap
if [ ! -x "$program" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j2 --target lineswap >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 65536 /dev/urandom >"$work/rom.bin"

now() { date +%s%N; }
swap_times=()
copy_times=()
# One untimed run of each first, so that both start with warm caches.
"$program" 54320761 FEDCBA9876543210 "$work/rom.bin" "$work/swapped.bin"
cp "$work/rom.bin" "$work/copied.bin"
for ((i = 0; i < runs; i++)); do
    start=$(now)
    "$program" 54320761 FEDCBA9876543210 "$work/rom.bin" "$work/swapped.bin"
    swap_times+=($(($(now) - start)))
    start=$(now)
    cp "$work/rom.bin" "$work/copied.bin"
    copy_times+=($(($(now) - start)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
swap=$(median "${swap_times[@]}")
copy=$(median "${copy_times[@]}")
awk -v s="$swap" -v c="$copy" -v n="$runs" 'BEGIN {
    printf "lineswap, 16 address lines, 65536 bytes: median %.3f ms of %d runs\n", s / 1e6, n
    printf "cp of the same 65536 bytes:              median %.3f ms of %d runs\n", c / 1e6, n
    printf "ratio lineswap / cp:                     %.2f\n", s / c
}'
