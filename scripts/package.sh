#!/usr/bin/env bash
# The Debian package of the suite, built with CPack from the release build in build/:
#   scripts/package.sh          installs what it needs, builds the programs and
#                               build/reel-tools_VERSION_amd64.deb, and checks it with lintian
#   scripts/package.sh --test   that, then installs the package into this machine (dpkg -i),
#                               runs every installed program's --version, finds every manual
#                               page with man -w, and removes the package again (dpkg -r)
set -euo pipefail
cd "$(dirname "$0")/.."

test=false
case "${1:-}" in
"") ;;
--test) test=true ;;
*)
    echo "usage: $0 [--test]" >&2
    exit 1
    ;;
esac

scripts/deps.sh package

# The test script's release build, so that either reuses the other.
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2 --target programs package_files
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
deb=build/reel-tools_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
(cd build && cpack -G DEB >/dev/null)
[ -f "$deb" ] || {
    echo "cpack did not make $deb" >&2
    exit 1
}

# Debian's own checks, each tag that remains explained in packaging/lintian-overrides.
lintian --fail-on error,warning --info "$deb"
echo "Debian package: $deb"

$test || exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" dpkg -i "$deb"
trap '"${sudo[@]}" dpkg -r reel-tools >/dev/null' EXIT
failed=0
while read -r path; do
    case $path in
    /usr/bin/*)
        # The program's own banner, then the suite's version on the last line.
        if ! last=$("$path" --version | tail -n 1) || [ "$last" != "reel-tools $version" ]; then
            echo "$path --version: expected 'reel-tools $version' last, got '$last'" >&2
            failed=1
        fi
        ;;
    /usr/share/bash-completion/completions/*)
        # Whichever name bash-completion loads it by, the script completes that program.
        program=$(basename "$path")
        if ! bash -c 'source "$1" && complete -p "$2"' - "$path" "$program" >/dev/null; then
            echo "$path sets no completion for $program" >&2
            failed=1
        fi
        ;;
    /usr/share/man/man1/*.1.gz)
        page=$(basename "$path" .1.gz)
        if ! found=$(man -w "$page") || [ "$found" != "$path" ]; then
            echo "man -w $page: expected $path, got '${found:-nothing}'" >&2
            failed=1
        fi
        ;;
    esac
done < <(dpkg -L reel-tools)
# Every program the build made and every page in man/, none left out.
programs=$(dpkg -L reel-tools | grep -c '^/usr/bin/.')
pages=$(dpkg -L reel-tools | grep -c '^/usr/share/man/man1/.')
built=$(find build/bin -maxdepth 1 -type f -executable | wc -l)
written=$(find man -maxdepth 1 -name '*.1' | wc -l)
if [ "$programs" -ne "$built" ] || [ "$pages" -ne "$written" ]; then
    echo "the package holds $programs programs and $pages manual pages, not $built and $written" >&2
    failed=1
fi
[ $failed -eq 0 ] && echo "package test: $programs programs and $pages manual pages installed and removed"
exit $failed
