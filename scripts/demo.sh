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
