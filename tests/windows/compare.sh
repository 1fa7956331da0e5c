#!/usr/bin/env bash
# The Windows programs against the Linux ones: every job below runs once with each, in a
# directory of its own that starts with the same files, and any difference fails the check: exit
# code, standard output, standard error, the names and bytes of the files left behind. The only
# bytes allowed to differ are the disk ID that a newly formatted image draws from the clock.
#
#   compare.sh LINUX_BIN WINDOWS_BIN BENCH_TOOL SOURCE_DIR [LAUNCHER...]
set -euo pipefail
linux=${1:?usage: compare.sh LINUX_BIN WINDOWS_BIN BENCH_TOOL SOURCE_DIR [LAUNCHER...]}
windows=${2:?}
tool=${3:?}
source=${4:?}
shift 4
launcher=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=$work/inputs
mkdir -p "$inputs"
cd "$inputs"

# Samples, generated tapes and files, and images made from them by the Linux programs.
cp "$source/samples/sample.tap" "$source/samples/hello.bin" .
"$tool" mb02-tape kit.tap 1804 1024
"$tool" mb02-tape vault.tap 2048 65533
"$tool" d80-tape full.tap
"$tool" random raw.bin 300000
"$tool" random rom.bin 65536
head -c 1000 sample.tap >cut.tap
if command -v tapeconv >/dev/null; then
    tapeconv sample.tap sample.tzx
fi
"$linux/reelkit" sample.tap 3 kit.mbd >/dev/null
"$linux/reelvault" vault.tap 7 vault.mbd >/dev/null
"$linux/reelcopy" sample.tap copy.d80 >/dev/null
"$linux/rawpack" -a 24576 -o raw.mbd hello.bin
head -c 500000 kit.mbd >cut.mbd
# Names beyond ASCII, and a directory deeper than Windows' old limit of 260 characters a path.
cp sample.tap "gämé ß.tap"
deep=$(printf 'directory-%02d/' $(seq 1 25))
deep=${deep%/}
mkdir -p "$deep"
cp sample.tap kit.mbd "$deep"

failures=0
jobs=0
fail() {
    echo "DIFFERS: $*"
    failures=$((failures + 1))
}

# Offsets (from 1, as cmp -l counts) of the disk ID of a new image: the MB-02 boot sector's check
# byte and 32 bytes of ID, the D80 system sector's two bytes.
random_id() {
    case $1 in
    mb02) [ "$2" -eq 23 ] || { [ "$2" -ge 65 ] && [ "$2" -le 96 ]; } ;;
    d80) [ "$2" -eq 203 ] || [ "$2" -eq 204 ] ;;
    *) false ;;
    esac
}

