#!/usr/bin/env bash
# Installs the Debian packages that are missing for a purpose:
#   scripts/deps.sh build   what building the programs needs (the demo)
#   scripts/deps.sh test    that, and what the test suite, the sanitizer build and the fuzz
#                           targets need
#   scripts/deps.sh package that, and what building and checking the Debian package needs
#   scripts/deps.sh windows what cross-building the Windows programs and their zip needs
#   scripts/deps.sh wine    that, and Wine to run them (the Windows part of the test suite)
set -euo pipefail

build_packages=(cmake make ninja-build ccache g++ nlohmann-json3-dev)
test_packages=(clang clang-format libclang-rt-14-dev libgtest-dev valgrind zmakebas pasmo
               fuse-emulator-utils python3 python3-jsonschema jq)
package_packages=(dpkg-dev lintian man-db)
windows_packages=(cmake make g++-mingw-w64-x86-64 nlohmann-json3-dev groff-base zip)

case "${1:-}" in
build) packages=("${build_packages[@]}") ;;
test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
windows) packages=("${windows_packages[@]}") ;;
wine) packages=("${windows_packages[@]}" wine wine64) ;;
*)
    echo "usage: $0 build|test|package|windows|wine" >&2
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
