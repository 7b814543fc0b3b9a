#!/usr/bin/env bash
# The Windows zip: built by tools/package, it holds exactly the program, its PrintFile.EXE
# name, the README and the license as text, and the program in it runs under Wine.
#   zip_test.sh <source dir> <Windows build dir>
set -euo pipefail
src=$1 build=$2
fail() { echo "zip_test: $*" >&2; exit 1; }

zip=$("$src/tools/package" zip "$build")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $zip == "$build/tarnwick-$version-windows-amd64.zip" ]] || fail "zip named $zip"

top=tarnwick-$version-windows-amd64
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="$top/ $top/LICENSE.txt $top/PrintFile.EXE $top/README.txt $top/tarnwick.exe "
[[ $listed == "$expected" ]] || fail "the zip holds: $listed; expected: $expected"

out=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-zip.XXXXXX")
trap 'rm -rf "$out"' EXIT
unzip -q "$zip" -d "$out"
dir=$out/$top
cmp -s "$dir/tarnwick.exe" "$dir/PrintFile.EXE" || fail "PrintFile.EXE is not tarnwick.exe"
head -c 2 "$dir/tarnwick.exe" | grep -q MZ || fail "tarnwick.exe is no Windows program"
grep -q $'^# tarnwick\r$' "$dir/README.txt" || fail "README.txt is not the README with CRLF line ends"
grep -q 'MIT License' "$dir/LICENSE.txt" || fail "LICENSE.txt is not the license"
# What a Windows user sees, and that the program needs no DLL from the build machine.
x86_64-w64-mingw32-objdump -p "$dir/tarnwick.exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' |
  while read -r dll; do
    case $dll in
      kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | winhttp.dll | \
        msvcrt.dll | ws2_32.dll | crypt32.dll | api-ms-win-*) ;;
      *) fail "tarnwick.exe needs $dll, which Windows does not have" ;;
    esac
  done

line=$("$src/tools/wine" "$dir/tarnwick.exe" version)
[[ $line == "tarnwick $version windows/amd64" ]] || fail "version printed: $line"
set +e
usage=$(cd "$out" && "$src/tools/wine" "$dir/PrintFile.EXE" 2>&1 >/dev/null)
status=$?
set -e
[[ $status -eq 1 && $usage == *"usage: tarnwick printfile <file>"* ]] ||
  fail "PrintFile.EXE with no file: status $status, said: $usage"
echo "zip_test: $zip holds the program, which runs"
