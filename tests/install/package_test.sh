#!/usr/bin/env bash
# The Debian package of make package.
#
#   tests/install/package_test.sh build <source dir> <build dir>
#       make package; lintian finds no error or warning; the files, modes and links, the
#       control fields, a stripped program, the man page and the documents.
#   tests/install/package_test.sh dpkg <source dir> <build dir>
#       as root: dpkg -i, the installed commands, dpkg -r leaving no file behind.
#       Exits 77 (skipped) when not root, or when a tarnwick package is installed already.
set -u
mode=$1 src=$2 build=$3
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/tarnwick_${version}-1_$(dpkg --print-architecture).deb
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The package's entries: type, mode, path and link target.
listing() {
  dpkg-deb --fsys-tarfile "$deb" | tar -tvf - |
    awk '{ t = substr($1, 1, 1); p = $6; sub(/^\.\//, "/", p); if (p == "/") next
           print t, $1, $2, p, ($7 == "->" ? $8 : "") }' | LC_ALL=C sort
}

if [[ $mode == build ]]; then
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$src" --no-print-directory BUILD="$build" package >"$tmp/out" 2>&1 ||
    { cat "$tmp/out"; echo "FAIL: make package"; exit 1; }
  [[ -f $deb ]] || { echo "FAIL: no $deb"; exit 1; }

  lintian --fail-on error,warning --pedantic -I "$deb" >"$tmp/lintian" 2>&1 ||
    { cat "$tmp/lintian"; fail "lintian"; }
  grep -E '^[EW]:' "$tmp/lintian" && fail "lintian reports errors or warnings"

  dirs="/usr /usr/bin /usr/share /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/doc /usr/share/doc/tarnwick /usr/share/fish /usr/share/fish/vendor_completions.d
    /usr/share/lintian /usr/share/lintian/overrides /usr/share/man /usr/share/man/man1
    /usr/share/zsh /usr/share/zsh/vendor-completions"
  {
    for d in $dirs; do echo "d drwxr-xr-x root/root $d/ "; done
    cat <<LIST
- -rwxr-xr-x root/root /usr/bin/tarnwick 
l lrwxrwxrwx root/root /usr/bin/printfile tarnwick
- -rw-r--r-- root/root /usr/share/man/man1/tarnwick.1.gz 
l lrwxrwxrwx root/root /usr/share/man/man1/printfile.1.gz tarnwick.1.gz
- -rw-r--r-- root/root /usr/share/bash-completion/completions/tarnwick 
l lrwxrwxrwx root/root /usr/share/bash-completion/completions/printfile tarnwick
- -rw-r--r-- root/root /usr/share/zsh/vendor-completions/_tarnwick 
- -rw-r--r-- root/root /usr/share/fish/vendor_completions.d/tarnwick.fish 
- -rw-r--r-- root/root /usr/share/fish/vendor_completions.d/printfile.fish 
- -rw-r--r-- root/root /usr/share/doc/tarnwick/copyright 
- -rw-r--r-- root/root /usr/share/doc/tarnwick/changelog.Debian.gz 
- -rw-r--r-- root/root /usr/share/lintian/overrides/tarnwick 
LIST
  } | LC_ALL=C sort >"$tmp/want"
  listing >"$tmp/got"
  diff "$tmp/want" "$tmp/got" || fail "the package's files"

  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Package) == tarnwick && $(field Version) == "$version-1" ]] || fail "package name or version"
  depends=$(field Depends)
  [[ $depends == *"libc6 (>= "* ]] || fail "Depends lacks the C library from the scan: $depends"
  [[ ", $depends," == *", libcurl4,"* || ", $depends," == *", libcurl4 ("* ]] ||
    fail "Depends lacks libcurl4: $depends"

  dpkg-deb -x "$deb" "$tmp/x"
  readelf -S "$tmp/x/usr/bin/tarnwick" | grep -qE '\.(symtab|debug_)' && fail "the program is not stripped"
  out=$(TARNWICK_HOME=$tmp/home "$tmp/x/usr/bin/tarnwick" version) &&
    [[ $out == "tarnwick $version linux/"* ]] || fail "the packaged program says: $out"
  zcat "$tmp/x/usr/share/man/man1/tarnwick.1.gz" | cmp -s - "$src/doc/tarnwick.1" || fail "the man page differs"
  gzip -l --verbose "$tmp/x/usr/share/man/man1/tarnwick.1.gz" >/dev/null || fail "the man page is no gzip file"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$tmp/x/usr/share/doc/tarnwick/copyright" || fail "copyright is not machine-readable"
  zcat "$tmp/x/usr/share/doc/tarnwick/changelog.Debian.gz" | head -n 1 |
    grep -qx "tarnwick ($version-1) unstable; urgency=medium" || fail "changelog.Debian"
  ((failed == 0)) && echo "package $deb as expected"
  exit $failed
fi

[[ $mode == dpkg ]] || { echo "usage: $0 build|dpkg <source dir> <build dir>"; exit 2; }
[[ $(id -u) == 0 ]] || { echo "SKIPPED: dpkg -i and dpkg -r need root (CI runs as root)"; exit 77; }
if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q installed; then
  echo "SKIPPED: a tarnwick package is installed on this machine already; it is left alone"
  exit 77
fi
[[ -f $deb ]] || { echo "FAIL: no $deb (the package test builds it)"; exit 1; }

# dpkg refuses while another dpkg or apt holds its lock; wait for it rather than fail.
dpkgRun() {
  local i
  for i in $(seq 60); do
    dpkg "$@" >"$tmp/dpkg" 2>&1 && return 0
    grep -qi 'lock' "$tmp/dpkg" || break
    sleep 2
  done
  cat "$tmp/dpkg"
  return 1
}

# Slim images tell dpkg to leave out documentation (path-exclude); such files are not expected.
excludes=() includes=()
while IFS='=' read -r key pattern; do
  [[ $key == path-exclude ]] && excludes+=("$pattern")
  [[ $key == path-include ]] && includes+=("$pattern")
done < <(cat /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null)
kept() {
  local p
  for p in "${includes[@]}"; do [[ $1 == $p ]] && return 0; done
  for p in "${excludes[@]}"; do [[ $1 == $p ]] && return 1; done
  return 0
}

files=$(listing | awk '$1 != "d" { print $4 }')
dpkgRun -i "$deb" || { echo "FAIL: dpkg -i"; exit 1; }
for f in $files; do
  kept "$f" || continue
  [[ -e $f || -L $f ]] || fail "dpkg -i did not install $f"
done
out=$(cd "$tmp" && TARNWICK_HOME=$tmp/home tarnwick version) || fail "tarnwick version"
[[ $out == "tarnwick $version linux/"* ]] || fail "the installed tarnwick says: $out"
out=$(cd "$tmp" && TARNWICK_HOME=$tmp/home printfile 2>&1)
[[ $out == *"usage: tarnwick printfile <file>" ]] || fail "the installed printfile says: $out"
if kept /usr/share/man/man1/printfile.1.gz; then
  MANWIDTH=80 man -l /usr/share/man/man1/printfile.1.gz 2>&1 | grep -q '^NAME' || fail "man printfile"
fi

dpkgRun -r tarnwick || fail "dpkg -r"
for f in $files /usr/share/doc/tarnwick; do [[ -e $f || -L $f ]] && fail "dpkg -r left $f"; done
dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'config-files' &&
  { fail "dpkg -r left configuration files"; dpkgRun -P tarnwick; }
((failed == 0)) && echo "dpkg -i and dpkg -r as expected"
exit $failed
