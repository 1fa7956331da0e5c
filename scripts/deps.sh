#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   scripts/deps.sh build   what building the programs needs (the demo)
#   scripts/deps.sh test    that, and what the test suite, the sanitizer build and the fuzz
#                           targets need
set -euo pipefail

build_packages=(cmake make g++ nlohmann-json3-dev)
test_packages=(clang clang-format libclang-rt-14-dev libgtest-dev valgrind zmakebas pasmo
               fuse-emulator-utils python3 python3-jsonschema jq)

case "${1:-}" in
build) packages=("${build_packages[@]}") ;;
test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: $0 build|test" >&2
    exit 1
    ;;
esac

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
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
