#!/usr/bin/env bash
# The Windows programs of build-windows/bin (scripts/build-windows.sh) under Wine: every test
# that starts the programs (ctest label `programs`), then the check that they leave the same
# bytes as the Linux programs. The tests themselves are built for Linux in
# build-windows/tests/ and start each program as `wine PROGRAM.exe`. Wine keeps its own files in
# build-windows/wine/; no display and no standard input are needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh wine
scripts/deps.sh test

export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all
# Wine turns the command line given on Linux into the program's UTF-16 one by the locale's
# character set: UTF-8, so that names beyond ASCII arrive as they are.
export LC_ALL=C.UTF-8
# No Mono or Gecko install prompts when the prefix is made, and no window.
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# One server for the whole run, instead of one starting and stopping around every program (one
# left running by an earlier run serves as well).
mkdir -p "$WINEPREFIX"
wineserver --persistent=600 || true
trap 'wineserver --kill' EXIT
# The prefix's service processes start now, with their output in a log: they outlive the
# programs that start them and would hold any pipe they inherit open until the server ends.
wine wineboot --init </dev/null >build-windows/wine-boot.log 2>&1

tests=build-windows/tests
cmake -S . -B "$tests" -DCMAKE_BUILD_TYPE=Release -DREEL_PROGRAM_DIR="$PWD/build-windows/bin" \
      -DREEL_PROGRAM_SUFFIX=.exe -DREEL_PROGRAM_LAUNCHER=wine
cmake --build "$tests" -j2 --target program_tests
# Wine itself fails now and then: once in about a thousand tests here, a program's message to
# standard error never reached the pipe. A test that fails is run again, up to twice; one that
# fails on the programs' own account fails every time.
ctest --test-dir "$tests" -L programs --output-on-failure -j2 --repeat until-pass:3
