#!/usr/bin/env bash
# The Windows programs of build-windows/bin (scripts/build-windows.sh) under Wine: every test
# that starts the programs (ctest label `programs`), then the check that they leave the same
# bytes as the Linux programs. The tests are the release build's own (build/, built when
# missing), pointed at the Windows programs by the environment, so that each program starts as
# `wine PROGRAM.exe`. Wine keeps its own files in build-windows/wine/; no display and no
# standard input are needed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh wine
scripts/deps.sh test

# The test script's release build, so that either reuses the other.
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2 --target program_tests programs reel_bench

export WINEPREFIX=$PWD/build-windows/wine
trap 'wineserver --kill' EXIT
source scripts/wine-session.sh

export REEL_PROGRAM_DIR=$PWD/build-windows/bin REEL_PROGRAM_SUFFIX=.exe REEL_PROGRAM_LAUNCHER=wine
# Wine itself fails now and then: about once in a thousand tests here, a program it was to start
# ended with exit code 1 before printing anything. A test that fails is run again, up to twice;
# one that fails on the programs' own account fails every time.
ctest --test-dir build -L programs --output-on-failure -j2 --repeat until-pass:3
for attempt in 1 2 3; do
    if tests/windows/compare.sh "$PWD/build/bin" "$REEL_PROGRAM_DIR" "$PWD/build/bench/reel_bench" \
        "$PWD" wine; then
        echo "The Windows programs leave the bytes the Linux programs leave"
        exit 0
    fi
    echo "The comparison with the Linux programs failed (attempt $attempt of 3)" >&2
done
exit 1
