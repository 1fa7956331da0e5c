#!/usr/bin/env bash
# The whole test suite: a release build with GCC running every test, the Debian package made
# from it, installed and run, a Clang build with AddressSanitizer and UndefinedBehaviorSanitizer
# running every test, the Windows programs under Wine, then a short run of every fuzz target.
# FUZZ_SECONDS sets that run's length per target (default 20; scripts/fuzz.sh runs longer ones).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
scripts/format.sh --check

scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

scripts/package.sh --test

scripts/configure.sh build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREEL_SANITIZE=ON \
                     -DCMAKE_CXX_COMPILER=clang++
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure -j2

# The Windows programs, cross-built and run under Wine by the release build's program tests,
# then compared byte for byte with the Linux programs of build/bin.
scripts/build-windows.sh --test

# Every fuzz target from its seeds and saved regressions (and what earlier runs found): a
# regression that an input reaches fails here.
scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
