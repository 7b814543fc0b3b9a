#!/usr/bin/env bash
# make install and make uninstall into temporary folders whose names hold spaces: what is
# written and where, the installed program running the demo session, uninstall removing
# exactly what install wrote, and an install that fails half-way.
#
#   tests/install/install_test.sh <source dir> <build dir> <demo-judge>
set -u
src=$1 build=$2 judge=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick install.XXXXXX")
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# Not the flags of a make that may have started this test (make test runs ctest).
runMake() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -C "$src" --no-print-directory BUILD="$build" "$@"; }

# Every entry below a folder: type, mode and link target, without the folder's own name.
tree() { (cd "$1" && find . -mindepth 1 -printf '%y %m %p %l\n' | LC_ALL=C sort); }

expected() {  # <zsh completion folder>
  cat <<LIST | LC_ALL=C sort
d 755 ./bin 
f 755 ./bin/tarnwick 
l 777 ./bin/printfile tarnwick
d 755 ./share 
d 755 ./share/man 
d 755 ./share/man/man1 
f 644 ./share/man/man1/tarnwick.1 
l 777 ./share/man/man1/printfile.1 tarnwick.1
d 755 ./share/bash-completion 
d 755 ./share/bash-completion/completions 
f 644 ./share/bash-completion/completions/tarnwick 
l 777 ./share/bash-completion/completions/printfile tarnwick
d 755 ./share/zsh 
d 755 ./share/zsh/$1 
f 644 ./share/zsh/$1/_tarnwick 
d 755 ./share/fish 
d 755 ./share/fish/vendor_completions.d 
f 644 ./share/fish/vendor_completions.d/tarnwick.fish 
f 644 ./share/fish/vendor_completions.d/printfile.fish 
LIST
}

umask 022
# A manifest of its own, so that a real install made from this tree keeps its manifest.
export TARNWICK_MANIFEST=$tmp/install_manifest.txt

# 1. A prefix and a DESTDIR with spaces: the files, the demo session, uninstall.
dest="$tmp/dest dir"
prefix="/opt/tarn wick"
root=$dest$prefix
runMake install DESTDIR="$dest" PREFIX="$prefix" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "make install"; }
diff <(expected site-functions) <(tree "$root") >"$tmp/diff" || { cat "$tmp/diff"; fail "installed files"; }
[[ $(tree "$dest") == *"d 755 ./opt "* && $(find "$dest" -mindepth 1 -maxdepth 1) == "$dest/opt" ]] ||
  fail "something was written outside DESTDIR + PREFIX: $(find "$dest" -maxdepth 2)"
cmp -s "$build/tarnwick" "$root/bin/tarnwick" || fail "bin/tarnwick is not the built program"
cmp -s "$src/doc/tarnwick.1" "$root/share/man/man1/tarnwick.1" || fail "the man page differs"

if ! "$src/demo/run-demo.sh" "$root/bin/tarnwick" "$judge" >"$tmp/demo" 2>&1; then
  cat "$tmp/demo"
  fail "the installed program did not run the demo session"
fi
# The printfile name acts as "tarnwick printfile" and needs its one file.
out=$(cd "$tmp" && TARNWICK_HOME="$tmp/home" "$root/bin/printfile" 2>&1)
[[ $? == 1 && $out == *"usage: tarnwick printfile <file>" ]] || fail "printfile without a file said: $out"

runMake uninstall DESTDIR="$dest" PREFIX="$prefix" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "make uninstall"; }
[[ ! -e $dest ]] || fail "uninstall left: $(tree "$dest")"
[[ ! -e $TARNWICK_MANIFEST ]] || fail "uninstall left the manifest"

# 2. The default prefix, into a tree that holds other files: uninstall takes only its own.
dest="$tmp/with others"
mkdir -p "$dest/usr/local/bin" "$dest/usr/local/share/man/man1"
touch "$dest/usr/local/bin/other" "$dest/usr/local/share/man/man1/other.1"
before=$(tree "$dest")
runMake install DESTDIR="$dest" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "make install (default prefix)"; }
[[ -x $dest/usr/local/bin/tarnwick && -f $dest/usr/local/share/zsh/site-functions/_tarnwick ]] ||
  fail "the default prefix is not /usr/local: $(tree "$dest")"
runMake uninstall DESTDIR="$dest" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "make uninstall (default prefix)"; }
[[ $(tree "$dest") == "$before" ]] || fail "uninstall did not restore the tree: $(diff <(echo "$before") <(tree "$dest"))"

# The system prefix puts zsh's completion where Debian's zsh looks for packaged ones.
dest="$tmp/system"
runMake install DESTDIR="$dest" PREFIX=/usr >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "make install PREFIX=/usr"; }
diff <(expected vendor-completions) <(tree "$dest/usr") >"$tmp/diff" || { cat "$tmp/diff"; fail "files under /usr"; }
runMake uninstall DESTDIR="$dest" PREFIX=/usr >/dev/null 2>&1
[[ ! -e $dest ]] || fail "uninstall left: $(tree "$dest")"

# 3. A folder that cannot be written half-way through (a file stands where share/ goes,
# which stops root as well): the tool's message, a failure, and uninstall clears the rest.
dest="$tmp/blocked"
mkdir -p "$dest/usr/local"
touch "$dest/usr/local/share"
before=$(tree "$dest")
if runMake install DESTDIR="$dest" >"$tmp/out" 2>&1; then
  fail "install into a blocked folder succeeded"
else
  grep -qF "mkdir: cannot create directory" "$tmp/out" && grep -qF "$dest/usr/local/share" "$tmp/out" &&
    grep -qF "make uninstall removes what was written" "$tmp/out" ||
    { cat "$tmp/out"; fail "install into a blocked folder did not pass on the tool's message"; }
  [[ -x $dest/usr/local/bin/tarnwick ]] || fail "the blocked install did not get as far as bin/"
fi
runMake uninstall DESTDIR="$dest" >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "uninstall after a failed install"; }
[[ $(tree "$dest") == "$before" ]] || fail "uninstall after a failed install left: $(tree "$dest")"

# A relative PREFIX is refused before anything is written.
runMake install DESTDIR="$tmp/relative" PREFIX=usr >"$tmp/out" 2>&1 && fail "a relative PREFIX was accepted"
[[ ! -e $tmp/relative ]] || fail "a refused install wrote $(tree "$tmp/relative")"

((failed == 0)) && echo "install, demo session and uninstall as expected"
exit $failed
