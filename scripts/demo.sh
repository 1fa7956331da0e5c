#!/usr/bin/env bash
# Set-up and the suite's main job on the bundled samples: installs what is missing, builds,
# and converts the samples, showing what each program reports. Output goes to out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 >/dev/null

rm -rf out
mkdir -p out

# lineswap: a 16 KiB ROM-like file with its data lines reversed and its two top address lines
# swapped; both permutations are their own inverse, so a second run gives the original back.
for i in $(seq 0 1023); do printf 'ROM line %06d\n' "$i"; done >out/rom.bin
build/bin/lineswap 01234567 CDBA9876543210 out/rom.bin out/rom-swapped.bin
build/bin/lineswap 01234567 CDBA9876543210 out/rom-swapped.bin out/rom-back.bin
cmp out/rom.bin out/rom-back.bin && echo "lineswap: out/rom.bin -> out/rom-swapped.bin -> out/rom-back.bin: round trip exact"
build/bin/lineswap --divide out/rom.bin out/rom-divided.bin
build/bin/lineswap --divide --reverse out/rom-divided.bin out/rom-undivided.bin
cmp <(head -c 8192 out/rom.bin) out/rom-undivided.bin &&
    echo "lineswap: --divide then --divide --reverse gives back the first 8192 bytes"
