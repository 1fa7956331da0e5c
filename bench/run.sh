#!/usr/bin/env bash
# Times each program's largest job against `cp` of a file as large as the job's output (for
# reelinfo, of the image it reads), in the same directory on a tmpfs (/dev/shm) so that no disk
# blurs the figures. Job and copy run in turn, after one untimed run of each; the table gives the
# medians, the median of the ratios of neighbouring runs, the peak resident memory and the
# instructions one run executes under callgrind (a figure that does not drift with the machine's
# load).
#
# Usage: bench/run.sh [runs]    (default 21; BUILD_DIR picks the build, default build)
# Needs valgrind for the instruction counts. With WINDOWS_BIN=build-windows/bin (made by
# scripts/build-windows.sh) the same jobs run again with the Windows programs under Wine, times
# only: for information, since Wine is not Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${1:-21}
build=${BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target reelkit reelvault rawpack reelcopy unreel unvault lineswap reelinfo reeldisk \
    reel_bench >/dev/null
bin=$(cd "$build/bin" && pwd)
tool=$(cd "$build/bench" && pwd)/reel_bench
windows_bin=""
if [ -n "${WINDOWS_BIN:-}" ]; then
    windows_bin=$(cd "$WINDOWS_BIN" && pwd)
fi

shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
work=$(mktemp -d "$shm/reel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Inputs, made with the suite's own tape writer and programs.
"$tool" mb02-tape kit-small.tap 1804 1024
"$tool" mb02-tape kit-large.tap 1804 65533
"$tool" mb02-tape vault-small.tap 2048 1024
"$tool" mb02-tape vault-large.tap 2048 65533
"$tool" d80-tape copy.tap
# The most rawpack stores in 16384 sectors: a link word reaches sector 16127 at most, and 68
# sectors hold the layout and the directory.
"$tool" random rawpack.bin $(((16128 - 68) * 1024))
"$tool" random rom.bin 65536
"$tool" mb02-tape disk-half.tap 900 1024
"$tool" random disk.bin 49152
if [ -x "$bin/reelcopy" ]; then
    "$bin/reelcopy" copy.tap full.d80 >/dev/null
fi
if [ -x "$bin/reeldisk" ]; then
    "$bin/reeldisk" cp -q copy.tap copy.pzx
fi
# Full images for reelinfo to list and verify: as many files as the disks hold, and the largest
# geometry with one file, so that the times show how listing grows with the image.
"$bin/reelkit" kit-small.tap 3 info-kit.mbd >/dev/null
"$bin/reelvault" vault-small.tap 3 info-vault.mbd >/dev/null
"$bin/rawpack" -nt 128 -ns 64 -nsur 2 -o info-raw.mbd rawpack.bin
"$bin/reelkit" disk-half.tap 3 disk.mbd >/dev/null
if [ -x "$bin/reelkit" ]; then
    "$bin/reelkit" kit-large.tap 3 full.mbd >/dev/null
fi

have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1

instructions() { # output to remove first, then the command
    local fresh=$1
    shift
    if [ $have_valgrind -eq 0 ]; then
        echo "-"
        return
    fi
    rm -f "$fresh"
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" </dev/null >/dev/null \
        2>callgrind.txt
    awk '/Collected :/ { print $NF }' callgrind.txt
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ms() { awk -v n="$1" 'BEGIN { printf "%.2f", n / 1e6 }'; }
millions() { [ "$1" = "-" ] && echo "-" || awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }

load() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
printf '%s runs of each job and of its copy, in turn, in %s; load average %s\n\n' "$runs" \
    "$shm" "$(load)"
# How the programs are started: as they are, or (the Windows ones) through Wine.
launch=""
suffix=""

job() { # name, output file, program, arguments...
    local name=$1 output=$2 program=$3
    shift 3
    if [ ! -x "$bin/$program$suffix" ]; then
        printf '| %-26s | %s |\n' "$name" "not built"
        return
    fi
    local command="$launch$bin/$program$suffix $*"
    rm -f "$output"
    if { [ "$program" = unreel ] || [ "$program" = reeldisk ]; } && [ ! -s full.d80 ]; then
        printf '| %-26s | %s |\n' "$name" "needs reelcopy to make its image"
        return
    fi
    if [ "$program" = unvault ] && { [ ! -s full.mbd ] || [ ! -s info-kit.mbd ]; }; then
        printf '| %-26s | %s |\n' "$name" "needs reelkit to make its image"
        return
    fi
    if ! $command </dev/null >/dev/null 2>&1 || [ ! -s "$output" ]; then
        printf '| %-26s | %s |\n' "$name" "failed: $command"
        return
    fi
    local size
    size=$(stat -c %s "$output")
    cp "$output" baseline.src
    local figures
    figures=$("$tool" time "$runs" "$output" baseline.dst "$command" "cp baseline.src baseline.dst")
    read -r job_ns cp_ns ratio job_kib cp_kib <<<"$figures"
    local job_ir cp_ir
    # shellcheck disable=SC2086
    job_ir=$(instructions "$output" $command)
    cp_ir=$(instructions baseline.dst cp baseline.src baseline.dst)
    printf '| %-26s | %9s | %9s | %9s | %6.2f | %9s | %9s | %10s | %10s |\n' "$name" "$size" \
        "$(ms "$job_ns")" "$(ms "$cp_ns")" "$ratio" "$(mib "$job_kib")" \
        "$(mib $((size / 1024 + 8192)))" "$(millions "$job_ir")" "$(millions "$cp_ir")"
    rm -f "$output" baseline.src baseline.dst
}

read_job() { # name, input file, program, arguments...: a job on an existing file, against cp of it
    local name=$1 input=$2 program=$3
    shift 3
    local command="$launch$bin/$program$suffix $*"
    if ! $command </dev/null >/dev/null 2>&1; then
        printf '| %-26s | %s |\n' "$name" "failed: $command"
        return
    fi
    local size figures job_ir cp_ir
    size=$(stat -c %s "$input")
    figures=$("$tool" time "$runs" nothing.out baseline.dst "$command" "cp $input baseline.dst")
    read -r job_ns cp_ns ratio job_kib cp_kib <<<"$figures"
    # shellcheck disable=SC2086
    job_ir=$(instructions nothing.out $command)
    cp_ir=$(instructions baseline.dst cp "$input" baseline.dst)
    printf '| %-26s | %9s | %9s | %9s | %6.2f | %9s | %9s | %10s | %10s |\n' "$name" "$size" \
        "$(ms "$job_ns")" "$(ms "$cp_ns")" "$ratio" "$(mib "$job_kib")" \
        "$(mib $((size / 1024 + 8192)))" "$(millions "$job_ir")" "$(millions "$cp_ir")"
    rm -f baseline.dst
}

every_job() {
    job "reelkit, 1 KiB files" kit-small.mbd reelkit kit-small.tap 3 kit-small.mbd
    job "reelkit, 64 KiB files" kit-large.mbd reelkit kit-large.tap 3 kit-large.mbd
    job "reelvault, 1 KiB files" vault-small.mbd reelvault vault-small.tap 3 vault-small.mbd
    job "reelvault, 64 KiB files" vault-large.mbd reelvault vault-large.tap 3 vault-large.mbd
    job "rawpack, 16384 sectors" rawpack.mbd rawpack -nt 128 -ns 64 -nsur 2 -o rawpack.mbd rawpack.bin
    job "reelcopy, 128 files" copy.d80 reelcopy copy.tap copy.d80
    job "unreel, full D80 image" unreel.tap unreel full.d80 unreel.tap
    job "reelcopy, 128 files, PZX" copy-pzx.d80 reelcopy copy.pzx copy-pzx.d80
    job "unreel, full D80 to PZX" unreel.pzx unreel full.d80 unreel.pzx
    job "unvault, full MB-02 image" unvault.tap unvault full.mbd 3 unvault.tap
    job "unvault, 1 KiB files" unvault-small.tap unvault info-kit.mbd 3 unvault-small.tap
    job "lineswap, 16 address lines" swapped.bin lineswap 54320761 FEDCBA9876543210 rom.bin \
        swapped.bin

    read_job "reelinfo, full reelkit image" info-kit.mbd reelinfo info-kit.mbd
    read_job "reelinfo, full reelvault" info-vault.mbd reelinfo info-vault.mbd
    read_job "reelinfo --json, reelvault" info-vault.mbd reelinfo --json info-vault.mbd
    read_job "reelinfo, 16384 sectors" info-raw.mbd reelinfo info-raw.mbd
    # A file put into and taken out of a full-size image that holds hundreds of files already,
    # each run replacing the last one's, against cp of the image.
    read_job "reeldisk put, 48 KiB file" disk.mbd reeldisk put -q -f disk.mbd 3 disk.bin
    read_job "reeldisk get, 48 KiB file" disk.mbd reeldisk get -f disk.mbd 3/disk disk.out
    # Every file of a full D80 image into a new MB-02 image, against cp of the new image.
    job "reeldisk cp, D80 to MB-02" migrated.mbd reeldisk cp -q full.d80 migrated.mbd:3/
}

table_head() {
    printf '| %-26s | %9s | %9s | %9s | %6s | %9s | %9s | %10s | %10s |\n' job output \
        "median ms" "cp ms" ratio "peak MiB" "limit MiB" "job Minstr" "cp Minstr"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' ---------------------------- ----------: \
        ----------: ----------: -------: ----------: ----------: -----------: -----------:
}

table_head
every_job

if [ -n "${WINDOWS_BIN:-}" ]; then
    bin=$windows_bin
    suffix=.exe
    launch="wine "
    have_valgrind=0 # the instructions would be Wine's
    export WINEPREFIX=${WINEPREFIX:-$(dirname "$bin")/wine}
    source "$repo/scripts/wine-session.sh"
    printf '\nThe Windows programs of %s under %s (for information: Wine is not Windows;\n' \
        "$windows_bin" "$(wine --version)"
    printf 'peak memory is that of the wine process that starts the program)\n\n'
    table_head
    every_job
    wineserver --kill
fi
printf '\nload average at the end: %s (a busy machine spreads the times; compare the ratios)\n' \
    "$(load)"
