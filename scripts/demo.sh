#!/usr/bin/env bash
# Set-up and the suite's main job on the bundled samples: installs what building the programs
# needs, builds the programs alone (no tests, no benchmark) in build-demo/, and converts the
# samples, showing what each program reports. Output goes to out/. The build has a directory of
# its own, so that build/ stays configured with the tests, as a build by hand expects.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "Packages the build needs"
scripts/deps.sh build
step "Building the programs in build-demo/bin"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DREEL_TESTS=OFF
cmake --build build-demo -j2 --target programs
bin=build-demo/bin

step "The programs on the bundled samples"
rm -rf out
mkdir -p out

# lineswap: a 16 KiB ROM-like file with its data lines reversed and its two top address lines
# swapped; both permutations are their own inverse, so a second run gives the original back.
for i in $(seq 0 1023); do printf 'ROM line %06d\n' "$i"; done >out/rom.bin
$bin/lineswap 01234567 CDBA9876543210 out/rom.bin out/rom-swapped.bin
$bin/lineswap 01234567 CDBA9876543210 out/rom-swapped.bin out/rom-back.bin
cmp out/rom.bin out/rom-back.bin && echo "lineswap: out/rom.bin -> out/rom-swapped.bin -> out/rom-back.bin: round trip exact"
$bin/lineswap --divide out/rom.bin out/rom-divided.bin
$bin/lineswap --divide --reverse out/rom-divided.bin out/rom-undivided.bin
cmp <(head -c 8192 out/rom.bin) out/rom-undivided.bin &&
    echo "lineswap: --divide then --divide --reverse gives back the first 8192 bytes"

# rawpack: the bundled machine-code sample (samples/hello.asm) stored with load address 32768
# in directory 0 of a new MB-02 image. Run from out/ so the stored name is "sample".
(cd out && ../$bin/rawpack -a 32768 -o sample.mbd ../samples/hello.bin)
echo "rawpack: samples/hello.bin ($(stat -c %s samples/hello.bin) bytes) -> out/sample.mbd ($(stat -c %s out/sample.mbd) bytes, 82 x 11 x 2 sectors)"
echo "rawpack: root slot of directory 0 (sector 10): in use, name check, first sector 11"
od -A d -t x1 -j $((10 * 1024)) -N 4 out/sample.mbd | head -1
echo "rawpack: directory sector 11: the header entry, then the file's entry (type 3, name, length, address, first sector)"
od -A d -t x1 -j $((11 * 1024)) -N 64 out/sample.mbd | head -4

# reelkit and reelvault, the suite's main job: every file of the bundled sample tape (a BASIC
# program, a CODE file and a headerless block) stored in directory 1 of a new MB-02 image.
# Run from samples/ so that the new directory is named "sample" after the tape path as given.
(cd samples && ../$bin/reelkit sample.tap 1 ../out/sample-reelkit.mbd)
(cd samples && ../$bin/reelvault sample.tap 1 ../out/sample-reelvault.mbd)
echo "reelkit: samples/sample.tap -> out/sample-reelkit.mbd ($(stat -c %s out/sample-reelkit.mbd) bytes, 82 x 11 x 2)"
echo "reelvault: samples/sample.tap -> out/sample-reelvault.mbd ($(stat -c %s out/sample-reelvault.mbd) bytes, 127 x 8 x 2 in 2048 sectors)"
echo "reelkit: directory 1 (sector 11): its header entry, then the three file entries"
od -A d -t x1 -j $((11 * 1024)) -N 128 out/sample-reelkit.mbd

# unvault: every file of directory 1 of that image appended to a new tape, which must hold the
# very bytes of the original.
$bin/unvault out/sample-reelkit.mbd 1 out/sample-unvault.tap
cmp samples/sample.tap out/sample-unvault.tap &&
    echo "reelkit/unvault: samples/sample.tap -> out/sample-reelkit.mbd -> out/sample-unvault.tap: the same $(stat -c %s samples/sample.tap) bytes"

# reeldisk: a file put into that image beside the tape's, the directory listed, and the file
# taken out again, byte for byte.
$bin/reeldisk put --code 24576 --name greeting out/sample-reelkit.mbd 1 samples/hello.bin
$bin/reeldisk ls out/sample-reelkit.mbd
$bin/reeldisk get -f out/sample-reelkit.mbd 1/greeting out/hello-back.bin
cmp samples/hello.bin out/hello-back.bin &&
    echo "reeldisk: samples/hello.bin -> out/sample-reelkit.mbd -> out/hello-back.bin: the same $(stat -c %s samples/hello.bin) bytes"

# reelcopy and unreel: the bundled sample tape stored in a new D80 image, then every file of the
# image appended to a new tape, which must hold the very blocks of the original. Run from out/
# so the disk name is "sample".
(cd out && ../$bin/reelcopy ../samples/sample.tap sample.d80)
(cd out && ../$bin/unreel sample.d80 sample-back.tap)
cmp samples/sample.tap out/sample-back.tap &&
    echo "reelcopy/unreel: samples/sample.tap -> out/sample.d80 -> out/sample-back.tap: the same $(stat -c %s samples/sample.tap) bytes"
echo "reelcopy: directory sector 6 of out/sample.d80: the three entries (type letter, name, length, parameters, first sector, flag)"
od -A d -t x1 -j $((6 * 512)) -N 96 out/sample.d80

# TZX: the sample tape as a TZX file (its header, then each TAP block as it is in a standard
# speed block: ID 0x10 and a pause of 1000 ms) stored by reelcopy; its directory entries come
# out exactly as from the TAP.
tap_to_tzx() {
    local tap=$1 offset=0 size low high length
    size=$(stat -c %s "$tap")
    printf 'ZXTape!\x1a\x01\x14'
    while [ "$offset" -lt "$size" ]; do
        read -r low high < <(od -An -tu1 -j "$offset" -N 2 "$tap")
        length=$((low + high * 256 + 2))
        printf '\x10\xe8\x03'
        dd if="$tap" iflag=skip_bytes,count_bytes skip="$offset" count="$length" status=none
        offset=$((offset + length))
    done
}
tap_to_tzx samples/sample.tap >out/sample.tzx
(cd out && ../$bin/reelcopy sample.tzx sample-tzx.d80)
cmp <(od -A d -t x1 -j $((6 * 512)) -N 96 out/sample.d80) \
    <(od -A d -t x1 -j $((6 * 512)) -N 96 out/sample-tzx.d80) &&
    echo "reelcopy: out/sample.tzx -> out/sample-tzx.d80: the same directory entries as from samples/sample.tap"

# reelinfo: everything the runs above wrote, listed and verified (exit 0: every file sound).
$bin/reelinfo samples/sample.tap out/sample-reelkit.mbd out/sample-reelvault.mbd out/sample.mbd \
    out/sample.d80 out/sample-back.tap out/sample.tzx