# job [NEW_IMAGE:KIND] PROGRAM ARGUMENTS...: KIND (mb02, d80) allows NEW_IMAGE its random ID.
job() {
    local fresh="" kind=""
    if [[ $1 == *:mb02 || $1 == *:d80 ]]; then
        fresh=${1%:*}
        kind=${1##*:}
        shift
    fi
    local program=$1
    shift
    jobs=$((jobs + 1))
    rm -rf "$work/linux" "$work/windows"
    cp -r "$inputs" "$work/linux"
    cp -r "$inputs" "$work/windows"
    local linux_code=0 windows_code=0
    (cd "$work/linux" && "$linux/$program" "$@") </dev/null >"$work/linux.out" \
        2>"$work/linux.err" || linux_code=$?
    (cd "$work/windows" && "${launcher[@]}" "$windows/$program.exe" "$@") </dev/null \
        >"$work/windows.out" 2>"$work/windows.err" || windows_code=$?
    local what="$program $*"
    [ "$linux_code" -eq "$windows_code" ] || fail "$what: exit code $linux_code on Linux, $windows_code on Windows"
    cmp -s "$work/linux.out" "$work/windows.out" || fail "$what: standard output"
    # The system's reason after a file that failed is its own words on each system: the line
    # must be there, naming the same file, but its reason is not compared.
    local stream
    for stream in linux windows; do
        perl -pe 'BEGIN { ($p, @a) = @ARGV; @ARGV = () }
                     for $a (@a) { s/^\Q$p\E: \Q$a\E: .*$/$p: $a: REASON/ }' \
            "$program" "$@" <"$work/$stream.err" >"$work/$stream.err.masked"
    done
    cmp -s "$work/linux.err.masked" "$work/windows.err.masked" || fail "$what: standard error"
    local linux_files windows_files
    linux_files=$(cd "$work/linux" && find . -type f | sort)
    windows_files=$(cd "$work/windows" && find . -type f | sort)
    if [ "$linux_files" != "$windows_files" ]; then
        fail "$what: files left: $(echo $linux_files) / $(echo $windows_files)"
        return
    fi
    local name offset
    while read -r name; do
        if cmp -s "$work/linux/$name" "$work/windows/$name"; then
            continue
        fi
        if [ "$name" != "./$fresh" ] || [ "$(stat -c %s "$work/linux/$name")" -ne "$(stat -c %s "$work/windows/$name")" ]; then
            fail "$what: $name"
            continue
        fi
        while read -r offset _; do
            if ! random_id "$kind" "$offset"; then
                fail "$what: $name at byte $((offset - 1))"
                break
            fi
        done < <(cmp -l "$work/linux/$name" "$work/windows/$name" || true)
    done <<<"$linux_files"
}

job new.mbd:mb02 reelkit sample.tap 3 new.mbd
job new.mbd:mb02 reelkit kit.tap 0 new.mbd
job reelkit sample.tap 4 kit.mbd
job reelkit cut.tap 9 kit.mbd
job reelkit cut.mbd 9 kit.mbd
job reelkit sample.tap 3 cut.mbd
job reelkit sample.tap 3 vault.mbd
job reelkit sample.tap 256 kit.mbd
job reelkit missing.tap 3 kit.mbd
job reelkit kit.tap 5 kit.mbd
job new.mbd:mb02 reelvault sample.tap 3 new.mbd
job reelvault vault.tap 8 vault.mbd
job reelvault sample.tap 3 kit.mbd
job new.mbd:mb02 rawpack -nt 80 -ns 10 -nsur 2 -o new.mbd
job rawpack -a 24576 hello.bin
job rawpack -d 5 -o raw.mbd hello.bin
job rawpack -nt 128 -ns 64 -nsur 2 -o big.mbd raw.bin
job rawpack -o raw.mbd missing.bin
job rawpack --help
job new.d80:d80 reelcopy sample.tap new.d80
job new.d80:d80 reelcopy full.tap new.d80
job reelcopy sample.tap copy.d80
job reelcopy kit.tap copy.d80
job reelcopy sample.tap kit.mbd
job unreel copy.d80 out.tap
job unreel copy.d80 sample.tap
job unreel copy.d80 out.tzx
job unreel kit.mbd out.tap
job unvault kit.mbd 3 out.tap
job unvault vault.mbd out.tap
job unvault kit.mbd 3 sample.tap
job unvault cut.mbd out.tap
job unvault kit.mbd 4 out.tap
job unreel copy.d80 -
job unvault kit.mbd 3 -
job unvault kit.mbd 3
job unreel -q copy.d80 out.tap
job reelkit -q sample.tap 256 kit.mbd
job reelcopy --quiet sample.tap copy.d80
job unvault kit.mbd 3 out.tap -q
job lineswap 54320761 FEDCBA9876543210 rom.bin swapped.bin
job lineswap --divide rom.bin divided.bin
job lineswap --divide --reverse rom.bin rom.bin
job lineswap 01 01 missing.bin out.bin
job reelinfo sample.tap cut.tap kit.mbd vault.mbd cut.mbd copy.d80 raw.mbd hello.bin
job reelinfo --json sample.tap kit.mbd vault.mbd copy.d80 raw.mbd
job "ñew ß.mbd:mb02" reelkit "gämé ß.tap" 3 "ñew ß.mbd"
job "ñew ß.d80:d80" reelcopy "gämé ß.tap" "ñew ß.d80"
job rawpack -o "ñew ß.mbd" "gämé ß.tap"
job "$deep/new.mbd:mb02" reelkit "$deep/sample.tap" 3 "$deep/new.mbd"
job reelkit "$deep/sample.tap" 3 "$deep/kit.mbd"
job unvault "$deep/kit.mbd" 3 "$deep/sample.tap"
job reelinfo "$deep/kit.mbd" "gämé ß.tap"
job reeldisk ls kit.mbd
job reeldisk ls copy.d80
job reeldisk get kit.mbd 3/code
job reeldisk get --tap copy.d80 hello "ñew ß.tap"
job reeldisk get kit.mbd 3/code -
job reeldisk put --program 10 kit.mbd 3 hello.bin
job reeldisk put -n "ñew" copy.d80 "gämé ß.tap"
job reeldisk rm kit.mbd 3/hello 3/#3
job reeldisk mv copy.d80 code screen
job reeldisk mkdir kit.mbd 9 nine
job reeldisk rmdir kit.mbd 3
job reeldisk label raw.mbd "ß disk"
job reeldisk put "$deep/kit.mbd" 3 "$deep/sample.tap"
if [ -f sample.tzx ]; then
    job new.mbd:mb02 reelkit sample.tzx 3 new.mbd
    job new.d80:d80 reelcopy sample.tzx new.d80
    job unvault kit.mbd 3 sample.tzx
    job reelinfo sample.tzx
fi

echo "$jobs jobs, $failures with differences between the Linux and the Windows programs"
[ "$failures" -eq 0 ]
