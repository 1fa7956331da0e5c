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

# rawpack: the bundled machine-code sample (samples/hello.asm) stored with load address 32768
# in directory 0 of a new MB-02 image. Run from out/ so the stored name is "sample".
(cd out && ../build/bin/rawpack -a 32768 -o sample.mbd ../samples/hello.bin)
echo "rawpack: samples/hello.bin ($(stat -c %s samples/hello.bin) bytes) -> out/sample.mbd ($(stat -c %s out/sample.mbd) bytes, 82 x 11 x 2 sectors)"
echo "rawpack: root slot of directory 0 (sector 10): in use, name check, first sector 11"
od -A d -t x1 -j $((10 * 1024)) -N 4 out/sample.mbd | head -1
echo "rawpack: directory sector 11: the header entry, then the file's entry (type 3, name, length, address, first sector)"
od -A d -t x1 -j $((11 * 1024)) -N 64 out/sample.mbd | head -4

# reelkit and reelvault, the suite's main job: every file of the bundled sample tape (a BASIC
# program, a CODE file and a headerless block) stored in directory 1 of a new MB-02 image.
# Run from samples/ so that the new directory is named "sample" after the tape path as given.
(cd samples && ../build/bin/reelkit sample.tap 1 ../out/sample-reelkit.mbd)
(cd samples && ../build/bin/reelvault sample.tap 1 ../out/sample-reelvault.mbd)
echo "reelkit: samples/sample.tap -> out/sample-reelkit.mbd ($(stat -c %s out/sample-reelkit.mbd) bytes, 82 x 11 x 2)"
echo "reelvault: samples/sample.tap -> out/sample-reelvault.mbd ($(stat -c %s out/sample-reelvault.mbd) bytes, 127 x 8 x 2 in 2048 sectors)"
echo "reelkit: directory 1 (sector 11): its header entry, then the three file entries"
od -A d -t x1 -j $((11 * 1024)) -N 128 out/sample-reelkit.mbd

# unvault: every file of directory 1 of that image appended to a new tape, which must hold the
# very bytes of the original.
build/bin/unvault out/sample-reelkit.mbd 1 out/sample-unvault.tap
cmp samples/sample.tap out/sample-unvault.tap &&
    echo "reelkit/unvault: samples/sample.tap -> out/sample-reelkit.mbd -> out/sample-unvault.tap: the same $(stat -c %s samples/sample.tap) bytes"

# reelcopy and unreel: the bundled sample tape stored in a new D80 image, then every file of the
# image appended to a new tape, which must hold the very blocks of the original. Run from out/
# so the disk name is "sample".
(cd out && ../build/bin/reelcopy ../samples/sample.tap sample.d80)
(cd out && ../build/bin/unreel sample.d80 sample-back.tap)
cmp samples/sample.tap out/sample-back.tap &&
    echo "reelcopy/unreel: samples/sample.tap -> out/sample.d80 -> out/sample-back.tap: the same $(stat -c %s samples/sample.tap) bytes"
echo "reelcopy: directory sector 6 of out/sample.d80: the three entries (type letter, name, length, parameters, first sector, flag)"
od -A d -t x1 -j $((6 * 512)) -N 96 out/sample.d80

# TZX: the sample tape turned into a TZX file by tapeconv (fuse-emulator-utils) and stored by
# reelcopy; its directory entries come out exactly as from the TAP.
tapeconv samples/sample.tap out/sample.tzx
(cd out && ../build/bin/reelcopy sample.tzx sample-tzx.d80)
cmp <(od -A d -t x1 -j $((6 * 512)) -N 96 out/sample.d80) \
    <(od -A d -t x1 -j $((6 * 512)) -N 96 out/sample-tzx.d80) &&
    echo "reelcopy: out/sample.tzx -> out/sample-tzx.d80: the same directory entries as from samples/sample.tap"

# reelinfo: everything the runs above wrote, listed and verified (exit 0: every file sound).
build/bin/reelinfo samples/sample.tap out/sample-reelkit.mbd out/sample-reelvault.mbd out/sample.mbd \
    out/sample.d80 out/sample-back.tap out/sample.tzx
