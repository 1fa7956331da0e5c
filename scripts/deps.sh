#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, when any is missing.
set -euo pipefail

packages=(cmake make g++ clang clang-format libclang-rt-14-dev libgtest-dev valgrind
          zmakebas pasmo fuse-emulator-utils nlohmann-json3-dev python3 python3-jsonschema)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
