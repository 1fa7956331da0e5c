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

export WINEPREFIX=$PWD/build-windows/wine
trap 'wineserver --kill' EXIT
source scripts/wine-session.sh

tests=build-windows/tests
cmake -S . -B "$tests" -DCMAKE_BUILD_TYPE=Release -DREEL_PROGRAM_DIR="$PWD/build-windows/bin" \
      -DREEL_PROGRAM_SUFFIX=.exe -DREEL_PROGRAM_LAUNCHER=wine
cmake --build "$tests" -j2 --target program_tests
# Wine itself fails now and then: about once in a thousand tests here, a program it was to start
# ended with exit code 1 before printing anything. A test that fails is run again, up to twice;
# one that fails on the programs' own account fails every time.
ctest --test-dir "$tests" -L programs --output-on-failure -j2 --repeat until-pass:3
