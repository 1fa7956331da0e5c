#!/usr/bin/env bash
# Configures a build directory: scripts/configure.sh DIR [cmake options...]. A new one gets
# Ninja and, where installed, ccache, so that a second run, or a fresh clone on a machine that
# built the suite before, compiles only what changed; an existing one keeps what it was first
# configured with. The release build in build/ is the test suite's, the Debian package's and
# the Windows tests':  scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: $0 DIR [cmake options...]}
shift
fresh=()
if [ ! -f "$dir/CMakeCache.txt" ]; then
    command -v ninja >/dev/null && fresh=(-G Ninja)
    # Paths inside the tree reach ccache relative to the build directory, so that build
    # directories side by side, and clones elsewhere, share what was compiled.
    command -v ccache >/dev/null &&
        fresh+=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=$PWD;ccache")
fi
cmake -S . -B "$dir" "${fresh[@]}" "$@" >/dev/null
