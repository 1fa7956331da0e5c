#!/usr/bin/env bash
# The Windows programs, cross-built with MinGW-w64:
#   scripts/build-windows.sh          installs what it needs, builds every program as one static
#                                     .exe in build-windows/bin/ and zips them with the manual
#                                     pages as text and the licence:
#                                     build-windows/reel-tools-VERSION-windows-x86_64.zip
#   scripts/build-windows.sh --test   that, then runs the tests that start the programs, with
#                                     the Windows programs under Wine, and compares their output
#                                     with the Linux programs' (build/bin/, built when missing)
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

if $test; then
    scripts/deps.sh wine
else
    scripts/deps.sh windows
fi

out=build-windows
scripts/configure.sh "$out" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
                     -DCMAKE_BUILD_TYPE=Release -DREEL_TESTS=OFF
cmake --build "$out" -j2 --target programs hold_open

# A program that needs a DLL beside it is no single .exe: only the system's own may be imported.
system_dlls='^(kernel32|msvcrt|shell32|user32|advapi32|ntdll|ucrtbase|api-ms-win-.*)\.dll$'
for exe in "$out"/bin/*.exe; do
    while read -r dll; do
        if ! [[ ${dll,,} =~ $system_dlls ]]; then
            echo "$exe imports $dll, which Windows does not ship" >&2
            exit 1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }')
done

# The zip: the programs, and each manual page as text with Windows line ends.
stage=$out/zip/reel
rm -rf "$out/zip"
mkdir -p "$stage"
cp "$out"/bin/*.exe "$stage"/
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
for page in man/*.1; do
    name=$(basename "$page" .1)
    groff -man -Tutf8 -rHY=0 -P-cbou "$page" | sed 's/$/\r/' >"$stage/$name.txt"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
zip=reel-tools-$version-windows-x86_64.zip
rm -f "$out"/reel-*windows-x86_64.zip
(cd "$out/zip" && zip -q -X -r "../$zip" reel)
echo "Windows programs in $out/bin/, zipped with the manual pages in $out/$zip"

if $test; then
    scripts/test-windows.sh
fi
