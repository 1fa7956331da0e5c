#!/usr/bin/env bash
# Sources the completion script as bash-completion would and checks what it offers for command
# lines typed in a directory of tapes, images and other files.
#   completion_test.sh SCRIPT BIN_DIR SOURCE_DIR
set -uo pipefail

source "$1" || exit 1
PATH="$2:$PATH"
scratch=$(mktemp -d)
images=$(mktemp -d)
trap 'rm -rf "$scratch" "$images"' EXIT
# An image whose files cp's completion lists, kept apart from the files the positions offer.
reeldisk -q cp "$3/samples/sample.tap" "$images/s.d80" || exit 1
cd "$scratch" || exit 1
touch game.tap LOUD.TZX Mixed.Tap disk.mbd big.mb02 games.d80 notes.txt rom.bin "two words.tap"
mkdir -p saves "old tapes"
touch saves/level.tzx

failures=0
# check LINE EXPECTED: completes LINE at its end (a trailing space starts a new, empty word) and
# compares the sorted candidates, one per line, with EXPECTED ("a b c").
check() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _reel_tools "${COMP_WORDS[0]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
    local want
    want=$(tr ' ' '\n' <<<"$expected" | sed 's/_/ /g' | grep -v '^$' | LC_ALL=C sort | paste -sd '|')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line': got [$got], want [$want]"
        failures=$((failures + 1))
    fi
}

# Expected lists are space-separated; an underscore stands for a space inside a name.
tapes="LOUD.TZX Mixed.Tap game.tap two_words.tap old_tapes saves"
mb02="big.mb02 disk.mbd old_tapes saves"
d80="games.d80 old_tapes saves"

# Each position takes its own kind of file, by extension in any letter case.
check "reelkit " "$tapes"
check "reelkit game.tap 3 " "$mb02"
check "reelvault g" "game.tap"
check "reelcopy game.tap " "$d80"
check "reelcopy game.tap games.d80 " "p P"
check "unreel " "$d80"
check "unreel games.d80 " "$tapes"
check "reelinfo " "$tapes big.mb02 disk.mbd games.d80"
check "reelinfo game.tap " "$tapes big.mb02 disk.mbd games.d80"
check "reelinfo saves/" "saves/level.tzx"
check "lineswap 0123 0123 " "$tapes big.mb02 disk.mbd games.d80 notes.txt rom.bin"
check "rawpack -o " "$mb02"
check "rawpack -nt 80 r" "rom.bin"

# unvault's directory number may be left out: the tape moves up one place.
check "unvault " "$mb02"
check "unvault disk.mbd " "$tapes"
check "unvault disk.mbd 3 " "$tapes"
check "unvault disk.mbd 3 game.tap " "p P"
check "unvault disk.mbd game.tap " "p P"

# reeldisk: a subcommand, an image of either format, then a host file for put and get.
check "reeldisk " "cp get label ls mkdir mv new put rm rmdir"
check "reeldisk m" "mkdir mv"
check "reeldisk n" "new"
check "reeldisk new --format " "mb02 d80"
check "reeldisk new --geometry 4" "40x9x2 40x9x1"
check "reeldisk new --format d80 --geometry 40x9x1 " "big.mb02 disk.mbd games.d80 old_tapes saves"
check "reeldisk new --g" "--geometry"
check "reeldisk -q ls " "big.mb02 disk.mbd games.d80 old_tapes saves"
check "reeldisk put disk.mbd 3 r" "rom.bin"
check "reeldisk put --name x games.d80 n" "notes.txt"
check "reeldisk --t" "--tap"
check "reeldisk --k" "--keep-going"
# cp: every container, and the places inside an image with the image in front of them.
check "reeldisk cp " "$tapes big.mb02 disk.mbd games.d80"
check "reeldisk cp game.tap g" "game.tap games.d80"
check "reeldisk cp $images/s.d80:" "$images/s.d80:hello $images/s.d80:code $images/s.d80:BODY\\_\\_\\_\\_\\_A"
check "reeldisk cp $images/s.d80:c" "$images/s.d80:code"

# Options, each program its own; option values do not count as positions.
check "reelkit --" "--help --version --quiet --strict --name"
check "reelkit -n MYDISK " "$tapes"
check "reelkit --name MYDISK game.tap 3 " "$mb02"
check "reelkit -q game.tap 3 " "$mb02"
check "reelcopy -" "- -h --help -V --version -q --quiet --strict -n --name"
check "unvault -" "- -h --help -V --version -q --quiet --strict --keep-going"
check "unreel --q" "--quiet"
check "unreel --k" "--keep-going"
check "unreel --strict --keep-going " "$d80"
check "reelinfo --" "--help --version --json"
check "reelinfo -- " "$tapes big.mb02 disk.mbd games.d80"
check "rawpack -" "-h --help -V --version -v -q --quiet -nt -ns -nsur -d --dir -a -o -n --name"
check "rawpack -ns" "-ns -nsur"
check "rawpack -d " ""
check "rawpack -n " ""
check "lineswap -" "-h --help -V --version --divide"
check "lineswap --divide --" "--reverse"
check "lineswap --divide --reverse " "$tapes big.mb02 disk.mbd games.d80 notes.txt rom.bin"

# A directory name given with its path, and the program started by a path.
check "./reelkit game.tap 3 sa" "saves"
check "/usr/bin/unreel games.d80 saves/" "saves/level.tzx"

# Nothing to offer for a directory number or beyond the last argument.
check "reelkit game.tap " ""
check "reelkit game.tap 3 disk.mbd " ""

if ((failures > 0)); then
    echo "$failures completion checks failed"
    exit 1
fi
echo "all completion checks passed"
