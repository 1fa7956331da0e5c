#!/usr/bin/env bash
# The whole test suite: a release build with GCC, then a Clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer, each running every test, then the Windows programs under Wine,
# then a minute of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
scripts/format.sh --check

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREEL_SANITIZE=ON \
      -DCMAKE_CXX_COMPILER=clang++
cmake --build build-sanitize -j2
ctest --test-dir build-sanitize --output-on-failure -j2

# The Windows programs, cross-built and run under Wine by the same program tests, then compared
# byte for byte with the Linux programs of build/bin.
scripts/build-windows.sh --test

# A short run of every fuzz target (build-fuzz): a regression that an input reaches fails here.
scripts/fuzz.sh 60
